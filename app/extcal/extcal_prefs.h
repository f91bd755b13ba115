#pragma once

#include "core/app.h"
#include "core/commands.h"

#include <string>

// The preferences of a workspace's calendar link and the commands that change them.
namespace tovelin::extcal {

// Whether the workspace is the user's own, from the member-role map of the sync round: once the
// map is loaded, a workspace with no role or the role "owner"; before it is loaded, none is.
// Takes no database lock.
[[nodiscard]] bool ws_is_mine(App&, std::string const& workspace_id);

// "extcal_status", "extcal_set_export_local", "extcal_set_writeback_pref",
// "extcal_set_hide_mirrors" and "extcal_set_blocks_time".
void register_commands(commands::Registry& registry);

} // namespace tovelin::extcal
