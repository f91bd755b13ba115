/*
 * Builds the two invoice tables and brings those of an existing database up to the column set the
 * rest of the module reads. The schema step can run again on a database it has already set up:
 * tables and indexes are made only when absent, later columns are added after them, and old rows
 * are converted last. The other functions only hook this step into the schema and the commands
 * into the registry.
 */
#include "core/commands.h"
#include "money/invoicing_schema.h"

#include "core/db_open.h"
#include "money/accounting_commands.h"
#include "money/expenses.h"
#include "money/invoicing_commands.h"

#include <string>

namespace tovelin::money::invoicing {

Result<void> init_invoicing(sql::Connection& connection)
{
    // An existing table is left as it is by IF NOT EXISTS, so a column added to this text alone
    // would never reach a database that already has the table. The lines carry no foreign key, so
    // deleting an invoice does not delete its lines.
    TV_TRY_VOID(connection.exec("CREATE TABLE IF NOT EXISTS invoices ("
                                "id TEXT PRIMARY KEY, user_id TEXT NOT NULL DEFAULT 'local', ws_id TEXT NOT NULL, number TEXT, "
                                "status TEXT NOT NULL DEFAULT 'draft', period_start INTEGER, period_end INTEGER, issue_date INTEGER, "
                                "due_date INTEGER, currency TEXT NOT NULL DEFAULT 'GBP', subtotal_minor INTEGER NOT NULL DEFAULT 0, "
                                "tax_label TEXT, tax_rate_bps INTEGER NOT NULL DEFAULT 0, tax_amount_minor INTEGER NOT NULL DEFAULT 0, "
                                "total_minor INTEGER NOT NULL DEFAULT 0, notes TEXT, business_snapshot TEXT, client_snapshot TEXT, "
                                "finalised_at TEXT, created_at TEXT NOT NULL DEFAULT (datetime('now')));"
                                "CREATE INDEX IF NOT EXISTS idx_invoices_ws ON invoices (ws_id);"
                                "CREATE INDEX IF NOT EXISTS idx_invoices_number ON invoices (number);"
                                "CREATE TABLE IF NOT EXISTS invoice_lines ("
                                "id TEXT PRIMARY KEY, invoice_id TEXT NOT NULL, kind TEXT NOT NULL DEFAULT 'manual', source_ref TEXT, "
                                "description TEXT NOT NULL DEFAULT '', quantity REAL, unit_price_minor INTEGER, "
                                "amount_minor INTEGER NOT NULL DEFAULT 0, taxable INTEGER NOT NULL DEFAULT 1, "
                                "sort_order INTEGER NOT NULL DEFAULT 0);"
                                "CREATE INDEX IF NOT EXISTS idx_invoice_lines_inv ON invoice_lines (invoice_id);"));
    // SQLite has no IF NOT EXISTS for ADD COLUMN, so a repeated run relies on add_column accepting
    // a column that is already there. Rows from before the change read NULL in these columns.
    for (auto const* column :
        { "paid_at INTEGER", "client_name TEXT", "client_address TEXT", "client_company TEXT", "provider TEXT", "provider_invoice_id TEXT",
            "provider_number TEXT", "provider_status TEXT", "provider_deep_link TEXT", "pushed_at INTEGER", "provider_attempt TEXT", "number_state TEXT", "number_clash TEXT" })
        TV_TRY_VOID(add_column(connection, std::string("ALTER TABLE invoices ADD COLUMN ") + column));
    TV_TRY_VOID(add_column(connection, "ALTER TABLE invoice_lines ADD COLUMN group_label TEXT"));
    // Retainer fees typed as manual lines by earlier versions become retainer lines; idempotent,
    // and retried at the next open when it cannot write now.
    (void)connection.exec("UPDATE invoice_lines SET kind = 'retainer' WHERE kind = 'manual' AND description LIKE 'Retainer%'");
    // Reached even when the conversion above failed; only the table and column statements can fail
    // the step.
    return {};
}

void add_schema_steps(Schema& schema)
{
    // Hands over the function without calling it, so no SQL runs here.
    schema.add_step(SchemaSlot::Invoicing, &init_invoicing);
}

void register_module(commands::Registry& registry)
{
    register_commands(registry);
    expenses::register_commands(registry);
    accounting::register_commands(registry);
}

} // namespace tovelin::money::invoicing
