/*
 * Opens one workspace in a running app and sends it tab commands, timing each from dispatch to
 * reply. A command's reply arrives through a callback while the main loop is pumped on the calling
 * thread, so a benchmark can treat it as a plain blocking call. Times are set by hand, which
 * leaves the commands that restore or prepare the tab count out of the result.
 */
#include "gtk_bench_app.h"

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "tabs/tabs_commands.h"
#include "tabs/tabs_module.h"
#include "windows/windows_module.h"
#include "workspaces/workspace_store_services.h"
#include "workspaces/workspaces_module.h"
#include "loopback_page.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// The tab commands through the dispatcher on WebKitGTK, in a workspace window holding 100 tabs:
// time from the call to its answer for create_tab, switch_tab and close_tab. Pages come from a
// loopback server. Needs a display: run it under xvfb-run.
namespace {

using namespace tovelin;

// Benchmark functions receive only their State, so they reach the app through this pointer; it has
// to be set before the first call().
App* APP = nullptr;
// Sizes the database in main and also forms the id of the last tab, t99, in BM_SwitchTab.
constexpr int TABS = 100;

void spin_until(std::function<bool()> const& done)
{
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is tested first, so a reply given during dispatch returns at once. TRUE lets
    // an iteration sleep until an event comes, so the limit is checked only between events.
    // Running out of time is not reported here; the caller has to test its condition again.
    while (!done() && std::chrono::steady_clock::now() < limit)
        g_main_context_iteration(nullptr, TRUE);
}

// Calls a command as the workspace's toolbar would and runs the main loop until it answers.
std::optional<std::string> call(std::string const& command, nlohmann::json const& args)
{
    // Stays empty until the callback runs, which tells a missing reply from a failed one.
    std::optional<std::pair<bool, std::string>> answer;
    shell::Invocation invocation { command, args.dump(), "toolbar_bench", [&](bool ok, std::string text) { answer.emplace(ok, std::move(text)); } };
    if (!commands::dispatch(*APP, std::move(invocation)))
        return "unknown command: " + command;
    spin_until([&] { return answer.has_value(); });
    if (!answer)
        return "no answer: " + command;
    if (!answer->first)
        return command + ": " + answer->second;
    // No value means success; any text returned is the error.
    return std::nullopt;
}

std::string active_id()
{
    auto guard = APP->state<DbState>().db.lock_or_error();
    if (!guard)
        return {};
    // The result may be an error, or hold no value; both give an empty id.
    auto value = (*guard)->query_text("SELECT id FROM tabs WHERE window_id = 'bench' AND is_active <> 0");
    return value && *value ? **value : std::string {};
}

// Gives seconds, the unit SetIterationTime takes. The arguments are built before the clock starts,
// so the active_id() query in BM_CloseTab is not counted.
double timed(std::string const& command, nlohmann::json const& args, benchmark::State& state)
{
    auto started = std::chrono::steady_clock::now();
    if (auto failed = call(command, args)) {
        state.SkipWithError(failed->c_str());
        return 0;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void BM_CreateTab(benchmark::State& state)
{
    for (auto _ : state) {
        state.SetIterationTime(timed("create_tab", { { "workspaceId", "bench" } }, state));
        // Back to 100 tabs for the next round.
        if (auto failed = call("close_tab", { { "workspaceId", "bench" }, { "tabId", active_id() } }))
            state.SkipWithError(failed->c_str());
    }
}

void BM_SwitchTab(benchmark::State& state)
{
    bool to_last = true;
    for (auto _ : state) {
        auto tab = fmt::format("t{}", to_last ? TABS - 1 : 0);
        to_last = !to_last;
        state.SetIterationTime(timed("switch_tab", { { "workspaceId", "bench" }, { "tabId", tab } }, state));
    }
}

void BM_CloseTab(benchmark::State& state)
{
    for (auto _ : state) {
        if (auto failed = call("create_tab", { { "workspaceId", "bench" } }))
            state.SkipWithError(failed->c_str());
        state.SetIterationTime(timed("close_tab", { { "workspaceId", "bench" }, { "tabId", active_id() } }, state));
    }
}

// One iteration per repetition makes each sample a single command, and the reported mean, median
// and deviation are taken over 30 such samples.
BENCHMARK(BM_CreateTab)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(30)->ReportAggregatesOnly(true);
BENCHMARK(BM_SwitchTab)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(30)->ReportAggregatesOnly(true);
BENCHMARK(BM_CloseTab)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(30)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!std::getenv("DISPLAY")) {
        std::fputs("tabs gtk bench: needs a display (run it under xvfb-run)\n", stderr);
        // Exits with success, so a machine without a display skips the benchmark instead of
        // failing.
        return 0;
    }
    // Lives until main returns, so the server outlasts the app whose tabs load from it.
    LoopbackPage page;
    auto url = page.url();

    auto connection = bench_database(url, TABS);
    if (!connection)
        return 1;

    int status = run_bench_app("tabs_gtk", std::move(*connection),
        { .navigation = [](App& app, std::string const& label, shell::NavEvent const& event) { windows::on_tab_navigation(app, label, event); },
            .body =
                [](App& app) {
                    // Set first because call() dereferences it; the workspace must then be open
                    // before any benchmark sends it tab commands.
                    APP = &app;
                    if (auto failed = call("open_workspace", { { "id", "bench" } })) {
                        std::fprintf(stderr, "tabs gtk bench: %s\n", failed->c_str());
                        return 1;
                    }
                    benchmark::RunSpecifiedBenchmarks();
                    return 0;
                } });
    benchmark::Shutdown();
    return status;
}
