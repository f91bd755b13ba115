/*
 * Opens, restores, refits and takes down the extra windows that hold tabs torn out of a workspace.
 * tear_out_tab reads the tab's address, then tear_out_on_main builds the window with
 * setup_torn_window, moves the tab's view into it and only then writes the rows.
 * restore_torn_windows reads those rows back and builds through the same setup. An open window is
 * known to its tab group, to the mutex-guarded TornWindows map and to the database; on_destroyed
 * clears all three, but leaves the rows when the label was marked preserved before closing.
 * Database locks are held in short blocks, not across window building.
 */
#include "windows/torn_windows.h"

#include "core/commands.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/menu.h"
#include "core/settings_store.h"
#include "core/sync_state.h"
#include "platform/platform.h"
#include "tabs/tabs_addresses.h"
#include "tabs/tabs_commands_views.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_move.h"
#include "tabs/tabs_placement.h"
#include "tabs/tabs_records.h"
#include "tabs/tabs_torn.h"
#include "time/timer_hooks.h"
#include "web/web_media.h"
#include "windows/workspaces_open.h"
#include "workspaces/workspace_store_record.h"
#include "workspaces/workspace_store_text.h"
#include "workspaces/workspaces_window_chrome.h"
#include "workspaces/workspaces_window_geometry.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <tuple>
#include <vector>

