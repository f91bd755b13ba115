#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tovelin {
class App;
}

// Main-thread watchdog, start-up stall monitor and breadcrumbs.
namespace tovelin::watchdog {

inline std::atomic<bool> SETUP_DONE { false };

// Names the current start-up stage for stall reports.
void stage(std::string_view name);
[[nodiscard]] std::string current_stage();
// Leaves a breadcrumb (the last eight appear in stall reports).
void note(std::string text);
[[nodiscard]] std::string crumb_trail();

// Starts the start-up stall monitor (until SETUP_DONE).
void watch_startup();
// Starts the heartbeat and the watcher threads.
void start(App&);
// Stops and joins the heartbeat, the watcher and the start-up monitor. They otherwise run until
// the process ends; quit calls this before the App goes away, and tests call it to clean up.
void stop();

// The watcher and the start-up monitor apart from their threads, so a test can drive them with a
// clock of its own. `sleep` waits the given time and answers false when the thread must end.
struct Clock {
    std::function<std::uint64_t()> now_ms;
    std::function<bool(std::chrono::milliseconds)> sleep;
};

// The account database lock as a report shows it: "free", or the holder text.
struct DbReading {
    std::string text;
    bool held { false };
};

// The account database lock without waiting: "free" when no DbState is registered or the lock is
// free and healthy; else the holder text of workspace_store::db_holder_note, held.
[[nodiscard]] DbReading read_db(App&);

struct WatcherHooks {
    Clock clock;
    std::function<DbReading()> read_db;
    // Sends "watchdog-telemetry" to every view.
    std::function<void(nlohmann::json const&)> emit;
};

// Runs the watcher loop over `heartbeat` until the clock's sleep answers false.
void run_watcher(WatcherHooks const& hooks, std::atomic<std::uint64_t>& heartbeat);
// Runs the start-up monitor until SETUP_DONE is set or the clock's sleep answers false.
void run_startup_monitor(Clock const& clock);

namespace testing {
// Replaces the clock that breadcrumbs read; an empty function restores the system clock.
void set_crumb_clock(std::function<std::uint64_t()> now_ms);
// Forgets the breadcrumbs and the stage, and clears SETUP_DONE.
void reset();
} // namespace testing

} // namespace tovelin::watchdog
