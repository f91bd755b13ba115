/*
 * Serves an in-memory imitation of Microsoft Graph's calendar API with its OAuth sign-in, and a
 * set of /__graph edits on the same data. A client gets a code from authorize_page, trades it in
 * token_endpoint, and then passes authorised on each /v1.0/ call that graph_api routes. Event
 * changes go through put_event and remove_event, which stamp them from the one counter State::seq;
 * calendar_view_delta compares those stamps with the number in a delta link to tell what is new.
 * The handler that install_graph returns holds State's mutex for the whole request, so the helpers
 * take no lock and must run under it. Nothing is written to disk, so the data ends with the
 * process.
 */
#include "service_graph.h"

#include "service_provider_tokens.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovelin::service {

namespace {

    using Json = nlohmann::json;

    constexpr char const* ACCOUNT = "person@outlook.example";
    constexpr char const* DEFAULT_CALENDAR = "AQMkADAwATM0MDAAMS1jYWw";
    constexpr std::size_t MAX_BATCH = 20;

    // An event as clients see it, with its bookkeeping. A removed event stays in the map as a
    // marker, because a later delta read still has to report the removal.
    struct GraphEvent {
        Json body;
        std::uint64_t seq { 0 }; // the store's sequence number of its last change
        bool removed { false };
    };

    // `order` and `events` hold the same ids: put_event adds to both and nothing erases from
    // either. The loops over `order` rely on this when they call events.at(id).
    struct Calendar {
        std::string name;
        bool is_default { false };
        bool can_edit { true };
        std::vector<std::string> order; // event ids in creation order
        std::map<std::string, GraphEvent> events;
        // Zero refuses nothing, since the sequence in a link is unsigned; the refuse-delta-links
        // edit raises it.
        std::uint64_t refused_below { 0 }; // delta links of a lower sequence are refused (410)
    };

    // What a sign-in code was issued for. The token request has to match both values before the
    // code is accepted.
    struct Grant {
        std::string challenge;
        std::string redirect_uri;
    };

    // The rest of a delta read that did not fit one page.
    struct Paging {
        std::vector<Json> items;
        std::size_t next { 0 };
        // Fixed when the read starts, not when its last page is sent, so a change made between two
        // pages falls under the next delta read.
        std::string delta_link;
    };

    struct State {
        std::mutex mutex; // guards everything below
        // The number the next change will get, not the last one used. A delta link carries this
        // value, so the first change after the link has a sequence equal to it.
        std::uint64_t seq { 1 };
        // Shared by event ids and paging ids.
        std::uint64_t next_id { 1 };
        std::size_t page_size { 100 };
        // Keyed by the code itself; a successful exchange erases the entry.
        std::map<std::string, Grant> codes;
        // Built from next_id, so next_id must stay declared above it: members are initialised in
        // order of declaration.
        ProviderTokens tokens { next_id, "EwB-", "M.R3-" };
        std::vector<std::string> calendar_order;
        std::map<std::string, Calendar> calendars;
        // Keyed by the $skiptoken value. An entry goes away when its last page is served.
        std::map<std::string, Paging> pagings;
    };

    void reply(httplib::Response& response, int status, Json const& body)
    {
        response.status = status;
        response.set_content(body.dump(), "application/json");
    }

    Json graph_error(std::string const& code, std::string const& message) { return Json { { "error", { { "code", code }, { "message", message } } } }; }

    // The false leaves "+" as it is instead of turning it into a space; only percent sequences are
    // decoded.
    std::string decode(std::string const& text) { return httplib::detail::decode_url(text, false); }
    std::string encode(std::string const& text) { return httplib::detail::encode_query_param(text); }

