#include "windows/workspaces_open.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/menu.h"
#include "core/settings_store.h"
#include "core/watchdog.h"
#include "core/window_labels.h"
#include "library/history.h"
#include "platform/platform.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_placement.h"
#include "tabs/tabs_records.h"
#include "time/timer_hooks.h"
#include "web/web_engine.h"
#include "web/web_media.h"
#include "windows/sessioncookies_snapshots.h"
#include "windows/torn_windows.h"
#include "windows/windows_state.h"
#include "windows/workspaces_layout.h"
#include "windows/workspaces_repair.h"
#include "windows/workspaces_tab_view.h"
#include "workspaces/workspace_store_lifecycle.h"
#include "workspaces/workspace_store_record.h"
#include "workspaces/workspace_store_urls.h"
#include "workspaces/workspaces_window_chrome.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace tovelin::windows {

namespace {

using workspaces::DEFAULT_CHROME_HEIGHT;
using workspaces::RAIL_WIDTH;

constexpr char const* SIGN_IN_PARAMETERS = "(url LIKE '%login_hint=%' OR url LIKE '%sso_reload=%' OR url LIKE '%session_state=%' "
                                           "OR url LIKE '%sso_nonce=%' OR url LIKE '%id_token_hint=%')";

windows::ChromeViews& CHROME_VIEWS(App& app) { return windows::window_books(app).chrome_views; }

std::string window_label_of(std::string_view id) { return window_labels::main_window(id); }

void add_open(App& app, std::string_view id)
{
    if (auto* open = app.try_state<OpenWorkspaces>()) {
        std::lock_guard lock(open->mutex);
        open->ids.emplace(id);
    }
}

void remove_open(App& app, std::string_view id)
{
    if (auto* open = app.try_state<OpenWorkspaces>()) {
        std::lock_guard lock(open->mutex);
        if (auto it = open->ids.find(id); it != open->ids.end())
            open->ids.erase(it);
    }
}

// Runs `step` on the main thread once `delay` has passed on the App's clock. The scheduler stops
// with the App, so its task may hold it.
void after(App& app, std::chrono::milliseconds delay, std::function<void()> step)
{
    // Never cancelled; 0 after shutdown, when no window is left to fit.
    (void)app.scheduler().after(delay, "window refit", [&app, step = std::move(step)]() mutable {
        (void)app.shell().post_to_main(std::move(step)); // false only when the loop is gone at shutdown
    });
}

// True when the workspace has no row any more or its permanent delete has begun: its window must
// not be built. The caller holds the lock.
bool is_gone(App& app, sql::Connection& connection, std::string const& id)
{
    if (workspaces::is_being_deleted(app, id))
        return true;
    auto rows = connection.query_i64("SELECT COUNT(*) FROM workspaces WHERE id = ?1", id);
    return rows && rows->value_or(0) == 0;
}

// What one window's event handler owns.
struct WindowEventContext {
    App* app { nullptr };
    std::string window_label;
    std::string workspace_id;
    std::string suffix;
    std::mutex save_mutex; // guards last_save
    std::chrono::steady_clock::time_point last_save;
};

void refit_thrice(WindowEventContext& context)
{
    auto& app = *context.app;
    refit_workspace_window(app, context.suffix, context.workspace_id);
    for (auto delay : { std::chrono::milliseconds(350), std::chrono::milliseconds(900) })
        after(app, delay, [&app, suffix = context.suffix, id = context.workspace_id] { refit_workspace_window(app, suffix, id); });
}

void throttled_save(WindowEventContext& context)
{
    std::lock_guard lock(context.save_mutex);
    auto current = context.app->clock().steady_now();
    if (current - context.last_save < std::chrono::milliseconds(500))
        return;
    context.last_save = current;
    workspaces::save_win_geom(*context.app, context.workspace_id, context.window_label);
}

void tear_down(WindowEventContext& context)
{
    auto& app = *context.app;
    workspaces::save_win_geom(app, context.workspace_id, context.window_label);
    close_torn_windows_preserved(app, context.workspace_id);
    remove_open(app, context.workspace_id);
    tabs::on_window_destroyed(app, context.workspace_id);
    library::history::close_helper_windows(app, context.workspace_id);
    clear_profile_sentinels(app, context.workspace_id);
    tabs::clear_fullscreen_label(app, context.window_label);
    web::media::on_window_teardown(app);
    emit_open_workspaces(app);
    time::timer::on_workspace_closed(app, context.workspace_id);
}

shell::CloseDecision on_window_event(std::shared_ptr<WindowEventContext> const& context, shell::WindowEvent const& event)
{
    auto& app = *context->app;
    switch (event.kind) {
    case shell::WindowEventKind::Resized:
        refit_thrice(*context);
        throttled_save(*context);
        break;
    case shell::WindowEventKind::Moved:
        throttled_save(*context);
        break;
    case shell::WindowEventKind::CloseRequested:
        workspaces::save_win_geom(app, context->workspace_id, context->window_label);
        snapshot_workspace(app, context->workspace_id);
        break;
    case shell::WindowEventKind::Destroyed:
        tear_down(*context);
        break;
    case shell::WindowEventKind::Focused:
        if (auto handle = static_cast<std::intptr_t>(app.shell().native_handle(context->window_label))) {
            platform::remember_workspace_hwnd(app, handle, context->workspace_id);
            platform::set_focused(app, handle);
        }
        menu::sync_find_shortcut(app);
        time::timer::on_workspace_focus(app, context->workspace_id);
        break;
    case shell::WindowEventKind::Unfocused:
        if (auto handle = static_cast<std::intptr_t>(app.shell().native_handle(context->window_label)))
            platform::clear_focused(app, handle);
        break;
    default:
        break;
    }
    return shell::CloseDecision::Allow;
}

shell::WebViewSpec chrome_view(App& app, std::string label, std::string const& window, std::string page, shell::Rect bounds)
{
    shell::WebViewSpec spec;
    spec.label = std::move(label);
    spec.window = window;
    spec.kind = shell::ViewKind::App;
    spec.url = std::move(page);
    spec.bounds = bounds;
    spec.dark_background = settings::theme_dark(app);
    // The chrome draws its own bars; where it draws nothing (around an open menu that reaches over
    // the page area) the page below shows through.
    spec.background = shell::ViewBackground::Transparent;
    return spec;
}

} // namespace

