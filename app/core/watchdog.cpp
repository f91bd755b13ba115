#include "core/watchdog.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/debug_log.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace tovelin::watchdog {

namespace {

constexpr std::uint64_t STALL_MS = 5000;
constexpr std::uint64_t REPORT_EVERY_MS = 5000;
constexpr std::uint64_t JUMP_MS = 5000;
constexpr std::uint64_t STARTUP_STALL_MS = 5000;
constexpr std::size_t MAX_CRUMBS = 8;

struct Crumb {
    std::uint64_t at_ms;
    std::string text;
};

// One periodic check on the scheduler. A new start bumps the generation, so a task of an earlier
// run that is already under way never schedules its successor.
struct Loop {
    bool running { false };
    std::uint64_t generation { 0 };
    Scheduler::TaskId task { 0 };
};

} // namespace

// The stage, breadcrumbs, heartbeat and periodic checks.
struct Watchdog::Books {
    std::mutex mutex; // guards stage_name, crumbs and the loops
    std::string stage_name = "(entry)";
    std::deque<Crumb> crumbs;
    std::atomic<bool> setup_done { false };
    // Epoch milliseconds at which the main thread last ran a heartbeat task. Shared, so a
    // heartbeat still queued on the main thread when the App goes away finds it gone.
    std::shared_ptr<std::atomic<std::uint64_t>> heartbeat = std::make_shared<std::atomic<std::uint64_t>>(0);
    Loop heartbeat_loop;
    Loop watcher_loop;
    Loop startup_loop;
};

Watchdog::Watchdog()
    : m_books(std::make_unique<Books>())
{
}

Watchdog::~Watchdog() = default;

namespace {

Watchdog::Books& state_of(App& app) { return app.state<Watchdog>().books(); }

std::uint64_t now_ms(App& app) { return static_cast<std::uint64_t>(app.clock().wall_ms()); }

// Differences of epoch readings, read as signed: a clock set back gives a negative number.
std::int64_t signed_diff(std::uint64_t later, std::uint64_t earlier) { return static_cast<std::int64_t>(later - earlier); }

void log_jump(std::int64_t moved_ms)
{
    debug::logf("WATCHDOG: wall clock moved {}s in a 1s tick - machine sleep or time change, not a stall", moved_ms / 1000);
}

// Runs `body` every `every` on the App's scheduler while `loop` stays in this generation and
// `body` answers true.
void arm(App& app, Loop& loop, std::uint64_t generation, std::chrono::milliseconds every, char const* name,
         std::shared_ptr<std::function<bool()>> body)
{
    auto& state = state_of(app);
    std::lock_guard lock(state.mutex);
    if (!loop.running || loop.generation != generation)
        return;
    loop.task = app.scheduler().after(every, name, [&app, &loop, generation, every, name, body] {
        auto& state = state_of(app);
        {
            std::lock_guard lock(state.mutex);
            if (!loop.running || loop.generation != generation)
                return;
        }
        if (!(*body)()) {
            std::lock_guard lock(state.mutex);
            if (loop.generation == generation)
                loop.running = false;
            return;
        }
        arm(app, loop, generation, every, name, body);
    });
}

void start_loop(App& app, Loop& loop, std::chrono::milliseconds every, char const* name, std::function<bool()> body)
{
    std::uint64_t generation = 0;
    {
        auto& state = state_of(app);
        std::lock_guard lock(state.mutex);
        if (loop.task != 0)
            app.scheduler().cancel(loop.task);
        loop.running = true;
        generation = ++loop.generation;
    }
    arm(app, loop, generation, every, name, std::make_shared<std::function<bool()>>(std::move(body)));
}

// Called with the state's mutex held.
void stop_loop(App& app, Loop& loop)
{
    loop.running = false;
    ++loop.generation;
    if (loop.task != 0)
        app.scheduler().cancel(loop.task);
    loop.task = 0;
}

} // namespace

void stage(App& app, std::string_view name)
{
    auto& state = state_of(app);
    std::lock_guard lock(state.mutex);
    state.stage_name = std::string(name);
}

std::string current_stage(App& app)
{
    auto& state = state_of(app);
    std::lock_guard lock(state.mutex);
    return state.stage_name;
}

void note(App& app, std::string text)
{
    auto now = now_ms(app);
    auto& state = state_of(app);
    std::lock_guard lock(state.mutex);
    if (state.crumbs.size() >= MAX_CRUMBS)
        state.crumbs.pop_front();
    state.crumbs.push_back(Crumb { now, std::move(text) });
}

std::string crumb_trail(App& app)
{
    auto now = now_ms(app);
    auto& state = state_of(app);
    std::lock_guard lock(state.mutex);
    std::string trail;
    for (auto const& crumb : state.crumbs) {
        if (!trail.empty())
            trail += " | ";
        trail += fmt::format("{} ({}s ago)", crumb.text, signed_diff(now, crumb.at_ms) / 1000);
    }
    return trail;
}

void mark_setup_done(App& app) { state_of(app).setup_done.store(true); }

bool setup_done(App& app) { return state_of(app).setup_done.load(); }

Watcher::Watcher(WatcherHooks hooks, std::uint64_t now_ms)
    : m_hooks(std::move(hooks))
    , m_last_tick(now_ms)
{
}

