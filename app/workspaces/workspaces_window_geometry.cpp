/*
 * Saves and reads the place of a workspace window, tests whether a saved position is still on a
 * monitor, and computes the rectangle for tab views. Window and monitor facts come from the shell;
 * where a function may be called on any thread, it fetches them through run_on_main_sync. The
 * layout functions ask the shell directly and so belong on the main thread. Saved values pass
 * through to_stored on the way in and a 32-bit range check on the way out.
 */
#include "workspaces/workspaces_window_geometry.h"

#include "core/db_handle.h"
#include "workspaces/workspaces_window_chrome.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>

namespace tovelin::workspaces {

namespace {

// NULL and out of range both give an empty optional, but only out of range clears `fits`. The
// caller can so tell a column never written from a value it must not use.
std::optional<std::int32_t> optional_i32(sql::Statement const& row, int column, bool& fits)
{
    auto value = row.column_optional_i64(column);
    if (!value)
        return std::nullopt;
    if (*value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max()) {
        fits = false;
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*value);
}

} // namespace

bool run_on_main_sync(App& app, std::function<void()> step)
{
    auto& shell = app.shell();
    // Already on the main thread, the step runs in place: posting it and waiting would block the
    // very thread that has to run it.
    if (shell.is_main_thread()) {
        step();
        return true;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // The promise is shared so that a task dropped unrun still releases the waiter.
    if (!shell.post_to_main([step = std::move(step), done]() mutable {
            step();
            done->set_value();
        }))
        return false;
    try {
        finished.get();
    } catch (std::future_error const&) {
        return false;
    }
    return true;
}

WinGeom read_win_geom(sql::Connection& connection, std::string_view workspace_id)
{
    auto statement = connection.prepare("SELECT win_x, win_y, win_w, win_h, win_maximized FROM workspaces WHERE id = ?1");
    if (!statement || !statement->bind_all(workspace_id))
        return {};
    auto row = statement->step();
    // win_maximized doubles as the sign that a geometry was saved, since each save writes it. NULL
    // there means none, whatever the other columns hold.
    if (!row || !*row || statement->column_is_null(4))
        return {};
    bool fits = true;
    WinGeom geom;
    geom.win_x = optional_i32(*statement, 0, fits);
    geom.win_y = optional_i32(*statement, 1, fits);
    geom.win_w = optional_i32(*statement, 2, fits);
    geom.win_h = optional_i32(*statement, 3, fits);
    geom.win_maximized = statement->column_i64(4) != 0;
    // One value out of range discards the whole geometry, so a position is never combined with a
    // missing part of a damaged row. NULL columns do not: a window saved only while maximised has
    // no size.
    return fits ? geom : WinGeom {};
}

std::int64_t to_stored(double value)
{
    if (std::isnan(value))
        return 0;
    // Converting a double outside the target range is undefined, so both ends are clamped first.
    // The largest 64-bit integer rounds up to 2^63 as a double, hence >= and not >.
    if (value >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<std::int64_t>::min()))
        return std::numeric_limits<std::int64_t>::min();
    // Rounds toward zero: 12.7 becomes 12 and -12.7 becomes -12.
    return static_cast<std::int64_t>(std::trunc(value));
}

void save_win_geom(App& app, std::string_view workspace_id, std::string_view window_label)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return;
    bool maximized = false;
    std::optional<shell::Rect> bounds;
    // An owned copy, since the shell calls below take the label as a string.
    std::string label(window_label);
    if (!run_on_main_sync(app, [&] {
            maximized = app.shell().is_window_maximized(label);
            if (auto read = app.shell().window_bounds(label))
                bounds = *read;
        }))
        return;
    // Locked only after the window was read. Waiting for the main thread with the lock held could
    // deadlock if that thread wanted the lock.
    auto guard = state->db.lock_or_error();
    if (!guard)
        return;
    // The size columns are left out on purpose: a maximised window's bounds are those of the
    // screen, and storing them would lose the size to restore to.
    if (maximized) {
        // A place not stored opens the window where it was last stored.
        if (bounds)
            (void)(*guard)->execute("UPDATE workspaces SET win_x = ?2, win_y = ?3, win_maximized = 1 WHERE id = ?1", workspace_id,
                to_stored(bounds->x), to_stored(bounds->y));
        else
            // A place not stored opens the window where it was last stored.
            (void)(*guard)->execute("UPDATE workspaces SET win_maximized = 1 WHERE id = ?1", workspace_id);
        return;
    }
    // Unlike the maximised case, there is nothing worth storing without bounds, so the row stays
    // as it was.
    if (!bounds)
        return;
    // A place not stored opens the window where it was last stored.
    (void)(*guard)->execute("UPDATE workspaces SET win_x = ?2, win_y = ?3, win_w = ?4, win_h = ?5, win_maximized = 0 WHERE id = ?1",
        workspace_id, to_stored(bounds->x), to_stored(bounds->y), to_stored(bounds->width), to_stored(bounds->height));
}

bool position_visible_on(std::vector<shell::Monitor> const& monitors, double x, double y)
{
    if (std::isnan(x) || std::isnan(y))
        return false;
    return std::any_of(monitors.begin(), monitors.end(), [&](shell::Monitor const& monitor) {
        double left = monitor.geometry.x;
        double top = monitor.geometry.y;
        double width = monitor.geometry.width;
        double height = monitor.geometry.height;
        // For a 1920 by 1080 monitor at 0,0, x may run from -8 to 1840 and y from -8 to 1040. The
        // right and bottom margins keep a corner of the window within reach. With no monitors the
        // answer is false.
        return left - 8 <= x && x <= left + width - 80 && top - 8 <= y && y <= top + height - 40;
    });
}

bool position_visible(App& app, double x, double y)
{
    std::vector<shell::Monitor> monitors;
    // If the monitors cannot be read, the position counts as not visible.
    if (!run_on_main_sync(app, [&] { monitors = app.shell().monitors(); }))
        return false;
    return position_visible_on(monitors, x, y);
}

std::optional<shell::Rect> views_area(App& app, std::string_view window_label)
{
    auto inner = app.shell().window_bounds(window_label);
    if (!inner)
        return std::nullopt;
    // Laid out by the window's height, a view would reach below the window's edge by the menu
    // bar's height, and the bottom of every page with it.
    inner->height = std::max(inner->height - app.shell().window_content_top(window_label), 0);
    // Only the height differs from the window's bounds; 840 with a content top of 30 gives 810.
    return *inner;
}

RectF content_rect(App& app, std::string_view window_label)
{
    // Used when the window's size is unreadable: 1280 - 56 = 1224 wide and, with the default
    // chrome of 156, 840 - 156 = 684 high.
    double width = FALLBACK_INNER_WIDTH - RAIL_WIDTH;
    double available = FALLBACK_INNER_HEIGHT;
    // A window not laid out yet reports no size; that counts as unreadable.
    if (auto inner = views_area(app, window_label); inner && inner->width > 0 && inner->height > 0) {
        // At least 1, so a window narrower than the rail does not give a zero or negative width.
        width = std::max(static_cast<double>(inner->width) - RAIL_WIDTH, 1.0);
        available = inner->height;
    }
    // A reported height of 0 is used as it is; the default applies only when nothing was reported.
    double top = measured_chrome(app, window_label).value_or(DEFAULT_CHROME_HEIGHT);
    // Chrome taller than the available area gives height 0, not a negative one.
    return { RAIL_WIDTH, top, width, std::max(available - top, 0.0) };
}

} // namespace tovelin::workspaces
