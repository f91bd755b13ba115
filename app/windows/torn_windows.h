#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Torn-off windows: a window of the workspace's own that shows one tab at a time under a toolbar
// of its own (the front end's "torn" view). Built when a tab is torn out and, for the windows a
// workspace left open when it closed, again when its main window opens. Main thread unless a
// comment says otherwise.
namespace tovelin::windows {

inline constexpr std::string_view TORN_TOOLBAR_PREFIX = "torntoolbar_";

struct TornGeometry {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
};

// Builds the window `label` with its toolbar, registers it as a tab group showing `tab_id` and in
// the registry of open torn windows, and handles its events. Does not show the tab. Fails (logged
// "torn window build {}: {}") when the window cannot be built; nothing is registered then.
[[nodiscard]] Result<void> setup_torn_window(App&, std::string_view workspace_id, std::string_view label, std::string_view tab_id,
    std::string_view url, std::optional<TornGeometry> geometry, std::int64_t seq);

// Reopens the workspace's torn windows kept in `torn_windows` that are not open, each showing its
// active tab (else its first); a row without tabs is deleted. Renumbers afterwards.
void restore_torn_windows(App&, std::string_view workspace_id);

// Stores the torn toolbar's measured height and lays the window out again (later, on the main
// thread). Any thread.
[[nodiscard]] Result<void> set_torn_chrome_height(App&, std::string_view window_id, double height);

// Moves the tab with its live view into a new torn-off window of the workspace and settles the
// window it came from. Internal pages answer success and stay. Holds the tab-operation permit.
// Worker thread.
[[nodiscard]] Result<void> tear_out_tab(App&, std::string_view workspace_id, std::optional<std::string> const& window_id,
    std::string_view tab_id);

// The main window's destruction: marks each of the workspace's torn windows preserved and asks it
// to close, so that it returns at the next opening.
void close_torn_windows_preserved(App&, std::string_view workspace_id);

// "tear_out_tab" and "set_torn_chrome_height".
void register_torn_commands(commands::Registry& registry);

} // namespace tovelin::windows
