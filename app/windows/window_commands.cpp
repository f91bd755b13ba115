/*
 * Collects the labels of a workspace's windows and applies shell calls to them one at a time.
 * workspace_windows is the one source of the list and its order; existing_labels reduces it to
 * labels for focusing, tiling and closing. The list is not kept between calls: it is built again
 * from the database and the shell, so it can differ from one call to the next. Windows may close
 * while a loop runs, so the loops skip them or drop the failed call and go on. The commands at the
 * end read their arguments, call these functions and answer null, apart from the listing, which
 * answers an array.
 */
#include "windows/window_commands.h"

#include "core/commands.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "library/history.h"
#include "core/window_labels.h"
#include "tabs/tabs_records.h"
#include "web/web_engine.h"
#include "windows/workspaces_open.h"
#include "workspaces/workspace_store_record.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace tovelin::windows {

namespace {

using nlohmann::json;

std::string main_label(std::string_view workspace_id) { return window_labels::main_window(workspace_id); }

// Torn-off windows of the workspace in the order they were torn off. A database that cannot be
// read gives none: the group's other windows are still handled.
std::vector<std::string> torn_labels(App& app, std::string_view workspace_id)
{
    std::vector<std::string> labels;
    auto* state = app.try_state<DbState>();
    if (!state)
        return labels;
    // The guard holds the database until this function returns. The labels are kept as strings of
    // their own, so the callers make their shell calls after the lock is gone.
    auto guard = state->db.lock_or_error();
    if (!guard)
        return labels;
    // The titles "Window 1", "Window 2" follow this order. created_at and label break ties between
    // equal seq values, so the numbering does not depend on how the database happens to return the
    // rows.
    auto statement = (*guard)->prepare("SELECT label FROM torn_windows WHERE workspace_id = ?1 ORDER BY seq, created_at, label");
    if (!statement || !statement->bind_all(std::string(workspace_id)))
        return labels;
    // A failing step ends the loop just as the last row does: the labels read so far are returned,
    // and the caller sees a shorter list, not an error.
    while (true) {
        auto row = statement->step();
        if (!row || !*row)
            break;
        labels.push_back(statement->column_text(0));
    }
    return labels;
}

// Labels of the workspace's windows, in group order, that exist now.
std::vector<std::string> existing_labels(App& app, std::string_view workspace_id)
{
    std::vector<std::string> labels;
    for (auto const& window : workspace_windows(app, workspace_id))
        labels.push_back(window.id);
    return labels;
}

// Restoring and showing come before the focus request, so that the focus goes to a window that is
// on screen. The results are independent: a step that fails does not hold back the next one.
void bring_forward(App& app, std::string const& label)
{
    auto& shell = app.shell();
    (void)shell.unminimize_window(label); // each fails only when the window closed meanwhile
    (void)shell.show_window(label);
    (void)shell.focus_window(label);
}

// Passes an error on unchanged and turns success into JSON null, for commands that have nothing to
// report but failure.
Result<json> answer_null(Result<void> done)
{
    if (!done)
        return fail(done.error());
    return json(nullptr);
}

} // namespace

std::vector<WorkspaceWindow> workspace_windows(App& app, std::string_view workspace_id)
{
    auto& shell = app.shell();
    std::vector<WorkspaceWindow> windows;
    auto main = main_label(workspace_id);
    // The main window has to stay first when it exists: tiling takes its monitor from the first
    // label, and closing every window starts with it.
    if (shell.has_window(main))
        windows.push_back({ main, "Main window", true });
    // Counts only the windows that exist. With rows A, B and C and B not open, A is "Window 1" and
    // C is "Window 2", so a title can change between calls and only the label identifies a window.
    int number = 0;
    for (auto const& label : torn_labels(app, workspace_id)) {
        if (!shell.has_window(label))
            continue;
        windows.push_back({ label, fmt::format("Window {}", ++number), false });
    }
    // These are listed as returned, without the shell check made for the two kinds above.
    for (auto& [label, title] : library::history::aux_windows_for(app, workspace_id))
        windows.push_back({ std::move(label), std::move(title), false });
    return windows;
}

void focus_workspace_windows(App& app, std::string_view workspace_id)
{
    // All labels are collected before the first window is touched, so the changes made here cannot
    // alter the list being walked.
    for (auto const& label : existing_labels(app, workspace_id))
        bring_forward(app, label);
}

