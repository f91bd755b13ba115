#pragma once

#include "core/app.h"

#include <chrono>
#include <cstdint>

// The background sync loop: a round 8 seconds after the previous one ended (3 seconds when
// the App's sync kick is set and the API is reachable), slower during outages. The waits are tasks of the
// App's scheduler on the App's clock; a round runs on the App's worker pool, so nothing of it
// outlives the App: its scheduler drops the next wake-up and its pool finishes the round.
namespace tovelin::sync {

// Arms the first wake-up, 8 seconds from now on the App's clock. Later calls do nothing.
void spawn_sync_loop(App&);

// No further round starts; a request in flight is abandoned and a running round is waited for
// (at most `timeout`). Used at quit, before the windows close and the process ends.
void stop_sync_loop(App&, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// At quit: stops the loop (a round still running after 2 seconds has its request abandoned),
// then sends what is queued once more, unless the network was what held the round up.
void stop_and_flush_on_quit(App&);

namespace testing {
    // Wake-ups completed so far (rounds that ran and wake-ups that ended early alike).
    [[nodiscard]] std::uint64_t wakeups(App&);
    // Waits until `count` wake-ups have completed; false when `timeout` of real time passed first.
    [[nodiscard]] bool wait_wakeups(App&, std::uint64_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30));
} // namespace testing

} // namespace tovelin::sync
