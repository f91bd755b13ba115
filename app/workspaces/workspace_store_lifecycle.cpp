#include "workspaces/workspace_store_lifecycle.h"
#include "workspaces/workspace_store_profiles.h"

#include "core/app.h"
#include "core/debug_log.h"
#include "core/field_bounds.h"
#include "workspaces/workspace_store_record.h"
#include "workspaces/workspace_store_services.h"
#include "workspaces/workspace_store_slices.h"
#include "workspaces/workspace_store_text.h"
#include "workspaces/workspaces_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

namespace tovelin::workspaces {

namespace {

    // Reads column 0 of every row as text; rows that fail to read are skipped. A failing statement
    // gives what was read so far.
    std::vector<std::string> read_ids(sql::Statement& statement)
    {
        std::vector<std::string> ids;
        while (true) {
            auto more = statement.step();
            if (!more || !*more)
                break;
            if (statement.column_type(0) == sql::ColumnType::Text)
                ids.push_back(statement.column_text(0));
        }
        return ids;
    }

    std::vector<std::string> query_ids(sql::Connection& connection, std::string_view sql, std::string const& id)
    {
        auto statement = connection.prepare(sql);
        if (!statement || !statement->bind(1, id))
            return {};
        return read_ids(*statement);
    }

    // The workspace and every workspace below it, the workspace first. UNION (not UNION ALL) stops
    // at a parent loop that synced rows could form. A failing statement gives the workspace alone.
    std::vector<std::string> subtree_of(sql::Connection& connection, std::string const& id)
    {
        std::vector<std::string> ids { id };
        for (auto& below : query_ids(connection,
                 "WITH RECURSIVE subtree(id) AS (SELECT ?1 UNION SELECT w.id FROM workspaces w JOIN subtree s ON w.parent_id = s.id) "
                 "SELECT id FROM subtree",
                 id)) {
            if (below != id)
                ids.push_back(std::move(below));
        }
        return ids;
    }

    workspaces::DeletedWorkspaces& deleted_workspaces(App& app) { return workspaces::of(app).books().deleted; }

    // Marks the ids; answers those that were not marked yet.
    std::vector<std::string> mark_deleted(App& app, std::vector<std::string> const& ids)
    {
        auto& deleted = deleted_workspaces(app);
        std::lock_guard lock(deleted.mutex);
        std::vector<std::string> added;
        for (auto const& id : ids) {
            if (deleted.ids.insert(id).second)
                added.push_back(id);
        }
        return added;
    }

    void unmark_deleted(App& app, std::vector<std::string> const& ids)
    {
        auto& deleted = deleted_workspaces(app);
        std::lock_guard lock(deleted.mutex);
        for (auto const& id : ids)
            deleted.ids.erase(id);
    }

    std::string quote_identifier(std::string_view name)
    {
        std::string quoted = "\"";
        for (char c : name) {
            if (c == '"')
                quoted.push_back('"');
            quoted.push_back(c);
        }
        quoted.push_back('"');
        return quoted;
    }

    // A table another module has not created in this database holds nothing to delete; any other
    // failure is the delete's own.
    Result<void> unless_no_table(Result<void> deleted)
    {
        if (!deleted && deleted.error().starts_with("no such table"))
            return {};
        return deleted;
    }

    // Deletes one workspace's rows inside the open transaction. A failure (a refusing trigger, a
    // full disk) fails the whole delete: committing the rest would report a half-deleted
    // workspace as gone.
    Result<void> delete_rows_of(App& app, sql::Connection& connection, std::vector<std::string> const& tables, std::string const& id)
    {
        for (auto const& table : tables)
            TV_TRY_VOID(connection.execute(fmt::format("DELETE FROM {} WHERE workspace_id = ?1", quote_identifier(table)), id));
        TV_TRY_VOID(unless_no_table(
            connection.execute("DELETE FROM invoice_lines WHERE invoice_id IN (SELECT id FROM invoices WHERE ws_id = ?1)", id)));
        TV_TRY_VOID(unless_no_table(connection.execute("DELETE FROM invoices WHERE ws_id = ?1", id)));
        TV_TRY_VOID(connection.execute("DELETE FROM workspaces WHERE id = ?1", id));
        TV_TRY_VOID(unless_no_table(connection.execute("DELETE FROM archived_team_roster WHERE workspace_id = ?1", id)));
        // Ids also arrive by sync, so the id is escaped: a "%" or "_" in it must not reach other
        // workspaces' settings.
        TV_TRY_VOID(unless_no_table(
            connection.execute("DELETE FROM app_settings WHERE key LIKE ?1 ESCAPE '\\'", fmt::format("extcal.{}.%", escape_like(id)))));
        remove_extcal_with(app, connection, id);
        TV_TRY_VOID(unless_no_table(connection.execute("DELETE FROM extcal_tombstones WHERE workspace_id = ?1", id)));
        TV_TRY_VOID(unless_no_table(connection.execute("DELETE FROM extcal_writeback WHERE workspace_id = ?1", id)));
        return {};
    }

