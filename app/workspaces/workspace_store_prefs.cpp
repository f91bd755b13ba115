/*
 * Stores per-workspace preferences: the default category, password sharing and automatic sharing
 * of subs. The default category lives in two tables, account_prefs and workspace_user_prefs; reads
 * prefer the account row and writes set both. The functions that take a Connection do no locking
 * themselves, so the DbState versions lock first and then call them.
 */
#include "workspaces/workspace_store_prefs.h"

#include "workspaces/workspace_store_record.h"

#include <chrono>

namespace tovelin::workspaces {

namespace {

    constexpr std::string_view LOCAL_USER = "local";

    // The id "w1" gives "default_task.w1". roam_default_tasks_once builds the same key in SQL, so
    // the prefix must change in both places or the copied rows will not be found.
    std::string default_task_key(std::string const& workspace_id)
    {
        return "default_task." + workspace_id;
    }

} // namespace

std::optional<std::string> default_category_id(sql::Connection& connection, std::string const& workspace_id)
{
    auto roaming = connection.prepare("SELECT value FROM account_prefs WHERE key = ?1");
    // A missing account row and a failed prepare, bind or step all fall through to the local row.
    if (roaming && roaming->bind(1, default_task_key(workspace_id))) {
        auto found = roaming->step();
        if (found && *found) {
            auto value = roaming->column_text(0);
            // An empty value records that the default was cleared. It ends the search here, so an
            // older local value cannot come back.
            if (value.empty())
                return std::nullopt;
            return value;
        }
    }
    auto local = connection.query_text(
        "SELECT default_category_id FROM workspace_user_prefs WHERE user_id = ?1 AND workspace_id = ?2", LOCAL_USER, workspace_id);
    if (!local)
        return std::nullopt;
    return *local;
}

std::string password_sharing_mode(sql::Connection& connection, std::string const& workspace_id)
{
    auto mode = connection.query_text("SELECT password_sharing FROM workspaces WHERE id = ?1", workspace_id);
    // A missing workspace, a null, a failed read or any other stored text gives "all".
    if (mode && *mode == std::optional<std::string>("approve"))
        return "approve";
    return "all";
}

std::int64_t roam_default_tasks_once(sql::Connection& connection)
{
    // Existing account rows win, including cleared ones, so running this again adds only missing
    // keys. With three local defaults, one of them already in account_prefs, two rows are inserted
    // and 2 is returned.
    auto inserted = connection.execute("INSERT OR IGNORE INTO account_prefs (key, value, updated_at) "
                                       "SELECT 'default_task.' || workspace_id, default_category_id, ?2 FROM workspace_user_prefs "
                                       "WHERE user_id = ?1 AND default_category_id IS NOT NULL AND default_category_id <> ''",
        LOCAL_USER, unix_seconds_now());
    // A failed insert answers 0, the same as having nothing to copy.
    return inserted ? connection.changes() : 0;
}

Result<std::optional<std::string>> get_default_category(DbState& state, std::string const& workspace_id)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    return default_category_id(guard.connection(), workspace_id);
}

Result<void> set_default_category(DbState& state, std::string const& workspace_id, std::optional<std::string> const& category_id)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    TV_TRY_VOID(guard->execute("INSERT INTO workspace_user_prefs (user_id, workspace_id, default_category_id) VALUES (?1, ?2, ?3) "
                               "ON CONFLICT(user_id, workspace_id) DO UPDATE SET default_category_id = excluded.default_category_id",
        LOCAL_USER, workspace_id, category_id));
    // With no category the local row gets NULL but this one gets an empty string, which
    // default_category_id takes as cleared.
    return guard->execute("INSERT INTO account_prefs (key, value, updated_at) VALUES (?1, ?2, ?3) "
                          "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
        default_task_key(workspace_id), category_id.value_or(std::string()), unix_seconds_now());
}

Result<bool> workspace_auto_share(DbState& state, std::string const& id)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    auto statement = TV_TRY(guard->prepare("SELECT auto_share_subs FROM workspaces WHERE id = ?1"));
    TV_TRY_VOID(statement.bind(1, id));
    // An unknown id is an error here, whereas workspace_password_sharing answers "all" for one.
    if (!TV_TRY(statement.step()))
        return fail(std::string(workspaces::NO_ROWS));
    // Only the integer 1 counts as on; null, text or another number reads as off.
    return statement.column_type(0) == sql::ColumnType::Integer && statement.column_i64(0) == 1;
}

Result<void> set_workspace_auto_share(DbState& state, std::string const& id, bool enabled)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    return guard->execute("UPDATE workspaces SET auto_share_subs = ?2 WHERE id = ?1", id, enabled ? 1 : 0);
}

Result<std::string> workspace_password_sharing(DbState& state, std::string const& id)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    return password_sharing_mode(guard.connection(), id);
}

Result<void> set_workspace_password_sharing(DbState& state, std::string const& id, std::string const& mode)
{
    // Checked before anything is written, because password_sharing_mode would read a misspelt
    // "approve" as "all".
    if (mode != "all" && mode != "approve")
        return fail(std::string(UNKNOWN_SHARING_MODE));
    auto guard = TV_TRY(state.db.lock_or_error());
    return guard->execute("UPDATE workspaces SET password_sharing = ?2 WHERE id = ?1", id, mode);
}

} // namespace tovelin::workspaces
