#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"

#include <optional>
#include <string>
#include <string_view>

// Tabs that change windows: moved between the windows of a workspace with their live page, and
// sent as a copy to another workspace's main window.
namespace tovelin::tabs {

// Moves the tab, its row and its live web view (re-parented, not reloaded; a sleeping tab gets a
// fresh view from its address) to the end of the target window, where it becomes the active and
// shown tab; then settles the source window. An absent window is the workspace's main window.
// Equal windows and internal pages answer success and change nothing; a target window that is not
// open aborts the move (logged) and leaves everything as it was. Holds the tab-operation permit.
// Worker thread.
[[nodiscard]] Result<void> move_tab(App&, std::string_view workspace_id, std::string_view tab_id, std::optional<std::string> const& from_window,
    std::optional<std::string> const& to_window);

// A window that lost its shown tab shows its last tab (the greatest position), or a new start tab
// when it has none, and announces it. Does nothing for a window without a group or when the
// database cannot be read. Main thread; takes the database lock itself.
void settle_source(App&, std::string_view window_id);

// A new background copy (address and title, an ordinary tab) at the end of the target workspace's
// main window; the source tab is left alone. "Query returned no rows" for an unknown tab. Any
// thread.
[[nodiscard]] Result<void> send_tab_to_workspace(App&, std::string_view tab_id, std::string_view target_workspace_id);

// "move_tab", "send_tab_to_workspace", "list_torn_windows" and "reveal_torn_tab".
void register_move_commands(commands::Registry& registry);

} // namespace tovelin::tabs
