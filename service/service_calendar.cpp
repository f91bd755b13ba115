/*
 * Stands in for Google's sign-in and Calendar API with calendars kept in memory, and adds an
 * editor under /__calendar for tests and people. One State holds everything, and the route from
 * install_calendar() locks it for the whole of each request, so the functions here take no lock of
 * their own. Sign-in leads from the code on the consent page, through the token endpoint, to the
 * bearer token that google_api() asks for. API and editor both change events through put_event(),
 * which gives each change the next sequence number; that number is the etag and the mark that sync
 * tokens are compared with.
 */
#include "service_calendar.h"

#include "service_provider_tokens.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovelin::service {

namespace {

    using Json = nlohmann::json;

    // Also the id of the primary calendar: google_api() maps the alias "primary" to it, and the
    // editor falls back on it when no calendarId is sent.
    constexpr char const* ACCOUNT = "person@example.com";
    constexpr std::size_t DEFAULT_PAGE = 250;

    struct StoredEvent {
        Json body;           // as Google returns it (without the instances)
        Json instances;      // the series' instances when the event is a series (array)
        std::uint64_t seq { 0 }; // the store's sequence number of its last change
    };

    // The order and the events hold the same ids: the order gives lists a steady sequence for
    // paging, the map the lookup by id. Entries are not taken out of either; a deleted event is
    // only marked cancelled, so that incremental lists can still report it.
    struct Calendar {
        std::string summary;
        std::string access_role { "owner" };
        bool primary { false };
        std::vector<std::string> order; // event ids in creation order
        std::map<std::string, StoredEvent> events;
        std::uint64_t refused_below { 0 }; // sync tokens of a lower sequence are refused (410)
    };

    // What the consent page was asked with, kept under the code it hands out so that the token
    // request can be checked against it.
    struct Grant {
        std::string challenge;
        std::string redirect_uri;
    };

    struct State {
        std::mutex mutex; // guards everything below
        // The number the next change will get. A sync token carries this value and so stands for
        // everything from here on.
        std::uint64_t seq { 1 };
        std::uint64_t next_id { 1 };
        std::map<std::string, Grant> codes;
        // Must stay declared after next_id, which its initialiser uses, because members are
        // initialised in the order of their declaration.
        ProviderTokens tokens { next_id, "at-", "rt-" };
        std::vector<std::string> calendar_order;
        std::map<std::string, Calendar> calendars;
    };

    void reply(httplib::Response& response, int status, Json const& body)
    {
        response.status = status;
        response.set_content(body.dump(), "application/json");
    }

    void google_error(httplib::Response& response, int status, std::string const& reason, std::string const& message)
    {
        // The status is repeated in the body as the code, and the reason sits in the errors list.
        // Json::array is spelled out so that this is a list with one object in it.
        reply(response, status,
            Json { { "error",
                { { "code", status }, { "message", message }, { "errors", Json::array({ { { "reason", reason }, { "message", message } } }) } } } });
    }

    // The false leaves a plus sign as it is, which is right for a path; only form data writes a
    // space that way.
    std::string url_decode(std::string const& text) { return httplib::detail::decode_url(text, false); }

