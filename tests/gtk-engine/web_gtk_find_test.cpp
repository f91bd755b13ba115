/*
 * Serves one page over loopback HTTP to a tab view, runs four find scripts in it and compares the
 * reports they post with fixed strings. The callback given to run_gtk only attaches the hooks and
 * creates the window and view. From then on the page's messages drive the test: the DOM-ready
 * message starts the scripts, and the fourth find report ends the loop with status 0.
 */
#include "support/engine_hooks.h"
#include "support/gtk_run.h"

#include "core/app.h"
#include "tabs/tabs_records.h"
#include "web/page_scripts.h"
#include "web/web_find.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <httplib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The find scripts on a real WebKitGTK: they run in the isolated world, so a page that replaces
// window.find or sets the style guard cannot change what they do, and their reports reach the
// page-message handler.
namespace {

using namespace tovelin;

// The text fixes the expected counts: "cat" gives 2 only if case is ignored ("Cat" and "cat"), and
// "a.b" gives 1 only if the dot is taken literally, since "aXb" would match it as a pattern.
constexpr char const* PAGE = R"HTML(<!DOCTYPE html><html><head><title>find</title></head><body>
<p>Cat and cat.</p><p>a.b aXb</p><script>window.find = function () { return false; }; window.__tvfindStyle = true;</script>
</body></html>)HTML";

TEST(WebGtkFind, FindScriptsCountStepAndReportFromTheIsolatedWorld)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    tovelin::testing::LoopbackServer loopback;
    auto& server = loopback.server;
    server.Get("/", [](httplib::Request const&, httplib::Response& response) { response.set_content(PAGE, "text/html"); });
    loopback.start();
    std::string url = loopback.url("/");

    std::filesystem::path data_dir = ::testing::TempDir() + "web-gtk-find-" + std::to_string(getpid());
    std::vector<std::string> bodies;
    // Lets the first DOM-ready message alone start the scripts. A second round would add reports
    // beyond the four compared below.
    bool asked = false;
    auto label = tabs::tab_label("f1");
    int status = tovelin::testing::run_gtk("find", [&](shell::Shell& s) -> shell::Expected<void> {
        tovelin::testing::EngineHooks hooks;
        hooks.on_page_message = [&](shell::PageMessage const& message) {
            // The tab scripts post other messages through the same hook, so only find reports are
            // kept. The "main " or "sub " prefix records which frame posted each one.
            if (message.body.find("tvfind") != std::string::npos || message.body.find("tvfound") != std::string::npos)
                bodies.push_back((message.main_frame ? "main " : "sub ") + message.body);
            if (!asked && message.body.find("tvdomready") != std::string::npos) {
                asked = true;
                (void)s.evaluate_script_isolated(label, web::find_count_script("cat"));
                (void)s.evaluate_script_isolated(label, web::find_count_script("a.b"));
                (void)s.evaluate_script_isolated(label, web::find_script("cat", true));
                (void)s.evaluate_script_isolated(label, web::find_script("dog", true));
            }
            if (bodies.size() == 4)
                s.exit(0);
        };
        hooks.tab_page_scripts = web::page_scripts::tab_scripts();
        // Attached before the view exists, so that the hooks are in place when its page starts to
        // load.
        tovelin::testing::attach_hooks(s, std::move(hooks));
        if (auto made = s.create_window({ .label = "ws_w1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        if (auto made = s.create_webview({ .label = label, .window = "ws_w1", .kind = shell::ViewKind::Tab, .url = url, .bounds = { 0, 0, 800, 600 } });
            !made)
            return made;
        return {};
    }, data_dir);

    ASSERT_EQ(status, 0) << "the find reports did not all arrive";
    // The vectors are compared in order, so the reports must also arrive in the order the scripts
    // were requested.
    EXPECT_EQ(bodies, (std::vector<std::string> { R"(main {"t":"tvfind","count":2})", R"(main {"t":"tvfind","count":1})",
                          R"(main {"t":"tvfound","found":true})", R"(main {"t":"tvfound","found":false})" }));
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);
}

} // namespace
