#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/expected.h"
#include "core/sql.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

// Removing many rows without keeping the windows or the other commands waiting: the rows go a
// slice at a time, each slice one transaction under its own take of the database lock, and a
// thread waiting for the lock is let in between two slices.
namespace tovelin::workspaces {

// A slice stops taking steps once it has held the lock this long (its commit counted as the
// slice before measured it), so another command waits about this long at most.
inline constexpr auto SLICE_HOLD = std::chrono::milliseconds(16);
// The most rows one step removes: small enough that a step is a fraction of a slice.
inline constexpr std::int64_t SLICE_STEP_ROWS = 64;
// And it stops after this many steps however fast they were, so a slice's size never rests on
// the clock alone.
inline constexpr int SLICE_MOST_STEPS = 16;
inline constexpr char const* DATABASE_SWITCHED = "the account was switched or signed out meanwhile";

// One step inside a slice's transaction: removes at most SLICE_STEP_ROWS rows and answers how
// many it removed (fewer means it found no more).
using SliceStep = std::function<Result<std::int64_t>(sql::Connection&)>;
// Runs inside every slice's transaction, first and just before its commit (a flag that must hold
// only while the slice writes).
struct SliceFrame {
    std::function<Result<void>(sql::Connection&)> enter;
    std::function<Result<void>(sql::Connection&)> leave;
};

// What the slices so far did, carried from one run to the next of the same job.
struct SliceProgress {
    std::int64_t removed { 0 }; // by committed slices
    std::optional<std::uint64_t> generation; // of the database the job began in
    std::optional<std::chrono::steady_clock::duration> commit_took;
};

// Takes steps until one finds no more rows, a slice after another. Only committed slices count
// in `progress`; a failing step rolls its slice back and is the answer. A database swapped in
// between two slices (sign-out, another account) gets none of the steps.
[[nodiscard]] Result<void> remove_in_slices(App&, DbState&, SliceStep const& step, SliceProgress& progress, SliceFrame const& frame = {});

// The full-text indexes merge their pieces as rows are written and removed, now and then in one
// statement over most of the index that holds the lock for up to a tenth of a second (removing
// 100,000 visits, every few slices). A job removing many rows holds that merging back in each of
// its slices' transactions (`hold_index_merges`, a SliceFrame's enter), then merges the indexes a
// slice at a time and gives them their own merging back (`merge_indexes_in_slices`). A job cut
// short gives it back with `release_index_merges`; one that ended with the program gets it back
// at the next open (`restore_held_index_merges`, an open repair), for any index left held.
[[nodiscard]] Result<void> hold_index_merges(sql::Connection&);
[[nodiscard]] Result<void> merge_indexes_in_slices(App&, DbState&, SliceProgress&);
[[nodiscard]] Result<void> release_index_merges(DbState&);
void restore_held_index_merges(sql::Connection&);

} // namespace tovelin::workspaces
