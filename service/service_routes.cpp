#include "service_routes.h"
#include "service_sync.h"
#include "service_contacts.h"
#include "service_invoice_numbers.h"
#include "service_extcal.h"
#include "service_teams.h"
#include "service_vault.h"
#include "service_pwshare.h"
#include "service_vault_sync.h"

#include "service_account.h"
#include "service_accounting.h"
#include "service_booking.h"
#include "service_calendar.h"
#include "service_broker.h"
#include "service_chat.h"
#include "service_files.h"
#include "service_graph.h"

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <fstream>
#include <mutex>
#include <thread>

namespace tovelin::service {

namespace {

    using Json = nlohmann::json;
    using Handler = std::function<void(httplib::Request const&, httplib::Response&)>;

    // Every path of the stand-in, by method and exact path. One catch-all route per method hands
    // requests to this table, so that test mode sees every request with its body first.
    class Routes {
    public:
        // Registering the same method and path again replaces the earlier handler, so the order of
        // the install calls decides which one stays.
        void get(std::string path, Handler handler) { m_table[{ "GET", std::move(path) }] = std::move(handler); }
        void post(std::string path, Handler handler) { m_table[{ "POST", std::move(path) }] = std::move(handler); }
        // Gives nullptr when nothing matches. The pointer leads into the map, whose nodes do not
        // move when other entries are added, so it holds as long as its entry does.
        Handler const* find(std::string const& method, std::string const& path) const
        {
            auto found = m_table.find({ method, path });
            return found == m_table.end() ? nullptr : &found->second;
        }

    private:
        std::map<std::pair<std::string, std::string>, Handler> m_table;
    };

    // Compared with std::string::size, so it counts bytes: a letter that takes two bytes in UTF-8
    // counts twice.
    constexpr std::size_t MIN_PASSWORD_LENGTH = 8;

    void reply(httplib::Response& response, int status, Json const& body)
    {
        response.status = status;
        response.set_content(body.dump(), "application/json");
    }

    // Malformed JSON becomes null instead of an exception. Callers then need only their is_object
    // test, and text_member reads each member as empty.
    Json body_of(httplib::Request const& request)
    {
        auto parsed = Json::parse(request.body, nullptr, false);
        return parsed.is_discarded() ? Json(nullptr) : parsed;
    }

    // A missing member, a member of another type and an empty text all come back as "". Callers
    // that must tell these apart have to look at the body themselves, as the profile route does.
    std::string text_member(Json const& body, char const* key)
    {
        if (!body.is_object() || !body.contains(key) || !body[key].is_string())
            return {};
        return body[key].get<std::string>();
    }

    Json ui_error(int id, std::string const& text) { return Json { { "id", id }, { "type", "error" }, { "text", text } }; }

    Json flow_expired(std::string const& what)
    {
        return Json { { "error",
            { { "id", "self_service_flow_expired" }, { "code", 410 }, { "status", "Gone" },
                { "reason", fmt::format("The {} flow has expired or does not exist. Please start again.", what) },
                { "message", "self-service flow expired" } } } };
    }

    Json identity_json(Identity const& identity)
    {
        return Json { { "id", identity.id }, { "traits", { { "email", identity.email } } },
            { "verifiable_addresses", Json::array({ { { "value", identity.email }, { "verified", identity.verified }, { "via", "email" } } }) } };
    }

    // No mail leaves the machine: the code goes to standard output and to a file in the folder.
    void deliver_code(Options const& options, std::string const& email, std::string const& code)
    {
        std::printf("tovelin-service: verification code for %s: %s\n", email.c_str(), code.c_str());
        // Standard output is usually buffered in blocks when it goes to a pipe; the flush lets a
        // waiting reader see the code at once.
        std::fflush(stdout);
        // Append mode keeps earlier codes, so an address can occur several times and its last line
        // holds the newest code.
        std::ofstream file(options.folder / "verification-codes.txt", std::ios::app);
        file << email << ' ' << code << '\n';
    }

    // Writes the 401 itself when there is no valid session, so a caller that gets nullopt must
    // return without replying again. A request without the header never reaches the store.
    std::optional<Identity> signed_in(Store& store, httplib::Request const& request, httplib::Response& response)
    {
        auto identity = request.has_header("X-Session-Token") ? store.identity_by_token(request.get_header_value("X-Session-Token")) : std::nullopt;
        if (!identity)
            reply(response, 401, Json { { "error", "unauthorized" } });
        return identity;
    }

