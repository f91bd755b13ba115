#pragma once

#include "core/commands.h"
#include "core/db_open.h"
#include "core/expected.h"
#include "core/sql.h"

// The rate bands of billing. Their column names are the sync wire format.
namespace tovelin::money::billing {

// `billing_rates` with its one-band-per-cell index.
[[nodiscard]] Result<void> init_billing(sql::Connection&);

// Registers the rate and resolution commands ("list_rates", "list_workspace_rates_all",
// "set_rate", "delete_rate", "resolve_rate", "ensure_rate_covers").
void register_commands(commands::Registry& registry);

// Puts the subsystem's tables into the schema, at their place in the order of the account
// database's tables; before any database of that schema opens.
void add_schema_steps(workspace_store::Schema& schema);
void register_module(commands::Registry& registry);

} // namespace tovelin::money::billing