// The top element is the body's first element child's first element child, or that child.
char const* const CHROME_PIN_SCRIPT = R"JS((function () {
if (window.__tvChromePin) return; window.__tvChromePin = true;
function topElement() { var b = document.body; if (!b) return null; var f = b.firstElementChild; if (!f) return null; return f.firstElementChild || f; }
function pin() { try {
  if (window.scrollX || window.scrollY) window.scrollTo(0, 0);
  if (document.scrollingElement) document.scrollingElement.scrollTop = 0;
  if (document.body) document.body.scrollTop = 0;
  for (var t = topElement(); t && t !== document.body; t = t.parentElement) { t.scrollTop = 0; t.scrollLeft = 0; }
} catch (e) {} }
document.addEventListener('scroll', function (e) { try { var t = topElement(); var x = e.target;
  if (x && x.nodeType === 1 && t && x.contains(t)) { x.scrollTop = 0; x.scrollLeft = 0; } } catch (err) {} pin(); }, true);
window.addEventListener('scroll', pin, true);
document.addEventListener('focusin', function () { pin(); setTimeout(pin, 0); setTimeout(pin, 60); }, true);
setInterval(pin, 400);
})();)JS";

void pin_chrome_view(App& app, std::string_view view_label)
{
    {
        auto& views = CHROME_VIEWS(app);
        std::lock_guard lock(views.mutex);
        if (!views.labels.contains(view_label))
            return;
    }
    if (app.shell().has_webview(view_label))
        (void)app.shell().evaluate_script(view_label, CHROME_PIN_SCRIPT); // fails only when the view closed meanwhile
}

