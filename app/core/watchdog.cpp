#include "core/watchdog.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/threads.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace tovelin::watchdog {

namespace {

constexpr std::uint64_t STALL_MS = 5000;
constexpr std::uint64_t REPORT_EVERY_MS = 5000;
constexpr std::uint64_t JUMP_MS = 5000;
constexpr std::chrono::milliseconds TICK { 1000 };
constexpr std::chrono::milliseconds STARTUP_TICK { 500 };
constexpr std::uint64_t STARTUP_STALL_MS = 5000;
constexpr std::size_t MAX_CRUMBS = 8;

// Epoch milliseconds at which the main thread last ran a heartbeat task.
std::atomic<std::uint64_t> HEARTBEAT { 0 };

std::mutex stage_mutex;
std::string stage_name = "(entry)";

struct Crumb {
    std::uint64_t at_ms;
    std::string text;
};
std::mutex crumbs_mutex;
std::deque<Crumb> crumbs;
std::function<std::uint64_t()> crumb_clock;

std::uint64_t crumb_now()
{
    std::function<std::uint64_t()> clock;
    {
        std::lock_guard lock(crumbs_mutex);
        clock = crumb_clock;
    }
    return clock ? clock() : workspace_store::unix_millis_now();
}

// Differences of epoch readings, read as signed: a clock set back gives a negative number.
std::int64_t signed_diff(std::uint64_t later, std::uint64_t earlier)
{
    return static_cast<std::int64_t>(later - earlier);
}

// Waits on the stop token, so stop() ends a sleeping thread at once.
bool sleep_unless_stopped(std::stop_token const& token, std::chrono::milliseconds duration)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, token, duration, [] { return false; });
    return !token.stop_requested();
}

Clock system_clock(std::stop_token token)
{
    return Clock {
        [] { return workspace_store::unix_millis_now(); },
        [token](std::chrono::milliseconds duration) { return sleep_unless_stopped(token, duration); },
    };
}

struct SavedReport {
    std::string summary;
    std::int64_t seconds { 0 };
    std::string trail;
    bool db_held { false };
};

void log_jump(std::int64_t moved_ms)
{
    debug::logf("WATCHDOG: wall clock moved {}s in a 1s tick - machine sleep or time change, not a stall", moved_ms / 1000);
}

std::mutex threads_mutex;
std::jthread heartbeat_thread;
std::jthread watcher_thread;
std::jthread startup_thread;

void stop_thread(std::jthread& thread)
{
    if (!thread.joinable())
        return;
    thread.request_stop();
    thread.join();
}

} // namespace

void stage(std::string_view name)
{
    std::lock_guard lock(stage_mutex);
    stage_name = std::string(name);
}

std::string current_stage()
{
    std::lock_guard lock(stage_mutex);
    return stage_name;
}

void note(std::string text)
{
    auto now = crumb_now();
    std::lock_guard lock(crumbs_mutex);
    if (crumbs.size() >= MAX_CRUMBS)
        crumbs.pop_front();
    crumbs.push_back(Crumb { now, std::move(text) });
}

std::string crumb_trail()
{
    auto now = crumb_now();
    std::lock_guard lock(crumbs_mutex);
    std::string trail;
    for (auto const& crumb : crumbs) {
        if (!trail.empty())
            trail += " | ";
        trail += fmt::format("{} ({}s ago)", crumb.text, signed_diff(now, crumb.at_ms) / 1000);
    }
    return trail;
}

