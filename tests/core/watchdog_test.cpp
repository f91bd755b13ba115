#include "core/app.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/threads.h"
#include "core/watchdog.h"

#include "headless/headless_shell.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "support/startup_objects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <future>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

namespace tovelin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using testing::log_lines;

class WatchdogTest : public ::testing::Test {
protected:
    void SetUp() override { debug::testing::reset(); }
    void TearDown() override { watchdog::stop(app); }

    // Moves the clock by `ticks` steps of `step`, letting the scheduler finish what came due.
    void advance(int ticks, std::chrono::milliseconds step)
    {
        for (int i = 0; i < ticks; ++i) {
            clock.advance(step);
            ASSERT_TRUE(app.watch_scheduler().wait_idle());
        }
    }

    testing::TempDir dir;
    headless::HeadlessShell shell;
    ManualClock clock; // starts at Simulation::BASE
    App app { shell, dir.path(), 1, &clock };
    ::tovelin::testing::WithCoreObjects objects { app };
};

// A simulated machine: every tick moves both clocks by a tick (plus `late`, a watcher held up) and
// the wall clock alone by `wall_jump` (a clock change, or the machine's sleep, which the monotonic
// clock does not count). At each tick the poster posts a heartbeat, the main thread runs it when
// `main_runs` says it is free at that time, and the watcher looks.
struct Simulation {
    static constexpr std::uint64_t BASE = 1'800'000'000'000;
    std::uint64_t steady = 0; // monotonic ms since the start
    std::uint64_t wall = BASE;
    watchdog::Beat beat;
    std::function<bool(std::uint64_t elapsed)> main_runs = [](std::uint64_t) { return true; };
    std::function<std::int64_t(int tick)> late = [](int) { return 0; };
    std::function<std::int64_t(int tick)> wall_jump = [](int) { return 0; };
    std::function<watchdog::DbReading(std::uint64_t elapsed)> db = [](std::uint64_t) { return watchdog::DbReading { "free", false }; };
    std::function<std::string()> trail;
    std::vector<nlohmann::json> events;
    int tick = 0;

    void run(int ticks)
    {
        watchdog::WatcherHooks hooks;
        hooks.read_db = [this] { return db(steady); };
        hooks.trail = [this] { return trail ? trail() : std::string(); };
        hooks.emit = [this](nlohmann::json const& payload) { events.push_back(payload); };
        watchdog::Watcher watcher(hooks, { steady, wall });
        for (int i = 0; i < ticks; ++i) {
            ++tick;
            auto step = static_cast<std::uint64_t>(watchdog::Watcher::TICK.count() + late(tick));
            steady += step;
            wall += step + static_cast<std::uint64_t>(wall_jump(tick));
            beat.mark_posted(steady);
            if (main_runs(steady))
                beat.ran = steady;
            watcher.tick({ steady, wall }, beat);
        }
    }
};

TEST_F(WatchdogTest, ShortBlocksPassQuietlyAndLongOnesAreReportedThenRecovered)
{
    struct Case {
        char const* name;
        std::uint64_t block_ms;
        std::vector<std::string> expected;
    };
    Case const cases[] = {
        { "4 s block", 4000, {} },
        { "12 s block",
          12000,
          {
              "WATCHDOG: main thread unresponsive for 6s (since 1800000002000ms) - db mutex free - pump 0/s [] classes [] - recent: []",
              "WATCHDOG: main thread unresponsive for 11s (since 1800000002000ms) - db mutex HELD by sync.cpp:10 on sync for 1s - pump 0/s [] "
              "classes [] - recent: []",
              "WATCHDOG: main thread recovered after 12s",
          } },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        debug::testing::reset();
        Simulation machine;
        // The last heartbeat before the block runs at 2 s; the main thread is back at 2 s + block.
        machine.main_runs = [&](std::uint64_t elapsed) { return elapsed <= 2000 || elapsed >= 2000 + test.block_ms; };
        // The lock is taken by another thread late in the block.
        machine.db = [](std::uint64_t elapsed) {
            return elapsed >= 10000 ? watchdog::DbReading { "HELD by sync.cpp:10 on sync for 1s", true } : watchdog::DbReading { "free", false };
        };
        machine.run(20);
        EXPECT_EQ(log_lines("WATCHDOG:"), test.expected);
        if (test.block_ms < 5000) {
            EXPECT_THAT(machine.events, IsEmpty());
            continue;
        }
        // One event, with the recovery's seconds and the fields of the longest report.
        ASSERT_EQ(machine.events.size(), 1u);
        EXPECT_EQ(machine.events[0].dump(),
                  R"({"dbHeld":true,"kind":"freeze","messages":" | classes  | db HELD by sync.cpp:10 on sync for 1s","pumpRate":0,)"
                  R"("seconds":12,"stack":"","trail":""})");
    }
}