    // The handlers keep references to store and options, so both must outlive the server. A client
    // first gets a flow id from one of the GET routes, then posts to the matching route with that
    // id in the "flow" parameter.
    void install_identity(Routes& server, Store& store, Options const& options)
    {
        for (auto const* kind : { "login", "registration", "verification" }) {
            server.get(fmt::format("/self-service/{}/api", kind), [&store, kind = std::string(kind)](httplib::Request const&, httplib::Response& response) {
                auto flow = store.create_flow(kind);
                Json body { { "id", flow.id }, { "type", "api" }, { "expires_at", flow.expires_at }, { "ui", { { "nodes", Json::array() } } } };
                // The state member is left out, not sent empty, for a flow that has none.
                if (!flow.state.empty())
                    body["state"] = flow.state;
                reply(response, 200, body);
            });
        }

        server.post("/self-service/login", [&store](httplib::Request const& request, httplib::Response& response) {
            // The flow is checked before the body is read, so an expired flow answers 410 even
            // when the credentials are wrong too.
            if (!store.live_flow(request.get_param_value("flow"), "login")) {
                reply(response, 410, flow_expired("login"));
                return;
            }
            auto body = body_of(request);
            auto email = text_member(body, "identifier");
            // A method other than "password" and a failed password check share one reply, which
            // does not say what was wrong.
            if (text_member(body, "method") != "password" || !store.check_password(email, text_member(body, "password"))) {
                reply(response, 400, Json { { "ui", { { "messages", Json::array({ ui_error(4000006,
                    "The provided credentials are invalid, check for spelling mistakes in your password or username, email address, or phone number.") }) } } } });
                return;
            }
            // The password check has just passed for this address, and the dereference below
            // relies on that meaning the account exists.
            auto identity = store.identity_by_email(email);
            // Tested after the password, so only a caller who knows it learns that the address is
            // unverified. No session exists yet at this point.
            if (!identity->verified) {
                reply(response, 403, Json { { "error",
                    { { "id", "session_verified_address_required" }, { "code", 403 }, { "status", "Forbidden" },
                        { "reason", "Your email address has not yet been verified." }, { "message", "the request was not allowed" } } } });
                return;
            }
            auto token = store.create_session(identity->id);
            reply(response, 200, Json { { "session_token", token }, { "session", { { "active", true }, { "identity", identity_json(*identity) } } } });
        });

        server.post("/self-service/registration", [&store, &options](httplib::Request const& request, httplib::Response& response) {
            if (!store.live_flow(request.get_param_value("flow"), "registration")) {
                reply(response, 410, flow_expired("registration"));
                return;
            }
            auto body = body_of(request);
            auto password = text_member(body, "password");
            std::string email;
            if (body.is_object() && body.contains("traits") && body["traits"].is_object())
                email = text_member(body["traits"], "email");
            // Problems are collected before replying, so a form can show them together: the
            // address "ab" with a seven-letter password gives two nodes in one 400.
            Json nodes = Json::array();
            // Only a rough test: "a@b" passes, while an address with a space fails. A missing
            // address is empty, has no "@" and fails as well.
            if (email.find('@') == std::string::npos || email.find(' ') != std::string::npos)
                nodes.push_back({ { "attributes", { { "name", "traits.email" } } },
                    { "messages", Json::array({ ui_error(4000001, fmt::format("\"{}\" is not valid \"email\"", email)) }) } });
            if (password.size() < MIN_PASSWORD_LENGTH)
                nodes.push_back({ { "attributes", { { "name", "password" } } },
                    { "messages", Json::array({ ui_error(4000003,
                        fmt::format("The password must be at least {} characters long, but got {}.", MIN_PASSWORD_LENGTH, password.size())) }) } });
            if (!nodes.empty()) {
                reply(response, 400, Json { { "ui", { { "nodes", nodes } } } });
                return;
            }
            auto identity = store.create_identity(email, password);
            // An empty result is reported as an address already in use; the input checks above
            // have passed by then.
            if (!identity) {
                reply(response, 400, Json { { "ui", { { "messages", Json::array({ ui_error(4000007,
                    "An account with the same identifier (email, phone, username, ...) exists already.") }) } } } });
                return;
            }
            // This is a local copy, so the three fields set below reach the store only through
            // update_flow. That call comes before the code is delivered, so the flow already knows
            // the code when someone reads it. The email must be stored as well, because
            // verification marks the flow's address, not one from the request.
            auto verification = store.create_flow("verification");
            verification.email = email;
            verification.code = random_code();
            verification.state = "sent_email";
            store.update_flow(verification);
            deliver_code(options, email, verification.code);
            // No session token is handed out here; the client gets the flow id to confirm the code
            // with and has to log in afterwards.
            reply(response, 200, Json { { "identity", identity_json(*identity) },
                { "continue_with", Json::array({ { { "action", "show_verification_ui" },
                    { "flow", { { "id", verification.id }, { "verifiable_address", email } } } } }) } });
        });

        // One route serves two steps: a post without a code asks for one to be sent, and a post
        // with a code checks it. Both need the same live flow.
        server.post("/self-service/verification", [&store, &options](httplib::Request const& request, httplib::Response& response) {
            auto flow = store.live_flow(request.get_param_value("flow"), "verification");
            if (!flow) {
                reply(response, 410, flow_expired("verification"));
                return;
            }
            auto body = body_of(request);
            if (text_member(body, "method") != "code") {
                reply(response, 400, Json { { "ui", { { "messages", Json::array({ ui_error(4000002, "Please choose the code method.") }) } } } });
                return;
            }
            auto code = text_member(body, "code");
            if (code.empty()) {
                // A request to send a code. Like the real service it answers the same whether or
                // not the address belongs to an account, and sends a code only when it does.
                flow->email = text_member(body, "email");
                // Overwrites any earlier code of this flow, so only the latest one is accepted. A
                // flow that had already passed goes back to waiting for a code.
                flow->code = random_code();
                flow->state = "sent_email";
                store.update_flow(*flow);
                if (store.identity_by_email(flow->email))
                    deliver_code(options, flow->email, flow->code);
                reply(response, 200, Json { { "id", flow->id }, { "state", "sent_email" },
                    { "ui", { { "messages", Json::array({ { { "id", 1080003 }, { "type", "info" },
                        { "text", "An email containing a verification code has been sent to the email address you provided." } } }) } } } });
                return;
            }
            // A wrong code is answered with status 200 and an unchanged state, so a client must
            // read "state" to learn the outcome. The test for an empty stored code refuses flows
            // for which no code is pending.
            if (flow->state != "sent_email" || flow->code.empty() || code != flow->code) {
                reply(response, 200, Json { { "id", flow->id }, { "state", flow->state },
                    { "ui", { { "messages", Json::array({ ui_error(4070006, "The verification code is invalid or has already been used. Please try again.") }) } } } });
                return;
            }
            // The address comes from the flow, so a code confirms only the address it was made
            // for. Clearing the code and changing the state, then storing both, makes the code
            // work once: posting it again fails the test above.
            store.mark_verified(flow->email);
            flow->state = "passed_challenge";
            flow->code.clear();
            store.update_flow(*flow);
            reply(response, 200, Json { { "id", flow->id }, { "state", "passed_challenge" },
                { "ui", { { "messages", Json::array({ { { "id", 1080002 }, { "type", "success" }, { "text", "You successfully verified your email address." } } }) } } } });
        });
    }

