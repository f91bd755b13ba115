#include "loopback_page.h"
#include "process_memory.h"

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "gtk_shell.h"
#include "startup/startup.h"
#include "tabs/tabs_records.h"
#include "web/web_engine.h"
#include "windows/workspaces_open.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

// The program side by side with the least GTK 4 + WebKitGTK 6 program, in one run: each
// measurement runs both sides, each in a fresh child process of this program (WebKit keeps
// process-wide state), and reports both values and their ratio (program / minimal).
//   launch        process start to the home window's page loaded (minimal: its one window's page)
//   memory_1      home window + one window with one loaded tab, 3 s after loading: PSS of the
//                 whole process tree (WebKit's web and network processes included)
//   memory_10     the same with ten loaded tabs, one shown, nine in the background
//   round_trip    one command from a page to the native side and its answer (median per call):
//                 the program's bridge with "core_version" against a bare script message handler
//                 answering through the engine's reply
//   page_load     navigation start to the end of the load event of a small page in a tab (median)
// Needs a display: run it under xvfb-run. The program side runs the real start-up in a data
// folder of its own (not signed in); its workspace and tabs are written to its database directly.
namespace {

using namespace tovelin;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int LAUNCHES = 7;
constexpr int MEMORY_RUNS = 3;
constexpr int CALLS = 1000;
constexpr int LOADS = 15;
constexpr auto SETTLE = std::chrono::seconds(3);

std::string SELF;

void spin_until(std::function<bool()> const& done, std::chrono::seconds limit = std::chrono::seconds(60))
{
    auto until = Clock::now() + limit;
    while (!done() && Clock::now() < until)
        g_main_context_iteration(nullptr, TRUE);
}

void spin_for(std::chrono::milliseconds span)
{
    auto until = Clock::now() + span;
    bool done = false;
    guint source = g_timeout_add(static_cast<guint>(span.count()), [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
    }, &done);
    while (!done && Clock::now() < until + std::chrono::seconds(1))
        g_main_context_iteration(nullptr, TRUE);
    if (!done)
        g_source_remove(source);
}

void say(std::string const& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    auto mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Runs a script as an async function body in the view's page world; its answer as JSON text.
std::optional<std::string> run_async(WebKitWebView* view, std::string const& body)
{
    struct Wait {
        bool done { false };
        std::optional<std::string> text;
    } wait;
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* w = static_cast<Wait*>(data);
            w->done = true;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (!value)
                return;
            char* json = jsc_value_to_json(value, 0);
            if (json)
                w->text = json;
            g_free(json);
            g_object_unref(value);
        },
        &wait);
    spin_until([&] { return wait.done; });
    return wait.text;
}

// The mean time per call, in microseconds, of CALLS commands sent one after another by `call` (an
// expression giving a promise), as the page measures it (its clock is too coarse for one call).
std::string round_trip_script(std::string const& call)
{
    return fmt::format(R"JS(
for (let i = 0; i < 50; i++) await {1};
const started = performance.now();
for (let i = 0; i < {0}; i++) await {1};
return (performance.now() - started) * 1000 / {0};
)JS", CALLS, call);
}

constexpr char const* LOAD_TIME = R"JS(
const entry = performance.getEntriesByType('navigation')[0];
return entry ? entry.loadEventEnd : -1;
)JS";

std::vector<WebKitWebView*> views_below(GtkWidget* widget)
{
    std::vector<WebKitWebView*> found;
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        found.push_back(WEBKIT_WEB_VIEW(widget));
        return found;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        auto more = views_below(child);
        found.insert(found.end(), more.begin(), more.end());
    }
    return found;
}

bool loaded(WebKitWebView* view)
{
    char const* uri = webkit_web_view_get_uri(view);
    return uri && *uri && !webkit_web_view_is_loading(view);
}

// Loads `url` with a fresh query `count` times in `view`; the median in-page load time in ms.
double page_loads(WebKitWebView* view, std::string const& url, std::function<void(std::string const&)> const& navigate)
{
    std::vector<double> times;
    for (int i = 0; i < LOADS; ++i) {
        auto address = fmt::format("{}?n={}", url, i);
        navigate(address);
        spin_until([&] {
            char const* uri = webkit_web_view_get_uri(view);
            return uri && address == uri && !webkit_web_view_is_loading(view);
        });
        if (auto text = run_async(view, LOAD_TIME))
            times.push_back(std::stod(*text));
    }
    return median(times);
}