    // The PKCE S256 transform: SHA-256 of the verifier in URL-safe base64 without padding, the
    // form in which a client sends its code_challenge. A 32-byte digest gives 43 characters.
    std::string s256(std::string const& verifier)
    {
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<unsigned char const*>(verifier.data()), verifier.size());
        // The length macro counts the closing NUL as well, which the conversion to std::string on
        // return depends on.
        char out[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
        sodium_bin2base64(out, sizeof out, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
        return out;
    }

    // For text placed in HTML content or in a double-quoted attribute. Single quotes pass through
    // unchanged, so don't use it inside a single-quoted attribute.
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

    // Writes Graph's dateTime form with seven fraction digits that are constant zeros: 0 becomes
    // "1970-01-01T00:00:00.0000000". utc_instant reads the first 19 characters back to the same
    // instant.
    std::string utc_text(std::int64_t instant)
    {
        std::time_t time = instant;
        std::tm parts {};
        gmtime_r(&time, &parts);
        char out[40];
        std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S.0000000", &parts);
        return out;
    }

    // "YYYY-MM-DDTHH:MM:SS[...]" read as UTC; none when it is not that.
    std::optional<std::int64_t> utc_instant(std::string const& text)
    {
        std::tm parts {};
        // The length check comes first, so a bare date such as "2024-03-01" is refused; whatever
        // follows the seconds, a fraction or a zone, is ignored.
        if (text.size() < 19 || !strptime(text.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &parts))
            return std::nullopt;
        // timegm reads the parts as UTC; mktime would apply the server's local time zone.
        return static_cast<std::int64_t>(timegm(&parts));
    }

    // The event's start as a UTC instant, or none when the field is missing or malformed. The
    // timeZone beside dateTime is not consulted.
    std::optional<std::int64_t> start_of(Json const& event)
    {
        if (!event.contains("start") || !event["start"].is_object() || !event["start"].contains("dateTime") || !event["start"]["dateTime"].is_string())
            return std::nullopt;
        return utc_instant(event["start"]["dateTime"].get<std::string>());
    }

    // Stores an event as new or in place of the one with the same id, and fills in the fields
    // Graph would supply where they are missing. Replacing keeps the event's place in `order` and
    // clears its removed mark. Takes the event by value because it adds to it before moving it
    // into the map.
    void put_event(State& state, Calendar& calendar, Json event)
    {
        auto id = event.value("id", std::string());
        if (id.empty()) {
            id = "AAMkAGI" + std::to_string(state.next_id++);
            event["id"] = id;
        }
        // One number serves both the ETag and the stored sequence, so each write changes the ETag
        // and also shows up in delta reads. Sequence 7 gives the ETag W/"7".
        auto seq = state.seq++;
        event["@odata.etag"] = "W/\"" + std::to_string(seq) + "\"";
        // Only a recurrence object makes a master. Occurrences have to bring their own type, or
        // they would be marked singleInstance.
        if (!event.contains("type"))
            event["type"] = event.contains("recurrence") && event["recurrence"].is_object() ? "seriesMaster" : "singleInstance";
        if (!event.contains("isOrganizer"))
            event["isOrganizer"] = true;
        if (!event.contains("organizer"))
            event["organizer"] = Json { { "emailAddress", { { "name", "Person" }, { "address", ACCOUNT } } } };
        if (!event.contains("attendees"))
            event["attendees"] = Json::array();
        if (!event.contains("iCalUId"))
            event["iCalUId"] = "040000008200E0-" + id;
        // Must run before the assignment below, which creates the entry and would make a new id
        // look known.
        if (!calendar.events.contains(id))
            calendar.order.push_back(id);
        calendar.events[id] = GraphEvent { std::move(event), seq, false };
    }

    // Marks the event removed and gives it a fresh sequence, so that delta links handed out
    // earlier report it. An unknown or already removed id changes nothing, so a repeated removal
    // is not reported again.
    void remove_event(State& state, Calendar& calendar, std::string const& id)
    {
        auto found = calendar.events.find(id);
        if (found == calendar.events.end() || found->second.removed)
            return;
        found->second.removed = true;
        found->second.seq = state.seq++;
        // A series goes with its occurrences.
        for (auto& [other_id, other] : calendar.events) {
            // Each occurrence gets a sequence of its own and so appears as a separate removal in
            // the next delta read.
            if (!other.removed && other.body.value("seriesMasterId", std::string()) == id) {
                other.removed = true;
                other.seq = state.seq++;
            }
        }
    }

    // Adds a calendar or updates the name and flags of an existing one, whose events stay. The
    // returned reference outlives later additions, because std::map does not move its entries.
    Calendar& add_calendar(State& state, std::string const& id, std::string const& name, bool is_default, bool can_edit)
    {
        if (!state.calendars.contains(id))
            state.calendar_order.push_back(id);
        auto& calendar = state.calendars[id];
        calendar.name = name;
        calendar.is_default = is_default;
        calendar.can_edit = can_edit;
        return calendar;
    }

    // The account's mailbox calendar with a weekly series (eight weeks from the coming Monday) and
    // one meeting, so a person who links it sees both in the calendar page; and a read-only one.
    void seed(State& state)
    {
        auto& work = add_calendar(state, DEFAULT_CALENDAR, "Calendar", true, true);
        add_calendar(state, "AQMkADAwATM0MDAAMS1ob2w", "Holidays", false, false);
        auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        auto day = now / 86'400;
        // Day 0 gives (0 + 3) % 7 = 3, Thursday counted from Monday.
        auto weekday = (day + 3) % 7; // 0 = Monday (1970-01-01 was a Thursday)
        // Always a later day, at 09:00 UTC: from day 0 (Thursday) it is day 0 + 7 - 3 = 4, and on
        // a Monday, where weekday is 0, it is the Monday a week ahead.
        auto monday = (day + (7 - weekday)) * 86'400 + 9 * 3600;
        // No type is given here; put_event derives seriesMaster from the recurrence.
        Json master { { "id", "AAMkSeriesWeekly" }, { "subject", "Weekly planning" }, { "bodyPreview", "Agenda in the shared notes" },
            { "start", { { "dateTime", utc_text(monday) }, { "timeZone", "UTC" } } },
            { "end", { { "dateTime", utc_text(monday + 1800) }, { "timeZone", "UTC" } } },
            { "recurrence",
                { { "pattern", { { "type", "weekly" }, { "interval", 1 }, { "daysOfWeek", Json::array({ "monday" }) }, { "firstDayOfWeek", "sunday" } } },
                    { "range", { { "type", "numbered" }, { "startDate", utc_text(monday).substr(0, 10) }, { "numberOfOccurrences", 8 } } } } } };
        put_event(state, work, master);
        // The occurrences are stored as events of their own, as nothing here expands a recurrence.
        // Their count and spacing must agree with the master's range and pattern above.
        for (int week = 0; week < 8; ++week) {
            auto start = monday + week * 7 * 86'400;
            put_event(state, work,
                Json { { "id", "AAMkSeriesWeekly-occ" + std::to_string(week) }, { "type", "occurrence" }, { "seriesMasterId", "AAMkSeriesWeekly" },
                    { "start", { { "dateTime", utc_text(start) }, { "timeZone", "UTC" } } },
                    { "end", { { "dateTime", utc_text(start + 1800) }, { "timeZone", "UTC" } } } });
        }
        // On the Tuesday after that Monday, 14:00 to 15:00 UTC: 09:00 plus a day and five hours.
        // It is the tenth event stored, so State::seq stands at 11 when seeding ends.
        put_event(state, work,
            Json { { "id", "AAMkSingleReview" }, { "subject", "Quarterly review" },
                { "start", { { "dateTime", utc_text(monday + 86'400 + 5 * 3600) }, { "timeZone", "UTC" } } },
                { "end", { { "dateTime", utc_text(monday + 86'400 + 6 * 3600) }, { "timeZone", "UTC" } } } });
    }

    // Writes the 401 reply itself when the token is refused, so a caller that gets false has only
    // to return.
    bool authorised(State& state, httplib::Request const& request, httplib::Response& response)
    {
        if (state.tokens.bearer_valid(request.get_header_value("Authorization")))
            return true;
        reply(response, 401, graph_error("InvalidAuthenticationToken", "Access token is empty or invalid."));
        return false;
    }

    // The path's segments, each percent-decoded (read from the raw target, so an encoded "/"
    // stays inside its segment).
    std::vector<std::string> segments(std::string const& target)
    {
        auto path = target.substr(0, target.find('?'));
        std::vector<std::string> parts;
        // Starts past the leading "/", so the target must begin with one.
        // "/v1.0/me/events/a%2Fb?x=1" gives "v1.0", "me", "events", "a/b".
        std::size_t from = 1;
        // The "<=" lets a trailing "/" yield a last, empty segment, which changes the count that
        // the routes compare. An empty target yields no segments at all.
        while (from <= path.size()) {
            auto at = path.find('/', from);
            parts.push_back(decode(path.substr(from, at == std::string::npos ? std::string::npos : at - from)));
            if (at == std::string::npos)
                break;
            from = at + 1;
        }
        return parts;
    }

    // The query parameters, decoded after splitting so that an encoded "&" or "=" stays inside its
    // value. A name without "=" gets an empty value, and of a repeated name the last value wins.
    std::map<std::string, std::string> query_of(std::string const& target)
    {
        std::map<std::string, std::string> query;
        auto mark = target.find('?');
        if (mark == std::string::npos)
            return query;
        auto rest = target.substr(mark + 1);
        std::size_t from = 0;
        while (from <= rest.size()) {
            auto at = rest.find('&', from);
            auto pair = rest.substr(from, at == std::string::npos ? std::string::npos : at - from);
            auto eq = pair.find('=');
            query[decode(pair.substr(0, eq))] = eq == std::string::npos ? std::string() : decode(pair.substr(eq + 1));
            if (at == std::string::npos)
                break;
            from = at + 1;
        }
        return query;
    }

    // Links are built from the Host header, so they lead back to the address and port the client
    // itself used.
    std::string base_of(httplib::Request const& request) { return "http://" + request.get_header_value("Host"); }

    // One page of a delta read, keeping the rest for the next link.
    Json delta_page(State& state, std::string const& paging_id, std::string const& link_base)
    {
        // The entry must exist already, as the [] would otherwise create an empty one; both uses
        // in calendar_view_delta make sure of that.
        auto& paging = state.pagings[paging_id];
        Json value = Json::array();
        // With 250 items and a page size of 100, three calls send 100, 100 and 50. The page size
        // is read afresh on each call, so changing it affects reads under way.
        auto until = std::min(paging.items.size(), paging.next + state.page_size);
        for (auto at = paging.next; at < until; ++at)
            value.push_back(paging.items[at]);
        paging.next = until;
        Json body { { "value", value } };
        // Exactly one of the two links is sent: nextLink while items remain, deltaLink on the last
        // page. A read without items is its own last page.
        if (paging.next < paging.items.size()) {
            body["@odata.nextLink"] = link_base + "?$skiptoken=" + encode(paging_id);
        } else {
            body["@odata.deltaLink"] = paging.delta_link;
            // Ends the life of `paging`, so the delta link has to be copied into the body first.
            // Asking for this page again then gets a 410.
            state.pagings.erase(paging_id);
        }
        return body;
    }

    // Serves three kinds of request: $skiptoken continues a paged read, $deltatoken asks for
    // changes since an earlier read, and neither starts a full read of a time window. The last two
    // gather all items at once, store them as a Paging and send its first page.
    void calendar_view_delta(State& state, std::string const& calendar_id, Calendar& calendar, httplib::Request const& request, httplib::Response& response)
    {
        auto query = query_of(request.target);
        auto link_base = base_of(request) + "/v1.0/me/calendars/" + encode(calendar_id) + "/calendarView/delta";
        if (auto skip = query.find("$skiptoken"); skip != query.end()) {
            if (!state.pagings.contains(skip->second)) {
                // A 410 tells the client that its link is of no more use and that it has to start
                // over with a full read.
                reply(response, 410, graph_error("SyncStateNotFound", "The sync state generation is not found."));
                return;
            }
            reply(response, 200, delta_page(state, skip->second, link_base));
            return;
        }
        Paging paging;
        if (auto token = query.find("$deltatoken"); token != query.end()) {
            // "<since>.<window start>.<window end>"
            std::uint64_t since = 0;
            long long from = 0;
            long long to = 0;
            // All three numbers must parse, and the sequence must not lie below what the calendar
            // still accepts. A token looks like "11.1700000000.1702592000".
            if (std::sscanf(token->second.c_str(), "%lu.%lld.%lld", &since, &from, &to) != 3 || since < calendar.refused_below) {
                reply(response, 410, graph_error("SyncStateNotFound", "The sync state generation is not found."));
                return;
            }
            for (auto const& id : calendar.order) {
                auto const& event = calendar.events.at(id);
                // Equal counts as new, because the link carried the number the next change would
                // get. A link made right after seeding holds 11, and the first change afterwards
                // is stamped 11.
                if (event.seq < since)
                    continue;
                // A removed event is sent as its id and a marker only, without its former content.
                if (event.removed)
                    paging.items.push_back(Json { { "id", id }, { "@removed", { { "reason", "deleted" } } } });
                else
                    paging.items.push_back(event.body);
            }
            // The new link starts at the current sequence and keeps the window of the old one. The
            // window is carried along only; changes are listed whatever their start.
            paging.delta_link = link_base + "?$deltatoken=" + std::to_string(state.seq) + "." + std::to_string(from) + "." + std::to_string(to);
        } else {
            // A missing parameter reads as an empty string here, for which utc_instant gives none,
            // and so ends in the 400 below.
            auto from = utc_instant(query["startDateTime"]);
            auto to = utc_instant(query["endDateTime"]);
            if (!from || !to) {
                reply(response, 400, graph_error("ErrorInvalidParameter", "startDateTime and endDateTime are required."));
                return;
            }
            for (auto const& id : calendar.order) {
                auto const& event = calendar.events.at(id);
                if (event.removed)
                    continue;
                auto start = start_of(event.body);
                bool master = event.body.value("type", std::string()) == "seriesMaster";
                // The window includes its start and excludes its end. Masters are sent whatever
                // their date, as their occurrences may fall inside the window when they do not,
                // and so are events without a readable start.
                if (master || !start || (*start >= *from && *start < *to))
                    paging.items.push_back(event.body);
            }
            paging.delta_link = link_base + "?$deltatoken=" + std::to_string(state.seq) + "." + std::to_string(*from) + "." + std::to_string(*to);
        }
        auto paging_id = std::to_string(state.next_id++);
        state.pagings[paging_id] = std::move(paging);
        reply(response, 200, delta_page(state, paging_id, link_base));
    }

    // Treats a removed event as absent. The pointer leads into the map and stays valid when other
    // events are added, but put_event on the same id overwrites what it points to.
    GraphEvent* find_event(State& state, std::string const& calendar_id, std::string const& id)
    {
        auto calendar = state.calendars.find(calendar_id);
        if (calendar == state.calendars.end())
            return nullptr;
        auto found = calendar->second.events.find(id);
        return found == calendar->second.events.end() || found->second.removed ? nullptr : &found->second;
    }

    // For paths that name no calendar: searches the calendars in the order they were added and
    // takes the first match.
    GraphEvent* find_anywhere(State& state, std::string const& id)
    {
        for (auto const& calendar_id : state.calendar_order) {
            if (auto* found = find_event(state, calendar_id, id))
                return found;
        }
        return nullptr;
    }

    Json not_found() { return graph_error("ErrorItemNotFound", "The specified object was not found in the store."); }

    // GET of one event by a path below "/me" (as `$batch` sub-requests name it): status and body.
    std::pair<int, Json> get_event(State& state, std::vector<std::string> const& parts, std::size_t at)
    {
        // parts[at] == "me"
        GraphEvent* event = nullptr;
        // `at` is the index of "me": 0 for a batch url such as "/me/events/X" and 1 for a direct
        // "/v1.0/me/events/X". The sizes are checked first, so the indexing stays in range.
        if (parts.size() == at + 5 && parts[at + 1] == "calendars" && parts[at + 3] == "events")
            event = find_event(state, parts[at + 2], parts[at + 4]);
        else if (parts.size() == at + 3 && parts[at + 1] == "events")
            event = find_anywhere(state, parts[at + 2]);
        else
            return { 400, graph_error("BadRequest", "Unsupported request.") };
        if (!event)
            return { 404, not_found() };
        return { 200, event->body };
    }

    // Answers several GETs in one reply, in the order asked. A failing sub-request gets its own
    // status in its entry, while the batch as a whole stays 200.
    void batch(State& state, httplib::Request const& request, httplib::Response& response)
    {
        // With false as the last argument a parse failure gives a discarded value instead of an
        // exception, and the is_object test then rejects it.
        auto body = Json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("requests") || !body["requests"].is_array() || body["requests"].size() > MAX_BATCH) {
            reply(response, 400, graph_error("BadRequest", "A batch holds 1 to 20 requests."));
            return;
        }
        Json responses = Json::array();
        for (auto const& sub : body["requests"]) {
            auto id = sub.is_object() ? sub.value("id", std::string()) : std::string();
            if (!sub.is_object() || sub.value("method", std::string()) != "GET" || !sub.contains("url") || !sub["url"].is_string()) {
                responses.push_back(Json { { "id", id }, { "status", 400 }, { "body", graph_error("BadRequest", "Only GET is served here.") } });
                continue;
            }
            auto parts = segments(sub["url"].get<std::string>());
            // The segments can be empty when url is an empty string, so that is tested before
            // parts[0] is read.
            auto [status, answer] = !parts.empty() && parts[0] == "me" ? get_event(state, parts, 0) : std::pair { 400, graph_error("BadRequest", "Unsupported request.") };
            responses.push_back(Json { { "id", id }, { "status", status }, { "body", answer } });
        }
        reply(response, 200, Json { { "responses", responses } });
    }

    // Routes by the number and text of the path segments, the more general checks coming first so
    // that later code can index `parts` freely. False means the path is not under /v1.0/ and
    // another handler may try; a refused or unknown request below it still counts as handled.
    bool graph_api(State& state, httplib::Request const& request, httplib::Response& response)
    {
        if (!request.path.starts_with("/v1.0/"))
            return false;
        if (!authorised(state, request, response))
            return true;
        // Taken from the raw target and not from request.path, so an id with an encoded "/"
        // remains one segment. parts[0] is "v1.0".
        auto parts = segments(request.target);
        auto const& method = request.method;
        if (method == "POST" && parts.size() == 2 && parts[1] == "$batch") {
            batch(state, request, response);
            return true;
        }
        if (parts.size() < 2 || parts[1] != "me") {
            reply(response, 404, graph_error("BadRequest", "Resource not found for the segment."));
            return true;
        }
        if (method == "GET" && parts.size() == 2) {
            reply(response, 200, Json { { "mail", ACCOUNT }, { "userPrincipalName", ACCOUNT }, { "displayName", "Person" } });
            return true;
        }
        if (method == "GET" && parts.size() == 3 && parts[2] == "calendar") {
            reply(response, 200, Json { { "id", DEFAULT_CALENDAR }, { "owner", { { "name", "Person" }, { "address", ACCOUNT } } } });
            return true;
        }
        if (method == "GET" && parts.size() == 3 && parts[2] == "calendars") {
            Json value = Json::array();
            for (auto const& id : state.calendar_order) {
                auto const& calendar = state.calendars.at(id);
                value.push_back(Json { { "id", id }, { "name", calendar.name }, { "isDefaultCalendar", calendar.is_default }, { "canEdit", calendar.can_edit },
                    { "owner", { { "address", ACCOUNT } } } });
            }
            reply(response, 200, Json { { "value", value } });
            return true;
        }
        if (method == "GET" && parts.size() == 4 && parts[2] == "events") {
            auto [status, body] = get_event(state, parts, 1);
            reply(response, status, body);
            return true;
        }
        if (parts.size() < 4 || parts[2] != "calendars") {
            reply(response, 404, graph_error("BadRequest", "Resource not found for the segment."));
            return true;
        }
        auto const& calendar_id = parts[3];
        auto calendar = state.calendars.find(calendar_id);
        // From here on the calendar is known to exist, and `calendar` is used without further
        // checks.
        if (calendar == state.calendars.end()) {
            reply(response, 404, not_found());
            return true;
        }
        if (method == "GET" && parts.size() == 6 && parts[4] == "calendarView" && parts[5] == "delta") {
            calendar_view_delta(state, calendar_id, calendar->second, request, response);
            return true;
        }
        if (method == "POST" && parts.size() == 5 && parts[4] == "events") {
            auto body = Json::parse(request.body, nullptr, false);
            if (!body.is_object()) {
                reply(response, 400, graph_error("RequestBodyRead", "The body is not JSON."));
                return true;
            }
            if (!calendar->second.can_edit) {
                reply(response, 400, graph_error("ErrorAccessDenied", "Cannot create an item in a read-only calendar."));
                return true;
            }
            // A client can't choose the id. Without one put_event makes a new id and appends it to
            // `order`, which is why order.back() below is the event just created.
            body.erase("id");
            put_event(state, calendar->second, body);
            reply(response, 201, calendar->second.events.at(calendar->second.order.back()).body);
            return true;
        }
        if (parts.size() < 6 || parts[4] != "events") {
            reply(response, 404, graph_error("BadRequest", "Resource not found for the segment."));
            return true;
        }
        auto const& event_id = parts[5];
        // May be null here. The instances route and the check further down each answer that with a
        // 404 before using it.
        auto* event = find_event(state, calendar_id, event_id);
        if (method == "GET" && parts.size() == 7 && parts[6] == "instances") {
            // Only a master has instances; an occurrence or a single event is answered as not
            // found.
            if (!event || event->body.value("type", std::string()) != "seriesMaster") {
                reply(response, 404, not_found());
                return true;
            }
            auto query = query_of(request.target);
            auto from = utc_instant(query["startDateTime"]);
            auto to = utc_instant(query["endDateTime"]);
            Json value = Json::array();
            for (auto const& id : calendar->second.order) {
                auto const& other = calendar->second.events.at(id);
                if (other.removed || other.body.value("seriesMasterId", std::string()) != event_id)
                    continue;
                auto start = start_of(other.body);
                // Filters only when both ends of the window can be read; otherwise the whole
                // series is listed. An occurrence without a readable start is kept.
                if (from && to && start && (*start < *from || *start >= *to))
                    continue;
                value.push_back(other.body);
            }
            reply(response, 200, Json { { "value", value } });
            return true;
        }
        if (parts.size() != 6) {
            reply(response, 404, graph_error("BadRequest", "Resource not found for the segment."));
            return true;
        }
        if (!event) {
            reply(response, 404, not_found());
            return true;
        }
        if (method == "GET") {
            reply(response, 200, event->body);
            return true;
        }
        if (method == "DELETE") {
            remove_event(state, calendar->second, event_id);
            // 204 carries no body, so this doesn't go through reply.
            response.status = 204;
            return true;
        }
        if (method == "PATCH") {
            auto body = Json::parse(request.body, nullptr, false);
            if (!body.is_object()) {
                reply(response, 400, graph_error("RequestBodyRead", "The body is not JSON."));
                return true;
            }
            // Without an If-Match header the change goes through unconditionally. With one, it
            // must equal the current ETag, so an edit based on an older copy gets a 412 and
            // changes nothing.
            if (auto match = request.get_header_value("If-Match"); !match.empty() && match != event->body.value("@odata.etag", std::string())) {
                reply(response, 412, graph_error("ErrorIrresolvableConflict", "The change key does not match."));
                return true;
            }
            // A copy, because put_event replaces the stored event as a whole.
            auto changed = event->body;
            // Top-level fields are replaced, not merged: a patch with a "start" must hold all of
            // it. The id is kept so that the event stays under its key, and put_event sets the new
            // ETag.
            for (auto const& [key, value] : body.items()) {
                if (key != "id" && key != "@odata.etag")
                    changed[key] = value;
            }
            put_event(state, calendar->second, changed);
            reply(response, 200, calendar->second.events.at(event_id).body);
            return true;
        }
        reply(response, 405, graph_error("BadRequest", "Method not allowed."));
        return true;
    }

    // Checks the sign-in request and shows a page with an accept and a cancel link, both leading
    // back to the client's own listener. The code is made when the page is built, not when the
    // link is followed.
    void authorize_page(State& state, httplib::Request const& request, httplib::Response& response)
    {
        auto redirect = request.get_param_value("redirect_uri");
        auto challenge = request.get_param_value("code_challenge");
        if (!redirect.starts_with("http://127.0.0.1:") && !redirect.starts_with("http://localhost:")) {
            response.status = 400;
            response.set_content("redirect_uri must be a loopback address", "text/plain");
            return;
        }
        if (request.get_param_value("code_challenge_method") != "S256" || challenge.empty()) {
            response.status = 400;
            response.set_content("PKCE with S256 is required", "text/plain");
            return;
        }
        auto code = state.tokens.make("M.code-");
        // Keeps the address exactly as it was sent, before a "/" may be added below, because the
        // token endpoint compares it with the client's string character by character.
        state.codes[code] = Grant { challenge, redirect };
        // The listener answers on the root path: add one when the address has none.
        auto target_base = redirect;
        if (target_base.find('/', std::string("http://").size()) == std::string::npos)
            target_base += "/";
        // An address that already has a query is extended with "&" instead of getting a second
        // "?".
        auto sep = target_base.find('?') == std::string::npos ? "?" : "&";
        auto state_param = encode(request.get_param_value("state"));
        auto target = target_base + sep + "code=" + encode(code) + "&state=" + state_param;
        auto refuse = target_base + sep + "error=access_denied&error_description=the+user+declined&state=" + state_param;
        response.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign in to your account - stand-in</title></head><body>"
                             "<h1>Let Tovelin read and write your calendars?</h1><p>Signed in as "
                + html_escape(ACCOUNT) + "</p><p><a id=\"allow\" href=\"" + html_escape(target) + "\">Accept</a> <a id=\"deny\" href=\""
                + html_escape(refuse) + "\">Cancel</a></p></body></html>",
            "text/html; charset=utf-8");
    }

    // Trades a sign-in code or a refresh token for an access token. Failures use OAuth's own error
    // body, not the graph_error form.
    void token_endpoint(State& state, httplib::Request const& request, httplib::Response& response)
    {
        auto grant = request.get_param_value("grant_type");
        auto issue = [&](std::string const& refresh) {
            // Microsoft hands out a new refresh token with every grant.
            reply(response, 200,
                Json { { "token_type", "Bearer" }, { "scope", "https://graph.microsoft.com/Calendars.ReadWrite" }, { "expires_in", ProviderTokens::ACCESS_LIFETIME },
                    { "access_token", state.tokens.issue_access() },
                    { "refresh_token", refresh } });
        };
        if (grant == "authorization_code") {
            auto found = state.codes.find(request.get_param_value("code"));
            // The code, the redirect address and the verifier must all match what authorize_page
            // stored. The test for a missing code comes first, since `found` can't be read
            // otherwise.
            if (found == state.codes.end() || found->second.redirect_uri != request.get_param_value("redirect_uri")
                || s256(request.get_param_value("code_verifier")) != found->second.challenge) {
                reply(response, 400, Json { { "error", "invalid_grant" }, { "error_description", "AADSTS70000: The provided grant is invalid." } });
                return;
            }
            // A code works once; a second exchange with it finds no entry and gets invalid_grant.
            state.codes.erase(found);
            issue(state.tokens.issue_refresh());
            return;
        }
        if (grant == "refresh_token") {
            auto refresh = request.get_param_value("refresh_token");
            if (!state.tokens.refresh_valid(refresh)) {
                reply(response, 400, Json { { "error", "invalid_grant" }, { "error_description", "AADSTS700082: The refresh token has expired." } });
                return;
            }
            issue(refresh);
            return;
        }
        reply(response, 400, Json { { "error", "unsupported_grant_type" } });
    }

    // Every calendar with its remaining events, removed ones left out, for a look at the whole
    // store at once.
    Json listing(State& state)
    {
        Json calendars = Json::array();
        for (auto const& id : state.calendar_order) {
            auto const& calendar = state.calendars.at(id);
            Json events = Json::array();
            for (auto const& event_id : calendar.order) {
                if (!calendar.events.at(event_id).removed)
                    events.push_back(calendar.events.at(event_id).body);
            }
            calendars.push_back(Json { { "id", id }, { "name", calendar.name }, { "events", events } });
        }
        return Json { { "account", ACCOUNT }, { "calendars", calendars } };
    }

    // The store's edits, for tests and for a person trying the program out.
    bool editor(State& state, httplib::Request const& request, httplib::Response& response)
    {
        if (request.method == "GET" && request.path == "/__graph") {
            reply(response, 200, listing(state));
            return true;
        }
        // False here means that no handler took the request.
        if (request.method != "POST" || !request.path.starts_with("/__graph/"))
            return false;
        auto what = request.path.substr(std::string("/__graph/").size());
        // Every edit needs a JSON object as its body, even one that uses no fields; "{}" will do.
        auto body = Json::parse(request.body, nullptr, false);
        if (!body.is_object()) {
            reply(response, 400, Json { { "error", "a JSON object is needed" } });
            return true;
        }
        auto calendar_id = body.value("calendarId", std::string(DEFAULT_CALENDAR));
        if (what == "page-size") {
            // At least 1, since a page size of 0 would send empty pages whose next link never gets
            // any further.
            state.page_size = std::max<std::size_t>(1, body.value("size", std::size_t { 100 }));
            reply(response, 200, Json::object());
            return true;
        }
        // Handled before the lookup below, because the calendar it names need not exist yet.
        if (what == "calendar") {
            add_calendar(state, calendar_id, body.value("name", std::string("Calendar")), false, body.value("canEdit", true));
            reply(response, 200, Json::object());
            return true;
        }
        auto found = state.calendars.find(calendar_id);
        if (found == state.calendars.end()) {
            reply(response, 404, Json { { "error", "no such calendar" } });
            return true;
        }
        auto& calendar = found->second;
        if (what == "events" && body.contains("events") && body["events"].is_array()) {
            Json ids = Json::array();
            // Unlike the POST route, an id in the event is kept, so an edit can replace a known
            // event or add occurrences that name their master. Entries that aren't objects are
            // skipped.
            for (auto const& event : body["events"]) {
                if (!event.is_object())
                    continue;
                put_event(state, calendar, event);
                ids.push_back(calendar.order.back());
            }
            reply(response, 200, Json { { "ids", ids } });
            return true;
        }
        if (what == "remove" && body.contains("ids") && body["ids"].is_array()) {
            for (auto const& id : body["ids"]) {
                if (id.is_string())
                    remove_event(state, calendar, id.get<std::string>());
            }
            reply(response, 200, Json::object());
            return true;
        }
        if (what == "refuse-delta-links") {
            // Raises the counter first, so links already given out fall below the limit and new
            // ones do not: at sequence 30 the limit becomes 31, older links carry 30 at most, and
            // the next full read hands out 31.
            calendar.refused_below = ++state.seq;
            reply(response, 200, Json::object());
            return true;
        }
        reply(response, 400, Json { { "error", "unknown graph edit" } });
        return true;
    }

} // namespace

// Builds the seeded store and returns the handler that serves it, which answers false for a
// request it does not know.
PatternRoute install_graph()
{
    // Lives as long as the server process, as the other stand-ins' state does.
    auto state = std::make_shared<State>();
    // Needs no lock, as no request can reach the state before the handler is returned.
    seed(*state);
    // The handler holds the state by shared pointer, so copies of it work on one store and one
    // mutex.
    return [state](httplib::Request const& request, httplib::Response& response) {
        std::lock_guard lock(state->mutex);
        if (request.method == "GET" && request.path == "/common/oauth2/v2.0/authorize") {
            authorize_page(*state, request, response);
            return true;
        }
        if (request.method == "POST" && request.path == "/common/oauth2/v2.0/token") {
            token_endpoint(*state, request, response);
            return true;
        }
        return graph_api(*state, request, response) || editor(*state, request, response);
    };
}

} // namespace tovelin::service