    // The S256 transform of PKCE: SHA-256, then URL-safe base64 without padding. The 32 bytes of
    // the digest become 43 characters, and the buffer length counts the closing null as well.
    std::string s256(std::string const& verifier)
    {
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<unsigned char const*>(verifier.data()), verifier.size());
        char out[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
        sodium_bin2base64(out, sizeof out, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
        return out;
    }

    // A single pass over the input, so the ampersands of the entities it writes are not escaped
    // again. The double quote is covered because the consent page puts the result inside quoted
    // attributes.
    std::string html_escape(std::string const& text)
    {
        std::string out;
        for (char c : text) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
            }
        }
        return out;
    }

    // The seeded account: its primary calendar with two events, and a shared read-only calendar.
    void seed(State& state)
    {
        // The id must go into the order and the map together: the calendar list walks the order
        // and looks each id up with at(), which throws on one that is missing.
        auto add_calendar = [&](std::string const& id, std::string const& summary, std::string const& role, bool primary) {
            state.calendar_order.push_back(id);
            auto& calendar = state.calendars[id];
            calendar.summary = summary;
            calendar.access_role = role;
            calendar.primary = primary;
        };
        add_calendar(ACCOUNT, "Work", "owner", true);
        // With the role "reader", writes to this calendar are refused by write_event() with 403.
        add_calendar("team@group.example.com", "Team holidays", "reader", false);
    }

    // The way into a calendar for creates, patches and cancels alike. It works on its own copy of
    // the event, so callers that answer with the event read it back from the calendar to show the
    // new etag.
    void put_event(State& state, Calendar& calendar, Json event)
    {
        auto id = event.value("id", std::string());
        if (id.empty()) {
            // No id means a new event. An id that is sent is kept, which lets the editor choose
            // one or name an event to replace.
            id = "ev" + std::to_string(state.next_id++);
            event["id"] = id;
        }
        // Each change takes a number of its own, so an etag is not used twice and If-Match can
        // tell an old copy from the current one. With seq at 7 the event gets the etag 7, in
        // quotes, and the store moves on to 8.
        auto seq = state.seq++;
        event["etag"] = "\"" + std::to_string(seq) + "\"";
        // The same for each change, so it says nothing about order; the etag and the sequence
        // number do.
        event["updated"] = "2026-01-01T00:00:00.000Z";
        if (!event.contains("status"))
            event["status"] = "confirmed";
        Json instances = Json::array();
        if (event.contains("instances")) {
            // Kept beside the body, so that lists and reads of the event do not show the
            // instances; the path ending in "instances" serves them.
            instances = event["instances"];
            event.erase("instances");
        }
        // Only a new id joins the order. A changed event keeps its place and is not listed twice.
        auto found = calendar.events.find(id);
        if (found == calendar.events.end())
            calendar.order.push_back(id);
        calendar.events[id] = StoredEvent { std::move(event), std::move(instances), seq };
    }

    // On failure the 401 is already written, so the caller has to report the request as handled.
    bool authorised(State& state, httplib::Request const& request, httplib::Response& response)
    {
        if (state.tokens.bearer_valid(request.get_header_value("Authorization")))
            return true;
        google_error(response, 401, "authError", "Request had invalid authentication credentials.");
        return false;
    }

    std::vector<std::string> split_path(std::string const& path)
    {
        std::vector<std::string> parts;
        // Starts behind the leading slash: "/calendar/v3" gives "calendar" and "v3". A trailing
        // slash adds an empty last part, which changes the count that the callers test.
        std::size_t from = 1;
        while (from <= path.size()) {
            auto at = path.find('/', from);
            parts.push_back(url_decode(path.substr(from, at == std::string::npos ? std::string::npos : at - from)));
            if (at == std::string::npos)
                break;
            from = at + 1;
        }
        return parts;
    }

    void authorize_page(State& state, httplib::Request const& request, httplib::Response& response)
    {
        auto redirect = request.get_param_value("redirect_uri");
        auto challenge = request.get_param_value("code_challenge");
        // Only loopback redirects are taken, as used by a program that listens on its own machine.
        // The colon ends the host name, so a longer name that merely starts with "localhost" does
        // not match.
        if (!redirect.starts_with("http://127.0.0.1:") && !redirect.starts_with("http://localhost:")) {
            response.status = 400;
            response.set_content("redirect_uri must be a loopback address", "text/plain");
            return;
        }
        // A request with the method "plain", or with none, stops here, because token_endpoint()
        // compares S256 values only.
        if (request.get_param_value("code_challenge_method") != "S256" || challenge.empty()) {
            response.status = 400;
            response.set_content("PKCE with S256 is required", "text/plain");
            return;
        }
        auto code = state.tokens.make("code-");
        // The code is filed when the page is shown, before "Allow" is pressed, together with the
        // two values token_endpoint() will compare.
        state.codes[code] = Grant { challenge, redirect };
        // A redirect ending in "/cb" goes on with "?code=", one ending in "/cb?x=1" with "&code=".
        auto sep = redirect.find('?') == std::string::npos ? "?" : "&";
        auto target = redirect + sep + "code=" + httplib::detail::encode_query_param(code) + "&state="
            + httplib::detail::encode_query_param(request.get_param_value("state"));
        auto refuse = redirect + sep + "error=access_denied&state=" + httplib::detail::encode_query_param(request.get_param_value("state"));
        // The targets are escaped for HTML on top of their URL encoding, since the ampersands
        // between their parameters stand inside an href attribute.
        response.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign in - stand-in</title></head><body>"
                             "<h1>Allow Tovelin to see and edit your calendars?</h1><p>Signed in as "
                + html_escape(ACCOUNT) + "</p><p><a id=\"allow\" href=\"" + html_escape(target) + "\">Allow</a> <a id=\"deny\" href=\""
                + html_escape(refuse) + "\">Cancel</a></p></body></html>",
            "text/html; charset=utf-8");
    }

    void token_endpoint(State& state, httplib::Request const& request, httplib::Response& response)
    {
        auto grant = request.get_param_value("grant_type");
        // A refresh token is passed in only after a code exchange. A refresh is answered with a
        // new access token alone, and the client goes on using the refresh token it has.
        auto issue = [&](std::optional<std::string> refresh) {
            Json body { { "access_token", state.tokens.issue_access() }, { "expires_in", ProviderTokens::ACCESS_LIFETIME }, { "token_type", "Bearer" } };
            if (refresh)
                body["refresh_token"] = *refresh;
            reply(response, 200, body);
        };
        if (grant == "authorization_code") {
            // Three things must fit: the code is known, the redirect is the same text as at
            // sign-in, and the hash of the verifier equals the stored challenge. The test against
            // end() has to come first, as the others read the entry.
            auto found = state.codes.find(request.get_param_value("code"));
            if (found == state.codes.end() || found->second.redirect_uri != request.get_param_value("redirect_uri")
                || s256(request.get_param_value("code_verifier")) != found->second.challenge) {
                reply(response, 400, Json { { "error", "invalid_grant" }, { "error_description", "Bad Request" } });
                return;
            }
            // A code works once; a second exchange finds nothing and gets invalid_grant.
            state.codes.erase(found);
            issue(state.tokens.issue_refresh());
            return;
        }
        if (grant == "refresh_token") {
            if (!state.tokens.refresh_valid(request.get_param_value("refresh_token"))) {
                reply(response, 400, Json { { "error", "invalid_grant" }, { "error_description", "Token has been expired or revoked." } });
                return;
            }
            issue(std::nullopt);
            return;
        }
        reply(response, 400, Json { { "error", "unsupported_grant_type" } });
    }

    // Serves two kinds of list: without a sync token the events that stand, with one the events
    // changed since, cancelled ones included so that the client can drop them. The choice is made
    // afresh for each page, so a client must send the same sync token with every page of one list.
    void list_events(State& state, Calendar& calendar, httplib::Request const& request, httplib::Response& response)
    {
        std::size_t page_size = DEFAULT_PAGE;
        // At least 1, because strtoul reads a word as 0, and a page size of 0 would hand out the
        // same page token for ever.
        if (request.has_param("maxResults"))
            page_size = std::max<std::size_t>(1, std::strtoul(request.get_param_value("maxResults").c_str(), nullptr, 10));
        std::optional<std::uint64_t> since;
        if (request.has_param("syncToken")) {
            auto token = request.get_param_value("syncToken");
            // Tokens look like "st-12". A wrong prefix or missing digits gives 0, which is never
            // handed out because seq starts at 1. These all end in the 410 that tells the client
            // to list everything again.
            std::uint64_t value = token.starts_with("st-") ? std::strtoull(token.c_str() + 3, nullptr, 10) : 0;
            if (value == 0 || value < calendar.refused_below) {
                google_error(response, 410, "fullSyncRequired", "Sync token is no longer valid, a full sync is required.");
                return;
            }
            since = value;
        }
        std::vector<Json const*> chosen;
        for (auto const& id : calendar.order) {
            auto const& stored = calendar.events.at(id);
            // Like Google without showDeleted: a full list leaves out cancelled events, but keeps the
            // cancelled occurrences of a series that stands.
            bool cancelled = stored.body.value("status", "") == "cancelled" && !stored.body.contains("recurringEventId");
            // The comparison is >= because the token holds the number the next change will get.
            // After "st-8" the next change is stored with seq 8; a plain > would miss it.
            if (since ? stored.seq >= *since : !cancelled)
                chosen.push_back(&stored.body);
        }
        // The page token is just an index into the chosen events. With 600 of them and the default
        // size the pages start at 0, 250 and 500.
        std::size_t from = request.has_param("pageToken") ? std::strtoul(request.get_param_value("pageToken").c_str(), nullptr, 10) : 0;
        Json items = Json::array();
        for (std::size_t at = from; at < chosen.size() && at < from + page_size; ++at)
            items.push_back(*chosen[at]);
        Json body { { "kind", "calendar#events" }, { "summary", calendar.summary }, { "items", items } };
        // Only the last page carries a sync token, so a client gets one once it has reached the
        // end of the list. With exactly 250 events the first page is also the last, as 250 < 250
        // is false.
        if (from + page_size < chosen.size())
            body["nextPageToken"] = std::to_string(from + page_size);
        else
            body["nextSyncToken"] = "st-" + std::to_string(state.seq);
        reply(response, 200, body);
    }

    // The writes of the calendar API: create, patch (conditional with If-Match), delete. A calendar
    // the account may only read refuses them as Google does, naming the writer access it lacks.
    bool write_event(State& state, Calendar& calendar, std::vector<std::string> const& parts, httplib::Request const& request, httplib::Response& response)
    {
        // Comes before the body or the event is looked at, so a reader gets 403 whatever the
        // request holds.
        if (calendar.access_role != "owner" && calendar.access_role != "writer") {
            google_error(response, 403, "requiredAccessLevel", "You need to have writer access to this calendar.");
            return true;
        }
        auto body = Json::parse(request.body, nullptr, false);
        // The five parts are "calendar", "v3", "calendars", the calendar id and "events"; a sixth
        // is the event id.
        if (request.method == "POST" && parts.size() == 5) {
            if (!body.is_object()) {
                google_error(response, 400, "parseError", "Parse Error");
                return true;
            }
            // New events are named by the store. With a sent id left in, put_event() could
            // overwrite an event that exists, and the last id in the order would not be the one
            // just written.
            body.erase("id");
            body["organizer"] = Json { { "email", ACCOUNT }, { "self", true } };
            put_event(state, calendar, body);
            // Read back from the store, because put_event() set the id, etag and status on its own
            // copy and not on this body.
            reply(response, 200, calendar.events.at(calendar.order.back()).body);
            return true;
        }
        // False, not a 404, so the route goes on to editor() with a path of another shape.
        if (parts.size() != 6)
            return false;
        auto found = calendar.events.find(parts[5]);
        if (found == calendar.events.end()) {
            google_error(response, 404, "notFound", "Not Found");
            return true;
        }
        // A copy, so a patch that is refused further down leaves the stored event as it was.
        auto current = found->second.body;
        if (request.method == "DELETE") {
            if (current.value("status", "") == "cancelled") {
                google_error(response, 410, "deleted", "Resource has been deleted");
                return true;
            }
            // Marked and not erased, so a later list with a sync token can report it. Going
            // through put_event() gives it a sequence number no lower than the tokens already
            // handed out.
            current["status"] = "cancelled";
            put_event(state, calendar, current);
            response.status = 204;
            return true;
        }
        if (!body.is_object()) {
            google_error(response, 400, "parseError", "Parse Error");
            return true;
        }
        // Without the header the patch is not conditional. With it the text must equal the current
        // etag, quotes included: a client that read etag 7 gets 412 once another change has made
        // it 8.
        auto if_match = request.get_header_value("If-Match");
        if (!if_match.empty() && if_match != current.value("etag", "")) {
            google_error(response, 412, "conditionNotMet", "Precondition Failed");
            return true;
        }
        // A patch replaces the members it names; a null member removes it, as in the API.
        for (auto const& [key, value] : body.items()) {
            // The id is the key the event is stored under and the etag is set by put_event(), so
            // the patch passes over both.
            if (key == "id" || key == "etag")
                continue;
            // Objects are merged one level deep: {"start": {"dateTime": null}} removes dateTime
            // and keeps the rest of start. Arrays, plain values and objects further down are
            // replaced whole.
            if (value.is_object() && current.contains(key) && current[key].is_object()) {
                for (auto const& [inner, inner_value] : value.items()) {
                    if (inner_value.is_null())
                        current[key].erase(inner);
                    else
                        current[key][inner] = inner_value;
                }
            } else if (value.is_null()) {
                current.erase(key);
            } else {
                current[key] = value;
            }
        }
        put_event(state, calendar, current);
        reply(response, 200, calendar.events.at(parts[5]).body);
        return true;
    }

    // True means a response was written, a 401 or 404 included. False means the request is none of
    // this API's, and the route tries editor() next.
    bool google_api(State& state, httplib::Request const& request, httplib::Response& response)
    {
        auto parts = split_path(request.path);
        if (parts.size() < 2 || parts[0] != "calendar" || parts[1] != "v3")
            return false;
        // Comes after the prefix test, so the editor's paths need no token, and before any lookup,
        // so without a token a missing calendar gives 401 and not 404.
        if (!authorised(state, request, response))
            return true;
        if (request.method == "GET" && parts.size() == 5 && parts[2] == "users" && parts[3] == "me" && parts[4] == "calendarList") {
            Json items = Json::array();
            for (auto const& id : state.calendar_order) {
                auto const& calendar = state.calendars.at(id);
                Json item { { "id", id }, { "summary", calendar.summary }, { "accessRole", calendar.access_role } };
                if (calendar.primary)
                    item["primary"] = true;
                items.push_back(item);
            }
            reply(response, 200, Json { { "kind", "calendar#calendarList" }, { "items", items } });
            return true;
        }
        if (parts.size() < 4 || parts[2] != "calendars")
            return false;
        auto calendar_id = parts[3] == "primary" ? std::string(ACCOUNT) : parts[3];
        auto found = state.calendars.find(calendar_id);
        if (found == state.calendars.end()) {
            google_error(response, 404, "notFound", "Not Found");
            return true;
        }
        auto& calendar = found->second;
        if (request.method == "GET" && parts.size() == 4) {
            reply(response, 200, Json { { "kind", "calendar#calendar" }, { "id", calendar_id }, { "summary", calendar.summary }, { "timeZone", "Europe/London" } });
            return true;
        }
        if (request.method == "GET" && parts.size() == 5 && parts[4] == "events") {
            list_events(state, calendar, request, response);
            return true;
        }
        if (parts.size() >= 5 && parts[4] == "events" && (request.method == "POST" || request.method == "PATCH" || request.method == "DELETE"))
            return write_event(state, calendar, parts, request, response);
        // Six parts name the event itself, a seventh may ask for its instances; any other shape
        // drops out of this block to the final false.
        if (request.method == "GET" && parts.size() >= 6 && parts[4] == "events") {
            auto event = calendar.events.find(parts[5]);
            if (event == calendar.events.end()) {
                google_error(response, 404, "notFound", "Not Found");
                return true;
            }
            if (parts.size() == 6) {
                reply(response, 200, event->second.body);
                return true;
            }
            if (parts.size() == 7 && parts[6] == "instances") {
                reply(response, 200, Json { { "kind", "calendar#events" }, { "items", event->second.instances } });
                return true;
            }
        }
        return false;
    }

    // Turns a failed parse into null, so the editor treats malformed text and an empty body alike.
    Json body_json(httplib::Request const& request)
    {
        auto body = Json::parse(request.body, nullptr, false);
        return body.is_discarded() ? Json() : body;
    }

    // A missing key, another type and a body that is no object all give an empty string, so
    // callers need no checks of their own.
    std::string text_of(Json const& body, char const* key) { return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : ""; }

    // The store's editor: JSON posts for tests, and a small page for a person.
    bool editor(State& state, httplib::Request const& request, httplib::Response& response)
    {
        if (request.method == "GET" && request.path == "/__calendar") {
            std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Calendar stand-in</title></head><body><h1>Calendars</h1>";
            for (auto const& id : state.calendar_order) {
                auto const& calendar = state.calendars.at(id);
                page += "<h2>" + html_escape(calendar.summary) + " (" + html_escape(id) + ")</h2><ul>";
                for (auto const& event_id : calendar.order)
                    page += "<li><pre>" + html_escape(calendar.events.at(event_id).body.dump(1)) + "</pre></li>";
                page += "</ul>";
            }
            page += "<p>POST /__calendar/event {\"calendarId\", \"event\"} adds or changes an event; POST /__calendar/cancel "
                    "{\"calendarId\", \"id\"} cancels one. The program's own creates, patches and deletes change the same store.</p></body></html>";
            response.set_content(page, "text/html; charset=utf-8");
            return true;
        }
        // From here on each request is answered in this function; an edit it does not know ends in
        // 400.
        if (request.method != "POST" || !request.path.starts_with("/__calendar/"))
            return false;
        auto body = body_json(request);
        auto what = request.path.substr(std::string("/__calendar/").size());
        if (what == "calendar") {
            auto id = text_of(body, "id");
            if (id.empty()) {
                reply(response, 400, Json { { "error", "a calendar needs an id" } });
                return true;
            }
            // A known id is changed in place and keeps its events. Adding it to the order again
            // would list the calendar twice.
            if (!state.calendars.contains(id))
                state.calendar_order.push_back(id);
            auto& calendar = state.calendars[id];
            calendar.summary = text_of(body, "summary");
            calendar.access_role = body.value("accessRole", std::string("owner"));
            calendar.primary = body.value("primary", false);
            reply(response, 200, Json::object());
            return true;
        }
        // The test for an object guards value(), which throws on anything else. Every edit below
        // passes through this lookup, "revoke" too, so a calendarId that is not known gives 404
        // for any of them.
        auto found = state.calendars.find(body.is_object() ? body.value("calendarId", std::string(ACCOUNT)) : std::string(ACCOUNT));
        if (found == state.calendars.end()) {
            reply(response, 404, Json { { "error", "no such calendar" } });
            return true;
        }
        auto& calendar = found->second;
        if (what == "event" && body.contains("event") && body["event"].is_object()) {
            put_event(state, calendar, body["event"]);
            reply(response, 200, calendar.events.at(calendar.order.back()).body);
            return true;
        }
        // Entries that are no objects are passed over without an error. The others are put in the
        // order sent, each with its own sequence number.
        if (what == "events" && body.contains("events") && body["events"].is_array()) {
            for (auto const& event : body["events"])
                if (event.is_object())
                    put_event(state, calendar, event);
            reply(response, 200, Json::object());
            return true;
        }
        if (what == "cancel") {
            auto event = calendar.events.find(text_of(body, "id"));
            if (event == calendar.events.end()) {
                reply(response, 404, Json { { "error", "no such event" } });
                return true;
            }
            // Unlike a delete through the API, cancelling an event a second time is not refused
            // and counts as another change.
            auto changed = event->second.body;
            changed["status"] = "cancelled";
            put_event(state, calendar, changed);
            reply(response, 200, Json::object());
            return true;
        }
        // With seq at 12 the highest token handed out is "st-12". Both numbers become 13, so that
        // token is refused, while the next full list hands out "st-13", which is accepted. Without
        // the step up, old and new tokens could not be told apart.
        if (what == "refuse-sync-tokens") {
            // Every token handed out so far names a sequence at or below the current one.
            calendar.refused_below = ++state.seq;
            reply(response, 200, Json::object());
            return true;
        }
        if (what == "revoke") {
            state.tokens.revoke_refresh(text_of(body, "refreshToken"));
            reply(response, 200, Json::object());
            return true;
        }
        reply(response, 400, Json { { "error", "unknown calendar edit" } });
        return true;
    }

} // namespace

PatternRoute install_calendar()
{
    // Lives as long as the server process, as the other stand-ins' state does.
    auto state = std::make_shared<State>();
    // Done before the route exists, so no request can see the state yet and no lock is needed.
    seed(*state);
    return [state](httplib::Request const& request, httplib::Response& response) {
        std::lock_guard lock(state->mutex);
        if (request.method == "GET" && request.path == "/o/oauth2/v2/auth") {
            authorize_page(*state, request, response);
            return true;
        }
        if (request.method == "POST" && request.path == "/token") {
            token_endpoint(*state, request, response);
            return true;
        }
        if (request.method == "POST" && request.path == "/revoke") {
            // The reply does not depend on whether the token was known.
            state->tokens.revoke_refresh(request.get_param_value("token"));
            reply(response, 200, Json::object());
            return true;
        }
        // The editor is asked only if google_api() did not answer; false from both hands the
        // request back unanswered.
        return google_api(*state, request, response) || editor(*state, request, response);
    };
}

} // namespace tovelin::service
