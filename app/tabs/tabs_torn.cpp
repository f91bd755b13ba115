/*
 * Names, numbers and lists torn-off windows and stores their bounds. The records in TornWindows
 * give labels and seqs; sorting them yields the numbers, counted from 1, that both the window
 * titles and the returned list use, so the two agree. The database supplies the next seq and the
 * workspace's name. A separate set holds one-time marks, put there by mark_preserve_torn and used
 * up by take_preserve_torn. A missing state object gives an empty list, a false or no action, not
 * an error.
 */
#include "tabs/tabs_torn.h"

#include "core/db_handle.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_placement.h"

#include <fmt/format.h>

#include <algorithm>

namespace tovelin::tabs {

bool is_torn_window_id(std::string_view window_id)
{
    return window_id.size() >= TORN_LABEL_PREFIX.size() && window_id.starts_with(TORN_LABEL_PREFIX);
}

std::string torn_window_title(std::string_view workspace_name, int number)
{
    // A torn window is named by its workspace first, as the workspace's own window is: with two
    // clients open, "Window 1" said nothing of whose it was.
    if (workspace_name.empty())
        return fmt::format("Window {} \u2014 Tovelin", number);
    return fmt::format("{} \u2014 Window {} \u2014 Tovelin", workspace_name, number);
}

// Copies the labels under the lock in the map's own order; torn_windows_ordered is the one to use
// where order matters.
std::vector<std::string> TornWindows::windows_for(App& app, std::string_view workspace_id)
{
    std::vector<std::string> labels;
    auto* torn = app.try_state<TornWindows>();
    if (!torn)
        return labels;
    std::lock_guard lock(torn->mutex);
    for (auto const& [label, info] : torn->by_label) {
        if (info.workspace_id == workspace_id)
            labels.push_back(label);
    }
    return labels;
}

nlohmann::json to_json(std::vector<TornWindowInfo> const& windows)
{
    auto list = nlohmann::json::array();
    for (auto const& window : windows)
        list.push_back(nlohmann::json { { "id", window.id }, { "title", window.title } });
    return list;
}

std::int64_t next_torn_seq(sql::Connection& connection, std::string_view workspace_id)
{
    // Gaps are left alone: seqs 1, 2 and 5 give 6, though once 5 is gone the next is 3. Without
    // rows MAX is null, so is null + 1, and COALESCE turns it into 1; a failed query gives 1 as
    // well.
    auto next = connection.query_i64("SELECT COALESCE(MAX(seq) + 1, 1) FROM torn_windows WHERE workspace_id = ?1", workspace_id);
    if (!next || !*next)
        return 1;
    return **next;
}

// The seq comes first in the pair so that plain pair comparison sorts by it, with the label
// breaking ties. The result is a copy, so callers can work with the shell without holding the
// lock.
std::vector<std::pair<std::int64_t, std::string>> torn_windows_ordered(App& app, std::string_view workspace_id)
{
    std::vector<std::pair<std::int64_t, std::string>> ordered;
    auto* torn = app.try_state<TornWindows>();
    if (!torn)
        return ordered;
    {
        std::lock_guard lock(torn->mutex);
        for (auto const& [label, info] : torn->by_label) {
            if (info.workspace_id == workspace_id)
                ordered.emplace_back(info.seq, label);
        }
    }
    // Equal seqs (two windows torn out at once on a failing database) keep a stable order.
    std::ranges::sort(ordered);
    return ordered;
}

void renumber_torn_windows(App& app, std::string_view workspace_id)
{
    auto& shell = app.shell();
    std::string name;
    if (auto* state = app.try_state<DbState>()) {
        // The guard ends with this if, so the database lock is gone before the shell is called.
        // The first value_or covers a failed query, the second a missing name; either leaves the
        // title without its workspace part.
        if (auto guard = state->db.lock_or_error())
            name = (*guard)->query_text("SELECT name FROM workspaces WHERE id = ?1", workspace_id).value_or(std::nullopt).value_or("");
    }
    int number = 0;
    for (auto const& [seq, label] : torn_windows_ordered(app, workspace_id)) {
        // Counted even when the shell has no such window, which keeps the titles in step with
        // list_torn_windows: seqs 2, 5 and 9 become Window 1, 2 and 3.
        ++number;
        if (shell.has_window(label))
            (void)shell.set_window_title(label, torn_window_title(name, number)); // fails only when the window closed meanwhile
    }
}

std::vector<TornWindowInfo> list_torn_windows(App& app, std::string_view workspace_id)
{
    std::vector<TornWindowInfo> listed;
    int number = 0;
    for (auto const& [seq, label] : torn_windows_ordered(app, workspace_id))
        listed.push_back({ label, fmt::format("Window {}", ++number) });
    return listed;
}

void torn_window_save_geom(App& app, std::string_view label)
{
    // The shell answers in logical points already.
    auto bounds = app.shell().window_bounds(label);
    if (!bounds)
        return;
    auto* state = app.try_state<DbState>();
    if (!state)
        return;
    auto guard = state->db.lock_or_error();
    if (!guard)
        return;
    // A size not stored opens the window at its last stored size.
    (void)(*guard)->execute("UPDATE torn_windows SET win_x = ?2, win_y = ?3, win_w = ?4, win_h = ?5 WHERE label = ?1", label, bounds->x,
        bounds->y, bounds->width, bounds->height);
}

void mark_preserve_torn(App& app, std::string_view label)
{
    auto* preserve = app.try_state<PreserveTorn>();
    if (!preserve)
        return;
    std::lock_guard lock(preserve->mutex);
    preserve->labels.emplace(label);
}

// The label is found and erased under one hold of the lock, so two callers cannot both take the
// same mark.
bool take_preserve_torn(App& app, std::string_view label)
{
    auto* preserve = app.try_state<PreserveTorn>();
    if (!preserve)
        return false;
    std::lock_guard lock(preserve->mutex);
    auto found = preserve->labels.find(label);
    if (found == preserve->labels.end())
        return false;
    preserve->labels.erase(found);
    return true;
}

// Success means the task was queued, not that a view was shown. The id is copied into the task
// because the caller's text may be gone when it runs. The active tab is looked up at that moment,
// so a switch made in between is respected, and a window without one is left as it is.
Result<void> reveal_torn_tab(App& app, std::string_view window_id)
{
    auto posted = app.shell().post_to_main([&app, window = std::string(window_id)] {
        auto group = group_info(app, window);
        if (group && group->active_tab)
            show_tab_view(app, window, *group->active_tab);
    });
    if (!posted)
        return fail("the event loop no longer takes work");
    return {};
}

} // namespace tovelin::tabs