void run_watcher(WatcherHooks const& hooks, std::atomic<std::uint64_t>& heartbeat)
{
    auto const& clock = hooks.clock;
    std::uint64_t last_tick = clock.now_ms();
    bool stalled = false;
    std::uint64_t stall_start = 0;
    std::uint64_t last_report = 0;
    std::optional<SavedReport> saved;

    while (clock.sleep(TICK)) {
        std::uint64_t tick = clock.now_ms();
        // Unsigned on purpose: any backward step is a huge difference and counts as a jump.
        if (tick - last_tick >= JUMP_MS) {
            log_jump(signed_diff(tick, last_tick));
            for (;;) {
                heartbeat.store(tick, std::memory_order_relaxed);
                if (!clock.sleep(TICK))
                    return;
                std::uint64_t next = clock.now_ms();
                bool settled = next - tick < JUMP_MS;
                if (!settled)
                    log_jump(signed_diff(next, tick));
                tick = next;
                if (settled)
                    break;
            }
            stalled = false;
            last_report = 0;
        }
        last_tick = tick;

        std::uint64_t now = clock.now_ms();
        std::int64_t age = signed_diff(now, heartbeat.load(std::memory_order_relaxed));

        if (age > static_cast<std::int64_t>(STALL_MS)) {
            if (!stalled)
                stall_start = now - static_cast<std::uint64_t>(age);
            stalled = true;
            if (now - last_report < REPORT_EVERY_MS)
                continue;
            last_report = now;
            DbReading db = hooks.read_db ? hooks.read_db() : DbReading { "free", false };
            std::string trail = crumb_trail();
            std::int64_t seconds = age / 1000;
            debug::logf("WATCHDOG: main thread unresponsive for {}s (since {}ms) - db mutex {} - pump {}/s [{}] classes [{}] - recent: [{}]",
                        seconds, stall_start, db.text, 0, "", "", trail);
            if (!saved || seconds >= saved->seconds)
                saved = SavedReport { fmt::format("{} | classes {} | db {}", "", "", db.text), seconds, trail, db.held };
        } else if (stalled) {
            std::int64_t seconds = signed_diff(now, stall_start) / 1000;
            debug::logf("WATCHDOG: main thread recovered after {}s", seconds);
            if (saved && hooks.emit) {
                nlohmann::json telemetry = {
                    { "kind", "freeze" },
                    { "seconds", seconds },
                    { "pumpRate", 0 },
                    { "messages", saved->summary },
                    { "dbHeld", saved->db_held },
                    { "trail", saved->trail },
                    { "stack", "" },
                };
                hooks.emit(telemetry);
            }
            saved.reset();
            last_report = 0;
            stalled = false;
        }
    }
}

void run_startup_monitor(Clock const& clock)
{
    std::uint64_t started = clock.now_ms();
    if (SETUP_DONE.load())
        return;
    std::int64_t last_line = 0;
    while (clock.sleep(STARTUP_TICK)) {
        std::int64_t elapsed = signed_diff(clock.now_ms(), started);
        if (elapsed > static_cast<std::int64_t>(STARTUP_STALL_MS) && elapsed - last_line >= static_cast<std::int64_t>(STARTUP_STALL_MS)) {
            last_line = elapsed;
            debug::logf("STARTUP STALL: still in '{}' after {}s", current_stage(), elapsed / 1000);
        }
        if (SETUP_DONE.load())
            return;
    }
}

DbReading read_db(App& app)
{
    auto* state = app.try_state<DbState>();
    // A non-waiting probe: the watcher must never be caught in the freeze it reports.
    if (!state || state->db.probe_free())
        return DbReading { "free", false };
    return DbReading { workspace_store::db_holder_note(), true };
}

void watch_startup()
{
    std::lock_guard lock(threads_mutex);
    stop_thread(startup_thread);
    startup_thread = spawn_thread("startup-monitor", [](std::stop_token token) { run_startup_monitor(system_clock(token)); });
}

void start(App& app)
{
    std::lock_guard lock(threads_mutex);
    stop_thread(heartbeat_thread);
    stop_thread(watcher_thread);
    HEARTBEAT.store(workspace_store::unix_millis_now(), std::memory_order_relaxed);

    heartbeat_thread = spawn_thread("watchdog-heartbeat", [&app](std::stop_token token) {
        do {
            // A refused post means the loop is gone; the watcher then sees no heartbeat, as it should.
            (void)app.shell().post_to_main([] { HEARTBEAT.store(workspace_store::unix_millis_now(), std::memory_order_relaxed); });
        } while (sleep_unless_stopped(token, TICK));
    });

    watcher_thread = spawn_thread("watchdog", [&app](std::stop_token token) {
        WatcherHooks hooks;
        hooks.clock = system_clock(token);
        hooks.read_db = [&app] { return read_db(app); };
        hooks.emit = [&app](nlohmann::json const& payload) { app.emit("watchdog-telemetry", payload); };
        run_watcher(hooks, HEARTBEAT);
    });
}

void stop()
{
    std::lock_guard lock(threads_mutex);
    stop_thread(heartbeat_thread);
    stop_thread(watcher_thread);
    stop_thread(startup_thread);
}

namespace testing {

void set_crumb_clock(std::function<std::uint64_t()> now_ms)
{
    std::lock_guard lock(crumbs_mutex);
    crumb_clock = std::move(now_ms);
}

void reset()
{
    {
        std::lock_guard lock(crumbs_mutex);
        crumbs.clear();
    }
    {
        std::lock_guard lock(stage_mutex);
        stage_name = "(entry)";
    }
    SETUP_DONE.store(false);
}

} // namespace testing

} // namespace tovelin::watchdog
