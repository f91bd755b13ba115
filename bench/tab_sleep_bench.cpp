#include "gtk_bench_app.h"
#include "loopback_page.h"
#include "process_memory.h"

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "tabs/tabs_commands.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_module.h"
#include "tabs/tabs_records.h"
#include "tabs/tabs_sleep.h"
#include "windows/windows_module.h"
#include "workspaces/workspace_store_services.h"
#include "workspaces/workspaces_module.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>

// Sleeping tabs on WebKitGTK, in a workspace window holding 20 tabs of a loopback page: the
// memory of the whole process tree (proportional set size) with every tab awake and after the
// idle sweep put all but the shown one to sleep, and the time from switching to a sleeping tab to
// its page having loaded. Needs a display: run it under xvfb-run.
namespace {

using namespace tovelin;

App* APP = nullptr;
constexpr int TABS = 20;
std::map<std::string, int> FINISHED; // tab view label -> loads finished

void spin_until(std::function<bool()> const& done, std::chrono::seconds limit = std::chrono::seconds(60))
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until)
        g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
}

// Lets the tree settle: processes that are ending go, freed memory is given back.
void settle()
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    spin_until([&] { return std::chrono::steady_clock::now() >= until; });
}

std::optional<std::string> call(std::string const& command, nlohmann::json const& args)
{
    std::optional<std::pair<bool, std::string>> answer;
    shell::Invocation invocation { command, args.dump(), "toolbar_bench", [&](bool ok, std::string text) { answer.emplace(ok, std::move(text)); } };
    if (!commands::dispatch(*APP, std::move(invocation)))
        return "unknown command: " + command;
    spin_until([&] { return answer.has_value(); });
    if (!answer)
        return "no answer: " + command;
    if (!answer->first)
        return command + ": " + answer->second;
    return std::nullopt;
}

std::string tab(int i) { return fmt::format("t{}", i); }

// Shows the tab and waits until its page has loaded at least once.
std::optional<std::string> show_loaded(int i)
{
    auto label = tabs::tab_label(tab(i));
    int before = FINISHED[label];
    bool had_view = APP->shell().has_webview(label);
    if (auto failed = call("switch_tab", { { "workspaceId", "bench" }, { "tabId", tab(i) } }))
        return failed;
    if (before == 0 || !had_view)
        spin_until([&] { return FINISHED[label] > before; });
    return std::nullopt;
}

// Every hidden tab counts as hidden for 31 minutes; one sweep tick puts them to sleep.
void sleep_hidden_tabs()
{
    {
        auto& parked = tabs::PARKED_AT(*APP);
        std::lock_guard lock(parked.mutex);
        for (auto& [id, since] : parked.at)
            since = APP->clock().steady_now() - std::chrono::minutes(31);
    }
    tabs::sweep_idle_tabs(*APP);
    // A tab leaves the parked list when it falls asleep.
    spin_until([] {
        auto& parked = tabs::PARKED_AT(*APP);
        std::lock_guard lock(parked.mutex);
        return parked.at.empty();
    });
}

void BM_TreeMemoryAwakeAndAsleep(benchmark::State& state)
{
    for (auto _ : state) {
        for (int i = 0; i < TABS; ++i) {
            if (auto failed = show_loaded(i)) {
                state.SkipWithError(failed->c_str());
                return;
            }
        }
        settle();
        double awake = process_tree_pss_mib();
        sleep_hidden_tabs();
        settle();
        double asleep = process_tree_pss_mib();
        // One awake tab's cost: what the first tab's view adds to the asleep tree when woken.
        if (auto failed = show_loaded(0)) {
            state.SkipWithError(failed->c_str());
            return;
        }
        settle();
        double two_awake = process_tree_pss_mib();
        state.counters["pss_awake_mib"] = awake;
        state.counters["pss_asleep_mib"] = asleep;
        state.counters["pss_one_tab_mib"] = two_awake - asleep;
        state.counters["released_mib"] = awake - asleep;
        if (auto failed = show_loaded(TABS - 1))
            state.SkipWithError(failed->c_str());
    }
}

void BM_WakeToLoaded(benchmark::State& state)
{
    bool to_first = true;
    for (auto _ : state) {
        int target = to_first ? 0 : TABS - 1;
        to_first = !to_first;
        // The other end's tab is shown, so the target is hidden, and then put to sleep.
        if (auto failed = show_loaded(target == 0 ? TABS - 1 : 0)) {
            state.SkipWithError(failed->c_str());
            return;
        }
        sleep_hidden_tabs();
        auto label = tabs::tab_label(tab(target));
        int before = FINISHED[label];
        auto started = std::chrono::steady_clock::now();
        if (auto failed = call("switch_tab", { { "workspaceId", "bench" }, { "tabId", tab(target) } })) {
            state.SkipWithError(failed->c_str());
            return;
        }
        spin_until([&] { return FINISHED[label] > before; });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
}

BENCHMARK(BM_TreeMemoryAwakeAndAsleep)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WakeToLoaded)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!std::getenv("DISPLAY")) {
        std::fputs("tab sleep bench: needs a display (run it under xvfb-run)\n", stderr);
        return 0;
    }
    LoopbackPage page;
    auto url = page.url();

    auto connection = bench_database(url, TABS);
    if (!connection)
        return 1;

    int status = run_bench_app("tab_sleep", std::move(*connection),
        { .navigation =
                [](App& app, std::string const& label, shell::NavEvent const& event) {
                    windows::on_tab_navigation(app, label, event);
                    if (event.kind == shell::NavEventKind::Finished)
                        ++FINISHED[label];
                },
            .body =
                [](App& app) {
                    APP = &app;
                    if (auto failed = call("open_workspace", { { "id", "bench" } })) {
                        std::fprintf(stderr, "tab sleep bench: %s\n", failed->c_str());
                        return 1;
                    }
                    benchmark::RunSpecifiedBenchmarks();
                    return 0;
                } });
    benchmark::Shutdown();
    return status;
}
