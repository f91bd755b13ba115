// The stand-in's account services. Their state (browser flows, pending e-mail changes, notices,
// consents, pictures, feedback and the earlier cloud) lives in memory for the life of the process;
// identities, passwords and sessions live in the store.
//
// The earlier cloud: when the data folder holds "earlier-cloud.json", an object mapping an e-mail
// address to {"workspaces","workspacesActive","workspacesArchived","timeSegments"}, that account is
// eligible for the migration until it runs once.
#include "service_account.h"

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace tovelin::service {

namespace {

    using Json = nlohmann::json;

    // The limit is inclusive: a size of 8 passes and 7 is refused. The size is std::string::size,
    // so it counts bytes of UTF-8.
    constexpr std::size_t MIN_PASSWORD_LENGTH = 8;
    constexpr std::int64_t EMAIL_CHANGE_LIFETIME_SECONDS = 3600;
    // Applies only to asking again for the same new address; asking for a different one replaces
    // the pending change at once.
    constexpr std::int64_t EMAIL_CHANGE_RESEND_SECONDS = 30;
    // Counts wrong codes for one request. After the fifth, even the right code is refused until a
    // new request resets the count.
    constexpr int EMAIL_CHANGE_ATTEMPTS = 5;
    // Compared with the length of the whole data URL, prefix included. The limit is 524288
    // characters, which as base64 holds a little under 384 KiB of image.
    constexpr std::size_t AVATAR_MAX_BYTES = 512 * 1024;

    void reply(httplib::Response& response, int status, Json const& body)
    {
        response.status = status;
        response.set_content(body.dump(), "application/json");
    }

    // Parses without exceptions: the last argument makes a syntax error yield a discarded value,
    // which becomes null here. An empty or broken body therefore reaches text_member as a
    // non-object, and every member reads as empty.
    Json body_of(httplib::Request const& request)
    {
        auto parsed = Json::parse(request.body, nullptr, false);
        return parsed.is_discarded() ? Json(nullptr) : parsed;
    }

    // Callers can't tell a missing member, one of another type and an empty string apart; all give
    // an empty string. The contains check must come before body[key], because reading an absent
    // key of a const Json is undefined.
    std::string text_member(Json const& body, char const* key)
    {
        if (!body.is_object() || !body.contains(key) || !body[key].is_string())
            return {};
        return body[key].get<std::string>();
    }

    Json ui_error(int id, std::string const& text) { return Json { { "id", id }, { "type", "error" }, { "text", text } }; }
    // Json::array is spelled out because nlohmann decides from the shape of a bare braced list
    // whether it means an object or an array.
    Json ui_messages(int id, std::string const& text) { return Json { { "ui", { { "messages", Json::array({ ui_error(id, text) }) } } } }; }

    // The form field from which a client takes the token that it must send back as "csrf_token" in
    // the flow's POST.
    Json csrf_node(std::string const& csrf)
    {
        return Json { { "type", "input" }, { "group", "default" },
            { "attributes", { { "name", "csrf_token" }, { "type", "hidden" }, { "value", csrf } } } };
    }

    // Serves both unknown and outdated flows, so the client starts again in either case. The 410
    // inside the body repeats the status its callers pass to reply.
    Json flow_expired(std::string const& what)
    {
        return Json { { "error", { { "id", "self_service_flow_expired" }, { "code", 410 }, { "status", "Gone" },
                                     { "reason", fmt::format("The {} flow has expired or does not exist. Please start again.", what) } } } };
    }

    // Splits the Cookie header at semicolons and each piece at its first equals sign. "a=1; b=x=y"
    // gives a as "1" and b as "x=y". A piece without an equals sign is dropped, and a repeated
    // name keeps its last value.
    std::map<std::string, std::string> cookies_of(httplib::Request const& request)
    {
        std::map<std::string, std::string> out;
        auto text = request.get_header_value("Cookie");
        std::size_t at = 0;
        while (at < text.size()) {
            auto end = text.find(';', at);
            auto piece = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            // Browsers put a space after each semicolon; left in place it would become part of the
            // next cookie's name and the lookup would miss.
            while (!piece.empty() && piece.front() == ' ')
                piece.erase(0, 1);
            if (auto equals = piece.find('='); equals != std::string::npos)
                out[piece.substr(0, equals)] = piece.substr(equals + 1);
            // Needed to end the loop: npos + 1 wraps to 0, which would start the scan over again.
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        return out;
    }

    // A check of shape only: one "@" that isn't first, a dot after it and no spaces. It says
    // nothing about whether the address exists.
    bool valid_email(std::string const& email)
    {
        auto at = email.find('@');
        if (at == std::string::npos || at == 0 || email.find('@', at + 1) != std::string::npos)
            return false;
        auto dot = email.rfind('.');
        return dot != std::string::npos && dot > at + 1 && email.size() - dot > 2 && email.find(' ') == std::string::npos;
    }

    // Stands in for sending mail: the code goes to the console and to a file in the data folder.
    // The file is appended to, so the newest code for an address is on its last matching line.
    // Both callers hold the state mutex, which keeps the output of two requests from mixing.
    void deliver_code(Options const& options, std::string const& email, std::string const& code)
    {
        std::printf("tovelin-service: verification code for %s: %s\n", email.c_str(), code.c_str());
        // Output to a pipe is usually buffered, so without the flush a program reading it could
        // wait long for the code.
        std::fflush(stdout);
        std::ofstream file(options.folder / "verification-codes.txt", std::ios::app);
        file << email << ' ' << code << '\n';
    }

    // One type for both kinds of flow; which strings are filled depends on the kind. Flows are
    // built by position (csrf, identity_id, email, code, expires_at), so swapping two of the
    // string fields would still compile and mix up their values.
    struct BrowserFlow {
        // Left empty in API flows, which are authorised by the session token header instead.
        std::string csrf;
        std::string identity_id; // settings flows: whose settings they change
        std::string email;       // recovery flows: where the code went
        // Empty until an address has been submitted, and replaced each time one is submitted
        // again.
        std::string code;
        std::int64_t expires_at { 0 };
    };

    // A pending change goes through three calls: the request creates it, confirm checks the code,
    // and finish removes it once the account carries the new address. There is at most one per
    // identity, so a new request replaces the old one.
    struct EmailChange {
        std::string new_email;
        std::string code;
        // In seconds. Both the wait before resending and the lifetime of the code are measured
        // from here.
        std::int64_t created_at { 0 };
        int attempts { 0 };
        // Set by the confirm route and required by the finish route; a new request clears it
        // again.
        bool confirmed { false };
    };

    // Handlers capture this by reference and may run on several threads, so they lock the mutex
    // before touching a member. The mutex isn't recursive: code that already holds it must call
    // add_notice, never post_notice, which locks it again.
    struct AccountState {
        std::mutex mutex; // guards everything below
        std::map<std::string, BrowserFlow> recovery;  // by flow id
        std::map<std::string, BrowserFlow> settings;  // by flow id
        std::map<std::string, EmailChange> changes;   // by identity id
        std::map<std::string, Json> notices;          // identity id -> array
        std::map<std::string, Json> consents;         // identity id -> object
        std::map<std::string, Json> avatars;          // identity id -> text or null
        // Kept by address because the earlier cloud's file is keyed by address. Deleting an
        // account leaves its entry here.
        std::set<std::string> migrated;               // e-mail addresses
        std::vector<Json> feedback;
        // One counter for all accounts, so a notice id such as "n7" occurs once in the life of the
        // process.
        std::int64_t next_notice { 1 };
    };

    // Atomic because post_notice may run on another thread while install_account stores the
    // pointer; null means not installed yet.
    std::atomic<AccountState*> the_state { nullptr }; // the one of this server process, once installed

    // The caller must hold state.mutex, since this changes both the list and the shared counter.
    void add_notice(AccountState& state, std::string const& identity_id, std::string const& kind, std::string const& body)
    {
        // The subscript creates a null entry for an account without notices, which the next check
        // turns into an array.
        auto& list = state.notices[identity_id];
        if (!list.is_array())
            list = Json::array();
        // createdAt is in milliseconds, hence the factor: 1000 seconds are stored as 1000000. The
        // time in a consent record stays in seconds.
        list.push_back(Json { { "id", fmt::format("n{}", state.next_notice++) }, { "kind", kind }, { "body", body },
            { "createdAt", now_seconds() * 1000 } });
    }

    // On failure the 401 has already been written, so the caller only has to return without
    // touching the response.
    std::optional<Identity> by_token(Store& store, httplib::Request const& request, httplib::Response& response)
    {
        auto identity = request.has_header("X-Session-Token") ? store.identity_by_token(request.get_header_value("X-Session-Token")) : std::nullopt;
        if (!identity)
            reply(response, 401, Json { { "error", "unauthorized" } });
        return identity;
    }

    // A settings flow's identity: by the session token (API flows) or the session cookie
    // (browser flows, which must also carry the flow's CSRF token).
    std::optional<Identity> settings_identity(Store& store, httplib::Request const& request)
    {
        // The header decides alone: when it is present but its token isn't accepted, the cookie
        // isn't tried.
        if (request.has_header("X-Session-Token"))
            return store.identity_by_token(request.get_header_value("X-Session-Token"));
        auto cookies = cookies_of(request);
        // This cookie is the one the recovery route sets after a correct code.
        auto found = cookies.find("ory_kratos_session");
        return found == cookies.end() ? std::nullopt : store.identity_by_token(found->second);
    }

    // Recovery runs in three steps. The GET opens a flow and hands out its CSRF token; a POST with
    // an address creates a code; a POST with that code opens a session and a settings flow, where
    // the new password is set. The last two share one route, told apart by whether "code" is
    // present.
    void install_recovery(AddRoute const& add, Store& store, Options const& options, AccountState& state)
    {
        add("GET", "/self-service/recovery/browser", [&state](httplib::Request const&, httplib::Response& response) {
            auto id = random_uuid();
            BrowserFlow flow { random_token(), {}, {}, {}, now_seconds() + 3600 };
            {
                std::lock_guard lock(state.mutex);
                state.recovery[id] = flow;
            }
            // The token travels twice, in this cookie and in the form node below. The POST wants
            // both copies back and compares each with the stored one.
            response.set_header("Set-Cookie", fmt::format("csrf_token_recovery={}; Path=/; HttpOnly; SameSite=Lax", flow.csrf));
            reply(response, 200, Json { { "id", id }, { "type", "browser" }, { "state", "choose_method" },
                { "ui", { { "nodes", Json::array({ csrf_node(flow.csrf) }) } } } });
        });

        add("POST", "/self-service/recovery", [&store, &options, &state](httplib::Request const& request, httplib::Response& response) {
            auto id = request.get_param_value("flow");
            auto body = body_of(request);
            // Held from the lookup on, because found and flow point into the map. It is a
            // unique_lock so that it can be released before the session is created.
            std::unique_lock lock(state.mutex);
            auto found = state.recovery.find(id);
            if (found == state.recovery.end() || found->second.expires_at < now_seconds()) {
                reply(response, 410, flow_expired("recovery"));
                return;
            }
            auto& flow = found->second;
            // An absent cookie or member reads as an empty string, which doesn't match the stored
            // token, so both must really be sent.
            if (cookies_of(request)["csrf_token_recovery"] != flow.csrf || text_member(body, "csrf_token") != flow.csrf) {
                reply(response, 403, Json { { "error", { { "id", "security_csrf_violation" }, { "code", 403 },
                    { "reason", "Please retry the flow and optionally clear your cookies." } } } });
                return;
            }
            auto code = text_member(body, "code");
            // Without a code this is the first step, or a request for another code. With a code,
            // any address in the body is ignored and the one stored in the flow counts.
            if (code.empty()) {
                auto email = text_member(body, "email");
                if (!valid_email(email)) {
                    reply(response, 400, ui_messages(4000001, fmt::format("\"{}\" is not valid \"email\"", email)));
                    return;
                }
                // Like the real service: the same answer whether or not the address has an account.
                flow.email = email;
                // Submitting an address again overwrites the earlier code, so only the latest one
                // works.
                flow.code = random_code();
                // The token changes with this step, so the client must use the one from this
                // answer when it posts the code; the one from the GET would now give 403.
                flow.csrf = random_token();
                response.set_header("Set-Cookie", fmt::format("csrf_token_recovery={}; Path=/; HttpOnly; SameSite=Lax", flow.csrf));
                if (store.identity_by_email(email))
                    deliver_code(options, email, flow.code);
                reply(response, 200, Json { { "id", id }, { "state", "sent_email" },
                    { "ui", { { "nodes", Json::array({ csrf_node(flow.csrf) }) },
                        { "messages", Json::array({ { { "id", 1060003 }, { "type", "info" },
                            { "text", "An email containing a recovery code has been sent to the email address you provided." } } }) } } } });
                return;
            }
            // The identity is looked up by the address the code was made for. A code posted before
            // any address finds none and is refused below.
            auto identity = flow.email.empty() ? std::nullopt : store.identity_by_email(flow.email);
            // A wrong code answers 200 with the state still "sent_email" and an error message, so
            // a client must read the messages and not the status. The flow stays open for another
            // try.
            if (flow.code.empty() || code != flow.code || !identity) {
                reply(response, 200, Json { { "id", id }, { "state", "sent_email" },
                    { "ui", { { "nodes", Json::array({ csrf_node(flow.csrf) }) },
                        { "messages", Json::array({ ui_error(4060006, "The recovery code is invalid or has already been used. Please try again.") }) } } } });
                return;
            }
            // Makes the code single-use. The erase also ends the life of found and flow; from here
            // on only the copied identity is used.
            state.recovery.erase(found);
            auto settings_id = random_uuid();
            // Ties the new flow to this identity for 900 seconds; the settings routes refuse it to
            // anyone else.
            state.settings[settings_id] = BrowserFlow { random_token(), identity->id, {}, {}, now_seconds() + 900 };
            // The rest works on local values and the store only, so other requests needn't wait
            // for it.
            lock.unlock();
            // Entering a code that was sent to the address shows that the user can read its mail.
            store.mark_verified(identity->email);
            auto session = store.create_session(identity->id);
            response.set_header("Set-Cookie", fmt::format("ory_kratos_session={}; Path=/; HttpOnly; SameSite=Lax", session));
            auto host = request.get_header_value("Host");
            // A script can't follow an ordinary redirect to a page on the user's behalf, so the
            // target comes as JSON with status 422. It is built from the request's Host header, so
            // it leads back to the address by which the client reached this server.
            reply(response, 422, Json { { "error", { { "id", "browser_location_change_required" }, { "code", 422 },
                    { "reason", "In order to complete this flow please redirect the browser to: /self-service/settings" } } },
                { "redirect_browser_to", fmt::format("http://{}/self-service/settings?flow={}", host, settings_id) } });
        });
    }

    // Settings flows start in two ways: recovery opens one for a browser, and the "api" route
    // opens one for a session token. Both end in the POST, which changes the password or the
    // address and then uses up the flow.
    void install_settings(AddRoute const& add, Store& store, AccountState& state)
    {
        add("GET", "/self-service/settings/flows", [&store, &state](httplib::Request const& request, httplib::Response& response) {
            // Resolved before the lock so that the store isn't called while the state is locked.
            auto identity = settings_identity(store, request);
            std::lock_guard lock(state.mutex);
            auto found = state.settings.find(request.get_param_value("id"));
            // Checked before the owner, so an unknown or outdated flow answers 410 whoever asks.
            if (found == state.settings.end() || found->second.expires_at < now_seconds()) {
                reply(response, 410, flow_expired("settings"));
                return;
            }
            if (!identity || identity->id != found->second.identity_id) {
                reply(response, 403, Json { { "error", { { "id", "session_inactive" }, { "code", 403 } } } });
                return;
            }
            response.set_header("Set-Cookie", fmt::format("csrf_token_settings={}; Path=/; HttpOnly; SameSite=Lax", found->second.csrf));
            reply(response, 200, Json { { "id", found->first }, { "type", "browser" },
                { "ui", { { "nodes", Json::array({ csrf_node(found->second.csrf) }) } } } });
        });

        add("GET", "/self-service/settings/api", [&store, &state](httplib::Request const& request, httplib::Response& response) {
            auto identity = by_token(store, request, response);
            if (!identity)
                return;
            auto id = random_uuid();
            {
                std::lock_guard lock(state.mutex);
                // The CSRF token is left empty because the POST skips that check for requests that
                // carry the session token header.
                state.settings[id] = BrowserFlow { {}, identity->id, {}, {}, now_seconds() + 900 };
            }
            reply(response, 200, Json { { "id", id }, { "type", "api" },
                { "identity", { { "id", identity->id }, { "traits", { { "email", identity->email } } } } },
                { "ui", { { "nodes", Json::array() } } } });
        });

        add("POST", "/self-service/settings", [&store, &state](httplib::Request const& request, httplib::Response& response) {
            auto identity = settings_identity(store, request);
            auto body = body_of(request);
            BrowserFlow flow;
            {
                std::lock_guard lock(state.mutex);
                auto found = state.settings.find(request.get_param_value("flow"));
                if (found == state.settings.end() || found->second.expires_at < now_seconds()) {
                    reply(response, 410, flow_expired("settings"));
                    return;
                }
                // Copied so that the lock can be released before the store is called. The iterator
                // isn't kept, since another request could erase the flow meanwhile; the flow is
                // later erased by its id.
                flow = found->second;
            }
            if (!identity || identity->id != flow.identity_id) {
                reply(response, 401, Json { { "error", { { "id", "session_inactive" }, { "code", 401 } } } });
                return;
            }
            // The same header test by which settings_identity picks its source, so a request
            // identified by cookie is also one that must bring the CSRF token.
            bool browser = !request.has_header("X-Session-Token");
            if (browser && text_member(body, "csrf_token") != flow.csrf) {
                reply(response, 403, Json { { "error", { { "id", "security_csrf_violation" }, { "code", 403 } } } });
                return;
            }
            auto method = text_member(body, "method");
            if (method == "password") {
                auto password = text_member(body, "password");
                // Refusals here and below leave the flow in place, so the user can correct the
                // input and post to the same flow again.
                if (password.size() < MIN_PASSWORD_LENGTH) {
                    reply(response, 400, Json { { "id", request.get_param_value("flow") }, { "ui", { { "nodes", Json::array({
                        { { "attributes", { { "name", "password" } } }, { "messages", Json::array({ ui_error(4000003,
                            fmt::format("The password must be at least {} characters long, but got {}.", MIN_PASSWORD_LENGTH, password.size())) }) } } }) } } } });
                    return;
                }
                store.set_password(identity->id, password);
                std::lock_guard lock(state.mutex);
                // The flow is used up only once the change is stored. Erasing by id does nothing
                // if it has already gone.
                state.settings.erase(request.get_param_value("flow"));
                add_notice(state, identity->id, "password_changed", "Your password was changed. If that wasn't you, reset it now.");
            } else if (method == "profile") {
                // Without "traits" this is null, which text_member reads as an empty address and
                // valid_email then refuses.
                Json traits = body.is_object() && body.contains("traits") ? body["traits"] : Json();
                auto email = text_member(traits, "email");
                if (!valid_email(email)) {
                    reply(response, 400, ui_messages(4000001, fmt::format("\"{}\" is not valid \"email\"", email)));
                    return;
                }
                // Finding the account itself isn't a conflict, so posting one's present address
                // again succeeds.
                if (auto other = store.identity_by_email(email); other && other->id != identity->id) {
                    reply(response, 400, ui_messages(4000007, "An account with the same identifier (email, phone, username, ...) exists already."));
                    return;
                }
                store.set_email(identity->id, email);
                std::lock_guard lock(state.mutex);
                // No notice is added here; for an e-mail change the finish route adds it.
                state.settings.erase(request.get_param_value("flow"));
            } else {
                reply(response, 400, ui_messages(4000002, "Please choose a settings method."));
                return;
            }
            // Read again so that the answer carries the address as now stored. The earlier one
            // serves if the identity has gone in the meantime.
            auto updated = store.identity_by_id(identity->id);
            reply(response, 200, Json { { "id", request.get_param_value("flow") }, { "state", "success" },
                { "identity", { { "id", identity->id }, { "traits", { { "email", updated ? updated->email : identity->email } } } } } });
        });
    }

    // None of these routes changes the address itself. The client requests a code, confirms it,
    // switches the address through a settings flow with method "profile", and then calls finish,
    // which checks that the switch has happened.
    void install_email_change(AddRoute const& add, Store& store, Options const& options, AccountState& state)
    {
        add("POST", "/v1/me/email-change", [&store, &options, &state](httplib::Request const& request, httplib::Response& response) {
            auto identity = by_token(store, request, response);
            if (!identity)
                return;
            auto email = text_member(body_of(request), "newEmail");
            if (!valid_email(email))
                return reply(response, 400, Json { { "error", "invalid_email" } });
            if (email == identity->email)
                return reply(response, 400, Json { { "error", "same_email" } });
            if (store.identity_by_email(email))
                return reply(response, 409, Json { { "error", "email_taken" } });
            std::lock_guard lock(state.mutex);
            // For a first request this creates an empty entry. Its empty new_email can't equal a
            // valid address, so the next check lets it through and it is filled at once.
            auto& change = state.changes[identity->id];
            // Asking again for the same address after 10 seconds gives 429, after 30 a new code.
            // Asking for another address after 10 seconds goes through.
            if (change.new_email == email && now_seconds() - change.created_at < EMAIL_CHANGE_RESEND_SECONDS)
                return reply(response, 429, Json { { "error", "too_soon" } });
            // Replacing the whole entry also resets the attempts and withdraws an earlier
            // confirmation, so a confirmed state can't pass over to another address.
            change = EmailChange { email, random_code(), now_seconds(), 0, false };
            deliver_code(options, email, change.code);
            reply(response, 200, Json { { "sent", true } });
        });
        add("POST", "/v1/me/email-change/confirm", [&store, &state](httplib::Request const& request, httplib::Response& response) {
            auto identity = by_token(store, request, response);
            if (!identity)
                return;
            auto code = text_member(body_of(request), "code");
            std::lock_guard lock(state.mutex);
            auto found = state.changes.find(identity->id);
            if (found == state.changes.end())
                return reply(response, 400, Json { { "error", "no_request" } });
            auto& change = found->second;
            // A code exactly 3600 seconds old still works; at 3601 it has expired. The entry stays
            // until a new request replaces it.
            if (now_seconds() - change.created_at > EMAIL_CHANGE_LIFETIME_SECONDS)
                return reply(response, 410, Json { { "error", "expired" } });
            // Tested before the code is compared, so a right guess after five wrong ones doesn't
            // count.
            if (change.attempts >= EMAIL_CHANGE_ATTEMPTS)
                return reply(response, 429, Json { { "error", "too_many_attempts" } });
            if (code != change.code) {
                ++change.attempts;
                return reply(response, 400, Json { { "error", "wrong_code" } });
            }
            // The entry is kept because finish still needs both this mark and the new address.
            change.confirmed = true;
            reply(response, 200, Json { { "newEmail", change.new_email } });
        });
        add("POST", "/v1/me/email-change/finish", [&store, &state](httplib::Request const& request, httplib::Response& response) {
            auto identity = by_token(store, request, response);
            if (!identity)
                return;
            std::lock_guard lock(state.mutex);
            auto found = state.changes.find(identity->id);
            if (found == state.changes.end() || !found->second.confirmed)
                return reply(response, 400, Json { { "error", "not_confirmed" } });
            // Finishing before the address was switched answers 409 and keeps the entry, so the
            // client can switch and call again without a new code.
            if (identity->email != found->second.new_email)
                return reply(response, 409, Json { { "error", "not_switched" } });
            store.mark_verified(identity->email);
            // found is invalid after this, so the notice takes the address from the identity,
            // which the check above showed to be the same.
            state.changes.erase(found);
            add_notice(state, identity->id, "email_changed", fmt::format("You now sign in as {}.", identity->email));
            reply(response, 200, Json::object());
        });
    }

    // Each of these routes calls by_token first and keeps its data under the identity's id, so a
    // client never names the account it means.
    void install_profile(AddRoute const& add, Store& store, AccountState& state)
    {
        add("POST", "/v1/me/delete", [&store, &state](httplib::Request const& request, httplib::Response& response) {
            auto identity = by_token(store, request, response);
            if (!identity)
                return;
            // The word must match exactly, capitals included, and is checked before anything is
            // removed.
            if (text_member(body_of(request), "confirm") != "DELETE")
                return reply(response, 400, Json { { "error", "confirm_required" } });
            store.delete_identity(identity->id);
            std::lock_guard lock(state.mutex);
            // The entries held under the identity's id go with it. Feedback is stored without an
            // id and stays.
            state.notices.erase(identity->id);
            state.consents.erase(identity->id);
            state.avatars.erase(identity->id);
            state.changes.erase(identity->id);
            // A 204 answer has no body, so the status is set directly instead of through reply.
            response.status = 204;
        });
        add("POST", "/v1/me/avatar", [&store, &state](httplib::Request const& request, httplib::Response& response) {
            auto identity = by_token(store, request, response);
            if (!identity)
                return;
            auto body = body_of(request);
            // Null must be sent explicitly to clear the picture; a missing member is refused. The
            // contains test has to come first, because the subscript on this non-const body would
            // add the missing key as null and so look like a request to clear.
            if (!body.is_object() || !body.contains("avatar") || !(body["avatar"].is_null() || body["avatar"].is_string()))
                return reply(response, 400, Json { { "error", "invalid_avatar" } });
            auto const& avatar = body["avatar"];
            if (avatar.is_string()) {
                // Borrows the text instead of copying it, since it can be large. It stays valid
                // because body outlives it.
                auto const& text = avatar.get_ref<std::string const&>();
                if (!text.starts_with("data:image/"))
                    return reply(response, 400, Json { { "error", "not_an_image" } });
                if (text.size() > AVATAR_MAX_BYTES)
                    return reply(response, 413, Json { { "error", "too_large" } });
            }
            std::lock_guard lock(state.mutex);
            state.avatars[identity->id] = avatar;
            reply(response, 200, Json { { "ok", true } });
        });
        add("GET", "/v1/me/notices", [&store, &state](httplib::Request const& request, httplib::Response& response) {
            auto identity = by_token(store, request, response);
            if (!identity)
                return;
            std::lock_guard lock(state.mutex);
            auto found = state.notices.find(identity->id);
            reply(response, 200, Json { { "notices", found == state.notices.end() ? Json::array() : found->second } });
        });
        add("POST", "/v1/me/notices/dismiss", [&store, &state](httplib::Request const& request, httplib::Response& response) {
            auto identity = by_token(store, request, response);
            if (!identity)
                return;
            auto id = text_member(body_of(request), "id");
            std::lock_guard lock(state.mutex);
            // An account without notices gets a null entry here, hence the is_array test in the
            // loop; the assignment at the end leaves an array in any case.
            auto& list = state.notices[identity->id];
            Json kept = Json::array();
            // The conditional yields a temporary copy that lives as long as the loop, so the
            // stored list isn't the one being walked.
            for (auto const& notice : list.is_array() ? list : Json::array()) {
                // An id that isn't in the list removes nothing and still answers 200, so
                // dismissing the same notice from two devices works.
                if (notice.value("id", "") != id)
                    kept.push_back(notice);
            }
            list = kept;
            reply(response, 200, Json::object());
        });
        add("GET", "/v1/me/consents", [&store, &state](httplib::Request const& request, httplib::Response& response) {
            auto identity = by_token(store, request, response);
            if (!identity)
                return;
            std::lock_guard lock(state.mutex);
            auto found = state.consents.find(identity->id);
            reply(response, 200, Json { { "consents", found == state.consents.end() ? Json::object() : found->second } });
        });
        add("POST", "/v1/me/consents", [&store, &state](httplib::Request const& request, httplib::Response& response) {
            auto identity = by_token(store, request, response);
            if (!identity)
                return;
            auto body = body_of(request);
            if (!body.is_object())
                return reply(response, 400, Json { { "error", "invalid_payload" } });
            auto source = text_member(body, "source");
            std::lock_guard lock(state.mutex);
            // The record is extended, not replaced: consents that this request doesn't name keep
            // their earlier value and time.
            auto& record = state.consents[identity->id];
            if (!record.is_object())
                record = Json::object();
            for (auto const& [name, value] : body.items()) {
                // Only true or false members count as consents, which also skips "source" itself.
                // {"analytics":true,"source":"signup"} stores one entry, "analytics", granted with
                // source "signup".
                if (value.is_boolean())
                    record[name] = Json { { "granted", value.get<bool>() }, { "source", source }, { "at", now_seconds() } };
            }
            response.status = 204;
        });
        add("POST", "/v1/feedback", [&store, &state](httplib::Request const& request, httplib::Response& response) {
            if (!by_token(store, request, response))
                return;
            auto body = body_of(request);
            if (text_member(body, "kind").empty() || text_member(body, "message").empty())
                return reply(response, 400, Json { { "error", "invalid_feedback" } });
            std::lock_guard lock(state.mutex);
            // The body is kept whole, including members beyond the two that are required.
            state.feedback.push_back(body);
            reply(response, 200, Json { { "ok", true } });
        });
        add("POST", "/v1/sync/purge-segments", [&store](httplib::Request const& request, httplib::Response& response) {
            if (!by_token(store, request, response))
                return;
            auto body = body_of(request);
            // Only the shape is checked; the ids inside the array aren't looked at.
            if (!body.is_object() || !body.contains("workspaceIds") || !body["workspaceIds"].is_array())
                return reply(response, 400, Json { { "error", "invalid_payload" } });
            // The stand-in keeps no cloud time segments, so there is nothing to remove.
            reply(response, 200, Json { { "purged", 0 } });
        });
    }

    // Reads the file on each call, so an edit takes effect without a restart. A missing file,
    // broken JSON, an unlisted address and an entry that isn't an object all return null, which
    // callers take as nothing to migrate. The address must match the key exactly.
    Json earlier_cloud(Options const& options, std::string const& email)
    {
        std::ifstream in(options.folder / "earlier-cloud.json");
        if (!in)
            return nullptr;
        auto all = Json::parse(in, nullptr, false);
        if (!all.is_object() || !all.contains(email) || !all[email].is_object())
            return nullptr;
        return all[email];
    }

    void install_migration(AddRoute const& add, Store& store, Options const& options, AccountState& state)
    {
        add("GET", "/v1/migration/self/status", [&store, &options, &state](httplib::Request const& request, httplib::Response& response) {
            auto identity = by_token(store, request, response);
            if (!identity)
                return;
            auto earlier = earlier_cloud(options, identity->email);
            // With no earlier data the answer leaves out the counts and alreadyMigrated is false.
            if (earlier.is_null())
                return reply(response, 200, Json { { "eligible", false }, { "alreadyMigrated", false }, { "v1", true } });
            std::lock_guard lock(state.mutex);
            bool done = state.migrated.contains(identity->email);
            // Counts missing from the file's entry are reported as 0.
            reply(response, 200, Json { { "eligible", !done }, { "alreadyMigrated", done }, { "v1", true },
                { "workspaces", earlier.value("workspaces", 0) }, { "workspacesActive", earlier.value("workspacesActive", 0) },
                { "workspacesArchived", earlier.value("workspacesArchived", 0) }, { "existingRecords", 0 } });
        });
        add("POST", "/v1/migration/self/run", [&store, &options, &state](httplib::Request const& request, httplib::Response& response) {
            auto identity = by_token(store, request, response);
            if (!identity)
                return;
            auto earlier = earlier_cloud(options, identity->email);
            // Taken before the check and held past the insert, so of two simultaneous runs one
            // succeeds and the other gets 409.
            std::lock_guard lock(state.mutex);
            if (earlier.is_null() || state.migrated.contains(identity->email))
                return reply(response, 409, Json { { "error", "not_eligible" } });
            // This mark is the whole effect of a run: the counts below come straight from the file
            // and no records are copied.
            state.migrated.insert(identity->email);
            reply(response, 200, Json { { "mode", "self" }, { "ownedIdentities", 1 },
                { "counts", { { "workspaces", earlier.value("workspaces", 0) }, { "time_segments", earlier.value("timeSegments", 0) } } },
                { "timeLogTotalHours", 0 }, { "warnings", Json::array() }, { "v1Locked", true }, { "v1Archived", false }, { "filesQueued", 0 } });
        });
    }

} // namespace

// For callers outside this unit that don't hold the state mutex; it is locked here. The account
// isn't looked up, so the caller must pass an existing identity's id.
void post_notice(std::string const& identity_id, std::string const& kind, std::string const& body)
{
    auto* state = the_state.load();
    if (!state)
        return;
    std::lock_guard lock(state->mutex);
    add_notice(*state, identity_id, kind, body);
}

// The handlers keep references to store and options, so both must outlive the server. The returned
// function covers a path with an id in it, which the caller must try itself; on true the response
// has been filled in.
PatternRoute install_account(AddRoute const& add, Store& store, Options const& options)
{
    auto* state = new AccountState; // lives as long as the server process
    // Stored before the routes are added, so notices can already be posted while they are being
    // set up. Calling install_account again would point post_notice at a new state while the
    // earlier routes keep the old one.
    the_state.store(state);
    install_recovery(add, store, options, *state);
    install_settings(add, store, *state);
    install_email_change(add, store, options, *state);
    install_profile(add, store, *state);
    install_migration(add, store, options, *state);
    // POST /v1/migration/pending/<id>/dismiss: the stand-in offers no pending workspaces, so a
    // dismissal always finds nothing left to offer.
    return [&store](httplib::Request const& request, httplib::Response& response) {
        constexpr std::string_view PREFIX = "/v1/migration/pending/";
        constexpr std::string_view SUFFIX = "/dismiss";
        std::string_view path = request.path;
        // The size test demands an id of at least one character. It also rejects
        // "/v1/migration/pending/dismiss", where prefix and suffix share a slash: with 29
        // characters against 22 + 8, the length computed below would wrap around.
        if (request.method != "POST" || !path.starts_with(PREFIX) || !path.ends_with(SUFFIX) || path.size() <= PREFIX.size() + SUFFIX.size())
            return false;
        auto id = path.substr(PREFIX.size(), path.size() - PREFIX.size() - SUFFIX.size());
        // An id containing a slash belongs to some other, longer path.
        if (id.find('/') != std::string_view::npos)
            return false;
        // If the token isn't accepted, by_token has already written the 401. The result is true
        // either way, because the path was recognised and answered.
        if (by_token(store, request, response))
            reply(response, 200, Json::object());
        return true;
    };
}

} // namespace tovelin::service
