#include "workspaces/workspace_store_slices.h"

namespace tovelin::workspaces {

namespace {

    // A waiter woken as a slice ends runs within microseconds; this bounds the wait for one that
    // never comes to run.
    constexpr auto LET_IN_AT_MOST = std::chrono::milliseconds(100);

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
