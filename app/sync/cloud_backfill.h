#pragma once

#include "core/app.h"
#include "core/clock.h"
#include "core/db_handle.h"
#include "core/expected.h"
#include "core/sql.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

// One-time work that puts rows into the outbox which the change triggers never saw: the upload of
// rows older than syncing on this computer, and the re-queueing of young workspaces' rows that
// the server may have refused.
namespace tovelin::sync {

// The upload backfill queues a person's rows a slice at a time, each slice one transaction under
// its own take of the database lock, so the windows and other commands wait one slice at most. A
// slice stops after this many steps of this many keys, or once it has held the lock this long
// (its commit counted as the slice before measured it), whichever comes first.
inline constexpr std::int64_t BACKFILL_STEP_ROWS = 64;
inline constexpr int BACKFILL_SLICE_STEPS = 16;
inline constexpr auto BACKFILL_SLICE_HOLD = std::chrono::milliseconds(16);
// The sync_state key holding how far a backfill part way has come: the table it is in, then a
// newline and the last key it queued there. Gone before the first slice and once all is queued.
inline constexpr char const* BACKFILL_AT = "backfill_at";
inline constexpr char const* BACKFILL_DATABASE_SWITCHED = "backfill stopped: the account was switched or signed out meanwhile";

// What the slices of one run did, carried from one slice to the next.
struct BackfillProgress {
    std::uint64_t queued { 0 }; // keys queued by committed slices
    std::optional<std::uint64_t> generation; // of the database the run began in
    std::optional<std::chrono::steady_clock::duration> commit_took;
};

// One slice of the backfill, in a transaction of its own; the lock held by the caller. After the
// first pull found the cloud empty for the account, the key of every row of every synced table is
// queued once, table by table in key order, going on from where the last committed slice stopped
// (the place is stored with the slice); the "backfilled" marker is set with the slice that queues
// the last key. When the cloud already held the account it marks itself done without work.
// Answers whether keys may be left, or the database's message (the slice rolled back, the slices
// before it stand).
[[nodiscard]] Result<bool> backfill_slice(sql::Connection&, Clock const&, BackfillProgress&);
// The backfill a slice after another, each under its own take of the lock, a thread waiting for
// the lock let in between two. Answers the keys this run queued, the database's message, or
// BACKFILL_DATABASE_SWITCHED when another database was swapped in between two slices. Blocks: the
// command "sync_backfill" (a task) and the loop's rounds call it off the main thread.
[[nodiscard]] Result<std::uint64_t> sync_backfill(App&, DbState&);
// Whether a backfill is part way: the push holds off until it is done. Lock held by the caller.
[[nodiscard]] Result<bool> backfill_part_way(sql::Connection&);

// Once the role map is loaded, and once per account database: re-queues the billing settings,
// contacts and workspace profile of every owned workspace born in the last 45 days, dated at
// birth. Takes the database lock itself; does nothing before the role map is loaded.
void heal_refused_rows(App&);
// Lock held by the caller; `table` and `key_column` come from the fixed list. Rows queued.
std::uint64_t requeue_for_heal(sql::Connection&, std::string_view table, std::string_view key_column, std::string_view workspace_id,
    std::string_view born);

} // namespace tovelin::sync
