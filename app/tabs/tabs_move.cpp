#include "tabs/tabs_move.h"

#include "core/commands.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "tabs/tabs_commands_shared.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_placement.h"
#include "tabs/tabs_records.h"
#include "tabs/tabs_torn.h"
#include "workspaces/workspace_store_record.h"
#include "workspaces/workspace_store_text.h"

#include <fmt/format.h>

namespace tovelin::tabs {

namespace {

constexpr std::string_view INTERNAL_PREFIX = "tovelin://";

bool is_internal(std::string_view url)
{
    return url.size() >= INTERNAL_PREFIX.size() && url.starts_with(INTERNAL_PREFIX);
}

void emit_url_changed(App& app, std::string_view window_id, std::string const& url)
{
    app.emit(fmt::format("url-changed-{}", window_id), nlohmann::json(url));
}

// Re-homes the moved row at the end of the target, as its only active tab. Private rows are
// written with the cloud queue paused, like every other write of them.
void write_moved_row(App& app, std::string_view tab_id, std::string const& target)
{
    auto guard = cmd::lock_db(app);
    if (!guard)
        return;
    auto& db = guard->connection();
    std::int64_t position = 0;
    if (auto next = db.query_i64("SELECT COALESCE(MAX(position) + 1, 0) FROM tabs WHERE window_id = ?1", target); next && *next)
        position = **next;
    // A move not stored shows the tab where it was at the next start; the window shows it moved now.
    (void)cmd::write_split(db, "UPDATE tabs SET is_active = 0 WHERE window_id = ?1 AND {rows}", target);
    (void)cmd::write_split(db, "UPDATE tabs SET window_id = ?1, is_active = 1, position = ?2 WHERE id = ?3 AND {rows}", target, position,
        tab_id);
}

// What the source window does once the moved tab has left it.
void settle_after_move(App& app, std::string const& source, bool source_showed_it)
{
    std::optional<std::vector<Tab>> remaining;
    if (auto guard = cmd::lock_db(app)) {
        if (auto listed = tabs_for(app, guard->connection(), source))
            remaining = std::move(*listed);
    }
    bool torn = is_torn_window_id(source);
    if (!remaining) {
        // A torn window's close handling deletes its rows, so one that may still hold tabs stays
        // open; a main window is settled as if it were empty (which, failing, changes nothing).
        if (!torn) {
            set_group_active(app, source, std::nullopt);
            settle_source(app, source);
        }
        return;
    }
    if (remaining->empty() && torn) {
        if (app.shell().has_window(source))
            (void)app.shell().close_window(source); // fails only when the window closed meanwhile
        return;
    }
    if (remaining->empty() || source_showed_it) {
        set_group_active(app, source, std::nullopt);
        settle_source(app, source);
        return;
    }
    (void)emit_tabs_changed(app, source); // the tab list is sent again on the next change
}

// The main-thread part of a move.
void move_on_main(App& app, std::string const& tab_id, std::string const& source, std::string const& target, std::string const& url)
{
    auto from = group_info(app, source);
    bool source_showed_it = from && from->active_tab && *from->active_tab == tab_id;
    debug::logf("move_tab START tab={} {} -> {} src_active={}", tab_id, source, target, source_showed_it);
    if (!move_tab_webview(app, tab_id, target, url, is_torn_window_id(target) ? 0 : 1)) {
        debug::logf("move_tab ABORT tab={} (move_tab_webview failed)", tab_id);
        return;
    }
    place_into_group(app, target, tab_id);
    write_moved_row(app, tab_id, target);
    settle_after_move(app, source, source_showed_it);
    (void)emit_tabs_changed(app, target); // the tab list is sent again on the next change
    emit_url_changed(app, target, url);
    schedule_relayout(app, target);
    if (is_torn_window_id(target)) {
        if (auto group = group_info(app, target))
            focus_window(app, group->window_label);
    }
    debug::logf("move_tab DONE tab={} -> {}", tab_id, target);
}

} // namespace

Result<void> move_tab(App& app, std::string_view workspace_id, std::string_view tab_id, std::optional<std::string> const& from_window,
    std::optional<std::string> const& to_window)
{
    auto& views = cmd::port(app);
    TabOpsHold hold(app, views);
    auto source = cmd::window_of(workspace_id, from_window);
    auto target = cmd::window_of(workspace_id, to_window);
    if (source == target)
        return {};
    std::string url;
    {
        auto guard = TV_TRY(cmd::lock_db(app));
        auto found = TV_TRY(guard->query_text("SELECT url FROM tabs WHERE id = ?1", tab_id));
        if (!found)
            return fail(std::string(workspaces::NO_ROWS));
        url = std::move(*found);
    }
    if (is_internal(url))
        return {};
    return views.run_on_main_await(app, [&app, tab = std::string(tab_id), source, target, url] { move_on_main(app, tab, source, target, url); });
}

void settle_source(App& app, std::string_view window_id)
{
    auto group = group_info(app, window_id);
    if (!group)
        return;
    std::string next_id;
    std::string next_url;
    {
        auto guard = cmd::lock_db(app);
        if (!guard)
            return;
        auto& db = guard->connection();
        auto listed = tabs_for(app, db, window_id);
        if (!listed)
            return;
        if (!listed->empty()) {
            auto const& last = listed->back();
            next_id = last.id;
            next_url = last.url;
            // The window shows the new active tab; the row follows at its next switch.
            (void)cmd::write_split(db, "UPDATE tabs SET is_active = (id = ?2) WHERE window_id = ?1 AND {rows}", window_id, next_id);
        } else {
            next_id = workspaces::new_uuid();
            next_url = std::string(DEFAULT_START_PAGE);
            // A start tab not stored is made again when the window next opens empty.
            (void)db.execute("INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active) VALUES (?1, ?2, ?3, ?4, 0, 1)", next_id,
                group->workspace_id, window_id, DEFAULT_START_PAGE);
        }
    }
    show_in_group(app, window_id, next_id, next_url);
    emit_url_changed(app, window_id, next_url);
    (void)emit_tabs_changed(app, window_id); // the tab list is sent again on the next change
}

Result<void> send_tab_to_workspace(App& app, std::string_view tab_id, std::string_view target_workspace_id)
{
    {
        auto guard = TV_TRY(cmd::lock_db(app));
        auto& db = guard.connection();
        auto source = TV_TRY(db.prepare("SELECT url, title FROM tabs WHERE id = ?1"));
        TV_TRY_VOID(source.bind(1, tab_id));
        if (!TV_TRY(source.step()))
            return fail(std::string(workspaces::NO_ROWS));
        auto url = source.column_text(0);
        auto title = source.column_optional_text(1);
        auto position = TV_TRY(db.query_i64("SELECT COALESCE(MAX(position) + 1, 0) FROM tabs WHERE window_id = ?1", target_workspace_id));
        // Always an ordinary tab: no private, pin, focus or mute mark travels with it.
        TV_TRY_VOID(db.execute("INSERT INTO tabs (id, workspace_id, window_id, url, title, position, is_active) VALUES (?1, ?2, ?2, ?3, ?4, ?5, 0)",
            workspaces::new_uuid(), target_workspace_id, url, title, position.value_or(0)));
    }
    (void)emit_tabs_changed(app, target_workspace_id); // the tab list is sent again on the next change
    return {};
}

void register_move_commands(commands::Registry& registry)
{
    using commands::Call;
    auto null_or = [](Result<void> done) -> Result<nlohmann::json> {
        if (!done)
            return fail(std::move(done).error());
        return nlohmann::json(nullptr);
    };
    registry.add("move_tab", [null_or](Call& call) -> Result<nlohmann::json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto tab_id = TV_TRY(call.required<std::string>("tabId"));
        auto from = TV_TRY(call.optional<std::string>("fromWindow"));
        auto to = TV_TRY(call.optional<std::string>("toWindow"));
        TV_TRY(call.state<DbState>("db"));
        return null_or(move_tab(call.app(), workspace_id, tab_id, from, to));
    });
    registry.add("send_tab_to_workspace", [null_or](Call& call) -> Result<nlohmann::json> {
        auto tab_id = TV_TRY(call.required<std::string>("tabId"));
        auto target = TV_TRY(call.required<std::string>("targetWorkspaceId"));
        TV_TRY(call.state<DbState>("db"));
        return null_or(send_tab_to_workspace(call.app(), tab_id, target));
    });
    registry.add("list_torn_windows", [](Call& call) -> Result<nlohmann::json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        return to_json(list_torn_windows(call.app(), workspace_id));
    });
    registry.add("reveal_torn_tab", [null_or](Call& call) -> Result<nlohmann::json> {
        auto window_id = TV_TRY(call.required<std::string>("windowId"));
        return null_or(reveal_torn_tab(call.app(), window_id));
    });
}

} // namespace tovelin::tabs
