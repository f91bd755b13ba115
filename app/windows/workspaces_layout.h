#pragma once

#include "core/app.h"
#include "core/expected.h"

#include <string_view>

// The layout of a workspace window's chrome views (toolbar across the top, rail down the left)
// and their stacking above the tab views. Main thread unless a comment says otherwise.
namespace tovelin::windows {

// Re-lays out toolbar, rail and active tab of "ws_<suffix>" to the window's current size.
void refit_workspace_window(App&, std::string_view suffix, std::string_view window_id);
// Logs "GEOM <reason> ws_<suffix>: ..." with the window's size and the three views' bounds.
void log_geometry(App&, std::string_view suffix, std::string_view group_key, std::string_view reason);
// Raises the window's chrome above its tab views: rail, then toolbar ("ws_..."), or the torn-off
// window's toolbar ("torn_...").
void lift_chrome(App&, std::string_view window_label);
void raise_webview(App&, std::string_view view_label);

// The chrome commands; each hands its layout step to the main thread and answers. A chrome height
// (logical pixels) that is not finite is refused; others are clamped to 0 .. 16384.
[[nodiscard]] Result<void> set_chrome_height(App&, std::string_view workspace_id, double height);
[[nodiscard]] Result<void> set_toolbar_expanded(App&, std::string_view workspace_id, bool expanded);
[[nodiscard]] Result<void> set_rail_expanded(App&, std::string_view workspace_id, bool expanded);
[[nodiscard]] Result<void> set_torn_toolbar_expanded(App&, std::string_view window_id, bool expanded);
// The window of `from_id` (when open) gives its geometry to the row of `to_id`.
void inherit_window_geometry(App&, std::string_view from_id, std::string_view to_id);

} // namespace tovelin::windows
