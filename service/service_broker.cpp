/*
 * Keeps track of which providers an account has connected, and plays the provider's sign-in with a
 * page that agrees at once. A sign-in takes three requests: start files a random state with the
 * account and provider, the sign-in page sends the browser on to the callback, and the callback
 * takes the state out again and makes the connection. Only start asks for a session token; the
 * state ties the callback to the account. The route tests the sign-in and callback prefixes before
 * it splits off a provider key, as the callback address also begins with the broker prefix.
 */
#include "service_broker.h"

#include <httplib.h>

#include <array>
#include <memory>
#include <string_view>

namespace tovelin::service {

namespace {

    using Json = nlohmann::json;

    constexpr std::array<std::string_view, 6> PROVIDERS = { "xero", "quickbooks", "freeagent", "zoho", "google", "microsoft" };
    constexpr std::string_view BROKER = "/v1/broker/";
    constexpr std::string_view CALLBACK = "/v1/broker/callback/";
    constexpr std::string_view SIGN_IN = "/__broker/signin/";

    void reply(httplib::Response& response, int status, Json const& body)
    {
        response.status = status;
        response.set_content(body.dump(), "application/json");
    }

    void page(httplib::Response& response, int status, std::string const& html)
    {
        response.status = status;
        response.set_content(html, "text/html; charset=utf-8");
    }

    bool known(std::string_view provider) { return std::ranges::find(PROVIDERS, provider) != PROVIDERS.end(); }

    // Sign-ins started and not yet landed: the state handed out, with the account and provider.
    struct PendingSignIns {
        std::mutex mutex; // guards by_state
        std::map<std::string, std::pair<std::string, std::string>> by_state;
    };

    // Writes the 401 itself, so a handler that gets nothing back must return and leave the
    // response alone.
    std::optional<Identity> caller(Store& store, httplib::Request const& request, httplib::Response& response)
    {
        auto identity = request.has_header("X-Session-Token") ? store.identity_by_token(request.get_header_value("X-Session-Token"))
                                                              : std::nullopt;
        if (!identity)
            reply(response, 401, Json { { "error", "unauthorized" } });
        return identity;
    }

    Json record(std::string const& provider, BrokerConnections::Connection const& connection)
    {
        Json out { { "provider", provider }, { "status", connection.failed ? "error" : "active" } };
        // Only these two members of meta go out, and only as strings; others, such as busyNext24h,
        // are not shown in the list.
        for (auto const* key : { "externalName", "providerEmail" }) {
            if (connection.meta.contains(key) && connection.meta[key].is_string())
                out[key] = connection.meta[key];
        }
        if (connection.failed)
            out["lastError"] = "The service refused the saved connection.";
        return out;
    }

