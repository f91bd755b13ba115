#pragma once

#include "core/expected.h"
#include "core/sql.h"

// The tables of contacts, the workspace's own profile and deals. Their column names are the sync
// wire format.
namespace tovelin::contacts {

// `contacts` with its later columns, then `workspace_profile`.
[[nodiscard]] Result<void> init_contacts(sql::Connection&);
// `deals` with its later columns.
[[nodiscard]] Result<void> init_deals(sql::Connection&);

// Registers both schema steps. Call once at program start; later calls do nothing.
void register_module();

} // namespace tovelin::contacts
