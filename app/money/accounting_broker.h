#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"

#include <nlohmann/json.hpp>

#include <string_view>

// The token broker's connection commands: starting a connection, listing the account's
// connections, probing a calendar connection and disconnecting. Each asks the product API with
// the signed-in session and answers the broker's reply unchanged.
namespace tovelin::money::accounting {

enum class BrokerAction { Start, Connections, Probe, Disconnect };

// One broker request for `provider` (ignored for Connections). "Not signed in." before any
// request when there is no session; otherwise the broker's reply or the request's message.
// Runs on a worker thread; holds no lock.
[[nodiscard]] Result<nlohmann::json> broker_request(App&, BrokerAction action, std::string_view provider);

void register_broker_commands(commands::Registry& registry);

} // namespace tovelin::money::accounting