namespace tovelin::windows {

namespace {

// The size floor put in the spec of new and restored windows alike.
constexpr int MIN_WIDTH = 500;
constexpr int MIN_HEIGHT = 360;
constexpr int DEFAULT_WIDTH = 1000;
constexpr int DEFAULT_HEIGHT = 750;
constexpr int DEFAULT_X = 140;
constexpr int DEFAULT_Y = 100;
// Floor for a saved size, applied before the window is built: a stored 200 x 500 is asked for as
// 300 x 500.
constexpr int SAVED_MIN_WIDTH = 300;
constexpr int SAVED_MIN_HEIGHT = 240;
// A new window opens down and right of the ones already open at the default spot, each step
// showing the title bar of the one below.
constexpr int CASCADE_STEP = 28;
// A spot is taken when a window lies within this distance on both axes: 168, 128 is taken by a
// window at 171, 125 but not by one at 173, 128.
constexpr int CASCADE_NEAR = 4;
// Steps run from 0 to 11, so the last spot tried is 448, 408.
constexpr int CASCADE_STEPS = 12;

// The first cascade spot no open torn window stands on; the default spot again when every spot
// is taken or would leave the screens.
std::pair<int, int> cascade_spot(App& app)
{
    std::vector<std::pair<int, int>> taken;
    if (auto* torn = app.try_state<tabs::TornWindows>()) {
        std::vector<std::string> labels;
        {
            // The labels are copied out so that the mutex is not held while the shell is asked for
            // each window's bounds.
            std::lock_guard lock(torn->mutex);
            for (auto const& [label, info] : torn->by_label)
                labels.push_back(label);
        }
        // A label whose window reports no bounds blocks no spot.
        for (auto const& label : labels)
            if (auto at = app.shell().window_bounds(label))
                taken.emplace_back(at->x, at->y);
    }
    for (int step = 0; step < CASCADE_STEPS; ++step) {
        int x = DEFAULT_X + step * CASCADE_STEP;
        int y = DEFAULT_Y + step * CASCADE_STEP;
        // The test point is the middle of a default-sized window: step 1 stands at 168, 128 and
        // tests 668, 503. Step 0 is not tested, because the default spot is the answer anyway when
        // nothing else fits. Later steps lie further down and right, so the search ends at the
        // first one that is not visible.
        if (step > 0 && !workspaces::position_visible(app, x + DEFAULT_WIDTH / 2.0, y + DEFAULT_HEIGHT / 2.0))
            break;
        bool free = std::none_of(taken.begin(), taken.end(),
            [&](auto const& at) { return std::abs(at.first - x) <= CASCADE_NEAR && std::abs(at.second - y) <= CASCADE_NEAR; });
        if (free)
            return { x, y };
    }
    return { DEFAULT_X, DEFAULT_Y };
}

// The toolbar's label is derived from the window's, so either the setup or a later refit can find
// the view without storing its name.
std::string toolbar_of(std::string_view label) { return std::string(TORN_TOOLBAR_PREFIX).append(label); }

// The default height holds until set_torn_chrome_height has stored a measured one for this window.
double chrome_height(App& app, std::string_view label)
{
    return workspaces::measured_chrome(app, label).value_or(workspaces::TORN_CHROME_HEIGHT);
}

int whole(double value) { return static_cast<int>(std::lround(value)); }

// Fits the toolbar view to the window's width and the measured chrome height.
void fit_toolbar(App& app, std::string const& label)
{
    auto& shell = app.shell();
    auto toolbar = toolbar_of(label);
    // Without window bounds or a toolbar view there is nothing to place. The width below is kept
    // at 1 or more, even for a window reported as 0 wide.
    auto inner = shell.window_bounds(label);
    if (!inner || !shell.has_webview(toolbar))
        return;
    // Fails only when the view closed meanwhile; the next layout places it again.
    (void)shell.set_webview_bounds(toolbar,
        { 0, whole(tabs::title_bar_inset(app, label)), std::max(inner->width, 1), whole(chrome_height(app, label)) });
}

// What the window's event handler needs for as long as it is installed. The strings are copies,
// since the views given to setup_torn_window may end with that call.
struct TornContext {
    App* app { nullptr };
    std::string workspace_id;
    std::string label;
};

// Cleans up after a window that is already gone, whoever closed it. The live tabs, the group and
// the map entry go in every case; the database rows go only when the window was not marked by
// close_torn_windows_preserved.
void on_destroyed(TornContext const& context)
{
    auto& app = *context.app;
    auto const& label = context.label;
    bool preserved = tabs::take_preserve_torn(app, label);
    // The list has to be read before the deletes below, which remove the rows it comes from.
    // Without a database it stays empty and only the in-memory state is cleared.
    std::vector<tabs::Tab> listed;
    auto* state = app.try_state<DbState>();
    if (state) {
        if (auto guard = state->db.lock_or_error()) {
            if (auto found = tabs::tabs_for(app, guard->connection(), label))
                listed = std::move(*found);
        }
    }
    for (auto const& tab : listed)
        tabs::drop_live(app, tab.id);
    // A preserved window keeps its tab rows and its record, from which restore_torn_windows builds
    // it again under the same label.
    if (!preserved && state) {
        if (auto guard = state->db.lock_or_error()) {
            // The private rows leave without reaching the cloud queue, like every write of them.
            (void)(*guard)->execute("DELETE FROM tabs WHERE window_id = ?1 AND is_incognito = 0", label);
            {
                sync_state::Applying applying(guard->connection());
                // Rows left are brought back as a torn window at the next start.
                (void)(*guard)->execute("DELETE FROM tabs WHERE window_id = ?1", label);
            }
            // A record left is found empty at the next start and dropped then.
            (void)(*guard)->execute("DELETE FROM torn_windows WHERE label = ?1", label);
        }
    }
    // From here on the registrations made by setup_torn_window are undone; the map entry is erased
    // before the remaining windows are renumbered.
    tabs::remove_group(app, label);
    if (auto* torn = app.try_state<tabs::TornWindows>()) {
        std::lock_guard lock(torn->mutex);
        torn->by_label.erase(label);
    }
    tabs::renumber_torn_windows(app, context.workspace_id);
    web::media::on_window_teardown(app);
}

// Closing is never refused here: every event answers Allow, and the cleanup waits for Destroyed.
shell::CloseDecision on_event(TornContext const& context, shell::WindowEvent const& event)
{
    auto& app = *context.app;
    switch (event.kind) {
    case shell::WindowEventKind::Resized:
        fit_toolbar(app, context.label);
        // The shown tab is fitted right away, in addition to the scheduled relayout. A group
        // without an active tab has no view to show.
        if (auto group = tabs::group_info(app, context.label); group && group->active_tab)
            tabs::show_tab_view(app, context.label, *group->active_tab);
        tabs::schedule_relayout(app, context.label);
        tabs::torn_window_save_geom(app, context.label);
        break;
    case shell::WindowEventKind::Moved:
        tabs::torn_window_save_geom(app, context.label);
        break;
    case shell::WindowEventKind::Focused:
        // A zero handle skips only the two focus records; the find shortcut and the timer are told
        // of the focus regardless.
        if (auto handle = static_cast<std::intptr_t>(app.shell().native_handle(context.label))) {
            platform::remember_workspace_hwnd(app, handle, context.workspace_id);
            platform::set_focused(app, handle);
        }
        menu::sync_find_shortcut(app);
        time::timer::on_workspace_focus(app, context.workspace_id);
        break;
    case shell::WindowEventKind::Unfocused:
        if (auto handle = static_cast<std::intptr_t>(app.shell().native_handle(context.label)))
            platform::clear_focused(app, handle);
        break;
    case shell::WindowEventKind::Destroyed:
        on_destroyed(context);
        break;
    default:
        break;
    }
    return shell::CloseDecision::Allow;
}

} // namespace

// Builds the window and its toolbar and registers both, for a fresh tear-out (no geometry) and for
// a restore. It neither places the tab's own view nor writes to the database: the callers do that
// after it succeeds. Only a failure to create the window is returned as an error.
Result<void> setup_torn_window(App& app, std::string_view workspace_id, std::string_view label, std::string_view tab_id,
    std::string_view url, std::optional<TornGeometry> geometry, std::int64_t seq)
{
    auto& shell = app.shell();
    shell::WindowSpec spec;
    spec.label = std::string(label);
    spec.title = "Tovelin";
    spec.min_width = MIN_WIDTH;
    spec.min_height = MIN_HEIGHT;
    spec.decorations = true;
    spec.dark_background = settings::theme_dark(app);
    if (geometry) {
        spec.width = std::max(geometry->width, SAVED_MIN_WIDTH);
        spec.height = std::max(geometry->height, SAVED_MIN_HEIGHT);
        // Off every connected screen: the window manager places it (GTK cannot centre by itself).
        if (workspaces::position_visible(app, geometry->x, geometry->y)) {
            spec.x = geometry->x;
            spec.y = geometry->y;
        }
    } else {
        spec.width = DEFAULT_WIDTH;
        spec.height = DEFAULT_HEIGHT;
        std::tie(spec.x, spec.y) = cascade_spot(app);
    }
    // Nothing has been registered yet, so a failure here leaves no group, map entry or handler to
    // take back.
    if (auto built = shell.create_window(spec); !built) {
        debug::logf("torn window build {}: {}", label, built.error());
        return fail(built.error());
    }

    // The window's real width is preferred to the one asked for, as the two may differ. The
    // default stands in when no usable width is reported, and the next resize fits the toolbar
    // again.
    double width = DEFAULT_WIDTH;
    if (auto inner = shell.window_bounds(label); inner && inner->width > 0)
        width = inner->width;
    shell::WebViewSpec toolbar;
    toolbar.label = toolbar_of(label);
    toolbar.window = std::string(label);
    toolbar.kind = shell::ViewKind::App;
    // The address is encoded because a bare & in it would begin a new query parameter and cut the
    // url value short.
    toolbar.url = fmt::format("index.html?view=torn&ws={}&win={}&url={}", workspace_id, label, tabs::urlencoding(url));
    // The default height serves until the page's measured height arrives through
    // set_torn_chrome_height.
    toolbar.bounds = { 0, whole(tabs::title_bar_inset(app, label)), whole(width), whole(workspaces::TORN_CHROME_HEIGHT) };
    toolbar.dark_background = spec.dark_background;
    // Like the main window's chrome: where the bar draws nothing (around an open menu) the page
    // below shows through.
    toolbar.background = shell::ViewBackground::Transparent;
    // A file dropped on the bar has nowhere to go.
    toolbar.file_drops = false;
    // A toolbar that could not be created does not fail the setup; the window is still registered
    // and usable for the tab.
    if (shell.create_webview(toolbar))
        note_chrome_view(app, toolbar.label);

    // The window's label doubles as its group's id, which is how on_event and on_destroyed find
    // the group. The map entry replaces one already kept under the same label.
    tabs::register_group(app, label, workspace_id, label, true, std::string(tab_id));
    if (auto* torn = app.try_state<tabs::TornWindows>()) {
        std::lock_guard lock(torn->mutex);
        torn->by_label.insert_or_assign(std::string(label), tabs::TornInfo { std::string(workspace_id), seq });
    }
    // The handler comes last, so the first event it passes on finds the group and the map entry in
    // place. It shares ownership of the context, which therefore lives as long as the handler
    // does.
    auto context = std::make_shared<TornContext>(TornContext { &app, std::string(workspace_id), std::string(label) });
    shell.set_window_event_handler(label, [context](shell::WindowEvent const& event) { return on_event(*context, event); });
    return {};
}

namespace {

// One torn_windows record. The geometry fields are optional because write_torn_rows stores a
// record without them.
struct TornRow {
    std::string label;
    std::optional<std::int64_t> x, y, width, height;
    std::int64_t seq { 0 };
};

// Picks the tab a restored window shows, as id and address: the first active one by position,
// otherwise the first of all. When neither query gives a row, restore_torn_windows drops the
// record.
std::optional<std::pair<std::string, std::string>> torn_tab_to_show(sql::Connection& db, std::string const& label)
{
    for (auto const* sql : { "SELECT id, url FROM tabs WHERE window_id = ?1 AND is_active = 1 ORDER BY position LIMIT 1",
             "SELECT id, url FROM tabs WHERE window_id = ?1 ORDER BY position LIMIT 1" }) {
        auto statement = db.prepare(sql);
        if (!statement || !statement->bind_all(label))
            continue;
        auto row = statement->step();
        if (row && *row)
            return std::pair { statement->column_text(0), statement->column_text(1) };
    }
    return std::nullopt;
}

// Clamps instead of wrapping: 3000000000 becomes 2147483647. An empty value stays empty.
std::optional<int> small(std::optional<std::int64_t> value)
{
    if (!value)
        return std::nullopt;
    return static_cast<int>(std::clamp<std::int64_t>(*value, INT32_MIN, INT32_MAX));
}

// Writes the torn tab's row: private rows with the cloud queue paused.
void write_torn_rows(App& app, std::string const& tab_id, std::string const& label, std::string_view workspace_id, std::int64_t seq)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return;
    auto guard = state->db.lock_or_error();
    if (!guard)
        return;
    auto& db = guard->connection();
    // Three answers are folded in here: the query may fail, find no row or find a value. Only a
    // value other than 0 marks the tab as private.
    auto incognito = db.query_i64("SELECT is_incognito FROM tabs WHERE id = ?1", tab_id);
    {
        // The pause covers the tab update alone and ends with this block, before the window's
        // record is written.
        std::optional<sync_state::Applying> applying;
        if (incognito && *incognito && **incognito != 0)
            applying.emplace(db);
        // A tab not re-homed stays in its old window at the next start.
        (void)db.execute("UPDATE tabs SET window_id = ?1, is_active = 1, position = 0 WHERE id = ?2", label, tab_id);
    }
    // A record not stored leaves the tab in the main window at the next start.
    (void)db.execute("INSERT OR REPLACE INTO torn_windows (label, workspace_id, seq) VALUES (?1, ?2, ?3)", label, workspace_id, seq);
}

// The main-thread half of tear_out_tab. It returns nothing: a step that fails ends the tear-out
// there, and the rows are written only once the window stands and the view has moved.
void tear_out_on_main(App& app, std::string const& workspace_id, std::string const& source, std::string const& tab_id,
    std::string const& url)
{
    // Read before the move, because afterwards the source group may no longer name this tab as
    // active.
    auto from = tabs::group_info(app, source);
    bool source_showed_it = from && from->active_tab && *from->active_tab == tab_id;
    // Without its hyphens a 36-character UUID leaves 32 digits after the prefix.
    auto uuid = workspaces::new_uuid();
    std::erase(uuid, '-');
    auto label = std::string(tabs::TORN_LABEL_PREFIX) + uuid;
    // The number is read in a block of its own, so the database lock is free again when
    // write_torn_rows takes it further down.
    std::int64_t seq = 1;
    {
        auto* state = app.try_state<DbState>();
        if (!state)
            return;
        auto guard = state->db.lock_or_error();
        if (!guard)
            return;
        seq = tabs::next_torn_seq(guard->connection(), workspace_id);
    }
    debug::logf("tear_out START tab={} src={} src_active={} -> {}", tab_id, source, source_showed_it, label);
    if (!setup_torn_window(app, workspace_id, label, tab_id, url, std::nullopt, seq))
        return;
    // write_torn_rows has not run yet, so closing the new window is all there is to take back.
    if (!tabs::move_tab_webview(app, tab_id, label, url, 0)) {
        (void)app.shell().close_window(label); // fails only when the window closed meanwhile
        return;
    }
    tabs::show_tab_view(app, label, tab_id);
    // The record is written before the geometry is saved: INSERT OR REPLACE builds the row anew
    // without geometry, and would wipe values stored earlier.
    write_torn_rows(app, tab_id, label, workspace_id, seq);
    tabs::torn_window_save_geom(app, label);
    tabs::renumber_torn_windows(app, workspace_id);
    // A source that was showing the tab first loses its active tab and is then settled. One that
    // was showing another tab only needs its list sent again.
    if (source_showed_it) {
        tabs::set_group_active(app, source, std::nullopt);
        tabs::settle_source(app, source);
    } else {
        (void)tabs::emit_tabs_changed(app, source); // the tab list is sent again on the next change
    }
    tabs::focus_window(app, label);
    tabs::schedule_relayout(app, label);
    debug::logf("tear_out DONE tab={} -> {}", tab_id, label);
}

} // namespace