// The minimal program --------------------------------------------------------------------------

void minimal_message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer)
{
    // The least a handler does: read the message's fields and answer through the engine's reply.
    JSCValue* command = jsc_value_object_get_property(value, "cmd");
    char* name = jsc_value_to_string(command);
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), name);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    g_free(name);
    g_object_unref(command);
}

struct MinimalWindow {
    GtkWidget* window { nullptr };
    std::vector<WebKitWebView*> views;
};

MinimalWindow minimal_window(WebKitNetworkSession* session, std::string const& url, int views, WebKitUserContentManager* content = nullptr)
{
    MinimalWindow made;
    made.window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(made.window), 1280, 800);
    // Tabs as a plain GTK program keeps them: a stack shows one, the others are not mapped.
    GtkWidget* stack = gtk_stack_new();
    gtk_window_set_child(GTK_WINDOW(made.window), stack);
    for (int i = 0; i < views; ++i) {
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "user-content-manager", content, nullptr));
        gtk_stack_add_child(GTK_STACK(stack), GTK_WIDGET(view));
        made.views.push_back(view);
    }
    gtk_window_present(GTK_WINDOW(made.window));
    for (auto* view : made.views)
        webkit_web_view_load_uri(view, url.c_str());
    return made;
}

int run_minimal(std::string const& scenario, std::string const& url, std::filesystem::path const& data_dir)
{
    gtk_init();
    WebKitNetworkSession* session = webkit_network_session_new((data_dir / "data").c_str(), (data_dir / "cache").c_str());
    auto all_loaded = [](std::vector<MinimalWindow> const& windows) {
        for (auto const& window : windows)
            for (auto* view : window.views)
                if (!loaded(view))
                    return false;
        return true;
    };
    if (scenario == "launch") {
        std::vector<MinimalWindow> windows { minimal_window(session, url, 1) };
        spin_until([&] { return all_loaded(windows); });
        say("LOADED");
    } else if (scenario == "memory_1" || scenario == "memory_10") {
        std::vector<MinimalWindow> windows { minimal_window(session, url, 1), minimal_window(session, url, scenario == "memory_1" ? 1 : 10) };
        spin_until([&] { return all_loaded(windows); });
        spin_for(SETTLE);
        say(fmt::format("RESULT {}", process_tree_pss_mib()));
    } else if (scenario == "round_trip") {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(minimal_message_cb), nullptr);
        std::vector<MinimalWindow> windows { minimal_window(session, url, 1, content) };
        spin_until([&] { return all_loaded(windows); });
        auto result = run_async(windows[0].views[0],
            round_trip_script("window.webkit.messageHandlers.bench.postMessage({ k: 'invoke', cmd: 'core_version', args: {} })"));
        say(fmt::format("RESULT {}", result.value_or("-1")));
    } else if (scenario == "page_load") {
        std::vector<MinimalWindow> windows { minimal_window(session, url, 1) };
        spin_until([&] { return all_loaded(windows); });
        auto* view = windows[0].views[0];
        say(fmt::format("RESULT {}", page_loads(view, url, [view](std::string const& address) { webkit_web_view_load_uri(view, address.c_str()); })));
    }
    g_object_unref(session);
    return 0;
}

// The program ----------------------------------------------------------------------------------

WebKitWebView* home_view(shell::Shell& shell)
{
    auto* window = reinterpret_cast<GtkWindow*>(shell.native_handle("main"));
    auto views = window ? views_below(GTK_WIDGET(window)) : std::vector<WebKitWebView*> {};
    return views.empty() ? nullptr : views.front();
}

