#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/expected.h"
#include "core/sql.h"

#include <cstdint>
#include <string_view>

// One-time work that puts rows into the outbox which the change triggers never saw: the upload of
// rows older than syncing on this computer, and the re-queueing of young workspaces' rows that
// the server may have refused.
namespace tovelin::sync {

// Queues the key of every row of every synced table once, when the first pull found the cloud
// empty for the account; marks itself done without work when the cloud already held it. Answers
// the number of keys queued, or the database's message. Lock held by the caller.
[[nodiscard]] Result<std::uint64_t> backfill_once(sql::Connection&);
// backfill_once under the database lock (the command "sync_backfill" and the loop's rounds).
[[nodiscard]] Result<std::uint64_t> sync_backfill(DbState&);

// Once the role map is loaded, and once per account database: re-queues the billing settings,
// contacts and workspace profile of every owned workspace born in the last 45 days, dated at
// birth. Takes the database lock itself; does nothing before the role map is loaded.
void heal_refused_rows(App&);
// Lock held by the caller; `table` and `key_column` come from the fixed list. Rows queued.
std::uint64_t requeue_for_heal(sql::Connection&, std::string_view table, std::string_view key_column, std::string_view workspace_id,
    std::string_view born);

} // namespace tovelin::sync
