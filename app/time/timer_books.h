#pragma once

#include "time/timer_audit.h"
#include "time/timer_manager.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

// The bookkeeping the timer's watchers and uploads keep per App, held by the App's
// `timer::TimerManager` (reached with `manager.books()`). Each record keeps its own lock.
namespace tovelin::time {

// What the cloud last accepted from this installation. Kept per App, so two installations in
// one process keep theirs apart; never persisted.
struct LiveSaid {
    std::mutex mutex; // guards the three fields
    std::optional<std::string> segment_id;
    std::int64_t at_mono_ms { 0 };
    bool accepted { false };
};

struct TimerBooks {
    timer::WatchState watch;
    LiveSaid live_said;
    // Stops the quit's push once the wait is over, so nothing of it outlives the exit's bound.
    std::stop_source quit_push;
};

} // namespace tovelin::time