// Brings back the workspace's recorded torn windows in the order of their seq. The records are
// collected first and the lock released, since building windows must not happen under it and each
// record takes it again for its tab.
void restore_torn_windows(App& app, std::string_view workspace_id)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return;
    std::vector<TornRow> rows;
    {
        auto guard = state->db.lock_or_error();
        if (!guard)
            return;
        auto statement = (*guard)->prepare("SELECT label, win_x, win_y, win_w, win_h, seq FROM torn_windows WHERE workspace_id = ?1 ORDER BY seq");
        if (statement && statement->bind_all(workspace_id)) {
            while (true) {
                auto row = statement->step();
                if (!row || !*row)
                    break;
                if (statement->column_type(0) != sql::ColumnType::Text)
                    continue;
                // A record without a seq counts as 0.
                rows.push_back({ statement->column_text(0), statement->column_optional_i64(1), statement->column_optional_i64(2),
                    statement->column_optional_i64(3), statement->column_optional_i64(4), statement->column_optional_i64(5).value_or(0) });
            }
        }
    }
    auto& shell = app.shell();
    for (auto const& row : rows) {
        // A window already open is left alone, so calling this twice does not build it again.
        if (shell.has_window(row.label))
            continue;
        std::optional<std::pair<std::string, std::string>> shown;
        {
            // This lock ends before the window is built. If it cannot be had the loop stops, but
            // the windows restored so far are still renumbered.
            auto guard = state->db.lock_or_error();
            if (!guard)
                break;
            shown = torn_tab_to_show(guard->connection(), row.label);
            if (!shown) {
                // An empty torn record is found empty again at the next start.
                (void)(*guard)->execute("DELETE FROM torn_windows WHERE label = ?1", row.label);
                continue;
            }
        }
        std::optional<TornGeometry> geometry;
        // All four values are needed; with one missing the window opens at the default size on a
        // cascade spot. The check also ensures that each small() call below has a value to return.
        if (row.x && row.y && row.width && row.height)
            geometry = TornGeometry { *small(row.x), *small(row.y), *small(row.width), *small(row.height) };
        // A window that cannot be built keeps its record and tabs, and the other records are still
        // tried.
        if (!setup_torn_window(app, workspace_id, row.label, shown->first, shown->second, geometry, row.seq))
            continue;
        tabs::show_in_group(app, row.label, shown->first, shown->second);
        debug::logf("restored torn window {} active={}", row.label, shown->first);
    }
    tabs::renumber_torn_windows(app, workspace_id);
}