    void remove_profile(App& app, std::string const& id)
    {
        auto folder = profile_folder(app, id);
        if (!folder) {
            debug::log("workspaces: profile folder of a workspace with an unsafe id left alone");
            return;
        }
        std::error_code error;
        // The saved session cookies go first, so a folder that cannot be removed whole keeps no
        // sign-in secrets.
        std::filesystem::remove(*folder / "session_cookies.bin", error);
        std::filesystem::remove_all(*folder, error);
        if (error)
            debug::logf("workspaces: profile folder of {} not removed - {}", id, error.message());
    }

    // The tables whose rows name a workspace, the sync outbox left out (its rows carry the
    // deletions to the service). `sliced`: plain tables, walked by rowid a slice at a time; the
    // others (tables without rowid, virtual tables) hold a few rows per workspace, such as counts
    // kept by triggers, and go with the last transaction.
    struct WorkspaceTables {
        std::vector<std::string> all;
        std::vector<std::string> sliced;
    };

    Result<WorkspaceTables> workspace_tables(sql::Connection& connection)
    {
        auto listing = TV_TRY(connection.prepare("SELECT DISTINCT m.name, coalesce((SELECT l.type = 'table' AND l.wr = 0 FROM pragma_table_list l "
                                                 "WHERE l.schema = 'main' AND l.name = m.name), 0) "
                                                 "FROM sqlite_master m, pragma_table_info(m.name) c "
                                                 "WHERE m.type = 'table' AND c.name = 'workspace_id' AND m.name != 'sync_outbox'"));
        WorkspaceTables tables;
        while (TV_TRY(listing.step())) {
            if (listing.column_type(0) != sql::ColumnType::Text)
                continue;
            tables.all.push_back(listing.column_text(0));
            if (listing.column_i64(1) != 0)
                tables.sliced.push_back(tables.all.back());
        }
        return tables;
    }

    // Deleting calendar entries must not reach the linked external calendars: the flag is set
    // while a transaction deletes and cleared before it commits (set, it would keep every later
    // edit from the linked calendars).
    Result<void> set_applying(sql::Connection& connection, bool applying)
    {
        return unless_no_table(connection.execute("UPDATE extcal_ctl SET applying = ?1 WHERE id = 1", applying ? 1 : 0));
    }

    constexpr char const* DELETIONS_TABLE = "workspace_deletions";

    // The first transaction: the workspaces' own rows go, and the ids are kept in
    // `workspace_deletions` until every row naming them has gone too. From its commit the
    // workspaces are deleted for every list, window and sync (the outbox has their deletions);
    // what is left of their rows names no workspace and is removed afterwards, after a failure
    // or a quit at the next start. Answers the subtree as it stood inside the transaction;
    // workspaces that joined it since `marked` was read are marked too.
    Result<std::vector<std::string>> take_out_workspaces(App& app, DbState& state, std::string const& id, std::vector<std::string>& marked,
        std::optional<std::uint64_t>& generation)
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        generation = guard.generation();
        auto& connection = guard.connection();
        auto transaction = TV_TRY(sql::Transaction::begin(connection));
        // Sub-workspaces made while the windows closed are caught here.
        auto doomed = subtree_of(connection, id);
        for (auto& late : mark_deleted(app, doomed))
            marked.push_back(std::move(late));
        for (auto const& workspace : doomed) {
            TV_TRY_VOID(connection.execute(fmt::format("INSERT OR IGNORE INTO {} (id) VALUES (?1)", DELETIONS_TABLE), workspace));
            TV_TRY_VOID(connection.execute("DELETE FROM workspaces WHERE id = ?1", workspace));
        }
        TV_TRY_VOID(transaction.commit());
        return doomed;
    }

