#include "gtk_shell.h"

#include "gtk/child_process.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

// Runs the real shell on the display given by DISPLAY (xvfb-run in scripts/test): windows, web
// views loading the embedded front end, the bridge in both directions, reparenting a live view,
// the sender gate on a view that left the app origin, the nested loop of the modal alert, and the
// app origin's local storage across a restart. Each run happens in a child process of its own.
namespace {

using Json = nlohmann::json;
namespace shell = tovelin::shell;
using tovelin::gtk::testing::run_child;

struct Observed {
    int alert_answer { -1 };
    Json report;
    Json heard;
    std::string emitted_payload;
    std::string emitted_source;
    std::optional<std::string> probe_window;
    shell::Rect other_bounds;
    shell::Rect small_bounds;
    bool refused_logged { false };
    bool bad_uri_refused { false };
    std::vector<std::string> commands;
    std::vector<std::string> log;
    std::vector<std::string> titles; // of the toplevel windows, as GTK draws them
};

constexpr char const* AFTER_REPARENT = R"JS(
__TOVELIN__.listen('to-page', function (e) { __TOVELIN__.invoke('probe_heard', e.payload); }).then(function () {
  return __TOVELIN__.emit('probe-emitted', { a: 1 });
}).then(function () {
  return __TOVELIN__.invoke('probe_report', { kept: window.__kept, window: __TOVELIN__.windowLabel });
});
)JS";

// A page that is not ours posts straight to the bridge's handler, as a remote page could.
constexpr char const* FOREIGN_PAGE = "data:text/html,<script>window.webkit.messageHandlers.tovelinipc.postMessage("
                                     "{t:'guess',k:'invoke',cmd:'evil_command',args:{}})</script>";

