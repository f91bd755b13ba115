#pragma once

#include "core/app.h"
#include "core/expected.h"

#include <string_view>

// Throwing stored web data away: a workspace's whole store after a crash, or one site's data.
namespace tovelin::windows {

// Succeeds for the id of an existing workspace; else "invalid workspace id: ..." for a text that
// is not of the workspace ids' form (letters, digits, - and _; at most 128), or "unknown
// workspace: <id>". Any thread; takes the database lock.
[[nodiscard]] Result<void> check_workspace_id(App&, std::string_view workspace_id);
// For a workspace that check_workspace_id accepts (else its error, and nothing is done): closes the
// workspace's window and, 1.2 seconds later on the App's clock, removes its web data store on the
// main thread, then emits "workspace-repair-reopen" with the id (also when the removal failed).
[[nodiscard]] Result<void> repair_workspace_storage(App&, std::string_view workspace_id);
// Clears the site shown in the tab from its view's store and reloads it: "tab not found", "this
// page has no clearable site data", else success (also for a tab without a live view).
[[nodiscard]] Result<void> clear_site_data(App&, std::string_view tab_id);

// Disarms the sentinels of the workspace and of its sub-workspaces whose windows are closed, and
// lets the next tab view of each replay its saved cookies again.
void clear_profile_sentinels(App&, std::string_view workspace_id);

} // namespace tovelin::windows
