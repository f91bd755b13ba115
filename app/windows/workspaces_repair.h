#pragma once

#include "core/app.h"
#include "core/expected.h"

#include <chrono>
#include <string_view>

// Throwing stored web data away: a workspace's whole store after a crash, or one site's data.
namespace tovelin::workspaces {

// Closes the workspace's window and, 1.2 seconds later on the main thread, removes its web data
// store, then emits "workspace-repair-reopen" with the id (also when the removal failed).
void repair_workspace_storage(App&, std::string_view workspace_id);
// The wait before the store goes; tests shorten it.
void set_repair_delay(std::chrono::milliseconds delay);
// Clears the site shown in the tab from its view's store and reloads it: "tab not found", "this
// page has no clearable site data", else success (also for a tab without a live view).
[[nodiscard]] Result<void> clear_site_data(App&, std::string_view tab_id);

} // namespace tovelin::workspaces

namespace tovelin::workspace_store {

// Disarms the sentinels of the workspace and of its sub-workspaces whose windows are closed, and
// lets the next tab view of each replay its saved cookies again.
void clear_profile_sentinels(App&, std::string_view workspace_id);

} // namespace tovelin::workspace_store