    void install_product(Routes& server, Store& store, Options const& options)
    {
        // The identity service's own "who am I" for a session token.
        server.get("/sessions/whoami", [&store](httplib::Request const& request, httplib::Response& response) {
            // Does not use signed_in, because the error here is an object with id, code and
            // reason, where signed_in sends a plain text.
            auto identity = request.has_header("X-Session-Token") ? store.identity_by_token(request.get_header_value("X-Session-Token")) : std::nullopt;
            if (!identity) {
                reply(response, 401, Json { { "error", { { "id", "session_inactive" }, { "code", 401 }, { "reason", "No active session was found." } } } });
                return;
            }
            reply(response, 200, Json { { "active", true }, { "identity", identity_json(*identity) } });
        });
        // The accounting setting is copied when the route is installed, so a later change to
        // options does not show here. When it is off, config is an empty object rather than a list
        // of false values.
        server.get("/health", [accounting = options.accounting](httplib::Request const&, httplib::Response& response) {
            auto config = Json::object();
            if (accounting) {
                for (auto const* package : { "xero", "quickbooks", "freeagent", "zoho" })
                    config[package] = true;
            }
            reply(response, 200, Json { { "ok", true }, { "config", config } });
        });
        server.get("/v1/me", [&store](httplib::Request const& request, httplib::Response& response) {
            auto identity = signed_in(store, request, response);
            if (!identity)
                return;
            reply(response, 200, Json { { "id", identity->id }, { "email", identity->email }, { "displayName", identity->display_name } });
        });
        server.post("/v1/me/sessions/revoke-others", [&store](httplib::Request const& request, httplib::Response& response) {
            if (!signed_in(store, request, response))
                return;
            // signed_in has already found a session for this header, so it can be read again
            // without a check.
            reply(response, 200, Json { { "revoked", store.revoke_others(request.get_header_value("X-Session-Token")) } });
        });
        server.post("/v1/me/profile", [&store](httplib::Request const& request, httplib::Response& response) {
            auto identity = signed_in(store, request, response);
            if (!identity)
                return;
            auto body = body_of(request);
            // Checked by hand rather than with text_member, so that an empty name is accepted but
            // a missing one is refused. The limit is in bytes: 200 pass, 201 do not.
            if (!body.is_object() || !body.contains("displayName") || !body["displayName"].is_string() || body["displayName"].get<std::string>().size() > 200) {
                reply(response, 400, Json { { "error", "invalid_name" } });
                return;
            }
            store.set_display_name(identity->id, body["displayName"].get<std::string>());
            reply(response, 200, Json { { "ok", true } });
        });
    }

