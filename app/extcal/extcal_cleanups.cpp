/*
 * Removes imported calendar rows from a workspace whose link moves to another calendar or which is
 * archived, and runs two one-time passes over data already stored. The purge functions work on the
 * caller's connection; the rebind and archive variants raise the `applying` flag in `extcal_ctl`
 * before they delete and lower it afterwards, while the plain purge leaves that to its caller.
 * Rows whose `external_origin` is 'local' stay out of these purges. The one-time passes take the
 * database guard themselves and store a marker in the sync state, so that later calls return
 * early.
 */
#include "extcal/extcal_cleanups.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/sync_state.h"
#include "extcal/extcal_links.h"
#include "sync/sync_session.h"

#include <vector>

namespace tovelin::extcal {

namespace {

    // ?1 is the workspace and ?2 the account. With no account, `created_by = NULL` is never true
    // in SQL, so just the rows without an author match. `IS NOT 'local'` also accepts rows whose
    // origin is NULL, which `<>` would skip.
    constexpr char const* IMPORTS = "workspace_id = ?1 AND external_provider IS NOT NULL AND (created_by IS NULL OR created_by = ?2) "
                                    "AND external_origin IS NOT 'local'";

    template<typename... Args>
    std::uint64_t changed_rows(sql::Connection& connection, std::string_view sql, Args const&... args)
    {
        // A failed statement must count as 0 here, because the change counter would still hold the
        // number of an earlier statement.
        if (!connection.execute(sql, args...))
            return 0;
        return static_cast<std::uint64_t>(connection.changes());
    }

