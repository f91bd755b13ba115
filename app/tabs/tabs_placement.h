#pragma once

#include "core/app.h"
#include "workspaces/workspaces_window_geometry.h"

#include <string_view>

// Where the live tab views of a window sit: the shown tab over the window's content area, the
// others parked 100,000 units down (kept loaded), and views moved between windows. Main thread,
// unless a comment says otherwise.
namespace tovelin::tabs {

inline constexpr double PARKED_Y = 100000;

// Hides the previous active tab, builds the tab's view when needed, shows it and makes it active.
void show_in_group(App&, std::string_view window_id, std::string_view tab_id, std::string_view url);
// The same for a view already in the window; never builds.
void place_into_group(App&, std::string_view window_id, std::string_view tab_id);
void show_tab_view(App&, std::string_view window_id, std::string_view tab_id);
void hide_tab_view(App&, std::string_view window_id, std::string_view tab_id);
// Brings the tab's view into the target group's window (reparenting a live view, else building a
// new one); true when the caller may place the tab there.
bool move_tab_webview(App&, std::string_view tab_id, std::string_view target_window_id, std::string_view url, int chrome_flag);
[[nodiscard]] workspaces::RectF tab_rect(App&, std::string_view window_label, bool torn);
[[nodiscard]] workspaces::RectF group_content_rect(App&, std::string_view window_label, bool torn);
// GTK draws the title bar outside the canvas that holds the views, so nothing overlaps.
[[nodiscard]] double title_bar_inset(App&, std::string_view window_label);
void refit_active(App&, std::string_view window_id);
// From any thread: the same as refit_active, 220 ms later.
void schedule_relayout(App&, std::string_view window_id);

[[nodiscard]] bool window_is_fullscreen(App&, std::string_view window_label);
void set_fullscreen_label(App&, std::string_view window_label, bool fullscreen);
void clear_fullscreen_label(App&, std::string_view window_label);

// The logical rectangle as the shell's whole-unit rectangle.
[[nodiscard]] shell::Rect to_shell_rect(workspaces::RectF const&);

} // namespace tovelin::tabs