TEST(GtkShellRunChild, Views)
{
    if (!std::getenv("TOVELIN_TEST_CHILD"))
        GTEST_SKIP() << "a step of GtkShellRun.ViewsBridgeReparentingAndGateWorkOnARealDisplay, run by it";

    Observed seen;
    shell::Shell* running = nullptr;
    tovelin::gtk::RunOptions options;
    options.app_id = "com.tovelin.test.p" + std::to_string(getpid());
    options.data_dir = ::testing::TempDir() + "gtk-shell-run-" + std::to_string(getpid());
    options.main_window.label = "main";
    options.main_window.title = "Tovelin";
    options.main_window.width = 800;
    options.main_window.height = 600;
    options.main_window.app_page = "index.html";
    options.log = [&](std::string const& line) {
        seen.log.push_back(line);
        if (line.starts_with("ipc: refused a message from view remote") && !seen.refused_logged) {
            seen.refused_logged = true;
            running->post_to_main([&] { running->exit(0); });
        }
    };

    char arg0[] = "tovelin_gtk_tests";
    char* argv[] = { arg0, nullptr };
    int status = tovelin::gtk::run(1, argv, options, [&](shell::Shell& s) -> shell::Expected<void> {
        running = &s;
        // The alert's nested loop keeps running posted work: the answer comes from a posted task.
        s.post_to_main([] {
            GListModel* toplevels = gtk_window_get_toplevels();
            for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
                auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
                if (GTK_IS_MESSAGE_DIALOG(window))
                    gtk_dialog_response(GTK_DIALOG(window), 1);
                g_object_unref(window);
            }
        });
        seen.alert_answer = s.alert_modal({ "Quit now?", "Pending work", shell::AlertLevel::Warning, { "Quit", "Wait" }, std::nullopt });
        seen.bad_uri_refused = !s.open_uri("no scheme here").has_value();

        if (auto made = s.create_window({ .label = "other", .title = "Other \u202Eevil", .width = 400, .height = 300 }); !made)
            return made;
        // Asked smaller than its minimum: the minimum wins.
        if (auto made = s.create_window({ .label = "small", .title = "Small", .width = 300, .height = 200, .min_width = 500, .min_height = 400 }); !made)
            return made;
        // A page's title turned around by an override is drawn with the override shown.
        if (auto titled = s.set_window_title("small", "invoice\u202Egnp.exe \u2067שלום\u2069"); !titled)
            return titled;
        GListModel* toplevels = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
            auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
            if (char const* title = gtk_window_get_title(window))
                seen.titles.emplace_back(title);
            g_object_unref(window);
        }
        for (auto const& view : {
                 shell::WebViewSpec { .label = "probe", .window = "main", .url = "index.html?view=probe", .bounds = { 20, 20, 300, 200 } },
                 shell::WebViewSpec { .label = "parked", .window = "other", .url = "index.html", .bounds = { 5000, 5000, 800, 600 } },
                 shell::WebViewSpec { .label = "remote", .window = "main", .url = "index.html", .bounds = { 400, 20, 300, 200 } },
             }) {
            if (auto made = s.create_webview(view); !made)
                return made;
        }
        s.listen("probe-emitted", [&](std::string const& payload, std::string const& source) {
            seen.emitted_payload = payload;
            seen.emitted_source = source;
        });
        s.set_command_handler([&](shell::Invocation&& call) {
            seen.commands.push_back(call.command);
            if (call.command == "probe_ready" && call.from == "probe") {
                call.respond(true, "null");
                (void)s.evaluate_script("probe", "window.__kept = 'state';");
                (void)s.reparent_webview("probe", "other");
                (void)s.evaluate_script("probe", AFTER_REPARENT);
                return true;
            }
            if (call.command == "probe_report") {
                seen.report = Json::parse(call.args_json);
                seen.probe_window = s.webview_window("probe");
                seen.other_bounds = s.window_bounds("other").value_or(shell::Rect {});
                seen.small_bounds = s.window_bounds("small").value_or(shell::Rect {});
                call.respond(true, "null");
                s.emit_to("probe", "to-page", R"({"x":2})");
                return true;
            }
            if (call.command == "probe_heard") {
                seen.heard = Json::parse(call.args_json);
                call.respond(true, "null");
                (void)s.navigate("remote", FOREIGN_PAGE);
                return true;
            }
            return false;
        });
        // Ask the probe page to call in once its bridge is there.
        g_timeout_add(100, [](gpointer data) -> gboolean {
            auto* s = static_cast<shell::Shell*>(data);
            (void)s->evaluate_script("probe",
                "if (window.__TOVELIN__ && !window.__asked) { window.__asked = true; __TOVELIN__.invoke('probe_ready', {}); }");
            return G_SOURCE_CONTINUE;
        }, &s);
        // A guard, not a timing check: a broken step must end the run instead of hanging it.
        g_timeout_add_seconds(60, [](gpointer data) -> gboolean {
            static_cast<shell::Shell*>(data)->exit(2);
            return G_SOURCE_REMOVE;
        }, &s);
        return {};
    });

    std::string log;
    for (auto const& line : seen.log)
        log += line + "\n";
    for (auto const& command : seen.commands)
        log += "command: " + command + "\n";
    ASSERT_EQ(status, 0) << "the run did not reach its end; log:\n" << log;
    EXPECT_EQ(seen.alert_answer, 1);
    EXPECT_TRUE(seen.bad_uri_refused);
    EXPECT_EQ(seen.report, Json({ { "kept", "state" }, { "window", "other" } })) << "page state lost in the move";
    EXPECT_EQ(seen.probe_window, "other");
    EXPECT_EQ(seen.other_bounds.width, 400) << "a parked view grew its window";
    EXPECT_EQ(seen.other_bounds.height, 300) << "a parked view grew its window";
    EXPECT_GE(seen.small_bounds.width, 500);
    EXPECT_GE(seen.small_bounds.height, 400);
    EXPECT_EQ(Json::parse(seen.emitted_payload), Json({ { "a", 1 } }));
    EXPECT_EQ(seen.emitted_source, "probe");
    EXPECT_EQ(seen.heard, Json({ { "x", 2 } }));
    EXPECT_TRUE(seen.refused_logged);
    EXPECT_EQ(std::count(seen.commands.begin(), seen.commands.end(), "evil_command"), 0);
    for (auto const* title : { "Other [U+202E]evil", "invoice[U+202E]gnp.exe [U+2067]שלום[U+2069]" })
        EXPECT_NE(std::find(seen.titles.begin(), seen.titles.end(), title), seen.titles.end()) << title;
    for (auto const& title : seen.titles)
        EXPECT_EQ(title.find("\u202E"), std::string::npos) << title;
    std::error_code ec;
    std::filesystem::remove_all(options.data_dir, ec);
}

