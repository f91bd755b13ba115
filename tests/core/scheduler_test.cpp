/*
 * Checks that the scheduler runs tasks by due time, mostly on a clock the test moves by hand, so
 * nothing depends on real waiting. Each test schedules, advances the clock, calls wait_idle and
 * then compares the names recorded by the tasks.
 */
#include "core/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace tovelin {
namespace {

using namespace std::chrono_literals;

struct SchedulerOnManualClock : ::testing::Test {
    ManualClock clock;
    // Declared after the clock it is given, so it is built later and destroyed earlier.
    Scheduler scheduler { clock };
    // Guards ran, which the tasks fill and the test body reads.
    std::mutex mutex;
    std::vector<std::string> ran;

    std::function<void()> record(std::string name)
    {
        return [this, name = std::move(name)] {
            std::lock_guard lock(mutex);
            ran.push_back(name);
        };
    }
    std::vector<std::string> seen()
    {
        std::lock_guard lock(mutex);
        return ran;
    }
};

TEST_F(SchedulerOnManualClock, RunsTasksInTimeOrderOnlyOnceTheirTimeHasCome)
{
    scheduler.after(3s, "c", record("c"));
    scheduler.after(1s, "a", record("a"));
    scheduler.after(2s, "b", record("b"));
    // Idle means that nothing is due: three tasks are still waiting here.
    ASSERT_TRUE(scheduler.wait_idle());
    EXPECT_TRUE(seen().empty());

    // One millisecond short of "b". The next step reaches 3999 ms, past both "b" and "c".
    clock.advance(1999ms);
    ASSERT_TRUE(scheduler.wait_idle());
    EXPECT_EQ(seen(), (std::vector<std::string> { "a" }));

    clock.advance(2s);
    ASSERT_TRUE(scheduler.wait_idle());
    EXPECT_EQ(seen(), (std::vector<std::string> { "a", "b", "c" }));
    EXPECT_EQ(scheduler.pending(), 0u);
}

TEST_F(SchedulerOnManualClock, ACancelledTaskNeverRuns)
{
    auto gone = scheduler.after(1s, "gone", record("gone"));
    scheduler.after(1s, "kept", record("kept"));
    EXPECT_TRUE(scheduler.cancel(gone));
    // A second cancel finds nothing left to remove.
    EXPECT_FALSE(scheduler.cancel(gone));
    clock.advance(5s);
    ASSERT_TRUE(scheduler.wait_idle());
    EXPECT_EQ(seen(), (std::vector<std::string> { "kept" }));
}

TEST_F(SchedulerOnManualClock, ATaskMayScheduleTheNextAndAFailingTaskStopsNothing)
{
    scheduler.after(1s, "throws", [] { throw std::runtime_error("boom"); });
    // The new task's second counts from when this one runs, so it is due at 2 s and still pending
    // after the first advance.
    scheduler.after(1s, "chain", [this] { scheduler.after(1s, "second", record("second")); });
    clock.advance(1s);
    ASSERT_TRUE(scheduler.wait_idle());
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(scheduler.pending(), 1u);
    clock.advance(1s);
    ASSERT_TRUE(scheduler.wait_idle());
    EXPECT_EQ(seen(), (std::vector<std::string> { "second" }));
}

TEST_F(SchedulerOnManualClock, ShutdownDropsPendingTasksAndRefusesNewOnes)
{
    std::atomic<bool> ran_late { false };
    scheduler.after(1s, "late", [&] { ran_late = true; });
    scheduler.shutdown();
    EXPECT_EQ(scheduler.pending(), 0u);
    // The id 0 means refused, even for a task due at once.
    EXPECT_EQ(scheduler.after(0ms, "refused", [&] { ran_late = true; }), 0u);
    clock.advance(5s);
    EXPECT_FALSE(ran_late.load());
}

TEST(SchedulerOnSystemClock, RunsADueTaskWithoutAnyoneMovingTime)
{
    Scheduler scheduler { SystemClock::instance() };
    std::atomic<bool> ran { false };
    scheduler.after(0ms, "now", [&] { ran = true; });
    ASSERT_TRUE(scheduler.wait_idle());
    EXPECT_TRUE(ran.load());
}

} // namespace
} // namespace tovelin
