#include "gtk_shell.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

// Runs the real shell on the display given by DISPLAY (xvfb-run in scripts/test): windows, web
// views loading the embedded front end, the bridge in both directions, reparenting a live view,
// the sender gate on a view that left the app origin, and the nested loop of the modal alert.
namespace {

using Json = nlohmann::json;
namespace shell = tovelin::shell;

struct Observed {
    int alert_answer { -1 };
    Json report;
    Json heard;
    std::string emitted_payload;
    std::string emitted_source;
    std::optional<std::string> probe_window;
    shell::Rect other_bounds;
    bool refused_logged { false };
    std::vector<std::string> commands;
    std::vector<std::string> log;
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

TEST(GtkShellRun, ViewsBridgeReparentingAndGateWorkOnARealDisplay)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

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

        if (auto made = s.create_window({ .label = "other", .title = "Other", .width = 400, .height = 300 }); !made)
            return made;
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
    EXPECT_EQ(seen.report, Json({ { "kept", "state" }, { "window", "other" } })) << "page state lost in the move";
    EXPECT_EQ(seen.probe_window, "other");
    EXPECT_EQ(seen.other_bounds.width, 400) << "a parked view grew its window";
    EXPECT_EQ(seen.other_bounds.height, 300) << "a parked view grew its window";
    EXPECT_EQ(Json::parse(seen.emitted_payload), Json({ { "a", 1 } }));
    EXPECT_EQ(seen.emitted_source, "probe");
    EXPECT_EQ(seen.heard, Json({ { "x", 2 } }));
    EXPECT_TRUE(seen.refused_logged);
    EXPECT_EQ(std::count(seen.commands.begin(), seen.commands.end(), "evil_command"), 0);
    std::error_code ec;
    std::filesystem::remove_all(options.data_dir, ec);
}

} // namespace