void note_chrome_view(App& app, std::string label)
{
    auto& views = CHROME_VIEWS(app);
    std::lock_guard lock(views.mutex);
    views.labels.insert(std::move(label));
}

std::vector<std::string> open_workspace_ids(App& app)
{
    auto* open = app.try_state<OpenWorkspaces>();
    if (!open)
        return {};
    std::lock_guard lock(open->mutex);
    return { open->ids.begin(), open->ids.end() };
}

void focus_step(App& app, std::string_view window_label)
{
    auto& shell = app.shell();
    if (!shell.has_window(window_label))
        return;
    (void)shell.unminimize_window(window_label); // each fails only when the window closed meanwhile
    (void)shell.show_window(window_label);
    (void)shell.focus_window(window_label);
}

std::optional<std::string> build_window(App& app, WindowBuildRequest const& request)
{
    auto& shell = app.shell();
    auto const& geom = request.geometry;
    auto failed = [](std::string message) {
        debug::logf("open_workspace failed: {}", message);
        return std::optional<std::string>(std::move(message));
    };
    // The open read the workspace on another thread; a permanent delete may have run since. A
    // delete that begins after this check closes the window once it stands (its windows close on
    // this thread).
    if (auto* state = app.try_state<DbState>()) {
        auto guard = state->db.lock_or_error();
        if (!guard)
            return failed(guard.error());
        if (is_gone(app, guard->connection(), request.workspace_id))
            return failed(std::string(workspaces::NO_ROWS));
    }

    shell::WindowSpec spec;
    spec.label = request.window_label;
    spec.title = request.name;
    spec.width = geom.win_w && *geom.win_w >= 700 ? *geom.win_w : 1280;
    spec.height = geom.win_h && *geom.win_h >= 500 ? *geom.win_h : 840;
    spec.min_width = 700;
    spec.min_height = 500;
    spec.maximized = geom.win_maximized || (!geom.win_x && !geom.win_w && !geom.win_h);
    // The position is honoured where the windowing system lets a program place its windows (X11);
    // a Wayland compositor places them itself.
    if (geom.win_x && geom.win_y && workspaces::position_visible(app, *geom.win_x, *geom.win_y)) {
        spec.x = *geom.win_x;
        spec.y = *geom.win_y;
    }
    spec.decorations = true;
    spec.dark_background = settings::theme_dark(app);
    if (auto created = shell.create_window(spec); !created)
        return failed("create window: " + created.error());
    watchdog::note(app, fmt::format("open ws {}: window built", request.workspace_id));
    add_open(app, request.workspace_id);
    emit_open_workspaces(app);

    double width = spec.width;
    double height = spec.height;
    if (auto inner = workspaces::views_area(app, request.window_label); inner && inner->width > 0 && inner->height > 0) {
        width = inner->width;
        height = inner->height;
    }
    if (auto built = build_tab_webview(app, request.window_label, request.workspace_id, request.tab_id, request.tab_url); !built)
        return failed(built.error());
    tabs::register_main_group(app, request.workspace_id, request.tab_id);
    watchdog::note(app, fmt::format("open ws {}: active tab built", request.workspace_id));

    auto suffix = window_labels::safe_id(request.workspace_id);
    double h = workspaces::measured_chrome(app, request.window_label).value_or(DEFAULT_CHROME_HEIGHT);
    auto whole = [](double value) { return static_cast<int>(std::lround(value)); };
    auto rail = chrome_view(app, window_labels::rail_for(suffix), request.window_label, fmt::format("index.html?view=stickies&ws={}", request.workspace_id),
        { 0, whole(h), whole(RAIL_WIDTH), whole(std::max(std::max(height, 1.0) - h, 0.0)) });
    if (auto made = shell.create_webview(rail); !made)
        return failed("rail webview: " + made.error());
    auto toolbar = chrome_view(app, window_labels::toolbar_for(suffix), request.window_label, fmt::format("index.html?view=toolbar&ws={}", request.workspace_id),
        { 0, 0, whole(std::max(width, 1.0)), whole(h) });
    // A file dropped on the bar has nowhere to go.
    toolbar.file_drops = false;
    if (auto made = shell.create_webview(toolbar); !made)
        return failed("toolbar webview: " + made.error());
    web::register_chrome(app, toolbar.label);
    web::register_chrome(app, rail.label);
    {
        auto& views = CHROME_VIEWS(app);
        std::lock_guard lock(views.mutex);
        views.labels.insert(toolbar.label);
        views.labels.insert(rail.label);
    }
    log_geometry(app, suffix, request.workspace_id, "open");

    auto context = std::make_shared<WindowEventContext>();
    context->app = &app;
    context->window_label = request.window_label;
    context->workspace_id = request.workspace_id;
    context->suffix = suffix;
    context->last_save = app.clock().steady_now();
    shell.set_window_event_handler(request.window_label, [context](shell::WindowEvent const& event) { return on_window_event(context, event); });
    // The first layout places the active tab over the tab area.
    tabs::refit_active(app, request.workspace_id);
    restore_torn_windows(app, request.workspace_id);

    for (auto const& id : request.replace) {
        auto label = window_label_of(id);
        if (shell.has_window(label))
            (void)shell.close_window(label); // fails only when the window closed meanwhile
    }
    return std::nullopt;
}

