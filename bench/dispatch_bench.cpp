#include "core/app.h"
#include "core/commands.h"
#include "headless/headless_shell.h"
#include "support/temp_dir.h"
#include "support/startup_objects.h"

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

using namespace tovelin;

// Looking a name up: the table is searched where it lies, with no copy of the name.
void BM_LookupName(benchmark::State& state)
{
    std::string_view const names[] = { "get_tabs", "core_version", "cfm_upload_new_version", "Get_tabs", "zzzzzzzzz", "account_pref_get" };
    std::size_t found = 0;
    for (auto _ : state) {
        for (auto name : names)
            found += commands::find(name).has_value();
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * std::size(names)));
}
BENCHMARK(BM_LookupName)->Repetitions(5)->ReportAggregatesOnly(true);

// One immediate command from the invocation to its answer: lookup, argument parse, body, reply text.
void BM_DispatchImmediate(benchmark::State& state)
{
    testing::TempDir dir;
    headless::HeadlessShell shell;
    App app(shell, dir.path(), 2);
    ::tovelin::testing::add_startup_objects(app);
    benchmark::IterationCount answered = 0;
    for (auto _ : state) {
        shell::Invocation invocation { "core_version", "{}", "main", [&](bool ok, std::string const&) { answered += ok; } };
        benchmark::DoNotOptimize(commands::dispatch(app, std::move(invocation)));
    }
    if (answered != state.iterations())
        state.SkipWithError("a call was not answered");
}
BENCHMARK(BM_DispatchImmediate)->Repetitions(5)->ReportAggregatesOnly(true);

// A task command's round trip: dispatched on the main thread, run on the pool, answered back on the
// main thread through the shell's queue.
void BM_TaskRoundTrip(benchmark::State& state)
{
    testing::TempDir dir;
    headless::HeadlessShell shell;
    App app(shell, dir.path(), 2);
    ::tovelin::testing::add_startup_objects(app);
    app.commands().add("cfm_usage", [](commands::Call&) -> Result<nlohmann::json> { return nlohmann::json(nullptr); });
    shell.set_command_handler([&](shell::Invocation&& invocation) { return commands::dispatch(app, std::move(invocation)); });
    for (auto _ : state) {
        bool answered = false;
        shell.invoke("main", "cfm_usage", "{}", [&](bool, std::string) { answered = true; });
        if (!shell.run_until([&] { return answered; }, std::chrono::seconds(10)))
            state.SkipWithError("the task did not answer");
    }
}
BENCHMARK(BM_TaskRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
