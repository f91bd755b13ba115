#include "sync/cloud_purge.h"

#include "sync/cloud_tables.h"

#include <fmt/format.h>

#include <functional>
#include <vector>

namespace tovelin::sync {

namespace {

    // Both guards on around the work, both off after it, in a transaction of its own when the
    // caller has none.
    void quietly(sql::Connection& connection, std::function<void()> const& work)
    {
        // BEGIN fails inside an open transaction: then the caller's transaction is used and left
        // to the caller.
        bool began = connection.exec("BEGIN IMMEDIATE").has_value();
        // Without the flags the purge's deletes are queued as before the flags existed; the purge itself goes on.
        (void)connection.exec("UPDATE sync_ctl SET applying = 1 WHERE id = 1");
        (void)connection.exec("UPDATE extcal_ctl SET applying = 1 WHERE id = 1");
        work();
        (void)connection.exec("UPDATE extcal_ctl SET applying = 0 WHERE id = 1"); // flags left set are reset by the next applying scope
        (void)connection.exec("UPDATE sync_ctl SET applying = 0 WHERE id = 1");
        if (began)
            (void)connection.exec("COMMIT"); // a failed commit rolls back and the purge runs again next round
    }

    // Drops the queued edits of a workspace's rows of one table, before the rows go: pushed after
    // the purge, each would find its row gone and go out as a deletion, so a device that has just
    // lost access to a workspace would delete the owner's records everywhere. The queue row does
    // not always carry the workspace, so the rows' keys say which edits are the workspace's. False
    // when the queue refused: the rows must then stay, or those edits would go out as deletions.
    [[nodiscard]] bool drop_queued(sql::Connection& connection, SyncedTable const& entry, std::string const& workspace_id)
    {
        return static_cast<bool>(
            connection.execute(fmt::format("DELETE FROM sync_outbox WHERE collection = ?1 AND (workspace_id = ?2 OR id IN "
                                           "(SELECT \"{}\" FROM \"{}\" WHERE workspace_id = ?2))",
                                   entry.key, entry.table),
                entry.table, workspace_id));
    }

    std::uint64_t delete_from(sql::Connection& connection, std::string_view table, std::string const& workspace_id)
    {
        if (!connection.execute(fmt::format("DELETE FROM \"{}\" WHERE workspace_id = ?1", table), workspace_id))
            return 0;
        return static_cast<std::uint64_t>(connection.changes());
    }

} // namespace

void purge_workspace_local(sql::Connection& connection, std::string const& workspace_id)
{
    quietly(connection, [&] {
        std::vector<std::string> ids { workspace_id };
        if (auto children = connection.prepare("SELECT id FROM workspaces WHERE parent_id = ?1");
            children && children->bind(1, workspace_id)) {
            while (true) {
                auto row = children->step();
                if (!row || !*row)
                    break;
                if (children->column_type(0) == sql::ColumnType::Text)
                    ids.push_back(children->column_text(0));
            }
        }
        for (auto const& entry : SYNCED_TABLES) {
            if (entry.table == "workspaces")
                continue;
            auto has = connection.query_i64(fmt::format("SELECT 1 FROM pragma_table_info('{}') WHERE name = 'workspace_id'", entry.table));
            if (!has || !*has)
                continue;
            for (auto const& id : ids) {
                // Purging is best effort per table: a table that refuses, or whose queued edits could
                // not be dropped, keeps its rows until the next round purges again.
                if (drop_queued(connection, entry, id))
                    (void)delete_from(connection, entry.table, id);
            }
        }
        for (auto const& id : ids) {
            (void)connection.execute("DELETE FROM workspaces WHERE id = ?1", id); // best effort: the next round purges what is left
            // A skipped record kept for a later try must not bring a lost workspace's row back.
            (void)connection.execute("DELETE FROM sync_skipped WHERE (collection = 'workspaces' AND id = ?1) "
                                     "OR json_extract(payload, '$.workspace_id') = ?1",
                id);
            // Nor may an edit of the workspace's own record queued before the purge go out after it
            // (see drop_queued).
            (void)connection.execute("DELETE FROM sync_outbox WHERE collection = 'workspaces' AND id = ?1", id);
        }
    });
}

std::uint64_t purge_resource_local(sql::Connection& connection, std::string const& workspace_id, std::span<std::string_view const> tables)
{
    std::uint64_t total = 0;
    quietly(connection, [&] {
        for (auto table : tables) {
            // Rows whose queued edits could not be dropped stay for the next purge (see drop_queued).
            if (auto entry = table_for(table); entry && !drop_queued(connection, *entry, workspace_id))
                continue;
            total += delete_from(connection, table, workspace_id);
            // Best effort: a skipped record left over is dropped when it is retried for a workspace that is gone.
            (void)connection.execute("DELETE FROM sync_skipped WHERE collection = ?1 AND json_extract(payload, '$.workspace_id') = ?2",
                table, workspace_id);
        }
    });
    return total;
}

} // namespace tovelin::sync