    // Test mode: every request is recorded, and scripted replies stand in for the real handlers.
    struct Script {
        // Method and path must equal the request's exactly; the query string plays no part in the
        // match.
        std::string method;
        std::string path;
        int status { 200 };
        std::string body;
        std::string content_type { "application/json" };
        std::vector<std::pair<std::string, std::string>> headers;
        // Waited out once, before any part of the reply is sent; the trickle pause below comes on
        // top of it.
        int delay_ms { 0 };
        // When above zero, the body goes out one byte at a time, this many milliseconds apart.
        int trickle_ms { 0 };
        // Takes precedence over trickle_ms when a script sets both.
        bool truncate { false };
        int times { -1 }; // -1: every matching request
    };

    // Shared by the test routes and by requests on other server threads. Scripts stay in the order
    // they were posted, and the first match wins.
    struct TestState {
        std::mutex mutex; // guards requests and scripts
        Json requests = Json::array();
        std::deque<Script> scripts;
    };

    // The body must be an object, since value() throws on other types; the script route checks
    // this before calling. Members left out keep their defaults.
    Script parse_script(Json const& body)
    {
        Script script;
        script.method = text_member(body, "method");
        script.path = text_member(body, "path");
        script.status = body.value("status", 200);
        // bodyText goes out exactly as written, so it can hold text that is not JSON, while body
        // is serialized: the text ok is sent as ok from bodyText, but with quotes from body.
        // bodyText wins when both are present.
        if (body.contains("bodyText") && body["bodyText"].is_string())
            script.body = body["bodyText"].get<std::string>();
        else if (body.contains("body"))
            script.body = body["body"].dump();
        if (body.contains("contentType") && body["contentType"].is_string())
            script.content_type = body["contentType"].get<std::string>();
        if (body.contains("headers") && body["headers"].is_array()) {
            for (auto const& pair : body["headers"]) {
                if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
                    script.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
            }
        }
        script.delay_ms = body.value("delayMs", 0);
        // Keeps the pause between zero and ten seconds a byte, so a negative number turns
        // trickling off.
        script.trickle_ms = std::clamp(body.value("trickleMs", 0), 0, 10000);
        script.truncate = body.value("truncate", false);
        script.times = body.value("times", -1);
        return script;
    }