// Runs the shell once with a data folder; `page` runs in "main" once its bridge is there, and the
// run ends when the page invokes "done" (its arguments are answered).
Json run_page_once(std::filesystem::path const& data_dir, std::string const& page)
{
    Json answer;
    tovelin::gtk::RunOptions options;
    options.app_id = "com.tovelin.test.p" + std::to_string(getpid());
    options.data_dir = data_dir;
    options.main_window.label = "main";
    options.main_window.app_page = "index.html";
    options.log = [](std::string const&) {};
    char arg0[] = "tovelin_gtk_tests";
    char* argv[] = { arg0, nullptr };
    int status = tovelin::gtk::run(1, argv, options, [&](shell::Shell& s) -> shell::Expected<void> {
        s.set_command_handler([&](shell::Invocation&& call) {
            if (call.command != "done")
                return false;
            answer = Json::parse(call.args_json);
            call.respond(true, "null");
            s.exit(0);
            return true;
        });
        struct Poll {
            shell::Shell* shell;
            std::string script;
        };
        auto* poll = new Poll { &s, "if (window.__TOVELIN__ && !window.__asked) { window.__asked = true; " + page + " }" };
        g_timeout_add_full(G_PRIORITY_DEFAULT, 100, [](gpointer data) -> gboolean {
            auto* p = static_cast<Poll*>(data);
            (void)p->shell->evaluate_script("main", p->script);
            return G_SOURCE_CONTINUE;
        }, poll, [](gpointer data) { delete static_cast<Poll*>(data); });
        g_timeout_add_seconds(60, [](gpointer data) -> gboolean {
            static_cast<shell::Shell*>(data)->exit(2);
            return G_SOURCE_REMOVE;
        }, &s);
        return {};
    });
    EXPECT_EQ(status, 0);
    return answer;
}

// One step of the restart test, run in a child process of its own (a restart is a new process;
// a second run inside one process shares WebKit's network process with the first).
TEST(GtkShellRunChild, LocalStorageStep)
{
    char const* step = std::getenv("TOVELIN_TEST_STORAGE_STEP");
    char const* folder = std::getenv("TOVELIN_TEST_STORAGE_DIR");
    if (!std::getenv("TOVELIN_TEST_CHILD") || !step || !folder)
        GTEST_SKIP() << "a step of LocalStorageOfTheAppOriginSurvivesARestart, run by it";
    if (std::string_view(step) == "write") {
        auto answer = run_page_once(folder, "localStorage.setItem('tovelin.probe', 'kept'); __TOVELIN__.invoke('done', { origin: location.origin });");
        EXPECT_EQ(answer["origin"], "tovelin-app://localhost");
    } else {
        auto answer = run_page_once(folder, "__TOVELIN__.invoke('done', { value: localStorage.getItem('tovelin.probe') });");
        EXPECT_EQ(answer["value"], "kept");
    }
}

TEST(GtkShellRun, ViewsBridgeReparentingAndGateWorkOnARealDisplay)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    auto failure = run_child("GtkShellRunChild.Views");
    EXPECT_FALSE(failure.has_value()) << *failure;
}

// The processes this one started, each with whether its environment holds `variable`.
std::vector<std::pair<std::string, bool>> children_with(std::string const& variable)
{
    std::vector<std::pair<std::string, bool>> found;
    std::error_code ec;
    for (auto const& entry : std::filesystem::directory_iterator("/proc", ec)) {
        auto name = entry.path().filename().string();
        if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::ifstream status(entry.path() / "status");
        std::string line, comm;
        long parent = -1;
        while (std::getline(status, line)) {
            if (line.starts_with("Name:"))
                comm = line.substr(line.find_first_not_of(" \t", 5));
            else if (line.starts_with("PPid:"))
                parent = std::stol(line.substr(5));
        }
        if (parent != getpid())
            continue;
        std::ifstream environ_file(entry.path() / "environ", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(environ_file)), std::istreambuf_iterator<char>());
        bool has = all.starts_with(variable + "=") || all.find(std::string(1, '\0') + variable + "=") != std::string::npos;
        found.emplace_back(comm, has);
    }
    return found;
}

