/*
 * Checks that page record steps run one at a time and in the order given, although the pool has
 * several workers. Tests hand in numbered steps, wait for the queue to drain, then compare the
 * numbers and thread ids the steps noted. A gate step can hold the queue, which makes the waiting
 * state certain instead of a matter of timing. The last test covers a step that throws and a pool
 * that has stopped.
 */
#include "web/web_page_records.h"

#include "core/app.h"
#include "headless/headless_shell.h"
#include "support/app_teardown.h"
#include "support/temp_dir.h"
#include "support/web_subsystem.h"
#include "support/startup_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tovelin::testing {
namespace {

using namespace std::chrono_literals;

// A fresh App with four workers, so steps that were not kept in order would overlap.
class WebPageRecords : public ::testing::Test {
protected:
    void SetUp() override
    {
        app = std::make_unique<App>(shell, dir.path(), 4);
        ::tovelin::testing::add_startup_objects(*app);
        tovelin::testing::make_web(*app, tovelin::testing::no_window_layer(), tovelin::testing::no_timer());
    }
    void TearDown() override
    {
        // A test that ended early may have left a step waiting on the gate. Opening it first
        // spares the stop from sitting out the rest of the 10 s.
        open_gate();
        stop_app_work(*app, shell);
    }

    // A step that holds the queue until open_gate() (or 10 s).
    std::function<void()> gate_step()
    {
        // std::function needs a copyable closure, so the future is shared. A promise gives out its
        // future once, so a test can make one gate step; a second call would throw.
        return [future = m_gate.get_future().share()] { (void)future.wait_for(10s); };
    }
    void open_gate()
    {
        // A second set_value would throw, and TearDown opens the gate again after a test that has
        // opened it.
        if (!m_opened.exchange(true))
            m_gate.set_value();
    }

    // Notes the step's number and whether another step ran at the same time.
    std::function<void()> noting(int number)
    {
        return [this, number] {
            // fetch_add returns the count before this step, so anything but 0 means another step
            // is still between here and the fetch_sub. The short sleep widens that span.
            if (m_running.fetch_add(1) != 0)
                m_overlapped = true;
            std::this_thread::sleep_for(50us);
            {
                std::lock_guard lock(m_mutex);
                m_order.push_back(number);
                m_threads.push_back(std::this_thread::get_id());
            }
            m_running.fetch_sub(1);
        };
    }
    std::vector<int> order()
    {
        std::lock_guard lock(m_mutex);
        return m_order;
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }

    headless::HeadlessShell shell;
    TempDir dir;
    // Declared after shell and dir, which it is built on, so it is destroyed before them.
    std::unique_ptr<App> app;
    std::atomic<bool> m_overlapped { false };

private:
    std::promise<void> m_gate;
    std::atomic<bool> m_opened { false };
    std::atomic<int> m_running { 0 };
    std::mutex m_mutex; // guards m_order and m_threads
    std::vector<int> m_order;
    std::vector<std::thread::id> m_threads;
};

TEST_F(WebPageRecords, StepsRunOnThePoolOneAfterAnotherInTheOrderHandedIn)
{
    std::vector<int> expected;
    for (int i = 0; i < 300; ++i) {
        web::queue_page_record(*app, noting(i));
        expected.push_back(i);
    }
    ASSERT_TRUE(web::wait_page_records(*app));
    EXPECT_EQ(order(), expected);
    EXPECT_FALSE(m_overlapped.load()) << "two steps ran at once";
    for (auto id : threads())
        ASSERT_NE(id, std::this_thread::get_id()) << "a step ran on the thread that handed it in";
}

TEST_F(WebPageRecords, AnInOrderStepRunsAtOnceWhenIdleElseBehindTheWaitingOnes)
{
    web::page_record_in_order(*app, noting(1));
    EXPECT_EQ(order(), std::vector<int> { 1 }) << "nothing was waiting: it ran before returning";
    EXPECT_EQ(threads().front(), std::this_thread::get_id());

    web::queue_page_record(*app, gate_step());
    web::queue_page_record(*app, noting(2));
    // The gate keeps the queue busy, so step 3 must line up behind step 2 and later run on a pool
    // thread, not on this one.
    web::page_record_in_order(*app, noting(3));
    EXPECT_EQ(order(), std::vector<int> { 1 }) << "it waits behind the steps before it";
    EXPECT_FALSE(web::wait_page_records(*app, 50ms)) << "the gate still holds the queue";

    open_gate();
    ASSERT_TRUE(web::wait_page_records(*app));
    EXPECT_EQ(order(), (std::vector<int> { 1, 2, 3 }));
    EXPECT_NE(threads().back(), std::this_thread::get_id());
}

TEST_F(WebPageRecords, AFailingStepLeavesTheRestAndAStoppedPoolRunsThemOnTheCaller)
{
    web::queue_page_record(*app, [] { throw std::runtime_error("broken step"); });
    web::queue_page_record(*app, noting(1));
    ASSERT_TRUE(web::wait_page_records(*app));
    EXPECT_EQ(order(), std::vector<int> { 1 });

    app->pool().shutdown();
    web::queue_page_record(*app, noting(2));
    EXPECT_EQ(order(), (std::vector<int> { 1, 2 })) << "no step is lost once the pool has stopped";
    EXPECT_EQ(threads().back(), std::this_thread::get_id());
    // Step 2 ran inside the call that handed it in, so nothing is left waiting and even a zero
    // timeout succeeds.
    EXPECT_TRUE(web::wait_page_records(*app, 0ms));
}

} // namespace
} // namespace tovelin::testing
