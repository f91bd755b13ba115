/*
 * Checks the lock around a database connection: who is recorded as its holder, when a failure
 * poisons it and how a waiting thread gets its turn. Latches, a counter and joins fix the order of
 * events between threads, so the results do not rest on sleeps.
 */
#include "core/db_handle.h"
#include "core/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <stdexcept>

namespace tovelin {
namespace {

TrackedDb make_db()
{
    auto memory = sql::Connection::open_memory();
    TV_VERIFY(memory.has_value());
    return TrackedDb(std::move(*memory));
}

TEST(DbHandle, HolderNoteNamesTheCurrentHolderAndClearsOnRelease)
{
    auto db = make_db();
    // The text starts with HELD even though the lock is free here: it reports the recorded holder,
    // and probe_free is what tells whether the lock is taken.
    EXPECT_EQ(db.holder_note(), "HELD (holder not recorded)");
    std::latch held(1);
    std::latch release(1);
    std::jthread holder([&] {
        set_current_thread_name("holder-a");
        auto guard = db.lock_or_error();
        ASSERT_TRUE(guard);
        // The first latch lets the main thread look only after the lock is taken; the second keeps
        // it held until the checks are done.
        held.count_down();
        release.wait();
    });
    held.wait();
    auto note = db.holder_note();
    EXPECT_TRUE(note.starts_with("HELD by ")) << note;
    EXPECT_NE(note.find("db_handle_test.cpp:"), std::string::npos) << note;
    EXPECT_TRUE(note.ends_with(" on holder-a for 0s")) << note;
    EXPECT_FALSE(db.try_lock());
    EXPECT_FALSE(db.probe_free());
    release.count_down();
    holder.join();
    EXPECT_EQ(db.holder_note(), "HELD (holder not recorded)");
    EXPECT_TRUE(db.probe_free());

    // A thread name belongs to one thread, so this new one has none. The note can also be read by
    // the thread that holds the lock.
    std::jthread unnamed([&] {
        auto guard = db.lock_or_error();
        EXPECT_TRUE(db.holder_note().find(" on unnamed thread for ") != std::string::npos);
    });
}

// Each handle keeps its own holder: a second database (another App's) never reports the first's.
TEST(DbHandle, TwoHandlesKeepSeparateHolderRecords)
{
    auto first = make_db();
    auto second = make_db();
    auto guard = first.lock_or_error();
    ASSERT_TRUE(guard);
    EXPECT_TRUE(first.holder_note().starts_with("HELD by ")) << first.holder_note();
    EXPECT_EQ(second.holder_note(), "HELD (holder not recorded)");
    {
        auto other = second.lock_or_error();
        ASSERT_TRUE(other);
    }
    // Releasing the second handle leaves the first one's record in place.
    EXPECT_TRUE(first.holder_note().starts_with("HELD by ")) << first.holder_note();
}

TEST(DbHandle, AFailureInsideTheHoldPoisonsTheLock)
{
    auto db = make_db();
    try {
        auto guard = db.lock_or_error();
        ASSERT_TRUE(guard);
        ASSERT_TRUE((*guard)->exec("CREATE TABLE t (x)"));
        // The exception leaves the block while the guard is alive, so unwinding destroys the guard
        // and marks the lock. Catching it outside does not undo that.
        throw std::runtime_error("handled elsewhere");
    } catch (std::runtime_error const&) {
    }
    EXPECT_TRUE(db.poisoned());
    auto again = db.lock_or_error();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");

    auto locked = db.lock();
    EXPECT_TRUE(std::holds_alternative<DbPoisoned>(locked));
}

TEST(DbHandle, AHandledErrorDoesNotPoisonAndTryLockIgnoresPoison)
{
    auto db = make_db();
    {
        auto guard = db.lock_or_error();
        ASSERT_TRUE(guard);
        try {
            // Caught before the guard is destroyed, so the release is an ordinary one.
            throw std::runtime_error("caught inside");
        } catch (std::runtime_error const&) {
        }
    }
    EXPECT_FALSE(db.poisoned());
    try {
        auto guard = db.lock_or_error();
        throw std::runtime_error("escapes");
    } catch (...) {
    }
    // The lock is poisoned by now, yet try_lock still hands out a usable connection.
    auto tried = db.try_lock();
    ASSERT_TRUE(tried);
    EXPECT_TRUE((*tried)->exec("SELECT 1"));
}

// A job that gives the lock back between its steps and takes it again at once would win it back
// from a thread already waiting (the mutex is not fair): letting the waiter in first, the waiter
// holds it before the job's next step, each of many rounds.
TEST(DbHandle, AThreadWaitingForTheLockTakesItBeforeTheJobThatLetItInTakesItBack)
{
    using namespace std::chrono_literals;
    auto db = make_db();
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> order { 0 };
        int waiter_at = -1, job_at = -1;
        auto held = db.lock_or_error();
        ASSERT_TRUE(held);
        std::jthread waiter([&] {
            auto guard = db.lock_or_error();
            waiter_at = order++;
        });
        // Bounds the spin in case the waiter is never counted.
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (db.waiting() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(db.waiting(), 1);
        // Storing an error in place of the guard destroys the guard, which gives the lock back
        // without ending the scope.
        held = fail("given back");
        db.let_waiters_in(20s);
        {
            auto again = db.lock_or_error();
            job_at = order++;
        }
        // waiter_at is a plain int, so it is read after the join.
        waiter.join();
        EXPECT_EQ(waiter_at, 0) << round;
        EXPECT_EQ(job_at, 1) << round;
        EXPECT_EQ(db.waiting(), 0);
    }
}

} // namespace
} // namespace tovelin
