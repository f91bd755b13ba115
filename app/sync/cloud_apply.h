#pragma once

#include "core/app.h"
#include "core/clock.h"
#include "core/db_handle.h"
#include "core/expected.h"
#include "core/sql.h"
#include "sync/cloud_replies.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Writing pulled records into the local tables.
namespace tovelin::sync {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// null -> NULL, booleans -> 1/0, integers -> integer, other numbers -> double, strings -> text,
// arrays and objects -> their compact JSON text (members by name).
[[nodiscard]] SqlValue json_to_sql(nlohmann::json const& value);

// Inserts or updates the row of a pulled payload: only members naming real columns of `table`
// are written, the rest keep their local values (or defaults). Imported calendar entries arrive
// as "synced"; a rate band meeting a newer local band of its cell yields to it. `table` and
// `key_column` come from the collection list. Runs inside the caller's transaction.
[[nodiscard]] Result<void> apply_upsert(
    sql::Connection&, std::string_view table, std::string_view key_column, nlohmann::json const& payload);

// True when an unpushed local edit of the record is at least as new as the pulled copy.
[[nodiscard]] bool local_edit_is_newer(
    sql::Connection&, std::string_view collection, std::string_view id, std::optional<std::int64_t> updated_at_ms);

struct PageOutcome {
    int applied { 0 }; // records written or deleted
    int kept_local { 0 }; // records skipped because the local edit is newer
    int unknown { 0 }; // records of collections without a local table
    int skipped { 0 }; // records that could not be applied (kept for a later try)
    // Of those, the ones refused for what they hold (a field beyond its bound, a value of the wrong
    // kind), as "collection id: why": a later try will not take them either, so the person is told.
    // A record that waits for its workspace is not among them.
    std::vector<std::string> refused;
    // Applied in slices: the longest one held the lock for this long.
    std::chrono::milliseconds longest_hold { 0 };
    // The collections of the records that changed what is stored here (a record equal to its row,
    // such as this device's own push coming back, changes nothing).
    std::set<std::string, std::less<>> changed;
};

// The line the person reads about records another device sent that this one could not take.
void report_refused(App&, std::vector<std::string> const& refused);

// Skipped records kept for later tries at most, and how often each is tried again.
inline constexpr std::size_t MAX_SKIPPED_KEPT = 500;
inline constexpr std::size_t MAX_RETRIES = 10;
// Skipped records tried again in one round at most.
inline constexpr std::size_t RETRY_BATCH = 100;

// Which line a record kept back for a newer local edit is logged with.
enum class KeptLocalLine { Pull, Backfill };

// Applies one page in one transaction with the change triggers quiet, in page order: unknown
// collections are skipped, a newer local edit wins, a deletion deletes the row by its key, any
// other record goes through apply_upsert. A record that cannot be applied leaves nothing of itself
// behind, is logged ("sync: skipped {collection}:{id} — {why}") and kept in `sync_skipped` for
// retry_skipped, and the rest of the page goes on, so one bad record never holds the position back.
// A record applied, or beaten by a newer local edit, drops any older copy of itself kept there.
[[nodiscard]] Result<PageOutcome> apply_page(sql::Connection&, PullResp const& page, KeptLocalLine line = KeptLocalLine::Pull);

// A slice of a page applied in slices: at most this many records, and no record begun once the
// slice has held the lock PAGE_SLICE_HOLD (a new contact costs 0.3-0.6 ms, most of it its search
// indexes), so a screen's read waits for one slice and not for a page of up to a thousand. The
// writes a slice defers to its end (the tables' batches) count in that time, as expected from what
// they cost for each record in the slice before.
inline constexpr std::size_t PAGE_SLICE_ROWS = 50;
inline constexpr auto PAGE_SLICE_HOLD = std::chrono::milliseconds(8);

// What a page applied in slices was fetched for: the database open then (its guard's generation)
// and, when given, whether the account it was fetched for is still the one signed in.
struct PageTarget {
    std::uint64_t generation { 0 };
    std::function<bool()> still_signed_in;
};

// The answer of a page applied in slices when the database was swapped, or the account signed out,
// while it was applied.
inline constexpr char const* PAGE_TARGET_CHANGED
    = "the account was switched or signed out while a pulled page was applied; the rest of it waits for the next pull";

// Applies one page by the rules of apply_page, a slice at a time, each slice its own transaction
// under its own take of `db`'s lock, letting a thread that waits for the lock in between. `finish`
// runs in the last slice's transaction (a pull stores its position there), so it is kept only
// with the page's last record. A slice that finds `target` changed writes nothing and answers
// PAGE_TARGET_CHANGED. Answers the page's outcome, or the first error: the slices before it stand,
// and applying them again changes nothing (a record equal to its row is left alone, a deletion of
// a row not here deletes nothing, a skipped record is kept once).
[[nodiscard]] Result<PageOutcome> apply_page_in_slices(Clock const&, TrackedDb&, PullResp const& page, PageTarget const& target,
    KeptLocalLine line = KeptLocalLine::Pull, std::function<Result<void>(sql::Connection&)> const& finish = {});

struct RetryOutcome {
    int applied { 0 };
    int waiting { 0 }; // failed again, tried again later
    int given_up { 0 }; // failed its last try and dropped, with a log line
};

// Tries the kept skipped records again, oldest first and at most RETRY_BATCH of them, in one
// transaction with the change triggers quiet. A record whose local copy was edited since is
// dropped (the local edit goes to the service instead); one that fails its MAX_RETRIES-th try is
// dropped with a log line.
[[nodiscard]] Result<RetryOutcome> retry_skipped(sql::Connection&);

} // namespace tovelin::sync
