#pragma once

#include "core/expected.h"
#include "core/sql.h"

// The per-workspace billing settings of timesheets. Their column names are the sync wire format.
namespace tovelin::timesheet {

// `billing_settings`, one row per workspace.
[[nodiscard]] Result<void> init_billing_settings(sql::Connection&);

// Registers the schema step. Call once at program start; later calls do nothing.
void register_module();

} // namespace tovelin::timesheet
