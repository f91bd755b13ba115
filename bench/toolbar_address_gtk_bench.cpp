#include "gtk_bench_app.h"

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "library/library_module.h"
#include "loopback_page.h"
#include "tabs/tabs_commands.h"
#include "tabs/tabs_module.h"
#include "windows/windows_module.h"
#include "workspaces/workspace_store_services.h"
#include "workspaces/workspaces_module.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

// A key press in the address field of a real workspace toolbar (the front end in WebKitGTK) up to
// the suggestion list drawn, with 1,000 rows of history: the field's input event, the toolbar's
// 110 ms wait after the last key, "omnibox_suggest" through the bridge and the dispatcher, and the
// list rendered and painted (the rendering update after it is in the page). The page measures the
// span itself; "after_wait_ms" is the part past the fixed 110 ms wait, "key_echo_ms" the key's own
// echo in the field (what every key press costs before the wait). Needs a display: run it under
// xvfb-run.
namespace {

using namespace tovelin;

App* APP = nullptr;
constexpr int HISTORY = 1'000;
// Answers of the page, by the number of the question.
int ANSWERED = 0;
int ASKED = 0;
double MEASURED_MS = 0;
double ECHO_MS = 0;
int ROWS = 0;

void spin_until(std::function<bool()> const& done)
{
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < limit)
        g_main_context_iteration(nullptr, FALSE) || (g_usleep(200), true);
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

// Clears the field (which closes the list), then types `text` as one key press and reports, with
// the question's number, two spans: the key's own echo (the field painted with the new text) and the
// time until the suggestion list has been painted. "Painted" is the end of the rendering update that
// follows the change: a message posted from the next animation frame is handled once that frame's
// style, layout and paint are done. The list's arrival is seen by a mutation observer, not by
// polling once a frame, so the span does not round up to the next frame or two.
constexpr char const* TYPE_AND_WAIT = R"JS(
(function (seq, text) {
  var field = document.querySelector('input[aria-label=Address]');
  var set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  function report(ms, echo, rows) { window.__TOVELIN__.emit('bench-suggest', { seq: seq, ms: ms, echo: echo, rows: rows }); }
  if (!field) { report(-1, -1, 0); return; }
  function listRows() { return document.querySelectorAll('[role=listbox] [role=option]').length; }
  function afterPaint(then) {
    requestAnimationFrame(function () {
      var channel = new MessageChannel();
      channel.port1.onmessage = then;
      channel.port2.postMessage(0);
    });
  }
  field.focus();
  set.call(field, '');
  field.dispatchEvent(new Event('input', { bubbles: true }));
  (function closed(n) {
    if (listRows() > 0 && n < 200) { requestAnimationFrame(function () { closed(n + 1); }); return; }
    var echo = -1;
    var done = false;
    var start = performance.now();
    function listed() {
      if (done || listRows() === 0) return;
      done = true;
      observer.disconnect();
      afterPaint(function () { report(performance.now() - start, echo, listRows()); });
    }
    var observer = new MutationObserver(listed);
    observer.observe(document.body, { childList: true, subtree: true });
    setTimeout(function () { if (!done) { done = true; observer.disconnect(); report(-1, echo, 0); } }, 5000);
    set.call(field, text);
    field.dispatchEvent(new Event('input', { bubbles: true }));
    afterPaint(function () { echo = performance.now() - start; });
  })(0);
})
)JS";

void BM_AddressKeyToSuggestionsDrawn(benchmark::State& state)
{
    double after_wait = 0;
    double echo = 0;
    for (auto _ : state) {
        int seq = ++ASKED;
        auto text = fmt::format("site{}", seq % 50);
        (void)APP->shell().evaluate_script("toolbar_bench", fmt::format("{}({}, {});", TYPE_AND_WAIT, seq, nlohmann::json(text).dump()));
        spin_until([&] { return ANSWERED >= seq; });
        if (ANSWERED < seq || MEASURED_MS < 0 || ECHO_MS < 0 || ROWS == 0) {
            std::fprintf(stderr, "question %d: answered %d, %f ms, %d rows\n", seq, ANSWERED, MEASURED_MS, ROWS);
            state.SkipWithError("the suggestion list was not drawn");
            return;
        }
        state.SetIterationTime(MEASURED_MS / 1000.0);
        after_wait += MEASURED_MS - 110.0;
        echo += ECHO_MS;
    }
    state.counters["after_wait_ms"] = benchmark::Counter(after_wait / static_cast<double>(state.iterations()));
    state.counters["key_echo_ms"] = benchmark::Counter(echo / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_AddressKeyToSuggestionsDrawn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(30)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!std::getenv("DISPLAY")) {
        std::fputs("toolbar address gtk bench: needs a display (run it under xvfb-run)\n", stderr);
        return 0;
    }
    LoopbackPage page;
    auto url = page.url();

    auto connection = bench_database(url, 1);
    if (!connection)
        return 1;
    for (int i = 0; i < HISTORY; ++i)
        (void)connection->execute("INSERT INTO browsing_history VALUES (?1, 'local', 'bench', ?2, ?3, ?4)", fmt::format("h{}", i),
            fmt::format("https://site{}.example/page/{}", i % 100, i), fmt::format("Page {}", i), i);

    int status = run_bench_app("toolbar_address_gtk", std::move(*connection),
        { .navigation = [](App& app, std::string const& label, shell::NavEvent const& event) { windows::on_tab_navigation(app, label, event); },
            .body =
                [](App& app) {
                    APP = &app;
                    // The toolbar page reaches the commands (its tabs, the suggestions) as in the program.
                    app.shell().set_command_handler([&app](shell::Invocation&& invocation) { return commands::dispatch(app, std::move(invocation)); });
                    app.shell().listen("bench-suggest", [](std::string const& payload, std::string const&) {
                        auto json = nlohmann::json::parse(payload, nullptr, false);
                        if (!json.is_object())
                            return;
                        MEASURED_MS = json.value("ms", -1.0);
                        ECHO_MS = json.value("echo", -1.0);
                        ROWS = json.value("rows", 0);
                        ANSWERED = json.value("seq", 0);
                    });
                    if (auto failed = call("open_workspace", { { "id", "bench" } })) {
                        std::fprintf(stderr, "toolbar address gtk bench: %s\n", failed->c_str());
                        return 1;
                    }
                    // The toolbar page loads and draws its tab before the field is there.
                    bool ready = false;
                    app.shell().listen("bench-ready", [&ready](std::string const&, std::string const&) { ready = true; });
                    for (int i = 0; i < 100 && !ready; ++i) {
                        (void)app.shell().evaluate_script("toolbar_bench",
                            "if (document.querySelector('input[aria-label=Address]') && document.querySelector('[role=tab]'))"
                            " window.__TOVELIN__.emit('bench-ready', null);");
                        auto pause = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
                        spin_until([&] { return ready || std::chrono::steady_clock::now() > pause; });
                    }
                    if (!ready) {
                        std::fputs("toolbar address gtk bench: the toolbar page never showed its address field\n", stderr);
                        return 1;
                    }
                    benchmark::RunSpecifiedBenchmarks();
                    return 0;
                } });
    benchmark::Shutdown();
    return status;
}
