#include "workspaces/workspace_store_slices.h"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace tovelin::workspaces {

namespace {

    // A waiter woken as a slice ends runs within microseconds; this bounds the wait for one that
    // never comes to run.
    constexpr auto LET_IN_AT_MOST = std::chrono::milliseconds(100);

    // The indexes' own settings, as the full-text engine has them unless told otherwise.
    constexpr int AUTOMERGE = 4;
    constexpr int CRISISMERGE = 16;
    // Held back, no level of an index gathers this many pieces in one job (one a slice).
    constexpr int CRISISMERGE_HELD = 100'000;
    // Pages one merge step writes.
    constexpr int MERGE_STEP_PAGES = 32;

    Result<std::vector<std::string>> full_text_indexes(sql::Connection& connection)
    {
        auto listing = TV_TRY(connection.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND sql LIKE 'CREATE VIRTUAL TABLE % USING fts5%' ORDER BY name"));
        std::vector<std::string> names;
        while (TV_TRY(listing.step())) {
            if (listing.column_type(0) == sql::ColumnType::Text)
                names.push_back(listing.column_text(0));
        }
        return names;
    }

    // Names come from the schema table; quoted all the same.
    std::string quote_name(std::string_view name)
    {
        std::string out = "\"";
        for (char c : name) {
            if (c == '"')
                out.push_back('"');
            out.push_back(c);
        }
        return out + "\"";
    }

    Result<void> set_merging(sql::Connection& connection, int automerge, int crisismerge)
    {
        for (auto const& index : TV_TRY(full_text_indexes(connection))) {
            auto name = quote_name(index);
            TV_TRY_VOID(connection.execute(fmt::format("INSERT INTO {0} ({0}, rank) VALUES ('automerge', ?1)", name), automerge));
            TV_TRY_VOID(connection.execute(fmt::format("INSERT INTO {0} ({0}, rank) VALUES ('crisismerge', ?1)", name), crisismerge));
        }
        return {};
    }

    // One slice: steps until the hold is spent or a step finds no more. Answers whether rows may
    // be left.
    Result<bool> run_slice(App& app, DbState& state, SliceStep const& step, SliceProgress& progress, SliceFrame const& frame)
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        if (progress.generation && guard.generation() != *progress.generation)
            return fail(DATABASE_SWITCHED);
        progress.generation = guard.generation();
        auto& connection = guard.connection();
        auto const& clock = app.clock();
        auto started = clock.steady_now();
        auto transaction = TV_TRY(sql::Transaction::begin(connection));
        // Index work the triggers put off is done once per slice, before its commit.
        auto batch = TV_TRY(sql::Batch::begin(connection));
        if (frame.enter)
            TV_TRY_VOID(frame.enter(connection));
        std::int64_t removed = 0;
        bool more = true;
        for (int steps = 1; more; ++steps) {
            auto taken = TV_TRY(step(connection));
            removed += taken;
            more = taken >= SLICE_STEP_ROWS;
            if (steps >= SLICE_MOST_STEPS || clock.steady_now() - started + progress.commit_took.value_or(std::chrono::steady_clock::duration {}) >= SLICE_HOLD)
                break;
        }
        if (frame.leave)
            TV_TRY_VOID(frame.leave(connection));
        auto finishing = clock.steady_now();
        TV_TRY_VOID(batch.finish());
        TV_TRY_VOID(transaction.commit());
        progress.commit_took = clock.steady_now() - finishing;
        progress.removed += removed;
        return more;
    }

} // namespace

Result<void> hold_index_merges(sql::Connection& connection) { return set_merging(connection, 0, CRISISMERGE_HELD); }

Result<void> merge_indexes_in_slices(App& app, DbState& state, SliceProgress& progress)
{
    std::vector<std::string> indexes;
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        indexes = TV_TRY(full_text_indexes(guard.connection()));
    }
    for (auto const& index : indexes) {
        auto name = quote_name(index);
        // A merge that found nothing to do changes fewer than two rows.
        auto step = [&](sql::Connection& connection) -> Result<std::int64_t> {
            auto before = connection.total_changes();
            TV_TRY_VOID(connection.execute(fmt::format("INSERT INTO {0} ({0}, rank) VALUES ('merge', ?1)", name), MERGE_STEP_PAGES));
            return connection.total_changes() - before >= 2 ? SLICE_STEP_ROWS : 0;
        };
        auto removed = progress.removed;
        TV_TRY_VOID(remove_in_slices(app, state, step, progress));
        progress.removed = removed; // merging removes no rows
    }
    auto guard = TV_TRY(state.db.lock_or_error());
    if (progress.generation && guard.generation() != *progress.generation)
        return fail(DATABASE_SWITCHED);
    return set_merging(guard.connection(), AUTOMERGE, CRISISMERGE);
}

Result<void> release_index_merges(DbState& state)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    return set_merging(guard.connection(), AUTOMERGE, CRISISMERGE);
}

void restore_held_index_merges(sql::Connection& connection)
{
    auto indexes = full_text_indexes(connection);
    if (!indexes)
        return;
    for (auto const& index : *indexes) {
        auto held = connection.query_i64(fmt::format("SELECT count(*) FROM {} WHERE k = 'automerge' AND v = 0", quote_name(index + "_config")));
        if (!held || held->value_or(0) == 0)
            continue;
        auto name = quote_name(index);
        // Failing, the index merges only when asked, as before this open.
        (void)connection.execute(fmt::format("INSERT INTO {0} ({0}, rank) VALUES ('automerge', ?1)", name), AUTOMERGE);
        (void)connection.execute(fmt::format("INSERT INTO {0} ({0}, rank) VALUES ('crisismerge', ?1)", name), CRISISMERGE);
    }
}

Result<void> remove_in_slices(App& app, DbState& state, SliceStep const& step, SliceProgress& progress, SliceFrame const& frame)
{
    bool more = true;
    while (more) {
        more = TV_TRY(run_slice(app, state, step, progress, frame));
        // After the last slice too: the job's next work takes the lock again at once.
        state.db.let_waiters_in(LET_IN_AT_MOST);
    }
    return {};
}

} // namespace tovelin::workspaces