// Takes the height measured for a torn window's toolbar and moves the toolbar and the tab below it
// to match. The height is stored at once, the views follow on the main thread.
Result<void> set_torn_chrome_height(App& app, std::string_view window_id, double height)
{
    auto current = workspaces::measured_chrome(app, window_id).value_or(workspaces::TORN_CHROME_HEIGHT);
    // With 40 stored, 40.4 changes nothing and 40.5 goes through, which keeps tiny rounding
    // differences from causing a new layout.
    if (std::abs(height - current) < 0.5)
        return {};
    workspaces::set_measured_chrome(app, window_id, height);
    // The label is copied because the task may run after the caller's view has ended. The window
    // may close before then, so it is looked up again, and the height is read anew: of two quick
    // changes, both tasks apply the later one.
    auto posted = app.shell().post_to_main([&app, label = std::string(window_id)] {
        if (!app.shell().has_window(label))
            return;
        auto toolbar = std::string(TORN_TOOLBAR_PREFIX) + label;
        if (auto inner = app.shell().window_bounds(label); inner && app.shell().has_webview(toolbar)) {
            auto measured = workspaces::measured_chrome(app, label).value_or(workspaces::TORN_CHROME_HEIGHT);
            // Fails only when the view closed meanwhile; the next layout places it again.
            (void)app.shell().set_webview_bounds(toolbar, { 0, static_cast<int>(std::lround(tabs::title_bar_inset(app, label))),
                                                              std::max(inner->width, 1), static_cast<int>(std::lround(measured)) });
        }
        tabs::refit_active(app, label);
    });
    if (!posted)
        return fail("the event loop no longer takes work");
    return {};
}

