/*
 * Keeps the workspace tree one level deep for active workspaces, and reads and writes two side
 * tables: pending placeholders and archived rosters. Each database function takes the lock from
 * DbState and holds it until its guard leaves scope; a failed step returns its error early through
 * TV_TRY. check_parent runs under the lock nest_workspace already holds, so no other holder of
 * that lock can change the tree between the check and the update.
 */
#include "workspaces/workspace_store_nesting.h"

#include "core/app.h"
#include "workspaces/workspace_store_record.h"
#include "workspaces/workspace_store_text.h"

namespace tovelin::workspaces {

namespace {

    // Checks the rules of a new parent; the caller holds the lock.
    Result<void> check_parent(sql::Connection& connection, std::string const& id, std::string const& parent_id)
    {
        if (parent_id == id)
            return fail(std::string(NEST_SELF));
        // One query answers two questions: no row means the parent does not exist, and a non-null
        // parent_id means the parent is itself a sub-workspace.
        auto statement = TV_TRY(connection.prepare("SELECT parent_id FROM workspaces WHERE id = ?1"));
        TV_TRY_VOID(statement.bind(1, parent_id));
        if (!TV_TRY(statement.step()))
            return fail(std::string(NO_ROWS));
        if (!statement.column_is_null(0))
            return fail(std::string(NEST_UNDER_SUB));
        // Only active sub-workspaces count: an archived one keeps its parent and may end up two
        // levels deep, which the permanent delete allows for by taking the whole subtree.
        auto subs = TV_TRY(connection.query_i64("SELECT COUNT(*) FROM workspaces WHERE parent_id = ?1 AND archived_at IS NULL", id));
        // Example: A holds an active sub B and is to go under C. The count is 1, so the move is
        // refused; otherwise B would sit two levels below C.
        if (subs.value_or(0) > 0)
            return fail(std::string(NEST_HAS_SUBS));
        return {};
    }

} // namespace

Result<void> nest_workspace(App& app, DbState& state, std::string const& id, std::optional<std::string> const& parent_id)
{
    // A blank parent counts as none: `parent` stays empty, check_parent is skipped and the update
    // below binds NULL, which makes the workspace top-level.
    std::optional<std::string> parent;
    if (parent_id && !is_blank(*parent_id))
        parent = parent_id;
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        auto& connection = guard.connection();
        if (parent)
            TV_TRY_VOID(check_parent(connection, id, *parent));
        TV_TRY_VOID(connection.execute("UPDATE workspaces SET parent_id = ?2 WHERE id = ?1", id, parent));
        // The nesting stands; the sub keeps its own search engine.
        if (parent)
            (void)connection.execute(
                "UPDATE workspaces SET search_engine = (SELECT search_engine FROM workspaces WHERE id = ?2) WHERE id = ?1", id, *parent);
    }
    emit_workspaces_changed(app);
    return {};
}

nlohmann::json to_json(PendingWorkspace const& pending)
{
    // An absent value becomes JSON null, so the keys "colour" and "ownerName" are present either
    // way.
    auto optional = [](std::optional<std::string> const& value) { return value ? nlohmann::json(*value) : nlohmann::json(nullptr); };
    return nlohmann::json {
        { "id", pending.id },
        { "name", pending.name },
        { "colour", optional(pending.colour) },
        { "ownerName", optional(pending.owner_name) },
    };
}

Result<std::vector<PendingWorkspace>> list_pending_workspaces(DbState& state)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    // A placeholder drops out of the list once a workspace with its id exists, even while its own
    // row is still stored.
    auto statement = TV_TRY(guard->prepare("SELECT id, name, colour, owner_name FROM pending_workspaces "
                                           "WHERE id NOT IN (SELECT id FROM workspaces) ORDER BY name COLLATE NOCASE"));
    std::vector<PendingWorkspace> pending;
    while (TV_TRY(statement.step())) {
        // One row with a non-text id or name fails the whole list instead of being skipped; colour
        // and owner name may be null.
        if (statement.column_type(0) != sql::ColumnType::Text || statement.column_type(1) != sql::ColumnType::Text)
            return fail("Invalid column type in pending_workspaces: id and name must be text");
        pending.push_back(
            { statement.column_text(0), statement.column_text(1), statement.column_optional_text(2), statement.column_optional_text(3) });
    }
    return pending;
}

Result<std::optional<std::string>> get_archived_roster(DbState& state, std::string const& workspace_id)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    return guard->query_text("SELECT roster_json FROM archived_team_roster WHERE workspace_id = ?1", workspace_id);
}

Result<void> set_archived_roster(DbState& state, std::string const& workspace_id, std::string const& roster_json)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    // Replacing a roster also renews archived_at, so the stamp tells when the current text was
    // stored.
    return guard->execute("INSERT INTO archived_team_roster (workspace_id, roster_json) VALUES (?1, ?2) "
                          "ON CONFLICT(workspace_id) DO UPDATE SET roster_json = excluded.roster_json, archived_at = datetime('now')",
        workspace_id, roster_json);
}

Result<void> clear_archived_roster(DbState& state, std::string const& workspace_id)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    // Clearing a roster that was not stored matches no row and still succeeds.
    return guard->execute("DELETE FROM archived_team_roster WHERE workspace_id = ?1", workspace_id);
}

} // namespace tovelin::workspaces
