/*
 * Keeps in memory which window hosts which tabs and which tabs own a web view, and passes view
 * work on to the Views object given to Tabs. A window is registered as a group first;
 * ensure_tab_live then reads that group, builds a missing view in its window and marks the tab
 * live, and drop_live takes the mark away. Groups and TabViews are looked up with try_state, so
 * without them reads come back empty and writes do nothing. Each table has its own mutex, and no
 * two of these are held together here.
 */
#include "tabs/tabs_groups.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/window_labels.h"
#include "tabs/tabs.h"
#include "tabs/tabs_records.h"
#include "tabs/tabs_state.h"
#include "workspaces/workspace_store_record.h"
#include "workspaces/workspaces_window_geometry.h"

namespace tovelin::tabs {

Tabs::Tabs(App& app, Views& views)
    : m_app(app)
    , m_views(views)
    , m_books(std::make_unique<TabsBooks>())
{
}

// Defaulted in this source file because std::unique_ptr must see the complete TabsBooks type to
// delete it.
Tabs::~Tabs() = default;

Tabs& of(App& app) { return app.state<Tabs>(); }

ParkedAt& PARKED_AT(App& app) { return of(app).books().parked_at; }

void note_chrome_asked(App& app, std::string_view window_id)
{
    auto& asks = of(app).books().chrome_asks;
    std::lock_guard lock(asks.mutex);
    ++asks.by_window[std::string(window_id)];
}

// The count only grows, so two equal readings mean that nothing was counted between them. A window
// never counted reads as 0, and find adds no entry for it.
std::uint64_t chrome_asks(App& app, std::string_view window_id)
{
    auto& asks = of(app).books().chrome_asks;
    std::lock_guard lock(asks.mutex);
    auto found = asks.by_window.find(std::string(window_id));
    return found == asks.by_window.end() ? 0 : found->second;
}

Result<void> build_view(App& app, std::string_view window_label, std::string_view workspace_id, std::string_view tab_id,
    std::string_view url)
{
    return of(app).views().build_tab_webview(std::string(window_label), std::string(workspace_id), std::string(tab_id), std::string(url));
}

void lift_chrome(App& app, std::string_view window_label)
{
    of(app).views().lift_chrome(std::string(window_label));
}

void note_tab_closed(App& app, std::string_view tab_id)
{
    of(app).views().tab_closed(std::string(tab_id));
}

bool view_is_capturing(App& app, std::string_view view_label)
{
    return of(app).views().is_capturing(std::string(view_label));
}

// Replaces the whole record when the window id is already known, active tab and torn flag
// included.
void register_group(App& app, std::string_view window_id, std::string_view workspace_id, std::string_view window_label, bool torn,
    std::optional<std::string> active_tab)
{
    auto* groups = app.try_state<Groups>();
    if (!groups)
        return;
    std::lock_guard lock(groups->mutex);
    groups->by_window.insert_or_assign(std::string(window_id),
        GroupInfo { std::string(workspace_id), std::string(window_label), std::move(active_tab), torn });
}

void register_main_group(App& app, std::string_view workspace_id, std::string_view start_tab)
{
    // A main window is keyed by its workspace id, hence the same value twice.
    register_group(app, workspace_id, workspace_id, window_labels::main_window(workspace_id), false, std::string(start_tab));
    mark_live(app, start_tab);
}

std::optional<GroupInfo> group_info(App& app, std::string_view window_id)
{
    auto* groups = app.try_state<Groups>();
    if (!groups)
        return std::nullopt;
    std::lock_guard lock(groups->mutex);
    auto it = groups->by_window.find(window_id);
    if (it == groups->by_window.end())
        return std::nullopt;
    // The copy can be out of date once the lock is released, so ensure_tab_live still asks the
    // shell whether the window exists.
    return it->second;
}

void set_group_active(App& app, std::string_view window_id, std::optional<std::string> tab_id)
{
    auto* groups = app.try_state<Groups>();
    if (!groups)
        return;
    std::lock_guard lock(groups->mutex);
    // An unknown window is ignored rather than given a new group; nullopt leaves the group without
    // an active tab.
    if (auto it = groups->by_window.find(window_id); it != groups->by_window.end())
        it->second.active_tab = std::move(tab_id);
}

void remove_group(App& app, std::string_view window_id)
{
    auto* groups = app.try_state<Groups>();
    if (!groups)
        return;
    std::lock_guard lock(groups->mutex);
    if (auto it = groups->by_window.find(window_id); it != groups->by_window.end())
        groups->by_window.erase(it);
}

void on_window_destroyed(App& app, std::string_view window_id)
{
    // The rows are moved out of the guard's scope, so drop_live takes its locks with the database
    // already released. If they cannot be read, the list stays empty and only the group is
    // forgotten.
    std::vector<Tab> listed;
    if (auto* state = app.try_state<DbState>()) {
        if (auto guard = state->db.lock_or_error()) {
            if (auto tabs = tabs_for(app, guard->connection(), window_id))
                listed = std::move(*tabs);
        }
    }
    for (auto const& tab : listed)
        drop_live(app, tab.id);
    remove_group(app, window_id);
}

std::optional<std::string> active_tab_label(App& app, std::string_view window_id)
{
    auto group = group_info(app, window_id);
    if (!group || !group->active_tab)
        return std::nullopt;
    return tab_label(*group->active_tab);
}

Result<std::string> group_webview(App& app, std::string_view window_id)
{
    auto label = active_tab_label(app, window_id);
    if (!label)
        return fail("no active tab");
    if (!app.shell().has_webview(*label))
        return fail("active tab webview not found");
    return *label;
}

bool tab_is_live(App& app, std::string_view tab_id)
{
    auto* views = app.try_state<TabViews>();
    if (!views)
        return false;
    std::lock_guard lock(views->mutex);
    return views->live.contains(tab_id);
}

void mark_live(App& app, std::string_view tab_id)
{
    auto* views = app.try_state<TabViews>();
    if (!views)
        return;
    std::lock_guard lock(views->mutex);
    views->live.emplace(tab_id);
}

// The three tables are cleared one after another, each lock released before the next is taken.
// Park time and sleep mark go even when the tab was not live; the result speaks of the live mark
// alone.
bool drop_live(App& app, std::string_view tab_id)
{
    {
        auto& parked = PARKED_AT(app);
        std::lock_guard lock(parked.mutex);
        if (auto it = parked.at.find(tab_id); it != parked.at.end())
            parked.at.erase(it);
    }
    {
        auto& slept = SLEPT(app);
        std::lock_guard lock(slept.mutex);
        slept.ids.erase(std::string(tab_id));
    }
    auto* views = app.try_state<TabViews>();
    if (!views)
        return false;
    std::lock_guard lock(views->mutex);
    auto it = views->live.find(tab_id);
    if (it == views->live.end())
        return false;
    views->live.erase(it);
    return true;
}

void ensure_tab_live(App& app, std::string_view window_id, std::string_view tab_id, std::string_view url)
{
    auto& shell = app.shell();
    auto label = tab_label(tab_id);
    // The mark alone does not prove that a view exists, so the shell is asked too. With both
    // present there is nothing to do; a mark without a view is dropped and the build below runs.
    if (tab_is_live(app, tab_id)) {
        if (shell.has_webview(label))
            return;
        debug::logf("reuse {} STALE (marked live, webview missing) - rebuilding", tab_id);
        drop_live(app, tab_id);
    }
    auto group = group_info(app, window_id);
    if (!group || !shell.has_window(group->window_label))
        return;
    auto started = std::chrono::steady_clock::now();
    auto built = build_view(app, group->window_label, group->workspace_id, tab_id, url);
    // A failed build returns before mark_live, so the tab stays unmarked and a later call tries
    // again.
    if (!built) {
        debug::logf("build tab {} on {} FAILED: {}", tab_id, group->window_label, built.error());
        return;
    }
    bool was_asleep = false;
    {
        auto& slept = SLEPT(app);
        std::lock_guard lock(slept.mutex);
        // erase returns how many ids it removed, which clears and tests the sleep mark under one
        // lock.
        was_asleep = slept.ids.erase(std::string(tab_id)) > 0;
    }
    if (was_asleep)
        debug::logf("tab wake {} (was asleep)", tab_id);
    mark_live(app, tab_id);
    lift_chrome(app, group->window_label);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    debug::logf("build tab {} on {} ok ({}ms) url={}", tab_id, group->window_label, elapsed, url);
}

void focus_window(App& app, std::string_view window_label)
{
    if (app.shell().has_window(window_label))
        (void)app.shell().focus_window(window_label); // fails only when the window closed meanwhile
}

// The caller waits for the step, so it must not hold a lock that the step itself takes.
Result<void> run_on_main_await(App& app, std::function<void()> step)
{
    if (!workspaces::run_on_main_sync(app, std::move(step)))
        return fail("the event loop no longer takes work");
    return {};
}

} // namespace tovelin::tabs