    // Records the request and answers its script, if one matches; false leaves it to the handler.
    bool answer_scripted(TestState& state, httplib::Request const& request, httplib::Response& response)
    {
        // The script is copied out under the lock and played after its release. Sleeping with the
        // mutex held would stall other requests in test mode, even the ones that read the record.
        std::optional<Script> chosen;
        {
            std::lock_guard lock(state.mutex);
            Json headers = Json::object();
            // Names are lowercased so a test finds a header whatever case the client used. The
            // four skipped names are entries that httplib adds about the connection, not headers
            // the client sent. A repeated header keeps only its last value.
            for (auto const& [name, value] : request.headers) {
                std::string lower;
                for (char c : name)
                    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
                if (lower != "remote_addr" && lower != "remote_port" && lower != "local_addr" && lower != "local_port")
                    headers[lower] = value;
            }
            Json params = Json::object();
            for (auto const& [name, value] : request.params)
                params[name] = value;
            // Recorded before the search, so requests that no script answers are listed as well.
            state.requests.push_back(
                Json { { "method", request.method }, { "path", request.path }, { "target", request.target }, { "query", params }, { "headers", headers }, { "body", request.body } });
            for (auto it = state.scripts.begin(); it != state.scripts.end(); ++it) {
                if (it->method != request.method || it->path != request.path)
                    continue;
                // Copy first, because the erase below destroys the entry and invalidates the
                // iterator; the break then leaves the loop before it is used again. With times 2,
                // the first match lowers it to 1, the second to 0 and removes the script, and a
                // third request goes to a later script or the real handler. Zero or a negative
                // number is never counted down.
                chosen = *it;
                if (it->times > 0 && --it->times == 0)
                    state.scripts.erase(it);
                break;
            }
        }
        if (!chosen)
            return false;
        if (chosen->delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(chosen->delay_ms));
        response.status = chosen->status;
        // The header container allows duplicates, so a script can send the same name twice, for
        // example two Set-Cookie lines.
        for (auto const& [name, value] : chosen->headers)
            response.headers.emplace(name, value);
        if (chosen->truncate) {
            // Announces twice the length it sends, then closes: the reply breaks off mid-way.
            auto text = chosen->body;
            // The text is captured by value because httplib calls the provider after this function
            // has returned. For "abc" it announces 8 bytes; the first call, at offset 0, sends 3,
            // and the next, at offset 3, returns false, which ends the reply early.
            response.set_content_provider(text.size() * 2 + 2, chosen->content_type, [text](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset == 0)
                    sink.write(text.data(), text.size());
                return offset == 0;
            });
        } else if (chosen->trickle_ms > 0) {
            auto text = chosen->body;
            auto pause = std::chrono::milliseconds(chosen->trickle_ms);
            // The offset is the number of bytes already sent, so each call sends the next one. The
            // pause also precedes the first byte: "abc" with a pause of 100 takes about 300
            // milliseconds.
            response.set_content_provider(text.size(), chosen->content_type, [text, pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(pause);
                // A client that gave up makes the write fail, which ends the reply.
                return sink.write(text.data() + offset, 1);
            });
        } else {
            response.set_content(chosen->body, chosen->content_type);
        }
        return true;
    }

    // Dispatch neither records nor scripts paths under /__test/, so reading the record does not
    // change it and a script cannot block a reset.
    void install_test_routes(Routes& routes, TestState& state)
    {
        routes.get("/__test/requests", [&state](httplib::Request const&, httplib::Response& response) {
            std::lock_guard lock(state.mutex);
            reply(response, 200, state.requests);
        });
        routes.post("/__test/reset", [&state](httplib::Request const&, httplib::Response& response) {
            std::lock_guard lock(state.mutex);
            state.requests = Json::array();
            state.scripts.clear();
            reply(response, 200, Json::object());
        });
        routes.post("/__test/script", [&state](httplib::Request const& request, httplib::Response& response) {
            auto body = body_of(request);
            // text_member gives "" for a missing member, so this also refuses a script that could
            // match no request.
            if (!body.is_object() || text_member(body, "method").empty() || text_member(body, "path").empty()) {
                reply(response, 400, Json { { "error", "a script needs method and path" } });
                return;
            }
            std::lock_guard lock(state.mutex);
            state.scripts.push_back(parse_script(body));
            reply(response, 200, Json::object());
        });
    }

} // namespace