Result<void> tile_workspace_windows(App& app, std::string_view workspace_id)
{
    auto& shell = app.shell();
    // The given workspace is entered by hand, which puts it first and includes it even when it is
    // not among the open ids. The loop below skips it so that its windows do not get two cells.
    std::vector<std::string> workspaces { std::string(workspace_id) };
    {
        auto others = open_workspace_ids(app);
        // Sorted ids give the other workspaces the same order on each run, whatever order the open
        // ids arrive in.
        std::ranges::sort(others);
        for (auto& id : others)
            if (id != workspace_id)
                workspaces.push_back(std::move(id));
    }
    std::vector<std::string> labels;
    for (auto const& id : workspaces)
        for (auto& label : existing_labels(app, id))
            labels.push_back(std::move(label));
    debug::logf("tile: ws={} open={} windows={}", workspace_id, workspaces.size(), labels);
    // Nothing to tile counts as success; "window vanished" is kept for a listed window that the
    // shell no longer has.
    if (labels.empty())
        return {};
    if (!shell.has_window(labels.front()))
        return fail("window vanished");

    auto monitors = shell.monitors();
    std::optional<shell::Monitor> monitor;
    // The index and the monitor list come from separate shell calls, so the index is checked
    // against the list before use.
    if (auto index = shell.window_monitor(labels.front()); index && *index < monitors.size())
        monitor = monitors[*index];
    // Falls back to the primary monitor, then to the only one there is. With several monitors and
    // none marked primary, no choice is made and the call fails.
    if (!monitor) {
        auto primary = std::ranges::find_if(monitors, [](shell::Monitor const& m) { return m.primary; });
        if (primary != monitors.end())
            monitor = *primary;
        else if (monitors.size() == 1)
            monitor = monitors.front();
    }
    if (!monitor)
        return fail("no monitor");

    // The shell gives logical units already; the work area leaves the desktop's panels uncovered.
    // An 8-unit margin on every side, and 8 between neighbours from shrinking each window by 8.
    auto area = monitor->usable_area();
    double x0 = area.x + 8.0;
    double y0 = area.y + 8.0;
    double width = area.width - 16.0;
    double height = area.height - 16.0;
    auto count = labels.size();
    // The grid is as near to square as the count allows, with both divisions rounded up. Five
    // windows: the root is about 2.24, so 3 columns, and (5 + 2) / 3 gives 2 rows, leaving the
    // sixth cell empty. The count is at least 1 here, so neither divisor can be zero.
    auto columns = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(count))));
    auto rows = (count + columns - 1) / columns;
    // For a usable width of 1920 starting at 0 and two columns, width is 1904 and a cell is 952
    // wide. The windows are 944 wide and start at 8 and 960, so the first ends at 952, 8 before
    // the second.
    double cell_w = width / static_cast<double>(columns);
    double cell_h = height / static_cast<double>(rows);
    debug::logf("tile: monitor {} scale={} area=({},{}) {}x{} grid {}x{} cell {}x{}", monitor->name.empty() ? "-" : monitor->name,
        monitor->scale, x0, y0, width, height, columns, rows, std::lround(cell_w), std::lround(cell_h));

    for (std::size_t i = 0; i < count; ++i) {
        auto const& label = labels[i];
        // The cell follows from the position in the list, so a window that closed meanwhile leaves
        // its cell empty and the others keep theirs.
        if (!shell.has_window(label))
            continue;
        auto column = i % columns;
        auto row = i / columns;
        // Each position is worked out from the unrounded cell size and rounded once, so rounding
        // errors do not add up across the columns.
        int x = static_cast<int>(std::lround(static_cast<double>(column) * cell_w + x0));
        int y = static_cast<int>(std::lround(static_cast<double>(row) * cell_h + y0));
        int w = static_cast<int>(std::lround(cell_w - 8.0));
        int h = static_cast<int>(std::lround(cell_h - 8.0));
        // Both states are cleared first, because a minimised or maximised window may not take the
        // position and size that follow. The outcomes are kept for the log line only; none of them
        // stops the tiling.
        bool unminimized = shell.unminimize_window(label).has_value();
        bool unmaximized = shell.unmaximize_window(label).has_value();
        bool placed = shell.set_window_position(label, x, y).has_value();
        bool sized = false;
        // The resize uses the position read back from the shell, not x and y, so it leaves the
        // window where the move really put it.
        if (auto bounds = shell.window_bounds(label))
            sized = shell.set_window_bounds(label, { bounds->x, bounds->y, w, h }).has_value();
        bool shown = shell.show_window(label).has_value();
        bool focused = shell.focus_window(label).has_value();
        debug::logf("tile: {} cell ({},{}) unminimize={} unmaximize={} position={} size={} show={} focus={}", label, column, row,
            unminimized, unmaximized, placed, sized, shown, focused);
    }
    return {};
}

void close_other_workspaces(App& app, std::string_view workspace_id)
{
    auto& shell = app.shell();
    for (auto const& id : open_workspace_ids(app)) {
        if (id == workspace_id)
            continue;
        // Only the main window is asked. Its destruction goes on to the torn-off windows through
        // close_torn_windows_preserved, which marks them to return at the next opening.
        auto label = main_label(id);
        if (shell.has_window(label))
            (void)shell.close_window(label); // fails only when the window closed meanwhile
    }
    auto own = main_label(workspace_id);
    if (shell.has_window(own))
        (void)shell.focus_window(own); // fails only when the window closed meanwhile
}

