#include "core/commands.h"
#include "startup/headless_driver.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace tovelin;

// One line of the given size read as the driver reads its input, in 64 KiB chunks. The time per
// byte stays flat as the line grows: no chunk makes the reader look at earlier bytes again.
void BM_ReadOneLongLine(benchmark::State& state)
{
    auto const size = static_cast<std::size_t>(state.range(0));
    std::string const chunk(64 * 1024, 'a');
    for (auto _ : state) {
        startup::LineSplitter splitter;
        std::size_t lines = 0;
        for (std::size_t fed = 0; fed < size; fed += chunk.size())
            lines += splitter.feed(chunk).size();
        lines += splitter.feed("\n").size();
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadOneLongLine)->RangeMultiplier(4)->Range(1 << 20, 16 << 20)->Complexity(benchmark::oN);

// The keys of one record argument with the given number of keys, checked for a key given twice.
void BM_ObjectKeys(benchmark::State& state)
{
    std::string text = R"({"input":{)";
    for (std::int64_t i = 0; i < state.range(0); ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    text += "}}";
    for (auto _ : state) {
        auto keys = commands::object_keys(text, "input");
        benchmark::DoNotOptimize(keys);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ObjectKeys)->RangeMultiplier(4)->Range(1 << 10, 1 << 17)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