    bool side_row(sql::Connection& connection, char const* sql, std::string const& id)
    {
        // The queries select the constant 1, so it is the presence of a value that answers, not
        // the value itself.
        auto found = connection.query_i64(sql, id);
        return found && found->has_value();
    }

} // namespace

bool entry_has_local_data(sql::Connection& connection, std::string const& entry_id)
{
    // A priority of NULL or 1 counts as untouched. An attendee list naming just the author is no
    // local data either: with created_by 'u1', '["u1"]' passes as untouched while '["u1","u2"]'
    // keeps the row.
    auto found = connection.query_i64(
        "SELECT (priority IS NOT NULL AND priority <> 1) OR is_milestone <> 0 OR defer_count <> 0 "
        "OR (attendees IS NOT NULL AND attendees <> '[]' AND attendees IS NOT json_array(created_by)) "
        "OR project_id IS NOT NULL OR category_id IS NOT NULL OR status_id IS NOT NULL OR colour IS NOT NULL OR deal_id IS NOT NULL "
        "OR assignee_user_id IS NOT NULL OR estimate_minutes IS NOT NULL OR planned_date IS NOT NULL OR first_planned_date IS NOT NULL "
        "OR due_unix IS NOT NULL OR completed_at IS NOT NULL OR attachments IS NOT NULL OR buffer_before_minutes IS NOT NULL "
        "OR buffer_after_minutes IS NOT NULL OR remind_offset_minutes IS NOT NULL OR started_at_unix IS NOT NULL "
        "OR today_bite_minutes IS NOT NULL OR done_minutes IS NOT NULL FROM calendar_entries WHERE id = ?1",
        entry_id);
    // A failed query and an id without a row both end here.
    if (!found || !found->has_value())
        return true;
    if (**found != 0)
        return true;
    // Asked only when the row itself shows nothing; the first table with a match ends the search.
    return side_row(connection, "SELECT 1 FROM entry_tags WHERE entry_id = ?1 LIMIT 1", entry_id)
        || side_row(connection, "SELECT 1 FROM calendar_entry_log WHERE entry_id = ?1 LIMIT 1", entry_id)
        || side_row(connection, "SELECT 1 FROM calendar_overrides WHERE master_id = ?1 LIMIT 1", entry_id);
}

// The overrides go first, since they are found through the entries that the second statement
// deletes. Entries go whether or not they carry local data, and the result counts entries, not
// overrides.
std::uint64_t purge_imports(sql::Connection& connection, std::string const& workspace_id, std::optional<std::string> const& account)
{
    // Best effort: an override left behind belongs to no row and shows nothing.
    (void)connection.execute(std::string("DELETE FROM calendar_overrides WHERE master_id IN (SELECT id FROM calendar_entries WHERE ") + IMPORTS + ")",
        workspace_id, account); // best effort: orphaned overrides show nothing
    return changed_rows(connection, std::string("DELETE FROM calendar_entries WHERE ") + IMPORTS, workspace_id, account);
}

// Unlike `purge_imports`, this checks each row for local data and matches the account alone, so
// rows without an author stay. With no account nothing is deleted, and just the flag writes and
// the log line remain.
void purge_imports_rebind(sql::Connection& connection, std::string const& workspace_id, std::optional<std::string> const& account, std::string const& old_calendar)
{
    (void)connection.exec("UPDATE extcal_ctl SET applying = 1 WHERE id = 1"); // best effort, as every guard write
    std::uint64_t removed = 0;
    std::uint64_t kept = 0;
    if (account) {
        // The ids are collected before anything is deleted, so the query is not still walking the
        // table while its rows disappear.
        std::vector<std::string> ids;
        if (auto statement = connection.prepare("SELECT id FROM calendar_entries WHERE workspace_id = ?1 AND external_provider IS NOT NULL "
                                                "AND created_by = ?2 AND external_origin IS NOT 'local'");
            statement && statement->bind_all(workspace_id, *account)) {
            while (true) {
                auto row = statement->step();
                // A read error ends the list just as the last row does: the ids gathered so far
                // are handled, the others stay in place.
                if (!row || !*row)
                    break;
                ids.push_back(statement->column_text(0));
            }
        }
        for (auto const& id : ids) {
            // An entry that already names a calendar keeps that name, because the update applies
            // to NULL alone.
            if (entry_has_local_data(connection, id)) {
                // Best effort: the row stays either way; the mark only says where it came from.
                (void)connection.execute("UPDATE calendar_entries SET external_calendar_id = ?2 WHERE id = ?1 AND external_calendar_id IS NULL", id,
                    old_calendar); // best effort
                ++kept;
                continue;
            }
            (void)connection.execute("DELETE FROM calendar_overrides WHERE master_id = ?1", id); // best effort
            removed += changed_rows(connection, "DELETE FROM calendar_entries WHERE id = ?1", id);
        }
    }
    (void)connection.exec("UPDATE extcal_ctl SET applying = 0 WHERE id = 1"); // a flag left set is reset by the next guarded write
    debug::logf("extcal: {} re-bound to another calendar - {} import(s) of the old one removed, {} kept (they carry Tovelin data)", workspace_id, removed, kept);
}

// Imports go here even if they carry local data, in contrast to a rebind. The flag covers just the
// purge and is lowered before the cursor and the queues are cleared.
std::uint64_t purge_for_archive(sql::Connection& connection, std::string const& workspace_id, std::optional<std::string> const& account)
{
    (void)connection.exec("UPDATE extcal_ctl SET applying = 1 WHERE id = 1"); // best effort
    auto removed = purge_imports(connection, workspace_id, account);
    // Best effort, each on its own: a failed one leaves the others to run.
    (void)connection.exec("UPDATE extcal_ctl SET applying = 0 WHERE id = 1");
    (void)connection.execute("DELETE FROM app_settings WHERE key IN (?1, ?2)", k(workspace_id, "sync_cursor"), k(workspace_id, "dupfix"));
    (void)connection.execute("DELETE FROM extcal_tombstones WHERE workspace_id = ?1", workspace_id);
    (void)connection.execute("DELETE FROM extcal_writeback WHERE workspace_id = ?1", workspace_id);
    return removed;
}

void heal_archived_imports(App& app)
{
    constexpr char const* MARKER = "cal_archived_ghost_heal_v1";
    auto* state = app.try_state<DbState>();
    if (!state)
        return;
    // The session has its own lock, never taken under the database lock.
    auto account = sync::current_account(app);
    auto guard = state->db.lock_or_error();
    if (!guard)
        return;
    auto& connection = guard->connection();
    if (auto done = sync_state::get_state(connection, MARKER); !done || done->has_value())
        return; // done before, or unreadable: the next trigger looks again
    // The names serve the log; the purge works by id.
    std::vector<std::pair<std::string, std::string>> archived;
    {
        // The inner scope ends the statement before the purge starts to write on the same
        // connection.
        auto statement = connection.prepare("SELECT id, name FROM workspaces WHERE archived_at IS NOT NULL");
        if (!statement)
            return;
        while (true) {
            auto row = statement->step();
            // A read error leaves without storing the marker, so a later call starts over with the
            // full list.
            if (!row)
                return;
            if (!*row)
                break;
            archived.emplace_back(statement->column_text(0), statement->column_text(1));
        }
    }
    // The marker stays unset while no workspace is archived; otherwise the pass would count as
    // done before it had anything to do.
    if (archived.empty())
        return;
    std::uint64_t total = 0;
    for (auto const& [id, name] : archived) {
        auto removed = purge_for_archive(connection, id, account);
        if (removed > 0)
            debug::logf("CAL-ARCHIVED-GHOST: {} imported entries of the archived Workspace {} removed from this device and the cloud", removed, name);
        total += removed;
    }
    (void)sync_state::set_state(connection, MARKER, "1"); // unstored, the heal runs again and finds nothing left
    debug::logf("CAL-ARCHIVED-GHOST: heal done - {} imported entries across {} archived Workspace(s)", total, archived.size());
}

void backfill_ical_uid(App& app)
{
    constexpr char const* MARKER = "cal_icaluid_backfill_v1";
    auto* state = app.try_state<DbState>();
    if (!state)
        return;
    auto guard = state->db.lock_or_error();
    if (!guard)
        return;
    auto& connection = guard->connection();
    if (auto done = sync_state::get_state(connection, MARKER); !done || done->has_value())
        return;
    auto connected = connected_workspaces(connection);
    // Here too the marker stays unset, so the pass waits for a start that finds a connected link.
    if (connected.empty())
        return;
    // The cursors go before the marker is stored. In the other order, a stop in between would
    // leave old cursors behind with the pass recorded as done.
    for (auto const& workspace : connected)
        (void)connection.execute("DELETE FROM app_settings WHERE key = ?1", k(workspace, "sync_cursor")); // a cursor left only delays the stamps
    (void)sync_state::set_state(connection, MARKER, "1"); // unstored, the next start drops the cursors once more
    debug::logf("CAL-ICALUID-MERGE: pull cursor dropped on {} connected Workspace(s) - the next round pulls in full to stamp cross-calendar ids",
        connected.size());
}

} // namespace tovelin::extcal