// A workspace "bench" with `count` tabs on the page, opened, every tab made live and loaded, the
// first one shown; the tab views, first one first.
std::optional<std::vector<WebKitWebView*>> open_tabs(App& app, std::string const& url, int count)
{
    {
        auto guard = app.state<DbState>().db.lock_or_error();
        if (!guard)
            return std::nullopt;
        (void)(*guard)->execute("INSERT INTO workspaces (id, name, homepage_url) VALUES ('bench', 'bench', ?1)", url);
        for (int i = 0; i < count; ++i)
            (void)(*guard)->execute("INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active) VALUES (?1, 'bench', 'bench', ?2, ?3, ?4)",
                fmt::format("bench-t{}", i), url, i, i == 0 ? 1 : 0);
    }
    if (auto opened = workspaces::open_workspace(app, "bench"); !opened) {
        std::fprintf(stderr, "side by side: open_workspace: %s\n", opened.error().c_str());
        return std::nullopt;
    }
    auto call = [&app](std::string const& command, Json const& args) {
        bool answered = false;
        shell::Invocation invocation { command, args.dump(), "toolbar_bench", [&answered](bool, std::string) { answered = true; } };
        if (commands::dispatch(app, std::move(invocation)))
            spin_until([&] { return answered; });
    };
    for (int i = 1; i < count; ++i)
        call("switch_tab", { { "workspaceId", "bench" }, { "tabId", fmt::format("bench-t{}", i) } });
    if (count > 1)
        call("switch_tab", { { "workspaceId", "bench" }, { "tabId", "bench-t0" } });
    // Every tab view shows the page and has finished loading it.
    spin_until([&] {
        auto* shown = reinterpret_cast<GtkWindow*>(app.shell().native_handle("ws_bench"));
        int loaded = 0;
        for (auto* view : shown ? views_below(GTK_WIDGET(shown)) : std::vector<WebKitWebView*> {}) {
            char const* uri = webkit_web_view_get_uri(view);
            loaded += uri && std::string_view(uri).starts_with(url) && !webkit_web_view_is_loading(view);
        }
        return loaded >= count;
    });
    auto* window = reinterpret_cast<GtkWindow*>(app.shell().native_handle("ws_bench"));
    std::vector<WebKitWebView*> pages;
    for (auto* view : window ? views_below(GTK_WIDGET(window)) : std::vector<WebKitWebView*> {}) {
        char const* uri = webkit_web_view_get_uri(view);
        if (uri && std::string_view(uri).starts_with(url))
            pages.push_back(view);
    }
    return pages;
}

int run_program(std::string const& scenario, std::string const& url, std::filesystem::path const& data_dir)
{
    std::unique_ptr<App> app;
    gtk::RunOptions options;
    options.app_id = fmt::format("com.tovelin.bench.sidebyside{}", getpid());
    options.main_window = startup::main_window_spec();
    options.data_dir = data_dir;
    options.unique = false;
    options.log = [](std::string const&) {};
    auto real_setup = startup::make_setup_step(data_dir, app);
    char arg0[] = "bench_side_by_side";
    char* argv[] = { arg0, nullptr };
    return gtk::run(1, argv, options, [&](shell::Shell& s) -> shell::Expected<void> {
        auto ready = real_setup(s);
        if (!ready)
            return ready;
        struct Step {
            std::function<void()> run;
        };
        g_idle_add_once([](gpointer data) {
            std::unique_ptr<Step> step(static_cast<Step*>(data));
            step->run();
        }, new Step { [&app, &s, scenario, url] {
            int status = 0;
            spin_until([&] { auto* home = home_view(s); return home && loaded(home); });
            if (scenario == "launch") {
                say("LOADED");
            } else if (scenario == "memory_1" || scenario == "memory_10") {
                if (open_tabs(*app, url, scenario == "memory_1" ? 1 : 10)) {
                    spin_for(SETTLE);
                    say(fmt::format("RESULT {}", process_tree_pss_mib()));
                } else {
                    status = 1;
                }
            } else if (scenario == "round_trip") {
                auto result = run_async(home_view(s), round_trip_script("window.__TOVELIN__.invoke('core_version', {})"));
                say(fmt::format("RESULT {}", result.value_or("-1")));
            } else if (scenario == "page_load") {
                auto pages = open_tabs(*app, url, 1);
                if (pages && !pages->empty()) {
                    auto label = tabs::tab_label("bench-t0");
                    say(fmt::format("RESULT {}", page_loads(pages->front(), url, [&s, &label](std::string const& address) {
                        (void)s.navigate(label, address);
                    })));
                } else {
                    status = 1;
                }
            }
            startup::stop_background_work(*app);
            app->pool().shutdown();
            s.exit(status);
        } });
        return {};
    });
}