    // "/v1/broker/{provider}{rest}" split at the provider key; none for other paths.
    std::optional<std::pair<std::string, std::string>> split_provider(std::string_view path, std::string_view prefix)
    {
        if (!path.starts_with(prefix))
            return std::nullopt;
        auto tail = path.substr(prefix.size());
        // Without a slash find() gives npos and the whole tail is the provider: "/v1/broker/xero"
        // splits into "xero" and an empty rest, "/v1/broker/xero/probe" into "xero" and "/probe".
        auto slash = tail.find('/');
        auto provider = std::string(tail.substr(0, slash));
        auto rest = slash == std::string_view::npos ? std::string() : std::string(tail.substr(slash));
        return std::pair { provider, rest };
    }

} // namespace

std::map<std::string, BrokerConnections::Connection> BrokerConnections::of_account(std::string const& account)
{
    // The matches are copied under the lock, so the caller can walk them while other requests
    // change the connections.
    std::lock_guard lock(m_mutex);
    std::map<std::string, Connection> out;
    for (auto const& [key, connection] : m_connections) {
        // The map is keyed by account and provider together; the provider alone becomes the key of
        // the result.
        if (key.first == account)
            out[key.second] = connection;
    }
    return out;
}

PatternRoute install_broker(AddRoute const& add, Store& store, BrokerConnections& connections)
{
    // Held by a shared pointer because a mutex cannot be copied into the lambda. The pending
    // sign-ins live as long as the route does.
    auto pending = std::make_shared<PendingSignIns>();

    // Needs its own route: the one returned below would read "connections" as a provider with an
    // empty rest, and no GET action matches that.
    add("GET", "/v1/broker/connections", [&store, &connections](httplib::Request const& request, httplib::Response& response) {
        auto identity = caller(store, request, response);
        if (!identity)
            return;
        auto list = Json::array();
        for (auto const& [provider, connection] : connections.of_account(identity->id))
            list.push_back(record(provider, connection));
        reply(response, 200, Json { { "connections", list } });
    });

    return [&store, &connections, pending](httplib::Request const& request, httplib::Response& response) {
        auto const& path = request.path;
        if (request.method == "GET" && path.starts_with(SIGN_IN)) {
            auto provider = std::string(std::string_view(path).substr(SIGN_IN.size()));
            auto state = request.get_param_value("state");
            auto next = std::string(CALLBACK) + provider + "?state=" + state;
            page(response, 200,
                "<!doctype html><html><head><meta http-equiv=\"refresh\" content=\"0; url=" + next
                    + "\"></head><body>Signing in to the stand-in service…</body></html>");
            return true;
        }
        if (request.method == "GET" && path.starts_with(CALLBACK)) {
            auto provider = std::string(std::string_view(path).substr(CALLBACK.size()));
            std::optional<std::pair<std::string, std::string>> started;
            {
                std::lock_guard lock(pending->mutex);
                // Found and erased under one lock, so a state works once even if two callbacks
                // arrive together.
                if (auto found = pending->by_state.find(request.get_param_value("state")); found != pending->by_state.end()) {
                    started = found->second;
                    pending->by_state.erase(found);
                }
            }
            // The provider in the address must be the one the sign-in was started for. As start
            // files only known providers, this also turns away unknown ones. The state is already
            // used up by now, so a mismatch means starting again.
            if (!started || started->second != provider) {
                page(response, 400, "<!doctype html><p>This sign-in has expired. Start again in Tovelin.</p>");
                return true;
            }
            // The account may no longer be found; the connection is then made with an empty email.
            auto identity = store.identity_by_id(started->first);
            BrokerConnections::Connection connection;
            connection.external_id = "standin-" + provider;
            connection.meta = Json { { "externalName", "Stand-in Trading Ltd" }, { "providerEmail", identity ? identity->email : "" } };
            connections.connect(started->first, provider, std::move(connection));
            page(response, 200, "<!doctype html><p>Connected. You can go back to Tovelin.</p>");
            return true;
        }
        auto split = split_provider(path, BROKER);
        if (!split)
            return false;
        auto const& [provider, rest] = *split;
        bool start = request.method == "POST" && rest == "/start";
        bool probe = request.method == "GET" && rest == "/probe";
        bool remove = request.method == "DELETE" && rest.empty();
        // Decided before the session is checked, so a path with no action here is handed back and
        // not answered with 401.
        if (!start && !probe && !remove)
            return false;
        auto identity = caller(store, request, response);
        if (!identity)
            return true;
        if (!known(provider)) {
            reply(response, 404, Json { { "error", "unknown_provider" } });
            return true;
        }
        if (start) {
            auto state = random_token();
            {
                std::lock_guard lock(pending->mutex);
                // Filed before the address goes out, so the callback finds the state however fast
                // the browser follows.
                pending->by_state[state] = { identity->id, provider };
            }
            // Uses the Host header, so the address leads back to the name and port under which the
            // client reached this server.
            auto url = "http://" + request.get_header_value("Host") + std::string(SIGN_IN) + provider + "?state=" + state;
            reply(response, 200, Json { { "url", url } });
        } else if (probe) {
            auto connection = connections.find(identity->id, provider);
            if (!connection) {
                reply(response, 404, Json { { "error", "not_connected" } });
                return true;
            }
            // A missing count, or one that is no integer, is reported as 0.
            auto busy = connection->meta.contains("busyNext24h") && connection->meta["busyNext24h"].is_number_integer()
                ? connection->meta["busyNext24h"].get<int>()
                : 0;
            reply(response, 200, Json { { "busyNext24h", busy } });
        } else {
            // There is no lookup first, so the reply is the same when nothing was connected.
            connections.disconnect(identity->id, provider);
            reply(response, 200, Json { { "ok", true } });
        }
        return true;
    };
}

} // namespace tovelin::service
