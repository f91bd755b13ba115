#pragma once

#include "core/app.h"
#include "core/sql.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Where a workspace window stood, whether a saved position is still on a monitor, and the area of
// a window in which tab web views are laid out. All values are logical units: the shell reports
// window and monitor sizes in them already, so the scale factor of a conversion is 1.
namespace tovelin::workspaces {

inline constexpr double RAIL_WIDTH = 56;
inline constexpr double DEFAULT_CHROME_HEIGHT = 156;
inline constexpr double TORN_CHROME_HEIGHT = 116;
inline constexpr double FALLBACK_INNER_WIDTH = 1280;
inline constexpr double FALLBACK_INNER_HEIGHT = 840;

// The saved geometry of a workspace's window; every field absent (and not maximised) when none.
struct WinGeom {
    std::optional<std::int32_t> win_x;
    std::optional<std::int32_t> win_y;
    std::optional<std::int32_t> win_w;
    std::optional<std::int32_t> win_h;
    bool win_maximized { false };
    bool operator==(WinGeom const&) const = default;
};

struct RectF {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };
    bool operator==(RectF const&) const = default;
};

// The workspace's saved geometry; the empty WinGeom on any failure. Caller holds the lock.
[[nodiscard]] WinGeom read_win_geom(sql::Connection&, std::string_view workspace_id);
// Stores the current geometry of the window `window_label` as that of `workspace_id` (a
// maximised window keeps the size saved before). Takes the lock itself; silent on failure. Any
// thread: the window is read on the main thread.
void save_win_geom(App&, std::string_view workspace_id, std::string_view window_label);
// Whether the point lies on a monitor, with margins of 8 left and top, 80 right and 40 bottom.
[[nodiscard]] bool position_visible(App&, double x, double y);
[[nodiscard]] bool position_visible_on(std::vector<shell::Monitor> const& monitors, double x, double y);
// The part of a window its web views are laid out in: the window's size less what GTK draws above
// the views (the menu bar), which the window's own size includes. Main thread.
[[nodiscard]] std::optional<shell::Rect> views_area(App&, std::string_view window_label);
// The tab area of a workspace window: right of the rail, below the chrome. Main thread.
[[nodiscard]] RectF content_rect(App&, std::string_view window_label);
// A logical value as a whole number for storage: truncated, clamped, NaN as 0.
[[nodiscard]] std::int64_t to_stored(double value);
// Runs `step` on the main thread and waits for it; at once when already there. False when the
// loop no longer takes work (the step then never runs).
bool run_on_main_sync(App&, std::function<void()> step);

} // namespace tovelin::workspaces
