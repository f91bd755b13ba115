#include "idle.h"

#include <algorithm>

namespace tovelin::timer_core::idle {

namespace {

constexpr std::uint64_t BEAT_GAP = 91;    // a silence of the heartbeat this long (sleep) ends a stretch
constexpr std::int64_t RETURN_SLACK = 5;  // input within this of the stretch's start is not a return
constexpr std::int64_t MIN_QUESTION = 60; // shorter stretches are not worth a question

} // namespace

std::vector<IdleAction> IdleWatch::observe(IdleInput const& input)
{
    std::vector<IdleAction> actions;
    std::int64_t idle = input.idle_known ? static_cast<std::int64_t>(std::min<std::uint64_t>(input.idle_seconds, INT64_MAX / 2)) : 0;
    std::int64_t now = input.now_unix;
    std::int64_t last_input = now - idle;

    auto close_at = [&](std::int64_t end) {
        auto stretch = std::move(*open);
        open.reset();
        if (end - stretch.since >= MIN_QUESTION)
            actions.push_back(Closed { std::move(stretch.quiet), stretch.since, end, stretch.stopped });
    };

    if (open && input.gap >= BEAT_GAP) {
        close_at(std::max(open->last, open->since));
    } else if (open) {
        if (last_input > open->since + RETURN_SLACK) {
            // The user came back. With the wall clock set back past the last confirmation the
            // range is empty; the confirmation time is then the end.
            auto end = std::min(std::max(last_input, open->last), std::max(now, open->last));
            close_at(std::max(end, open->since));
            return actions;
        }
        if ((input.quiet && input.quiet->segment_id == open->quiet.segment_id) || open->stopped) {
            open->last = now;
            if (now - open->since >= HARD_STOP && !open->stopped && !input.capturing) {
                open->stopped = true;
                actions.push_back(Stop { open->quiet.segment_id, open->since });
            }
            return actions;
        }
        close_at(std::max(open->last, open->since));
        return actions;
    }

    if (!input.quiet)
        return actions;
    bool raised = input.attended || input.ask_after <= 0;
    std::int64_t threshold = raised ? HARD_STOP : input.ask_after;
    if (idle < threshold)
        return actions;
    if (raised && input.capturing)
        return actions;
    open = Stretch { *input.quiet, last_input, now, false };
    if (idle >= HARD_STOP && !input.capturing) {
        open->stopped = true;
        actions.push_back(Stop { open->quiet.segment_id, last_input });
    }
    return actions;
}

} // namespace tovelin::timer_core::idle