void close_every_workspace_window(App& app)
{
    // Here the torn-off, history and downloads windows get a close request of their own, besides
    // the main window.
    for (auto const& id : open_workspace_ids(app))
        for (auto const& label : existing_labels(app, id))
            (void)app.shell().close_window(label); // fails only when the window closed meanwhile
}

Result<void> focus_home_window(App& app)
{
    auto& shell = app.shell();
    if (!shell.has_window("main"))
        return {};
    (void)shell.unminimize_window("main"); // fails only when the window closed meanwhile
    // Unlike the restore before it, a failed show or focus is reported, so success means that both
    // worked or that there is no "main" window.
    if (auto shown = shell.show_window("main"); !shown)
        return fail(shown.error());
    if (auto focused = shell.focus_window("main"); !focused)
        return fail(focused.error());
    return {};
}

void stop_tab_loading(App& app, std::string_view tab_id)
{
    debug::logf("stop_loading tab={} (user)", tab_id);
    web::stop_loading(app, tabs::tab_label(tab_id));
}

Result<void> open_tab_devtools(App& app, std::string_view tab_id)
{
    auto label = tabs::tab_label(tab_id);
    // Nothing is taken back from toggle_inspector, so this check is the only failure the caller
    // can see.
    if (!app.shell().has_webview(label))
        return fail("Tab not found.");
    web::toggle_inspector(app, label, tab_id);
    return {};
}

void register_group_window_commands(commands::Registry& registry)
{
    registry.add("list_workspace_windows", [](commands::Call& call) -> Result<json> {
        auto id = TV_TRY(call.required<std::string>("workspaceId"));
        // Starts as an array so that a workspace without windows answers [], where a default json
        // value would answer null.
        auto list = json::array();
        for (auto const& window : workspace_windows(call.app(), id))
            list.push_back({ { "id", window.id }, { "title", window.title }, { "isMain", window.is_main } });
        return list;
    });
    registry.add("focus_workspace_windows", [](commands::Call& call) -> Result<json> {
        auto id = TV_TRY(call.required<std::string>("workspaceId"));
        focus_workspace_windows(call.app(), id);
        return json(nullptr);
    });
    registry.add("focus_window", [](commands::Call& call) -> Result<json> {
        auto label = TV_TRY(call.required<std::string>("label"));
        // A label without a window is not an error: the page may hold an old list, and the answer
        // is null either way.
        if (call.app().shell().has_window(label))
            bring_forward(call.app(), label);
        return json(nullptr);
    });
    registry.add("tile_workspace_windows", [](commands::Call& call) -> Result<json> {
        auto id = TV_TRY(call.required<std::string>("workspaceId"));
        return answer_null(tile_workspace_windows(call.app(), id));
    });
    registry.add("close_window", [](commands::Call& call) -> Result<json> {
        auto label = TV_TRY(call.required<std::string>("label"));
        if (call.app().shell().has_window(label))
            (void)call.app().shell().close_window(label); // fails only when the window closed meanwhile
        return json(nullptr);
    });
    registry.add("close_workspace", [](commands::Call& call) -> Result<json> {
        auto id = TV_TRY(call.required<std::string>("workspaceId"));
        auto label = main_label(id);
        if (call.app().shell().has_window(label))
            (void)call.app().shell().close_window(label); // fails only when the window closed meanwhile
        return json(nullptr);
    });
    registry.add("close_other_workspaces", [](commands::Call& call) -> Result<json> {
        auto id = TV_TRY(call.required<std::string>("workspaceId"));
        close_other_workspaces(call.app(), id);
        return json(nullptr);
    });
    registry.add("close_all_workspaces", [](commands::Call& call) -> Result<json> {
        auto& app = call.app();
        // The close requests go out first, so that the focus given to "main" afterwards is the
        // last one asked for here.
        close_every_workspace_window(app);
        if (app.shell().has_window("main")) {
            (void)app.shell().unminimize_window("main"); // each fails only when the window closed meanwhile
            (void)app.shell().focus_window("main");
        }
        return json(nullptr);
    });
    registry.add("focus_home_window", [](commands::Call& call) -> Result<json> {
        return answer_null(focus_home_window(call.app()));
    });
    registry.add("stop_loading", [](commands::Call& call) -> Result<json> {
        auto id = TV_TRY(call.required<std::string>("tabId"));
        stop_tab_loading(call.app(), id);
        return json(nullptr);
    });
    registry.add("open_tab_devtools", [](commands::Call& call) -> Result<json> {
        auto id = TV_TRY(call.required<std::string>("tabId"));
        return answer_null(open_tab_devtools(call.app(), id));
    });
}

} // namespace tovelin::windows
