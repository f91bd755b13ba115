/*
 * Stores text values by key in `sync_state` and a flag in the single row of `sync_ctl`, which a
 * scope raises on entry and lowers on exit; the tables must exist first, and database errors go
 * back to the caller except in the guard, whose destructor lowers the flag only if raising it
 * succeeded.
 */
#include "core/sync_state.h"

namespace tovelin::sync_state {

Result<void> init_sync_state(sql::Connection& connection)
{
    // OR IGNORE leaves an existing row as it stands, so running this again does not lower a flag
    // already raised.
    return connection.exec("CREATE TABLE IF NOT EXISTS sync_state (key TEXT PRIMARY KEY, value TEXT);"
                           "CREATE TABLE IF NOT EXISTS sync_ctl (id INTEGER PRIMARY KEY CHECK (id = 1), applying INTEGER NOT NULL DEFAULT 0);"
                           "INSERT OR IGNORE INTO sync_ctl (id, applying) VALUES (1, 0);");
}

Result<std::optional<std::string>> get_state(sql::Connection& connection, std::string_view key)
{
    return connection.query_text("SELECT value FROM sync_state WHERE key = ?1", key);
}

Result<void> set_state(sql::Connection& connection, std::string_view key, std::string_view value)
{
    return connection.execute("INSERT INTO sync_state (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value", key, value);
}

Result<void> delete_state(sql::Connection& connection, std::string_view key)
{
    return connection.execute("DELETE FROM sync_state WHERE key = ?1", key);
}

Applying::Applying(sql::Connection& connection)
    : m_connection(connection)
{
    m_set = m_connection.exec("UPDATE sync_ctl SET applying = 1 WHERE id = 1").has_value();
}

Applying::~Applying()
{
    if (m_set)
        (void)m_connection.exec("UPDATE sync_ctl SET applying = 0 WHERE id = 1"); // a flag left set is reset by the next applying scope
}

} // namespace tovelin::sync_state