// The parent: runs the children and compares ------------------------------------------------

struct ChildRun {
    std::optional<double> loaded_ms; // from the spawn to the line "LOADED"
    std::optional<double> result;    // the number on the line "RESULT <n>"
};

ChildRun run_child(std::string const& side, std::string const& scenario, std::string const& url)
{
    ChildRun out;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return out;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::string child = "--child=" + side + ":" + scenario;
    std::string page = "--url=" + url;
    char* args[] = { SELF.data(), child.data(), page.data(), nullptr };
    auto started = Clock::now();
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, SELF.c_str(), &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        return out;
    }
    FILE* lines = fdopen(pipe_fds[0], "r");
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, lines)) {
        std::string line(buffer);
        if (line.starts_with("LOADED")) {
            // Launch ends with the page loaded; the child's shutdown is not measured.
            out.loaded_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        } else if (line.starts_with("RESULT ")) {
            out.result = std::stod(line.substr(7));
        }
    }
    fclose(lines);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

std::string URL;

void compare(benchmark::State& state, std::string const& scenario, int runs, char const* unit)
{
    for (auto _ : state) {
        std::vector<double> minimal;
        std::vector<double> program;
        // Alternating, so both sides see the same machine load.
        for (int i = 0; i < runs; ++i) {
            for (auto const* side : { "minimal", "program" }) {
                auto run = run_child(side, scenario, URL);
                auto value = scenario == "launch" ? run.loaded_ms : run.result;
                if (!value || *value < 0) {
                    state.SkipWithError(fmt::format("{} {} gave no result", side, scenario).c_str());
                    return;
                }
                (std::string_view(side) == "minimal" ? minimal : program).push_back(*value);
            }
        }
        auto m = median(minimal);
        auto p = median(program);
        state.counters[fmt::format("minimal_{}", unit)] = m;
        state.counters[fmt::format("program_{}", unit)] = p;
        state.counters["ratio"] = m > 0 ? p / m : 0;
    }
}

void BM_Launch(benchmark::State& state) { compare(state, "launch", LAUNCHES, "ms"); }
void BM_MemoryHomeAndOneTab(benchmark::State& state) { compare(state, "memory_1", MEMORY_RUNS, "pss_mib"); }
void BM_MemoryTenLoadedTabs(benchmark::State& state) { compare(state, "memory_10", MEMORY_RUNS, "pss_mib"); }
void BM_CommandRoundTrip(benchmark::State& state) { compare(state, "round_trip", 3, "us"); }
void BM_InPageLoad(benchmark::State& state) { compare(state, "page_load", 3, "ms"); }

BENCHMARK(BM_Launch)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MemoryHomeAndOneTab)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MemoryTenLoadedTabs)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CommandRoundTrip)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_InPageLoad)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    if (char* self = realpath("/proc/self/exe", nullptr)) {
        SELF = self;
        std::free(self);
    }
    std::string child;
    std::string url;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--child="))
            child = arg.substr(8);
        else if (arg.starts_with("--url="))
            url = arg.substr(6);
    }
    if (!child.empty()) {
        auto colon = child.find(':');
        auto side = child.substr(0, colon);
        auto scenario = child.substr(colon + 1);
        auto data_dir = std::filesystem::temp_directory_path() / fmt::format("side-by-side-{}", getpid());
        std::filesystem::create_directories(data_dir);
        int status = side == "minimal" ? run_minimal(scenario, url, data_dir) : run_program(scenario, url, data_dir);
        std::error_code ec;
        std::filesystem::remove_all(data_dir, ec);
        return status;
    }
    benchmark::Initialize(&argc, argv);
    if (!std::getenv("DISPLAY")) {
        std::fputs("side by side bench: needs a display (run it under xvfb-run)\n", stderr);
        return 0;
    }
    LoopbackPage page;
    URL = page.url();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
