#include "sync/cloud_tables.h"

#include <fmt/format.h>

namespace tovelin::sync {

namespace {

    constexpr char const* TABLES
        = "CREATE TABLE IF NOT EXISTS sync_state (key TEXT PRIMARY KEY, value TEXT);"
          "CREATE TABLE IF NOT EXISTS sync_ctl (id INTEGER PRIMARY KEY CHECK (id = 1), applying INTEGER NOT NULL DEFAULT 0);"
          "CREATE TABLE IF NOT EXISTS sync_outbox (collection TEXT NOT NULL, id TEXT NOT NULL, updated_at TEXT NOT NULL, "
          "deleted INTEGER NOT NULL DEFAULT 0, workspace_id TEXT, PRIMARY KEY (collection, id));"
          "CREATE TABLE IF NOT EXISTS sync_skipped (collection TEXT NOT NULL, id TEXT NOT NULL, deleted INTEGER NOT NULL, "
          "payload TEXT NOT NULL, updated_at INTEGER, attempts INTEGER NOT NULL DEFAULT 0, error TEXT, PRIMARY KEY (collection, id));"
          "INSERT OR IGNORE INTO sync_ctl (id, applying) VALUES (1, 0);"
          // A push round reads the oldest due changes: in this order it stops after a batch
          // instead of sorting the whole queue.
          "CREATE INDEX IF NOT EXISTS sync_outbox_by_change ON sync_outbox (updated_at);";

    struct AddedColumn {
        char const* name;
        char const* definition;
    };
    // `revision` counts the changes of a queued record. The change time has whole seconds only, so
    // the push settles a sent row by both: an edit made while its batch was in flight, even within
    // the same second, keeps the row queued.
    constexpr AddedColumn OUTBOX_COLUMNS[] = {
        { "workspace_id", "workspace_id TEXT" },
        { "push_attempts", "push_attempts INTEGER NOT NULL DEFAULT 0" },
        { "push_last_unix", "push_last_unix INTEGER" },
        { "revision", "revision INTEGER NOT NULL DEFAULT 0" },
    };

    Result<void> ensure_triggers(sql::Connection& connection, sql::StoredTriggers& triggers, SyncedTable const& entry)
    {
        auto ws_new = ws_expr_for(entry.table, "NEW");
        auto ws_old = ws_expr_for(entry.table, "OLD");
        struct Kind {
            char const* suffix;
            char const* event;
            char const* alias;
            int deleted;
            std::string const* ws;
        };
        Kind const kinds[] = {
            { "_ai", "INSERT", "NEW", 0, &ws_new },
            { "_au", "UPDATE", "NEW", 0, &ws_new },
            { "_ad", "DELETE", "OLD", 1, &ws_old },
        };
        for (auto const& kind : kinds) {
            auto name = fmt::format("trg_sync_{}{}", entry.table, kind.suffix);
            TV_TRY_VOID(triggers.ensure(connection, name,
                fmt::format("CREATE TRIGGER {0} AFTER {1} ON {2} WHEN (SELECT applying FROM sync_ctl WHERE id = 1) = 0 BEGIN "
                            "INSERT INTO sync_outbox(collection, id, updated_at, deleted, workspace_id) "
                            "VALUES('{2}', {3}.{4}, datetime('now'), {5}, {6}) "
                            "ON CONFLICT(collection, id) DO UPDATE SET updated_at = datetime('now'), deleted = {5}, workspace_id = {6}, "
                            "push_attempts = 0, push_last_unix = NULL, revision = revision + 1; END",
                    name, kind.event, entry.table, kind.alias, entry.key, kind.deleted, *kind.ws)));
        }
        return {};
    }

} // namespace

std::optional<SyncedTable> table_for(std::string_view collection)
{
    for (auto const& entry : SYNCED_TABLES) {
        if (entry.table == collection)
            return entry;
    }
    if (collection == "pending_workspaces")
        return SyncedTable { "pending_workspaces", "id" };
    return std::nullopt;
}

std::string ws_expr_for(std::string_view table, std::string_view alias)
{
    // The synced tables whose rows have no workspace column. A table that has one (tabs among
    // them) queues its deletions under the row's workspace like its upserts: a team's members
    // learn of a deletion only through the workspace it names.
    static constexpr std::string_view WITHOUT_WORKSPACE[]
        = { "tags", "invoices", "invoice_lines", "account_prefs", "roaming_secrets", "calendar_invite_answers" };
    for (auto name : WITHOUT_WORKSPACE) {
        if (table == name)
            return "NULL";
    }
    if (table == "workspaces")
        return fmt::format("{}.id", alias);
    if (table == "calendar_statuses")
        return fmt::format("(SELECT workspace_id FROM calendar_projects WHERE id = {}.project_id)", alias);
    if (table == "calendar_overrides")
        return fmt::format("(SELECT workspace_id FROM calendar_entries WHERE id = {}.master_id)", alias);
    return fmt::format("{}.workspace_id", alias);
}

Result<void> init_sync(sql::Connection& connection)
{
    TV_TRY_VOID(connection.exec(TABLES));
    for (auto const& column : OUTBOX_COLUMNS) {
        auto present = connection.query_i64("SELECT 1 FROM pragma_table_info('sync_outbox') WHERE name = ?1", column.name);
        if (present && *present)
            continue;
        // Fails only when the column exists after all, checked just above.
        (void)connection.exec(fmt::format("ALTER TABLE sync_outbox ADD COLUMN {}", column.definition));
    }
    auto triggers = TV_TRY(sql::StoredTriggers::read(connection));
    for (auto const& entry : SYNCED_TABLES)
        TV_TRY_VOID(ensure_triggers(connection, triggers, entry));
    return {};
}

ApplyingScope::ApplyingScope(sql::Connection& connection) : m_connection(connection)
{
    auto previous = m_connection.query_i64("SELECT applying FROM sync_ctl WHERE id = 1");
    m_previous = previous && *previous ? **previous : 0;
    // Without the flag the writes are queued as before the flag existed.
    (void)m_connection.exec("UPDATE sync_ctl SET applying = 1 WHERE id = 1");
}

ApplyingScope::~ApplyingScope()
{
    // A flag left set is reset by the next applying scope.
    (void)m_connection.execute("UPDATE sync_ctl SET applying = ?1 WHERE id = 1", m_previous);
}

} // namespace tovelin::sync