void install_routes(httplib::Server& server, Store& store, Options const& options)
{
    // These live as long as the server process.
    auto* routes = new Routes;
    // Null outside test mode. Dispatch tests this pointer, so recording, scripts and the test
    // routes below are all switched by it.
    TestState* state = options.test_mode ? new TestState : nullptr;
    install_identity(*routes, store, options);
    install_product(*routes, store, options);
    // The adapter puts every method other than GET into the table as POST. The returned handler
    // looks at requests the table has no entry for and says by its result whether it answered; the
    // other returned handlers follow the same rule.
    auto pattern = install_account([routes](std::string const& method, std::string const& path, Handler handler) {
        if (method == "GET")
            routes->get(path, std::move(handler));
        else
            routes->post(path, std::move(handler));
    }, store, options);
    install_sync([routes](std::string const& method, std::string const& path, SyncHandler handler) {
        method == "GET" ? routes->get(path, std::move(handler)) : routes->post(path, std::move(handler));
    }, store, options.folder);
    auto teams = install_teams_and_mail([routes](std::string const& method, std::string const& path, SyncHandler handler) {
        method == "GET" ? routes->get(path, std::move(handler)) : routes->post(path, std::move(handler));
    }, store, options.folder, options.test_mode);
    install_invoice_numbers([routes](std::string const& method, std::string const& path, SyncHandler handler) {
        method == "GET" ? routes->get(path, std::move(handler)) : routes->post(path, std::move(handler));
    }, store, options.folder);
    install_contacts([routes](std::string const& method, std::string const& path, SyncHandler handler) {
        method == "GET" ? routes->get(path, std::move(handler)) : routes->post(path, std::move(handler));
    }, store, options.test_mode);
    install_extcal([routes](std::string const& method, std::string const& path, SyncHandler handler) { method == "GET" ? routes->get(path, std::move(handler)) : routes->post(path, std::move(handler)); }, store, options.test_mode);
    install_vault([routes](std::string const& method, std::string const& path, SyncHandler handler) { method == "GET" ? routes->get(path, std::move(handler)) : routes->post(path, std::move(handler)); }, store, options.folder, options.test_mode);
    auto pwshare = install_pwshare([routes](std::string const& method, std::string const& path, SyncHandler handler) { method == "GET" ? routes->get(path, std::move(handler)) : routes->post(path, std::move(handler)); }, store, options.folder, options.test_mode);
    // One object shared by the accounting, accounting push and broker routes, so it has to exist
    // before those three are installed. Like the table it is never deleted, because handlers may
    // still refer to it.
    auto* broker = new BrokerConnections;
    auto accounting = install_accounting([routes](std::string const& method, std::string const& path, Handler handler) {
        method == "GET" ? routes->get(path, std::move(handler)) : routes->post(path, std::move(handler));
    }, store, *broker, options.test_mode);
    auto accounting_push = install_accounting_push(*broker, options.test_mode);
    auto broker_routes = install_broker([routes](std::string const& method, std::string const& path, Handler handler) {
        method == "GET" ? routes->get(path, std::move(handler)) : routes->post(path, std::move(handler));
    }, store, *broker);
    auto files = install_files(store, options.folder);
    auto vault_sync = install_vault_sync(store, options.folder);
    if (state)
        install_test_routes(*routes, *state);
    auto calendar = install_calendar();
    auto graph = install_graph();
    auto chat = install_chat(store, options.folder, options.test_mode);
    auto booking = install_booking(store, options.folder);
    // The returned handlers are captured by value, as this function's locals are gone when
    // requests arrive. The server gets a copy of the closure for each method, and the copies share
    // one table and one test state through the pointers.
    auto dispatch = [routes, state, pattern, teams, pwshare, accounting, accounting_push, broker_routes, files, calendar, graph, vault_sync, chat, booking](httplib::Request const& request, httplib::Response& response) {
        bool control = request.path.starts_with("/__test/");
        // Comes before the table, so a script can replace any route outside /__test/, including
        // one that does not exist.
        if (state && !control && answer_scripted(*state, request, response))
            return;
        // An exact path wins over the returned handlers, even if one of them would accept it too.
        if (auto const* handler = routes->find(request.method, request.path)) {
            (*handler)(request, response);
            return;
        }
        // The chain stops at the first handler that returns true. A handler that has written a
        // reply must therefore return true, or a later one or the 404 would overwrite it. Where
        // two accept the same path, their order here decides.
        if (pattern(request, response) || teams(request, response) || pwshare(request, response) || accounting_push(request, response) || accounting(request, response) || broker_routes(request, response) || files(request, response)
            || calendar(request, response) || graph(request, response) || vault_sync(request, response) || chat(request, response) || booking(request, response))
            return;
        reply(response, 404, Json { { "error", "not_found" } });
    };
    // The pattern matches any path, so the choice of route is left to dispatch. A method known to
    // the server but absent from the table, such as PUT, can be answered only by a script or a
    // returned handler.
    server.Get(".*", dispatch);
    server.Post(".*", dispatch);
    server.Put(".*", dispatch);
    server.Patch(".*", dispatch);
    server.Delete(".*", dispatch);
}

} // namespace tovelin::service
