#pragma once

#include "core/expected.h"
#include "core/sql.h"

// The tables of billing and invoicing. Their column names are the sync wire format.
namespace tovelin::money {

// `billing_rates` with its one-band-per-cell index.
[[nodiscard]] Result<void> init_billing(sql::Connection&);
// `billing_settings`, one row per workspace.
[[nodiscard]] Result<void> init_billing_settings(sql::Connection&);
// `invoices` and `invoice_lines` with their indexes and later columns.
[[nodiscard]] Result<void> init_invoicing(sql::Connection&);

// Registers the three schema steps. Call once at program start; later calls do nothing.
void register_module();

} // namespace tovelin::money
