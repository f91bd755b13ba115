/*
 * Turns the token broker's commands into product API requests made under the signed-in session.
 * The commands that concern one service read a "provider" argument first, then share one request
 * function with the connection listing, which passes an empty provider. The session token is
 * looked up anew for each request, and the action decides the HTTP method and path.
 */
#include "money/accounting_broker.h"

#include "core/commands.h"
#include "money/accounting_access.h"
#include "money/billing_services.h"

#include <fmt/format.h>

#include <string>

namespace tovelin::money::accounting {

namespace {

    using commands::Call;
    using Json = nlohmann::json;

    Result<Json> provider_command(Call& call, BrokerAction action)
    {
        // The key is not checked against the known services here, so an unknown name still travels
        // to the broker and its reply gives the message.
        auto provider = TV_TRY(call.required<std::string>("provider"));
        return broker_request(call.app(), action, provider);
    }

} // namespace

Result<Json> broker_request(App& app, BrokerAction action, std::string_view provider)
{
    auto token = billing::services(app).session_token();
    if (!token)
        return fail("Not signed in.");
    // The key comes from the page as typed; encoded, it can only ever name one path segment.
    auto key = urlenc(provider);
    switch (action) {
    case BrokerAction::Start:
        // For "xero" the path is /v1/broker/xero/start; a typed "a/b" is sent as a%2Fb.
        return product_request(app, "POST", fmt::format("/v1/broker/{}/start", key), std::nullopt, *token);
    case BrokerAction::Connections:
        return product_request(app, "GET", "/v1/broker/connections", std::nullopt, *token);
    case BrokerAction::Probe:
        return product_request(app, "GET", fmt::format("/v1/broker/{}/probe", key), std::nullopt, *token);
    case BrokerAction::Disconnect:
        return product_request(app, "DELETE", fmt::format("/v1/broker/{}", key), std::nullopt, *token);
    }
    // Reached only by a value outside the four named actions.
    return fail("unknown broker request");
}

void register_broker_commands(commands::Registry& registry)
{
    registry.add("broker_start", [](Call& call) { return provider_command(call, BrokerAction::Start); });
    registry.add(
        "broker_connections", [](Call& call) { return broker_request(call.app(), BrokerAction::Connections, std::string_view {}); });
    registry.add("broker_probe", [](Call& call) { return provider_command(call, BrokerAction::Probe); });
    registry.add("broker_disconnect", [](Call& call) { return provider_command(call, BrokerAction::Disconnect); });
}

} // namespace tovelin::money::accounting