// Moves a tab into a window of its own. The hold lasts through the awaited main-thread work, until
// this call returns.
Result<void> tear_out_tab(App& app, std::string_view workspace_id, std::optional<std::string> const& window_id, std::string_view tab_id)
{
    auto port = tabs::view_port(app);
    TV_VERIFY(port != nullptr);
    tabs::TabOpsHold hold(app, *port);
    // Without a window id the tab comes from the group named by the workspace id.
    auto source = window_id ? *window_id : std::string(workspace_id);
    // The lock must be released before the await below: tear_out_on_main takes it on the main
    // thread while this call waits, and holding it here would block both.
    std::string url;
    {
        auto* state = app.try_state<DbState>();
        if (!state)
            return fail("database is not open");
        auto guard = TV_TRY(state->db.lock_or_error());
        auto found = TV_TRY(guard->query_text("SELECT url FROM tabs WHERE id = ?1", tab_id));
        if (!found)
            return fail(std::string(workspaces::NO_ROWS));
        url = std::move(*found);
    }
    // The app's own pages stay where they are; the call succeeds without doing anything.
    if (url.starts_with("tovelin://"))
        return {};
    return port->run_on_main_await(app, [&app, workspace = std::string(workspace_id), source, tab = std::string(tab_id), url] {
        tear_out_on_main(app, workspace, source, tab, url);
    });
}

