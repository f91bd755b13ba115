#pragma once

#include "core/commands.h"
#include "core/db_open.h"
#include "core/expected.h"
#include "core/sql.h"

// The invoices and their lines. Their column names are the sync wire format.
namespace tovelin::money::invoicing {

// `invoices` and `invoice_lines` with their indexes and later columns.
[[nodiscard]] Result<void> init_invoicing(sql::Connection&);

// Puts the subsystem's tables into the schema, at their place in the order of the account
// database's tables; before any database of that schema opens.
void add_schema_steps(workspace_store::Schema& schema);
void register_module(commands::Registry& registry);

} // namespace tovelin::money::invoicing
