#pragma once

#include "core/expected.h"
#include "core/sql.h"

// The tables of calendar entries, series overrides, projects, board columns, tags, the entry log
// and invites, and the external-calendar guard, queues and triggers on `calendar_entries`.
namespace tovelin::calendar {

// Creates and upgrades every calendar table at each database open. Fails only when a table or
// index cannot be created; added columns that already exist are passed over.
[[nodiscard]] Result<void> init_calendar(sql::Connection&);

} // namespace tovelin::calendar