TEST_F(WatchdogTest, ReportsCarryTheBreadcrumbTrail)
{
    ASSERT_EQ(clock.wall_ms(), static_cast<std::int64_t>(Simulation::BASE));
    watchdog::note(app, "open workspace 7");
    clock.advance(std::chrono::milliseconds(3500));
    Simulation machine;
    machine.trail = [this] { return watchdog::crumb_trail(app); };
    machine.main_runs = [](std::uint64_t elapsed) { return elapsed <= 1000 || elapsed >= 8000; };
    machine.run(10);
    auto lines = log_lines("WATCHDOG: main thread unresponsive");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("recent: [open workspace 7 (3s ago)]"));
    ASSERT_EQ(machine.events.size(), 1u);
    EXPECT_EQ(machine.events[0]["trail"], "open workspace 7 (3s ago)");
    EXPECT_EQ(machine.events[0]["dbHeld"], false);
}

TEST_F(WatchdogTest, ClockJumpsAreNotStallsAndStallsAreStallsHoweverLateTheWatcherLooks)
{
    auto unresponsive = [](int seconds, std::uint64_t since) {
        return fmt::format("WATCHDOG: main thread unresponsive for {}s (since {}ms) - db mutex free - pump 0/s [] classes [] - recent: []", seconds,
                           since);
    };
    auto jump = [](int seconds) { return fmt::format("WATCHDOG: wall clock moved {}s in a 1s tick - machine sleep or time change, not a stall", seconds); };
    struct Case {
        char const* name;
        std::function<bool(std::uint64_t)> main_runs;
        std::function<std::int64_t(int)> late;
        std::function<std::int64_t(int)> wall_jump;
        std::vector<std::string> expected;
        int freezes;
    };
    auto always = [](std::uint64_t) { return true; };
    auto none = [](int) -> std::int64_t { return 0; };
    auto at_tick = [](int which, std::int64_t ms) { return [which, ms](int tick) -> std::int64_t { return tick == which ? ms : 0; }; };
    Case const cases[] = {
        // The machine slept an hour: the monotonic clock stood still with the main thread.
        { "machine slept an hour", always, none, at_tick(3, 3'600'000), { jump(3601) }, 0 },
        { "clock set back an hour", always, none, at_tick(3, -3'600'000), { jump(-3599) }, 0 },
        // The main thread held for 35 s, and the watcher's own thread held up for 29 s of it: the
        // late tick is no clock change, and the freeze is reported as one, counted from its start.
        { "a 29 s late tick during a freeze", [](std::uint64_t t) { return t <= 2000 || t >= 40000; }, at_tick(3, 29'000), none,
            { unresponsive(31, Simulation::BASE + 2000), unresponsive(36, Simulation::BASE + 2000), "WATCHDOG: main thread recovered after 38s" }, 1 },
        // Poster and watcher held up while the main thread ran free: nothing to report.
        { "a 29 s late tick of a free main thread", always, at_tick(3, 29'000), none, {}, 0 },
        // The clock set forward during a freeze changes neither its length nor that it is one.
        { "clock set forward during a freeze", [](std::uint64_t t) { return t <= 2000 || t >= 14000; }, none, at_tick(5, 3'600'000),
            { jump(3601), unresponsive(6, Simulation::BASE + 3'602'000), unresponsive(11, Simulation::BASE + 3'602'000),
                "WATCHDOG: main thread recovered after 12s" },
            1 },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        debug::testing::reset();
        Simulation machine;
        machine.main_runs = test.main_runs;
        machine.late = test.late;
        machine.wall_jump = test.wall_jump;
        machine.run(20);
        EXPECT_EQ(log_lines("WATCHDOG:"), test.expected);
        ASSERT_EQ(machine.events.size(), static_cast<std::size_t>(test.freezes));
        if (test.freezes > 0) {
            EXPECT_EQ(machine.events[0]["kind"], "freeze");
        }
    }
}

TEST_F(WatchdogTest, StartupMonitorNamesTheStuckStage)
{
    struct Case {
        char const* name;
        std::uint64_t setup_ms;
        std::vector<std::string> expected;
    };
    Case const cases[] = {
        { "quick start-up", 4500, {} },
        { "12 s in one stage",
          12000,
          { "STARTUP STALL: still in 'backup snapshot' after 5s", "STARTUP STALL: still in 'backup snapshot' after 10s" } },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        debug::testing::reset();
        ManualClock start_clock;
        App starting(shell, dir.path(), 1, &start_clock);
        ::tovelin::testing::add_core_objects(starting);
        watchdog::stage(starting, "backup snapshot");
        watchdog::watch_startup(starting);
        std::uint64_t now = 0;
        // Each check of the monitor is a task on the App's scheduler; it ends once setup is done.
        while (starting.watch_scheduler().pending() > 0 && now < 60000) {
            start_clock.advance(watchdog::StartupMonitor::TICK);
            now += static_cast<std::uint64_t>(watchdog::StartupMonitor::TICK.count());
            if (now >= test.setup_ms)
                watchdog::mark_setup_done(starting);
            ASSERT_TRUE(starting.watch_scheduler().wait_idle());
        }
        EXPECT_EQ(log_lines("STARTUP STALL"), test.expected);
        EXPECT_GE(now, test.setup_ms);
        EXPECT_LT(now, 60000u) << "the monitor must end once setup is done";
    }
}

TEST_F(WatchdogTest, StageStartsAtEntryAndFollowsTheLastCall)
{
    EXPECT_EQ(watchdog::current_stage(app), "(entry)");
    watchdog::stage(app, "db key (DPAPI)");
    watchdog::stage(app, "open account DB");
    EXPECT_EQ(watchdog::current_stage(app), "open account DB");
}

TEST_F(WatchdogTest, TrailKeepsTheEightNewestCrumbsOldestFirstWithTheirAge)
{
    for (int i = 1; i <= 9; ++i) {
        watchdog::note(app, fmt::format("crumb {}", i));
        clock.advance(std::chrono::milliseconds(1000));
    }
    clock.advance(std::chrono::milliseconds(499)); // ages are truncated to whole seconds
    EXPECT_EQ(watchdog::crumb_trail(app),
              "crumb 2 (8s ago) | crumb 3 (7s ago) | crumb 4 (6s ago) | crumb 5 (5s ago) | crumb 6 (4s ago) | crumb 7 (3s ago) | "
              "crumb 8 (2s ago) | crumb 9 (1s ago)");
}

TEST_F(WatchdogTest, TheAppsClockDrivesTheHeartbeatAndTheWatcher)
{
    watchdog::note(app, "open workspace 7");
    watchdog::start(app);
    // The main thread runs nothing for seven seconds: its heartbeat tasks wait in the queue.
    advance(7, watchdog::Watcher::TICK);
    EXPECT_THAT(log_lines("WATCHDOG:"),
                ElementsAre("WATCHDOG: main thread unresponsive for 6s (since 1800000000000ms) - db mutex free - pump 0/s [] classes [] - "
                            "recent: [open workspace 7 (6s ago)]"));
    shell.run_until_idle();
    advance(1, watchdog::Watcher::TICK);
    EXPECT_THAT(log_lines("WATCHDOG: main thread recovered"), ElementsAre("WATCHDOG: main thread recovered after 8s"));
    ASSERT_TRUE(shell.run_until([&] { return !shell.events().empty(); }, std::chrono::seconds(10)));
    auto event = shell.events().back();
    EXPECT_EQ(event.name, "watchdog-telemetry");
    EXPECT_EQ(nlohmann::json::parse(event.payload)["trail"], "open workspace 7 (6s ago)");

    // Once stopped, nothing more is scheduled and a long quiet main thread is not reported.
    watchdog::stop(app);
    EXPECT_EQ(app.watch_scheduler().pending(), 0u);
    debug::testing::reset();
    advance(10, watchdog::Watcher::TICK);
    EXPECT_THAT(log_lines("WATCHDOG:"), IsEmpty());
}

TEST_F(WatchdogTest, AFreezeIsReportedWhileATaskOfTheAppsSchedulerIsHeldUp)
{
    // A delayed task waits for what the frozen main thread holds (the database lock, say).
    std::promise<void> release;
    auto held = release.get_future().share();
    std::promise<void> started;
    (void)app.scheduler().after(std::chrono::milliseconds(0), "held", [held, &started] {
        started.set_value();
        held.wait();
    });
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    watchdog::start(app);
    advance(7, watchdog::Watcher::TICK);
    EXPECT_THAT(log_lines("WATCHDOG:"), ElementsAre(HasSubstr("WATCHDOG: main thread unresponsive for 6s")));
    release.set_value();
    shell.run_until_idle();
    advance(1, watchdog::Watcher::TICK);
    EXPECT_THAT(log_lines("WATCHDOG: main thread recovered"), ElementsAre("WATCHDOG: main thread recovered after 8s"));
    ASSERT_TRUE(app.scheduler().wait_idle());
}

TEST_F(WatchdogTest, TwoAppsKeepTheirOwnStageCrumbsAndSetupFlag)
{
    ManualClock other_clock;
    App other(shell, dir.path(), 1, &other_clock);
    ::tovelin::testing::add_core_objects(other);
    watchdog::stage(app, "open account DB");
    watchdog::note(app, "open workspace 7");
    watchdog::mark_setup_done(app);
    EXPECT_EQ(watchdog::current_stage(other), "(entry)");
    EXPECT_EQ(watchdog::crumb_trail(other), "");
    EXPECT_FALSE(watchdog::setup_done(other));
    EXPECT_EQ(watchdog::current_stage(app), "open account DB");
    EXPECT_EQ(watchdog::crumb_trail(app), "open workspace 7 (0s ago)");
    EXPECT_TRUE(watchdog::setup_done(app));
}

TEST_F(WatchdogTest, DatabaseReadingNamesTheHolderWithoutWaiting)
{
    auto none = watchdog::read_db(app);
    EXPECT_EQ(none.text, "free");
    EXPECT_FALSE(none.held);

    auto connection = sql::Connection::open_memory();
    ASSERT_TRUE(connection);
    app.states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
    tovelin::testing::add_sync(app);
    tovelin::testing::add_tabs_and_workspaces(app);
    EXPECT_FALSE(watchdog::read_db(app).held);

    std::promise<void> locked;
    std::promise<void> release;
    std::thread holder([&] {
        set_current_thread_name("sync-loop");
        auto guard = app.state<DbState>().db.lock_or_error();
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    auto held = watchdog::read_db(app);
    release.set_value();
    holder.join();
    EXPECT_TRUE(held.held);
    EXPECT_THAT(held.text, ::testing::StartsWith("HELD by "));
    EXPECT_THAT(held.text, HasSubstr(" on sync-loop for "));
    EXPECT_EQ(watchdog::read_db(app).text, "free");
}

} // namespace
} // namespace tovelin
