/*
 * Reports the page a window shows and offers the answer as a command. The tab comes from the
 * window's group, or from a query when the group names none. Its row is read under the database
 * lock, and once that is released the row's address is compared with the live view's. A differing
 * live http or https address wins in the answer, but the row itself is not updated.
 */
#include "tabs/tabs_snapshot.h"

#include "core/commands.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_records.h"

#include <variant>

namespace tovelin::tabs {

void to_json(nlohmann::json& out, ActiveTabSnapshot const& snapshot)
{
    out = nlohmann::json { { "id", snapshot.id }, { "url", snapshot.url },
        { "title", snapshot.title ? nlohmann::json(*snapshot.title) : nlohmann::json(nullptr) } };
}

std::optional<ActiveTabSnapshot> active_tab_snapshot(App& app, std::string_view workspace_id, std::optional<std::string> const& window_id)
{
    // The workspace's id serves as the window id when no window is named.
    std::string window = window_id ? *window_id : std::string(workspace_id);
    std::optional<std::string> active;
    if (auto group = group_info(app, window))
        active = group->active_tab;

    auto* state = app.try_state<DbState>();
    if (!state)
        return std::nullopt;
    std::optional<ActiveTabSnapshot> row;
    {
        auto locked = state->db.lock();
        auto* guard = std::get_if<DbGuard>(&locked);
        if (!guard)
            return std::nullopt;
        // The lambda gives TV_TRY a Result to return errors through, since the function itself
        // answers an optional.
        auto read = [&]() -> Result<std::optional<ActiveTabSnapshot>> {
            auto& db = guard->connection();
            // With a group's tab the lookup is by id alone, and a missing row ends in none without
            // trying the second query. Otherwise the descending sort puts rows flagged active (1)
            // before the others (0), and the lowest position settles ties.
            auto sql = active ? "SELECT id, url, title FROM tabs WHERE id = ?1"
                              : "SELECT id, url, title FROM tabs WHERE window_id = ?1 ORDER BY is_active DESC, position LIMIT 1";
            auto statement = TV_TRY(db.prepare(sql));
            TV_TRY_VOID(statement.bind_all(active ? *active : window));
            if (!TV_TRY(statement.step()))
                return std::optional<ActiveTabSnapshot> {};
            return ActiveTabSnapshot { statement.column_text(0), statement.column_text(1), statement.column_optional_text(2) };
        }();
        if (!read || !*read)
            return std::nullopt;
        row = std::move(*read);
    }
    if (auto live = app.shell().webview_url(tab_label(row->id));
        live && (live->starts_with("http://") || live->starts_with("https://")) && *live != row->url) {
        debug::logf("STICKY-SNAP {}: live url differs from row (row={}, live={})", row->id, row->url, *live);
        // The stored title belongs to the row's address, so it is left out here and not paired
        // with another page's.
        return ActiveTabSnapshot { row->id, *live, std::nullopt };
    }
    return row;
}

void register_snapshot_command(commands::Registry& registry)
{
    // Having no snapshot is a success that answers JSON null; only bad arguments make the command
    // fail.
    registry.add("active_tab_snapshot", [](commands::Call& call) -> Result<nlohmann::json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto window_id = TV_TRY(call.optional<std::string>("windowId"));
        auto snapshot = active_tab_snapshot(call.app(), workspace_id, window_id);
        return snapshot ? nlohmann::json(*snapshot) : nlohmann::json(nullptr);
    });
}

} // namespace tovelin::tabs
