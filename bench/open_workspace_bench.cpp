/*
 * Seeds an in-memory database with the workspaces bench-1 and bench-10, hands it to a GTK bench
 * app and runs the benchmark from that app's body callback. The navigation callback collects
 * finished view labels in FINISHED, while the benchmark turns the GLib main context until the
 * label it waits for is there. Seeding and benchmark build the same ids separately, so the two
 * must change together.
 */
#include "gtk_bench_app.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "tabs/tabs_module.h"
#include "tabs/tabs_records.h"
#include "windows/windows_module.h"
#include "windows/workspaces_open.h"
#include "workspaces/workspace_store_services.h"
#include "workspaces/workspaces_module.h"

#include "loopback_page.h"
#include "process_memory.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <glib.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>

// Time from open_workspace to the first tab's page having finished loading on WebKitGTK, for a
// workspace with 1 and with 10 tabs (only the active one loads). The page comes from a loopback
// server. Needs a display: run it under xvfb-run.
namespace {

using namespace tovelin;

// Set by the body callback in main before the benchmarks run, since a benchmark function is given
// nothing but its State.
App* APP = nullptr;
std::set<std::string> FINISHED; // tab view labels whose page finished loading

// Tests the condition before each main context iteration, so one that already holds returns
// without dispatching anything. An iteration may block until an event arrives, and reaching the
// limit is not reported to the caller.
void spin_until(std::function<bool()> const& done)
{
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < limit)
        g_main_context_iteration(nullptr, TRUE);
}

void BM_OpenWorkspaceToFirstLoad(benchmark::State& state)
{
    // For the argument 10 the id is bench-10, the window label ws_bench_10, and the awaited tab is
    // made from bench-10-t0, the one main seeds as active.
    auto id = fmt::format("bench-{}", state.range(0));
    auto label = "ws_" + id;
    std::replace(label.begin(), label.end(), '-', '_');
    auto tab = tabs::tab_label(id + "-t0");
    for (auto _ : state) {
        // Every iteration opens the same tab, so a label left from the last one would end the wait
        // at once.
        FINISHED.clear();
        auto started = std::chrono::steady_clock::now();
        auto opened = windows::open_workspace(*APP, id);
        if (!opened) {
            state.SkipWithError(opened.error().c_str());
            break;
        }
        spin_until([&] { return FINISHED.contains(tab); });
        // Taken before the memory readings and the closing of the window, which therefore stay out
        // of the manual time.
        auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(elapsed);
        state.counters["rss_mib"] = process_tree_rss_mib();
        state.counters["pss_mib"] = process_tree_pss_mib();
        (void)APP->shell().close_window(label);
        spin_until([&] { return !APP->shell().has_window(label); });
        // As the minimal program does: let the closed window's teardown finish before the next
        // opening, so each run starts from the same state.
        spin_until([] { return g_main_context_pending(nullptr) == FALSE; });
    }
}
// The arguments must be among the counts main seeds.
BENCHMARK(BM_OpenWorkspaceToFirstLoad)->Arg(1)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // A missing display counts as a skipped run, hence the exit status 0.
    if (!std::getenv("DISPLAY")) {
        std::fputs("open_workspace bench: needs a display (run it under xvfb-run)\n", stderr);
        return 0;
    }
    LoopbackPage page;
    auto url = page.url();

    Schema schema;
    workspaces::add_schema_steps(schema);
    tabs::add_schema_steps(schema);
    auto connection = sql::Connection::open_memory();
    if (!connection || !init_all_tables(schema, *connection))
        return 1;
    for (int count : { 1, 10 }) {
        auto id = fmt::format("bench-{}", count);
        (void)connection->execute("INSERT INTO workspaces (id, name, homepage_url) VALUES (?1, ?1, ?2)", id, url);
        // With count 10 this makes bench-10-t0 to bench-10-t9 at positions 0 to 9, with t0 alone
        // active.
        for (int i = 0; i < count; ++i)
            (void)connection->execute("INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active) VALUES (?1, ?2, ?2, ?3, ?4, ?5)",
                fmt::format("{}-t{}", id, i), id, url, i, i == 0 ? 1 : 0);
    }

    int status = run_bench_app("open_workspace", std::move(*connection),
        { .navigation =
                [](App&, std::string const& label, shell::NavEvent const& event) {
                    if (event.kind == shell::NavEventKind::Finished)
                        FINISHED.insert(label);
                },
            .body =
                [](App& app) {
                    APP = &app;
                    benchmark::RunSpecifiedBenchmarks();
                    return 0;
                } });
    benchmark::Shutdown();
    return status;
}
