/*
 * Times creating, switching and closing a tab by calling the tab functions directly, without the
 * command dispatcher. Each benchmark builds its own window, and the create and close runs pair
 * every timed call with an untimed opposite one, so the strip is back at 100 tabs for the next
 * round.
 */
#include "tabs_window.h"

#include "tabs/tabs_commands.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace tovelin;

// One open workspace window with 100 tabs.
struct Window : bench::TabWindow {
    Window() : TabWindow(100) { }
};

void create_tab(benchmark::State& state)
{
    Window window;
    for (auto _ : state) {
        auto done = tabs::create_tab(*window.app, "ws1", std::nullopt, std::string("https://new.example/"), std::nullopt);
        state.PauseTiming();
        if (!done)
            state.SkipWithError(done.error().c_str());
        (void)tabs::close_tab(*window.app, "ws1", std::nullopt, window.active());
        window.shell.run_until_idle();
        state.ResumeTiming();
    }
}
BENCHMARK(create_tab)->Iterations(300);

void switch_tab(benchmark::State& state)
{
    Window window;
    std::size_t next = 0;
    for (auto _ : state) {
        auto done = tabs::switch_tab(*window.app, "ws1", std::nullopt, window.ids[next]);
        if (!done)
            state.SkipWithError(done.error().c_str());
        // 37 and 100 share no factor, so the walk 0, 37, 74, 11 and on reaches all 100 tabs before
        // repeating; 300 iterations show each three times.
        next = (next + 37) % window.ids.size();
    }
    window.shell.run_until_idle();
}
BENCHMARK(switch_tab)->Iterations(300);

void close_tab(benchmark::State& state)
{
    Window window;
    for (auto _ : state) {
        state.PauseTiming();
        (void)tabs::create_tab(*window.app, "ws1", std::nullopt, std::string("https://closing.example/"), std::nullopt);
        // Read while timing is paused, so the query for the new tab's id stays out of the close
        // time.
        auto id = window.active();
        window.shell.run_until_idle();
        state.ResumeTiming();
        auto done = tabs::close_tab(*window.app, "ws1", std::nullopt, id);
        if (!done)
            state.SkipWithError(done.error().c_str());
    }
    window.shell.run_until_idle();
}
BENCHMARK(close_tab)->Iterations(300);

} // namespace

BENCHMARK_MAIN();
