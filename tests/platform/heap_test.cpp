#include "platform/heap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

#if defined(__GLIBC__)
// The arenas the C library's heap has made so far, as its own report lists them.
int arenas()
{
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    malloc_info(0, out);
    std::fclose(out);
    std::string report(text, size);
    std::free(text);
    int count = 0;
    for (auto at = report.find("<heap nr="); at != std::string::npos; at = report.find("<heap nr=", at + 1))
        ++count;
    return count;
}

// Eight threads allocating at once, as the workers do while they build answers: each would be
// given an arena of its own.
void allocate_on_threads()
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            std::vector<std::string> held;
            for (int i = 0; i < 20000; ++i)
                held.emplace_back(200, 'x');
        });
    for (auto& thread : threads)
        thread.join();
}

// In a process of its own (the test binary's other threads have made arenas already).
TEST(PlatformHeapDeathTest, ThreadsShareTwoArenasOnceLimited)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            tovelin::platform::limit_heap_arenas();
            allocate_on_threads();
            std::_Exit(arenas() <= 2 ? 0 : 10 + arenas());
        },
        testing::ExitedWithCode(0), "");
}
#endif

} // namespace