// Closes the workspace's torn windows while keeping what restore_torn_windows needs to reopen
// them.
void close_torn_windows_preserved(App& app, std::string_view workspace_id)
{
    for (auto const& label : tabs::TornWindows::windows_for(app, workspace_id)) {
        // Where it stands now: a desktop that reports no moves has told of its last place only
        // when it was resized.
        tabs::torn_window_save_geom(app, label);
        // The mark has to be set before the close, because on_destroyed looks for it and would
        // otherwise delete the rows.
        tabs::mark_preserve_torn(app, label);
        if (app.shell().has_window(label))
            (void)app.shell().close_window(label); // fails only when the window closed meanwhile
    }
}

// Both commands read their arguments first and answer null on success; a missing required argument
// or a failed step is returned as the error.
void register_torn_commands(commands::Registry& registry)
{
    registry.add("tear_out_tab", [](commands::Call& call) -> Result<nlohmann::json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto window_id = TV_TRY(call.optional<std::string>("windowId"));
        auto tab_id = TV_TRY(call.required<std::string>("tabId"));
        // Fails the command when there is no database state, before the tab operation begins.
        TV_TRY(call.state<DbState>("db"));
        TV_TRY_VOID(tear_out_tab(call.app(), workspace_id, window_id, tab_id));
        return nlohmann::json(nullptr);
    });
    registry.add("set_torn_chrome_height", [](commands::Call& call) -> Result<nlohmann::json> {
        auto window_id = TV_TRY(call.required<std::string>("windowId"));
        auto height = TV_TRY(call.required<double>("height"));
        TV_TRY_VOID(set_torn_chrome_height(call.app(), window_id, height));
        return nlohmann::json(nullptr);
    });
}

} // namespace tovelin::windows