// The shell on the virtual display (whose GL is Mesa's software rasteriser) with no GSK_RENDERER
// of the user's: its windows draw with cairo, and once the first is realised GSK_RENDERER is
// gone again, so that what the program starts (and its own restart) gets the user's environment.
// The processes WebKit started for the main window's page (asked for before the renderer is
// chosen, so that their start is not held up by the question) never had it either.
TEST(GtkShellRunChild, RendererStep)
{
    if (!std::getenv("TOVELIN_TEST_CHILD"))
        GTEST_SKIP() << "a step of GtkShellRun.WindowsDrawWithCairoOnSoftwareGlAndLeaveTheEnvironmentAsFound, run by it";
    std::vector<std::string> log;
    std::optional<std::string> left;
    std::vector<std::pair<std::string, bool>> started;
    tovelin::gtk::RunOptions options;
    options.app_id = "com.tovelin.test.p" + std::to_string(getpid());
    options.data_dir = ::testing::TempDir() + "gtk-shell-renderer-" + std::to_string(getpid());
    options.main_window.label = "main";
    options.main_window.app_page = "index.html";
    options.log = [&](std::string const& line) { log.push_back(line); };
    char arg0[] = "tovelin_gtk_tests";
    char* argv[] = { arg0, nullptr };
    int status = tovelin::gtk::run(1, argv, options, [&](shell::Shell& s) -> shell::Expected<void> {
        // The main window is realised before the set-up step runs.
        if (char const* value = std::getenv("GSK_RENDERER"))
            left = value;
        started = children_with("GSK_RENDERER");
        (void)s.post_to_main([&s] { s.exit(0); });
        return {};
    });
    ASSERT_EQ(status, 0);
    auto line = std::ranges::find_if(log, [](std::string const& l) { return l.starts_with("shell: the windows draw with "); });
    ASSERT_NE(line, log.end()) << "no renderer line";
    EXPECT_TRUE(line->starts_with("shell: the windows draw with GskCairoRenderer (software GL: ")) << *line;
    EXPECT_EQ(left, std::nullopt) << "GSK_RENDERER was left set";
    // The page's load starts WebKit's processes before the set-up step runs.
    EXPECT_FALSE(started.empty()) << "no process was started for the main window's page";
    for (auto const& [name, has] : started)
        EXPECT_FALSE(has) << name << " was started with GSK_RENDERER in its environment";
    std::error_code ec;
    std::filesystem::remove_all(options.data_dir, ec);
}

TEST(GtkShellRun, WindowsDrawWithCairoOnSoftwareGlAndLeaveTheEnvironmentAsFound)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    auto failure = run_child("GtkShellRunChild.RendererStep", {}, "env -u GSK_RENDERER");
    EXPECT_FALSE(failure.has_value()) << *failure;
}

TEST(GtkShellRun, LocalStorageOfTheAppOriginSurvivesARestart)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    std::filesystem::path data_dir = ::testing::TempDir() + "gtk-shell-storage-" + std::to_string(getpid());
    auto environment = [&](char const* step) {
        return "TOVELIN_TEST_STORAGE_STEP=" + std::string(step) + " TOVELIN_TEST_STORAGE_DIR='" + data_dir.string() + "'";
    };
    auto written = run_child("GtkShellRunChild.LocalStorageStep", environment("write"));
    EXPECT_FALSE(written.has_value()) << "writing in the first run failed:\n" << *written;
    auto read = run_child("GtkShellRunChild.LocalStorageStep", environment("read"));
    EXPECT_FALSE(read.has_value()) << "the second run did not find the value:\n" << *read;
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);
}

} // namespace
