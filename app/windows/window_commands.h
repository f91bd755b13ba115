#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"

#include <string>
#include <string_view>
#include <vector>

// The windows of an open workspace treated as one group: listing, bringing forward, tiling and
// closing them, and showing the home window. Also the page commands that stop a tab's load and
// toggle its inspector. Everything here runs on the main thread.
namespace tovelin::windows {

struct WorkspaceWindow {
    std::string id; // the window label
    std::string title;
    bool is_main { false };
    bool operator==(WorkspaceWindow const&) const = default;
};

// The workspace's windows that exist: its main window, its torn-off windows (numbered from 1 in
// the order they were torn off), then its history and downloads windows.
[[nodiscard]] std::vector<WorkspaceWindow> workspace_windows(App&, std::string_view workspace_id);
// Unminimises, shows and focuses each window of the workspace; the last one ends up in front.
void focus_workspace_windows(App&, std::string_view workspace_id);
// Lays the windows of every open workspace out in a grid on the monitor of the given workspace's
// first window, the given workspace's windows first. Fails with "window vanished" or "no monitor".
[[nodiscard]] Result<void> tile_workspace_windows(App&, std::string_view workspace_id);
// Close requests to every open workspace's main window except the given one's, which gets focus.
void close_other_workspaces(App&, std::string_view workspace_id);
// Close requests to every window of every open workspace (main window first).
void close_every_workspace_window(App&);
// Unminimises, shows and focuses "main"; nothing without it. Fails with the shell's text.
[[nodiscard]] Result<void> focus_home_window(App&);
// Logs, then stops the tab's load when its view exists.
void stop_tab_loading(App&, std::string_view tab_id);
// Opens the tab's inspector in a window of its own, or closes it; "Tab not found." without a view.
[[nodiscard]] Result<void> open_tab_devtools(App&, std::string_view tab_id);

// Gives the commands above their bodies.
void register_group_window_commands(commands::Registry& registry);

} // namespace tovelin::windows
