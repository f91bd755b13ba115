#include "contacts/contacts_schema.h"

#include "core/db_open.h"


namespace tovelin::contacts {

Result<void> init_contacts(sql::Connection& connection)
{
    TV_TRY_VOID(
        connection.exec("CREATE TABLE IF NOT EXISTS contacts ("
                        "id TEXT PRIMARY KEY, user_id TEXT NOT NULL DEFAULT 'local', workspace_id TEXT NOT NULL, name TEXT NOT NULL, "
                        "role TEXT, company TEXT, email TEXT, phone TEXT, links TEXT, notes TEXT, created_by TEXT, "
                        "created_at INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL DEFAULT 0);"
                        "CREATE INDEX IF NOT EXISTS idx_contacts_ws ON contacts (workspace_id);"));
    // Later columns; each fails harmlessly once present.
    for (auto const* column : { "tags TEXT", "dnd INTEGER NOT NULL DEFAULT 0", "first_name TEXT", "last_name TEXT", "archived_at INTEGER" })
        (void)connection.exec(std::string("ALTER TABLE contacts ADD COLUMN ") + column); // fails with "duplicate column" once present
    // Rows without a first name (older rows, or rows from a device that never set one) get the
    // name split at its first space. A failure leaves them for the next open.
    (void)connection.exec("UPDATE contacts SET "
                          "first_name = CASE WHEN instr(name, ' ') > 0 THEN substr(name, 1, instr(name, ' ') - 1) ELSE name END, "
                          "last_name = CASE WHEN instr(name, ' ') > 0 THEN substr(name, instr(name, ' ') + 1) ELSE '' END "
                          "WHERE first_name IS NULL");
    return connection.exec("CREATE TABLE IF NOT EXISTS workspace_profile ("
                           "workspace_id TEXT PRIMARY KEY, user_id TEXT NOT NULL DEFAULT 'local', address TEXT, phone TEXT, notes TEXT, "
                           "updated_at INTEGER NOT NULL DEFAULT 0)");
}

Result<void> init_deals(sql::Connection& connection)
{
    TV_TRY_VOID(
        connection.exec("CREATE TABLE IF NOT EXISTS deals ("
                        "id TEXT PRIMARY KEY, user_id TEXT NOT NULL DEFAULT 'local', workspace_id TEXT NOT NULL, title TEXT NOT NULL, "
                        "contact_id TEXT, company TEXT, value_minor INTEGER, currency TEXT, stage TEXT NOT NULL DEFAULT 'lead', "
                        "stage_changed_at INTEGER NOT NULL DEFAULT 0, next_step TEXT, next_step_date TEXT, source TEXT, notes TEXT, "
                        "lost_reason TEXT, client_workspace_id TEXT, created_by TEXT, created_at INTEGER NOT NULL DEFAULT 0, "
                        "updated_at INTEGER NOT NULL DEFAULT 0);"
                        "CREATE INDEX IF NOT EXISTS idx_deals_ws ON deals (workspace_id);"));
    (void)connection.exec("ALTER TABLE deals ADD COLUMN assignee TEXT"); // each fails with "duplicate column" once present
    (void)connection.exec("ALTER TABLE deals ADD COLUMN value_cadence TEXT");
    return {};
}

void add_schema_steps(Schema& schema)
{
    schema.add_step(SchemaSlot::Contacts, &init_contacts);
    schema.add_step(SchemaSlot::Deals, &init_deals);
}

} // namespace tovelin::contacts