void Watcher::tick(std::uint64_t now, std::atomic<std::uint64_t>& heartbeat)
{
    // After a jump the heartbeat follows the clock until two ticks in a row are a tick apart
    // again: the main thread slept with the machine, which is no stall.
    if (m_settling) {
        if (now - m_last_tick >= JUMP_MS) {
            log_jump(signed_diff(now, m_last_tick));
            heartbeat.store(now, std::memory_order_relaxed);
            m_last_tick = now;
            return;
        }
        m_settling = false;
        m_stalled = false;
        m_last_report = 0;
    } else if (now - m_last_tick >= JUMP_MS) {
        // Unsigned on purpose: any backward step is a huge difference and counts as a jump.
        log_jump(signed_diff(now, m_last_tick));
        heartbeat.store(now, std::memory_order_relaxed);
        m_last_tick = now;
        m_settling = true;
        return;
    }
    m_last_tick = now;

    std::int64_t age = signed_diff(now, heartbeat.load(std::memory_order_relaxed));
    if (age > static_cast<std::int64_t>(STALL_MS)) {
        if (!m_stalled)
            m_stall_start = now - static_cast<std::uint64_t>(age);
        m_stalled = true;
        if (now - m_last_report < REPORT_EVERY_MS)
            return;
        m_last_report = now;
        DbReading db = m_hooks.read_db ? m_hooks.read_db() : DbReading { "free", false };
        std::string trail = m_hooks.trail ? m_hooks.trail() : std::string();
        std::int64_t seconds = age / 1000;
        debug::logf("WATCHDOG: main thread unresponsive for {}s (since {}ms) - db mutex {} - pump {}/s [{}] classes [{}] - recent: [{}]", seconds,
                    m_stall_start, db.text, 0, "", "", trail);
        if (!m_saved || seconds >= m_saved->seconds)
            m_saved = SavedReport { fmt::format("{} | classes {} | db {}", "", "", db.text), seconds, trail, db.held };
    } else if (m_stalled) {
        std::int64_t seconds = signed_diff(now, m_stall_start) / 1000;
        debug::logf("WATCHDOG: main thread recovered after {}s", seconds);
        if (m_saved && m_hooks.emit) {
            nlohmann::json telemetry = {
                { "kind", "freeze" },
                { "seconds", seconds },
                { "pumpRate", 0 },
                { "messages", m_saved->summary },
                { "dbHeld", m_saved->db_held },
                { "trail", m_saved->trail },
                { "stack", "" },
            };
            m_hooks.emit(telemetry);
        }
        m_saved.reset();
        m_last_report = 0;
        m_stalled = false;
    }
}

StartupMonitor::StartupMonitor(std::uint64_t now_ms)
    : m_started(now_ms)
{
}

bool StartupMonitor::check(std::uint64_t now, std::string_view stage, bool done)
{
    std::int64_t elapsed = signed_diff(now, m_started);
    if (elapsed > static_cast<std::int64_t>(STARTUP_STALL_MS) && elapsed - m_last_line >= static_cast<std::int64_t>(STARTUP_STALL_MS)) {
        m_last_line = elapsed;
        debug::logf("STARTUP STALL: still in '{}' after {}s", stage, elapsed / 1000);
    }
    return !done;
}

DbReading read_db(App& app)
{
    auto* state = app.try_state<DbState>();
    // A non-waiting probe: the watcher must never be caught in the freeze it reports.
    if (!state || state->db.probe_free())
        return DbReading { "free", false };
    return DbReading { state->db.holder_note(), true };
}

void watch_startup(App& app)
{
    auto& state = state_of(app);
    if (state.setup_done.load())
        return;
    auto monitor = std::make_shared<StartupMonitor>(now_ms(app));
    start_loop(app, state.startup_loop, StartupMonitor::TICK, "startup-monitor",
               [&app, monitor] { return monitor->check(now_ms(app), current_stage(app), setup_done(app)); });
}

void start(App& app)
{
    auto& state = state_of(app);
    state.heartbeat->store(now_ms(app), std::memory_order_relaxed);

    start_loop(app, state.heartbeat_loop, Watcher::TICK, "watchdog-heartbeat", [&app] {
        std::weak_ptr<std::atomic<std::uint64_t>> cell = state_of(app).heartbeat;
        // The cell lives as long as the App, and with it the App's clock.
        auto* clock = &app.clock();
        // A refused post means the loop is gone; the watcher then sees no heartbeat, as it should.
        (void)app.shell().post_to_main([cell, clock] {
            if (auto heartbeat = cell.lock())
                heartbeat->store(static_cast<std::uint64_t>(clock->wall_ms()), std::memory_order_relaxed);
        });
        return true;
    });

    WatcherHooks hooks;
    hooks.read_db = [&app] { return read_db(app); };
    hooks.trail = [&app] { return crumb_trail(app); };
    hooks.emit = [&app](nlohmann::json const& payload) { app.emit("watchdog-telemetry", payload); };
    auto watcher = std::make_shared<Watcher>(std::move(hooks), now_ms(app));
    start_loop(app, state.watcher_loop, Watcher::TICK, "watchdog", [&app, watcher] {
        watcher->tick(now_ms(app), *state_of(app).heartbeat);
        return true;
    });
}

void stop(App& app)
{
    auto& state = state_of(app);
    std::lock_guard lock(state.mutex);
    stop_loop(app, state.heartbeat_loop);
    stop_loop(app, state.watcher_loop);
    stop_loop(app, state.startup_loop);
}

} // namespace tovelin::watchdog
