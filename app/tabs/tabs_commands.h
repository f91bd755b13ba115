#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The tab commands of a window's chrome: create, switch, open in place, navigate, reload and
// history, close and reopen, order, pinning and focus marks.
//
// A window id is the workspace id for a workspace's main window and the torn-off window's label
// for a torn-off window; commands with an optional window id use the workspace id without one.
// Every command writes its rows first, then has the main thread change the views, then announces
// "tabs-changed-<window id>" and, when the shown tab or address changed, "url-changed-<window id>".
// The asynchronous ones run on the worker pool and hold the tab-operation permit where noted; none
// holds the database lock across a main-thread step or an emission.
namespace tovelin::tabs {

inline constexpr std::string_view NEWTAB_PAGE = "tovelin://newtab";
inline constexpr std::string_view PRIVATE_NEWTAB_PAGE = "tovelin://newtab?private=1";
inline constexpr std::string_view OPEN_WORKSPACE_FIRST = "Open the Workspace first.";
// At most this many closed tabs are remembered per window.
inline constexpr int CLOSED_TABS_KEPT = 25;

// A new active tab at the end of the window (the new-tab page without an address), or the
// window's tab already showing that internal page. A browser-internal address is refused
// silently (success, nothing done). Fails with "Open the Workspace first." when the window is not
// open. Holds the tab-operation permit. Worker thread.
[[nodiscard]] Result<void> create_tab(App&, std::string_view workspace_id, std::optional<std::string> const& window_id,
                                      std::optional<std::string> const& url, std::optional<bool> incognito);

// A new active tab of the workspace's own window showing a local file the program itself wrote
// (a private copy of a cloud file), as a file URL; never for an address from a page or the front
// end. Fails as create_tab does. Holds the tab-operation permit. Worker thread.
[[nodiscard]] Result<void> create_local_copy_tab(App&, std::string_view workspace_id, std::filesystem::path const& path);

// Makes the tab its window's active tab and shows it. A tab that no longer exists is ignored
// (success); a tab of another window is refused. Holds the tab-operation permit. Worker thread.
[[nodiscard]] Result<void> switch_tab(App&, std::string_view workspace_id, std::optional<std::string> const& window_id,
                                      std::string_view tab_id);

// Shows typed text in the current tab: the tab whose view `from_label` is, else the window's
// active tab. An ordinary page is navigated in place; an internal page is replaced by a new tab
// with a new id at the same position. Holds the tab-operation permit. Worker thread.
[[nodiscard]] Result<void> open_url_here(App&, std::string_view from_label, std::string_view workspace_id, std::string_view text,
                                         std::optional<std::string> const& window_id);

// Navigates a view to one address: a native load of an absolute URL, else a script that sets
// the page's location. Main thread.
[[nodiscard]] Result<void> navigate_webview(App&, std::string_view view_label, std::string_view address);

// True when the text parses as an absolute URL of any scheme.
[[nodiscard]] bool is_absolute_url(std::string_view text);

// The address field of a workspace's main window / of a torn-off window. Worker thread.
[[nodiscard]] Result<void> navigate_workspace(App&, std::string_view from_label, std::string_view workspace_id, std::string_view text);
[[nodiscard]] Result<void> torn_navigate(App&, std::string_view from_label, std::string_view window_id, std::string_view text);

// Reloads the main window's active tab, rebuilding a vanished view and loading the stored
// address into a blank one. Worker thread.
[[nodiscard]] Result<void> workspace_reload(App&, std::string_view workspace_id);
// Reload, back and forward in the active tab of a window (a workspace id names its main window).
// Main thread.
[[nodiscard]] Result<void> torn_reload(App&, std::string_view window_id);
[[nodiscard]] Result<void> torn_go_back(App&, std::string_view window_id);
[[nodiscard]] Result<void> torn_go_forward(App&, std::string_view window_id);

// Deletes the tab, remembers an ordinary web address, shows the window's last tab when the
// closed one was active, gives an emptied main window a start tab and asks an emptied torn-off
// window to close. Holds the tab-operation permit. Worker thread.
[[nodiscard]] Result<void> close_tab(App&, std::string_view workspace_id, std::optional<std::string> const& window_id,
                                     std::string_view tab_id);
// Opens the window's most recently closed address as a new tab. Worker thread.
[[nodiscard]] Result<void> reopen_closed_tab(App&, std::string_view workspace_id, std::optional<std::string> const& window_id);

// Order, pinning and focus marks; each announces the window's tabs. Any thread.
[[nodiscard]] Result<void> reorder_tabs(App&, std::vector<std::string> const& tab_ids);
[[nodiscard]] Result<void> set_tab_pinned(App&, std::string_view tab_id, bool pinned);
[[nodiscard]] Result<void> set_tab_focused(App&, std::string_view tab_id, bool focused);
// Shows the main window's active tab view again, on the main thread; does not wait for it.
[[nodiscard]] Result<void> reveal_active_tab(App&, std::string_view workspace_id);

// Gives the commands above their bodies, installing the live view port (tabs_commands_live.h)
// unless one is installed already. Call once at start-up, before the first call is served.
void register_tab_commands(commands::Registry& registry);

} // namespace tovelin::tabs
