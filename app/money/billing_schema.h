#pragma once

#include "core/expected.h"
#include "core/sql.h"

// The rate bands of billing. Their column names are the sync wire format.
namespace tovelin::billing {

// `billing_rates` with its one-band-per-cell index.
[[nodiscard]] Result<void> init_billing(sql::Connection&);

// Registers the rate and resolution commands ("list_rates", "list_workspace_rates_all",
// "set_rate", "delete_rate", "resolve_rate", "ensure_rate_covers").
void register_commands();

// Registers the schema step and the commands. Call once at program start; later calls do nothing.
void register_module();

} // namespace tovelin::billing
