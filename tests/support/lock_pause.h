#pragma once

#include "core/db_handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

// A SQL function for a test to call from a trigger on a row it names: it stops the command that
// writes the row inside its slice, holding the lock, until another thread waits for the lock (or
// ten seconds pass), so that the test acts as another command at a known point. A fixture arms it
// on its database (under ASSERT_NO_FATAL_FAILURE) and makes the trigger.
namespace tovelin::testing {

struct LockPause {
    static inline std::atomic<TrackedDb*> db { nullptr };
    static inline std::atomic<int> reached { 0 }; // holds so far

    static std::string hold(std::string_view text)
    {
        ++reached;
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (db.load()->waiting() == 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::string(text);
    }

    // Watches `tracked` and defines `hold` on its connection as the text function `test_pause`.
    static void arm(TrackedDb& tracked)
    {
        db = &tracked;
        reached = 0;
        auto guard = tracked.lock_or_error();
        ASSERT_TRUE(guard);
        ASSERT_TRUE((*guard)->define_text_function("test_pause", &hold));
    }
};

} // namespace tovelin::testing
