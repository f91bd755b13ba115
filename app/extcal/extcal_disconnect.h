#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"

#include <string>

// Removing a workspace's calendar link on this device.
namespace tovelin::extcal {

// Revokes a Google grant (its answer ignored), then removes every setting of the link, the
// workspace's imports by the account and its queued write-back, and the link's sealed copy.
[[nodiscard]] Result<void> disconnect(App&, std::string const& workspace_id);

// "extcal_disconnect" and "extcal_connections_all".
void register_disconnect_commands(commands::Registry& registry);

} // namespace tovelin::extcal
