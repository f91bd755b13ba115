/*
 * Adds the `billing_settings` table to a schema: add_schema_steps registers init_billing_settings
 * under its slot, and that step creates the table or tops up an older one.
 */
#include "time/timesheet_schema.h"

#include "core/db_open.h"


namespace tovelin::time::timesheet {

Result<void> init_billing_settings(sql::Connection& connection)
{
    // An existing table is left as it is, columns included, which is why a column added later also
    // needs its own ALTER.
    TV_TRY_VOID(connection.exec("CREATE TABLE IF NOT EXISTS billing_settings ("
                                "workspace_id TEXT PRIMARY KEY, cost_rate_minor INTEGER NOT NULL DEFAULT 0, "
                                "bill_rate_minor INTEGER NOT NULL DEFAULT 0, retainer_minor INTEGER, "
                                "increment_minutes INTEGER NOT NULL DEFAULT 1, billing_mode TEXT NOT NULL DEFAULT 'start', "
                                "currency TEXT NOT NULL DEFAULT 'GBP', period_start TEXT NOT NULL DEFAULT 'first-of-month', "
                                "retainer_burn_pct INTEGER)"));
    // Databases made before the column existed; fails harmlessly once it is there.
    (void)connection.exec("ALTER TABLE billing_settings ADD COLUMN retainer_burn_pct INTEGER");
    // Success is reported whatever the ALTER returned; a failed CREATE has already left the
    // function.
    return {};
}

void add_schema_steps(Schema& schema)
{
    schema.add_step(SchemaSlot::BillingSettings, &init_billing_settings);
}

} // namespace tovelin::time::timesheet