Result<void> open_workspace(App& app, std::string_view workspace_id)
{
    watchdog::note(app, fmt::format("open workspace {}", workspace_id));
    auto* state = app.try_state<DbState>();
    if (!state)
        return fail("state not managed: DbState");
    auto id = std::string(workspace_id);
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        auto archived = (*guard).query_text("SELECT archived_at FROM workspaces WHERE id = ?1", id);
        if (archived && *archived) {
            debug::logf("open workspace {}: archived - ignored", id);
            return {};
        }
    }
    workspaces::Workspace record;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        TV_TRY_VOID(guard->execute("UPDATE workspaces SET last_opened = datetime('now') WHERE id = ?1", id));
        record = TV_TRY(workspaces::read_workspace(guard.connection(), id));
    }
    auto label = window_label_of(id);
    bool exists = false;
    // False only when the loop is gone at shutdown, and then no window can open.
    (void)workspaces::run_on_main_sync(app, [&] { exists = app.shell().has_window(label); });
    if (exists) {
        (void)app.shell().post_to_main([&app, label] { focus_step(app, label); }); // false only when the loop is gone at shutdown
        debug::logf("open_workspace: focused existing {}", label);
        return {};
    }

    std::vector<std::string> close_list;
    std::vector<std::pair<bool, std::string>> replace_keyed;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        bool single = settings::workspace_open_mode(guard.connection()) == "single";
        bool same_window = settings::sub_open_mode(guard.connection()) == "same_window";
        auto own_root = record.parent_id.value_or(id);
        if (single || same_window) {
            for (auto const& other : open_workspace_ids(app)) {
                if (other == id)
                    continue;
                auto root_query = guard->query_text("SELECT COALESCE(parent_id, id) FROM workspaces WHERE id = ?1", other);
                auto root = root_query && *root_query ? **root_query : other;
                if (root != own_root) {
                    if (single)
                        close_list.push_back(other);
                } else if (same_window) {
                    replace_keyed.emplace_back(other != own_root, other);
                }
            }
        }
    }
    // False only when the loop is gone at shutdown, and then no window is left to close.
    (void)workspaces::run_on_main_sync(app, [&] {
        for (auto const& other : close_list) {
            auto other_label = window_label_of(other);
            if (app.shell().has_window(other_label))
                (void)app.shell().close_window(other_label); // fails only when the window closed meanwhile
        }
    });
    std::stable_sort(replace_keyed.begin(), replace_keyed.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
    std::vector<std::string> replace;
    for (auto const& [key, other] : replace_keyed)
        replace.push_back(other);
    if (!replace.empty()) {
        auto first_label = window_label_of(replace.front());
        bool first_exists = false;
        // False only when the loop is gone at shutdown, and then no window can open.
        (void)workspaces::run_on_main_sync(app, [&] { first_exists = app.shell().has_window(first_label); });
        if (first_exists)
            workspaces::save_win_geom(app, id, first_label);
    }

    WindowBuildRequest request;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& connection = guard.connection();
        // Checked again under the lock that writes the tab rows: a workspace deleted meanwhile
        // gets no rows.
        if (is_gone(app, connection, id))
            return fail(std::string(workspaces::NO_ROWS));
        // A stale internal tab left over is dropped again at the next open.
        (void)connection.execute("DELETE FROM tabs WHERE workspace_id = ?1 AND (url LIKE 'chrome-search://%' OR url LIKE 'chrome://%' "
                                 "OR url LIKE 'edge://%')",
            id);
        for (std::string_view table : { std::string_view("tabs"), std::string_view("stickies") }) {
            std::vector<std::pair<std::string, std::string>> rows;
            if (auto statement = connection.prepare(fmt::format("SELECT id, url FROM {} WHERE workspace_id = ?1 AND {}", table, SIGN_IN_PARAMETERS));
                statement && statement->bind_all(id)) {
                while (true) {
                    auto row = statement->step();
                    if (!row || !*row)
                        break;
                    rows.emplace_back(statement->column_text(0), statement->column_text(1));
                }
            }
            for (auto const& [row_id, url] : rows) {
                auto cleaned = workspaces::sanitize_persisted_url(url);
                // An address not cleaned is cleaned again at the next open.
                if (cleaned != url)
                    (void)connection.execute(fmt::format("UPDATE {} SET url = ?1 WHERE id = ?2", table), cleaned, row_id);
            }
        }
        auto [tab_id, tab_url] = TV_TRY(tabs::ensure_initial_tab(connection, id, record.homepage_url));
        request.window_label = label;
        request.name = record.name;
        request.workspace_id = id;
        request.tab_id = std::move(tab_id);
        request.tab_url = std::move(tab_url);
        request.replace = std::move(replace);
        request.geometry = workspaces::read_win_geom(connection, id);
    }

    if (app.shell().is_main_thread()) {
        if (auto error = build_window(app, request))
            return fail(*error);
        return {};
    }
    auto reply = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = reply->get_future();
    if (!app.shell().post_to_main([&app, request = std::move(request), reply] { reply->set_value(build_window(app, request)); }))
        return fail("the event loop no longer takes work");
    try {
        if (auto error = answer.get())
            return fail(*error);
    } catch (std::future_error const&) {
        // The build was dropped unrun (the loop ended): nobody reported a failure.
    }
    return {};
}

void close_all_workspace_windows(App& app)
{
    for (auto const& id : open_workspace_ids(app)) {
        auto label = window_label_of(id);
        if (app.shell().has_window(label))
            (void)app.shell().close_window(label); // fails only when the window closed meanwhile
    }
}

void close_workspace_windows(App& app, std::vector<std::string> const& workspace_ids)
{
    // False only when the loop is gone at shutdown, and then no window is left to close.
    (void)workspaces::run_on_main_sync(app, [&] {
        for (auto const& id : workspace_ids) {
            auto label = window_label_of(id);
            if (app.shell().has_window(label))
                (void)app.shell().close_window(label); // fails only when the window closed meanwhile
        }
    });
}

void emit_open_workspaces(App& app)
{
    if (!app.try_state<OpenWorkspaces>())
        return;
    auto ids = open_workspace_ids(app);
    app.emit("open-workspaces-changed", nlohmann::json(ids));
}

} // namespace tovelin::windows
