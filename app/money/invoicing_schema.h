#pragma once

#include "core/expected.h"
#include "core/sql.h"

// The invoices and their lines. Their column names are the sync wire format.
namespace tovelin::invoicing {

// `invoices` and `invoice_lines` with their indexes and later columns.
[[nodiscard]] Result<void> init_invoicing(sql::Connection&);

// Registers the schema step and the invoice and expense commands. Call once at program start; later calls do nothing.
void register_module();

} // namespace tovelin::invoicing
