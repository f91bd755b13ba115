/*
 * Creates the rate-band table, brings an older one up to date, and hooks both into the schema's
 * Billing slot; command registration is passed on to register_commands. The steps of init_billing
 * run in order, and the first one that fails ends it with that error.
 */
#include "core/commands.h"
#include "money/billing_schema.h"

#include "core/db_open.h"


namespace tovelin::money::billing {

Result<void> init_billing(sql::Connection& connection)
{
    TV_TRY_VOID(connection.exec("CREATE TABLE IF NOT EXISTS billing_rates ("
                                "id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT NOT NULL DEFAULT '', person_id TEXT NOT NULL, "
                                "category_id TEXT NOT NULL DEFAULT '', effective_from TEXT NOT NULL DEFAULT '1970-01-01', cost_rate REAL, "
                                "bill_rate REAL, currency TEXT, updated_at INTEGER NOT NULL DEFAULT 0)"));
    // A table made before bands were dated gains the start, every old row covering all time.
    TV_TRY_VOID(workspace_store::add_column(connection, "ALTER TABLE billing_rates ADD COLUMN effective_from TEXT NOT NULL DEFAULT '1970-01-01'"));
    // The index names effective_from, so it must come after the ALTER that gives an older table
    // that column.
    return connection.exec("CREATE UNIQUE INDEX IF NOT EXISTS idx_billing_rates_cell ON billing_rates "
                           "(user_id, workspace_id, person_id, category_id, effective_from)");
}

void add_schema_steps(workspace_store::Schema& schema)
{
    schema.add_step(workspace_store::SchemaSlot::Billing, &init_billing);
}

void register_module(commands::Registry& registry)
{
    register_commands(registry);
}

} // namespace tovelin::money::billing