    // One step over a table walked by rowid: the next rows of the workspace after `after`.
    // Rows written behind the walk meanwhile are left to the last transaction.
    SliceStep table_step(std::string const& table, std::string const& id, std::int64_t& after)
    {
        auto quoted = quote_identifier(table);
        return [quoted, &id, &after](sql::Connection& connection) -> Result<std::int64_t> {
            auto statement = TV_TRY(connection.prepare(fmt::format(
                "SELECT count(*), max(r) FROM (SELECT rowid AS r FROM {} WHERE workspace_id = ?1 AND rowid > ?2 ORDER BY rowid LIMIT ?3)", quoted)));
            TV_TRY_VOID(statement.bind_all(id, after, SLICE_STEP_ROWS));
            if (!TV_TRY(statement.step()) || statement.column_i64(0) == 0)
                return std::int64_t { 0 };
            auto found = statement.column_i64(0);
            auto last = statement.column_i64(1);
            TV_TRY_VOID(connection.execute(fmt::format("DELETE FROM {} WHERE workspace_id = ?1 AND rowid > ?2 AND rowid <= ?3", quoted), id, after, last));
            after = last;
            return found;
        };
    }

    // Invoices name their workspace as ws_id and their lines name the invoice: the lines go first.
    SliceStep invoice_step(bool lines, std::string const& id)
    {
        return [lines, &id](sql::Connection& connection) -> Result<std::int64_t> {
            auto removed = lines ? connection.execute("DELETE FROM invoice_lines WHERE rowid IN (SELECT l.rowid FROM invoice_lines l "
                                                      "JOIN invoices i ON l.invoice_id = i.id WHERE i.ws_id = ?1 LIMIT ?2)",
                                       id, SLICE_STEP_ROWS)
                                 : connection.execute("DELETE FROM invoices WHERE rowid IN (SELECT rowid FROM invoices WHERE ws_id = ?1 LIMIT ?2)", id,
                                       SLICE_STEP_ROWS);
            if (!removed && removed.error().starts_with("no such table"))
                return std::int64_t { 0 };
            TV_TRY_VOID(removed);
            return std::int64_t { connection.changes() };
        };
    }

    // The rows of the workspaces taken out, a slice at a time, then whatever was written behind
    // the walk, the tables without rowid, settings and calendar links in one last transaction,
    // which also forgets the ids.
    // `generation`: the database the ids were read from; another one swapped in meanwhile gets
    // none of the deletes.
    Result<void> purge_rows(App& app, DbState& state, std::vector<std::string> const& ids, std::optional<std::uint64_t> generation)
    {
        WorkspaceTables tables;
        {
            auto guard = TV_TRY(state.db.lock_or_error());
            if (generation && guard.generation() != *generation)
                return fail(DATABASE_SWITCHED);
            tables = TV_TRY(workspace_tables(guard.connection()));
        }
        SliceProgress progress;
        progress.generation = generation;
        SliceFrame const frame { [](sql::Connection& connection) -> Result<void> {
                                    TV_TRY_VOID(hold_index_merges(connection));
                                    return set_applying(connection, true);
                                },
            [](sql::Connection& connection) { return set_applying(connection, false); } };
        for (auto const& id : ids) {
            for (auto const& table : tables.sliced) {
                std::int64_t after = 0;
                TV_TRY_VOID(remove_in_slices(app, state, table_step(table, id, after), progress, frame));
            }
            TV_TRY_VOID(remove_in_slices(app, state, invoice_step(true, id), progress, frame));
            TV_TRY_VOID(remove_in_slices(app, state, invoice_step(false, id), progress, frame));
        }
        TV_TRY_VOID(merge_indexes_in_slices(app, state, progress));
        auto guard = TV_TRY(state.db.lock_or_error());
        if (progress.generation && guard.generation() != *progress.generation)
            return fail(DATABASE_SWITCHED);
        auto& connection = guard.connection();
        auto transaction = TV_TRY(sql::Transaction::begin(connection));
        TV_TRY_VOID(set_applying(connection, true));
        // Listed again: a module may have made its table meanwhile.
        auto now_listed = TV_TRY(workspace_tables(connection));
        for (auto const& id : ids) {
            TV_TRY_VOID(delete_rows_of(app, connection, now_listed.all, id));
            TV_TRY_VOID(connection.execute(fmt::format("DELETE FROM {} WHERE id = ?1", DELETIONS_TABLE), id));
        }
        TV_TRY_VOID(set_applying(connection, false));
        return transaction.commit();
    }

} // namespace

std::optional<std::filesystem::path> profile_folder(App& app, std::string const& workspace_id)
{
    if (!is_plain_component(workspace_id))
        return std::nullopt;
    auto data = app.data_dir();
    auto root = data / "workspaces";
    if (auto account = current_account(app)) {
        if (!is_plain_component(*account))
            return std::nullopt;
        auto per_account = data / "accounts" / *account / "workspaces";
        std::error_code error;
        if (std::filesystem::is_directory(per_account, error))
            root = per_account;
    }
    auto folder = (root / workspace_id).lexically_normal();
    if (folder.parent_path() != root.lexically_normal())
        return std::nullopt;
    return folder;
}

