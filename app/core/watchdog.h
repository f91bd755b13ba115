#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tovelin {
class App;
}

// Main-thread watchdog, start-up stall monitor and breadcrumbs, one set per App. Time comes from
// the App's clock and the periodic checks run on its scheduler, so a test moves them with a
// ManualClock.
namespace tovelin::watchdog {

// The App's watchdog: its stage, breadcrumbs, heartbeat and periodic checks. Start-up makes it
// first, before any stage is entered; the functions below reach it through
// `app.state<watchdog::Watchdog>()`.
class Watchdog {
public:
    Watchdog();
    ~Watchdog();
    Watchdog(Watchdog const&) = delete;
    Watchdog& operator=(Watchdog const&) = delete;

    // This file's own records (watchdog.cpp).
    struct Books;
    [[nodiscard]] Books& books() { return *m_books; }

private:
    std::unique_ptr<Books> m_books;
};

// Names the current start-up stage for stall reports.
void stage(App&, std::string_view name);
[[nodiscard]] std::string current_stage(App&);
// Leaves a breadcrumb (the last eight appear in stall reports).
void note(App&, std::string text);
[[nodiscard]] std::string crumb_trail(App&);

// Start-up is over: the start-up monitor ends at its next check.
void mark_setup_done(App&);
[[nodiscard]] bool setup_done(App&);

// Starts the start-up stall monitor (until setup is done).
void watch_startup(App&);
// Starts the heartbeat and the watcher.
void start(App&);
// Cancels the heartbeat, the watcher and the start-up monitor. The App's scheduler drops them
// anyway when the App goes away; quit calls this first, and tests to stop early.
void stop(App&);

// The account database lock as a report shows it: "free", or the holder text.
struct DbReading {
    std::string text;
    bool held { false };
};

// The account database lock without waiting: "free" when no DbState is registered or the lock is
// free and healthy; else the holder text of TrackedDb::holder_note, held.
[[nodiscard]] DbReading read_db(App&);

struct WatcherHooks {
    std::function<DbReading()> read_db;
    // The breadcrumb trail a report carries.
    std::function<std::string()> trail;
    // Sends "watchdog-telemetry" to every view.
    std::function<void(nlohmann::json const&)> emit;
};

// The main thread's side of the heartbeat, in milliseconds of the monotonic clock: when it last
// ran a heartbeat task, and since when a heartbeat task has been waiting for it (the time of the
// oldest post it has not run, or of the last post once it ran it).
struct Beat {
    std::atomic<std::uint64_t> ran { 0 };
    std::atomic<std::uint64_t> posted { 0 };
    // The poster, before each post at `now`.
    void mark_posted(std::uint64_t now);
};

// Both clocks at one moment, in milliseconds: the monotonic one (stalls are measured on it, so a
// clock change or a machine's sleep is never one) and the wall clock since the epoch (for reports).
struct Reading {
    std::uint64_t steady_ms { 0 };
    std::uint64_t wall_ms { 0 };
};

// The watcher between two of its one-second ticks, apart from any clock. The main thread counts
// as blocked while a heartbeat posted at least half a tick ago has not run; how long it has been
// blocked is the time since it last ran one. A tick that comes late (the watcher's own thread was
// held up) is no clock change: only the wall clock moving apart from the monotonic one is.
class Watcher {
public:
    static constexpr std::chrono::milliseconds TICK { 1000 };

    Watcher(WatcherHooks hooks, Reading now);
    void tick(Reading now, Beat const& beat);

private:
    struct SavedReport {
        std::string summary;
        std::int64_t seconds { 0 };
        std::string trail;
        bool db_held { false };
    };
    WatcherHooks m_hooks;
    Reading m_last_tick;
    bool m_stalled { false };
    std::uint64_t m_stall_start { 0 }; // monotonic ms of the last heartbeat before the block
    std::uint64_t m_last_report { 0 };
    std::optional<SavedReport> m_saved;
};

// The start-up monitor between two of its half-second checks, apart from any clock.
class StartupMonitor {
public:
    static constexpr std::chrono::milliseconds TICK { 500 };

    explicit StartupMonitor(std::uint64_t now_ms);
    // One check at `now_ms` in stage `stage`; false once setup is done and the monitor ends.
    bool check(std::uint64_t now_ms, std::string_view stage, bool setup_done);

private:
    std::uint64_t m_started;
    std::int64_t m_last_line { 0 };
};

} // namespace tovelin::watchdog
