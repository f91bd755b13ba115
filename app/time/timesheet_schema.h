#pragma once

#include "core/db_open.h"
#include "core/expected.h"
#include "core/sql.h"

// The per-workspace billing settings of timesheets. Their column names are the sync wire format.
namespace tovelin::time::timesheet {

// `billing_settings`, one row per workspace.
[[nodiscard]] Result<void> init_billing_settings(sql::Connection&);

// Puts `billing_settings` into the schema, before any database of that schema opens.
void add_schema_steps(Schema& schema);

} // namespace tovelin::time::timesheet
