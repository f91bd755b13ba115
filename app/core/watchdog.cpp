#include "core/watchdog.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/debug_log.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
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
    // The main thread's heartbeat. Shared, so a heartbeat still queued on the main thread when the
    // App goes away finds it gone.
    std::shared_ptr<Beat> beat = std::make_shared<Beat>();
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

std::uint64_t steady_ms(Clock const& clock)
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now().time_since_epoch()).count());
}

Reading reading(App& app) { return Reading { steady_ms(app.clock()), now_ms(app) }; }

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
    loop.task = app.watch_scheduler().after(every, name, [&app, &loop, generation, every, name, body] {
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
            app.watch_scheduler().cancel(loop.task);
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
        app.watch_scheduler().cancel(loop.task);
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

void Beat::mark_posted(std::uint64_t now)
{
    // A post already waiting keeps its time: the block is as old as the oldest one.
    if (posted.load(std::memory_order_relaxed) <= ran.load(std::memory_order_relaxed))
        posted.store(now, std::memory_order_relaxed);
}

Watcher::Watcher(WatcherHooks hooks, Reading now)
    : m_hooks(std::move(hooks))
    , m_last_tick(now)
{
}

void Watcher::tick(Reading now, Beat const& beat)
{
    // The wall clock moving apart from the monotonic one is a clock change or the machine's sleep
    // (the monotonic clock stands still while it sleeps): logged, and never taken for a stall.
    std::int64_t wall_step = signed_diff(now.wall_ms, m_last_tick.wall_ms);
    std::int64_t steady_step = signed_diff(now.steady_ms, m_last_tick.steady_ms);
    if (std::abs(wall_step - steady_step) >= static_cast<std::int64_t>(JUMP_MS))
        log_jump(wall_step);
    m_last_tick = now;

    auto ran = beat.ran.load(std::memory_order_relaxed);
    auto posted = beat.posted.load(std::memory_order_relaxed);
    // A post made just now has had no time to run; one waiting half a tick says the main thread is
    // held, since it last ran a heartbeat (a late poster's fresh post alone proves nothing).
    bool waiting = posted > ran && signed_diff(now.steady_ms, posted) >= Watcher::TICK.count() / 2;
    std::int64_t age = waiting ? signed_diff(now.steady_ms, ran) : 0;
    if (age > static_cast<std::int64_t>(STALL_MS)) {
        if (!m_stalled)
            m_stall_start = ran;
        m_stalled = true;
        if (m_last_report != 0 && now.steady_ms - m_last_report < REPORT_EVERY_MS)
            return;
        m_last_report = std::max<std::uint64_t>(now.steady_ms, 1);
        DbReading db = m_hooks.read_db ? m_hooks.read_db() : DbReading { "free", false };
        std::string trail = m_hooks.trail ? m_hooks.trail() : std::string();
        std::int64_t seconds = age / 1000;
        // The wall time of the block's start, counted back from now on the monotonic clock.
        auto since = now.wall_ms - static_cast<std::uint64_t>(signed_diff(now.steady_ms, m_stall_start));
        debug::logf("WATCHDOG: main thread unresponsive for {}s (since {}ms) - db mutex {} - pump {}/s [{}] classes [{}] - recent: [{}]", seconds,
                    since, db.text, 0, "", "", trail);
        if (!m_saved || seconds >= m_saved->seconds)
            m_saved = SavedReport { fmt::format("{} | classes {} | db {}", "", "", db.text), seconds, trail, db.held };
    } else if (m_stalled) {
        std::int64_t seconds = signed_diff(now.steady_ms, m_stall_start) / 1000;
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
    auto now = reading(app);
    state.beat->ran.store(now.steady_ms, std::memory_order_relaxed);
    state.beat->posted.store(now.steady_ms, std::memory_order_relaxed);

    start_loop(app, state.heartbeat_loop, Watcher::TICK, "watchdog-heartbeat", [&app] {
        std::weak_ptr<Beat> cell = state_of(app).beat;
        // The cell lives as long as the App, and with it the App's clock.
        auto* clock = &app.clock();
        state_of(app).beat->mark_posted(steady_ms(*clock));
        // A refused post means the loop is gone; the watcher then sees the post wait, as it should.
        (void)app.shell().post_to_main([cell, clock] {
            if (auto beat = cell.lock())
                beat->ran.store(steady_ms(*clock), std::memory_order_relaxed);
        });
        return true;
    });

    WatcherHooks hooks;
    hooks.read_db = [&app] { return read_db(app); };
    hooks.trail = [&app] { return crumb_trail(app); };
    hooks.emit = [&app](nlohmann::json const& payload) { app.emit("watchdog-telemetry", payload); };
    auto watcher = std::make_shared<Watcher>(std::move(hooks), now);
    start_loop(app, state.watcher_loop, Watcher::TICK, "watchdog", [&app, watcher] {
        watcher->tick(reading(app), *state_of(app).beat);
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
