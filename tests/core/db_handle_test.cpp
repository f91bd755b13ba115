#include "core/db_handle.h"
#include "core/threads.h"

#include <gtest/gtest.h>

#include <latch>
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
    EXPECT_EQ(db.holder_note(), "HELD (holder not recorded)");
    std::latch held(1);
    std::latch release(1);
    std::jthread holder([&] {
        set_current_thread_name("holder-a");
        auto guard = db.lock_or_error();
        ASSERT_TRUE(guard);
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
    auto tried = db.try_lock();
    ASSERT_TRUE(tried);
    EXPECT_TRUE((*tried)->exec("SELECT 1"));
}

} // namespace
} // namespace tovelin