Result<void> archive_workspace(App& app, DbState& state, std::string const& id)
{
    auto account = current_account(app);
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        auto& connection = guard.connection();
        auto ids = query_ids(connection, "SELECT id FROM workspaces WHERE (id = ?1 OR parent_id = ?1) AND archived_at IS NULL", id);
        // One statement, so the whole group carries the identical stamp.
        TV_TRY_VOID(connection.execute(
            "UPDATE workspaces SET archived_at = datetime('now') WHERE (id = ?1 OR parent_id = ?1) AND archived_at IS NULL", id));
        for (auto const& archived : ids) {
            auto removed = purge_for_archive(app, connection, archived, account);
            if (removed > 0)
                debug::logf("CAL-ARCHIVED-GHOST: archived {} - {} imported calendar entries removed", archived, removed);
        }
    }
    emit_workspaces_changed(app);
    return {};
}

Result<void> unarchive_workspace(App& app, DbState& state, std::string const& id)
{
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        auto& connection = guard.connection();
        std::optional<std::string> stamp;
        if (auto read = connection.query_text("SELECT archived_at FROM workspaces WHERE id = ?1", id))
            stamp = *read;
        TV_TRY_VOID(
            connection.execute("UPDATE workspaces SET archived_at = NULL WHERE id = ?1 OR (parent_id = ?1 AND archived_at IS NOT NULL "
                               "AND ?2 IS NOT NULL AND abs(julianday(archived_at) - julianday(?2)) < 5.0 / 86400.0)",
                id, stamp));
    }
    emit_workspaces_changed(app);
    return {};
}

Result<void> delete_workspace_permanently(App& app, DbState& state, std::string const& id)
{
    std::vector<std::string> doomed;
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        doomed = subtree_of(guard.connection(), id);
    }
    // Marked before the windows close: a closing window asks for a cookie snapshot, which must not
    // write into a folder removed below.
    auto marked = mark_deleted(app, doomed);
    close_workspace_windows(app, doomed);

    std::optional<std::uint64_t> generation;
    auto taken = take_out_workspaces(app, state, id, marked, generation);
    if (!taken) {
        // Nothing was deleted: the workspaces live on and may save their cookies again.
        unmark_deleted(app, marked);
        return fail(taken.error());
    }
    std::vector<std::string> late;
    for (auto const& workspace : *taken) {
        if (std::find(doomed.begin(), doomed.end(), workspace) == doomed.end())
            late.push_back(workspace);
    }
    if (!late.empty())
        close_workspace_windows(app, late);

    // The workspaces are gone whatever happens to the rest, so their folders go too, once no
    // snapshot can write any more.
    auto purged = purge_rows(app, state, *taken, generation);
    if (!purged)
        if (auto released = release_index_merges(state); !released)
            debug::logf("workspaces: the search indexes keep their merging held back - {}", released.error());
    for (auto const& workspace : *taken)
        remove_profile(app, workspace);
    if (!purged)
        return fail(fmt::format("the workspace is deleted, but removing its data stopped part way ({}); the rest is removed at the next start",
            purged.error()));
    return {};
}

Result<void> finish_interrupted_deletes(App& app, DbState& state)
{
    std::vector<std::string> left;
    std::optional<std::uint64_t> generation;
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        generation = guard.generation();
        auto statement = TV_TRY(guard->prepare(fmt::format("SELECT id FROM {} ORDER BY id", DELETIONS_TABLE)));
        left = read_ids(statement);
    }
    if (left.empty())
        return {};
    mark_deleted(app, left);
    if (auto purged = purge_rows(app, state, left, generation); !purged) {
        (void)release_index_merges(state); // the failure is the answer
        return purged;
    }
    for (auto const& workspace : left)
        remove_profile(app, workspace);
    return {};
}

Result<void> init_deletions_table(sql::Connection& connection)
{
    return connection.exec(fmt::format("CREATE TABLE IF NOT EXISTS {} (id TEXT PRIMARY KEY CHECK (length(id) BETWEEN 1 AND {}))", DELETIONS_TABLE,
        bounds::ID_LENGTH));
}

bool is_being_deleted(App& app, std::string_view workspace_id)
{
    auto& deleted = deleted_workspaces(app);
    std::lock_guard lock(deleted.mutex);
    return deleted.ids.contains(workspace_id);
}

bool unless_deleted(App& app, std::string_view workspace_id, std::function<void()> const& write)
{
    auto& deleted = deleted_workspaces(app);
    std::lock_guard lock(deleted.mutex);
    if (deleted.ids.contains(workspace_id))
        return false;
    write();
    return true;
}

} // namespace tovelin::workspaces
