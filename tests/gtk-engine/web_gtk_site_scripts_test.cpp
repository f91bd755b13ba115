#include "support/engine_hooks.h"
#include "support/gtk_run.h"

#include "web/page_scripts.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <string>

// On a real WebKitGTK, a page script meant for one site is not injected into other pages, while
// the scripts for every page are.
namespace {

using namespace tovelin;

TEST(WebGtkSiteScripts, TheRatioTraceStaysOffOtherSites)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get("/", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<!DOCTYPE html><title>site</title><p>page</p>", "text/html");
    });
    loopback.start();
    std::string url = loopback.url("/");

    std::string const label = "tab_s1";
    std::string seen;
    int status = tovelin::testing::run_gtk("site-scripts", [&](shell::Shell& s) -> shell::Expected<void> {
        tovelin::testing::EngineHooks hooks;
        hooks.on_page_message = [&](shell::PageMessage const& message) {
            if (message.body.find("tvdomready") != std::string::npos) {
                // The page world's markers of the trace script and of the print script, read by the isolated world.
                (void)s.evaluate_script(label, "document.documentElement.dataset.marks = [typeof window.__tvdprt, typeof window.__tvps].join();");
                (void)s.evaluate_script_isolated(label,
                    "window.webkit.messageHandlers.tovelin.postMessage(JSON.stringify({t:'marks',m:document.documentElement.dataset.marks}));");
            } else if (message.body.find("\"marks\"") != std::string::npos) {
                seen = message.body;
                s.exit(0);
            }
        };
        hooks.tab_page_scripts = web::page_scripts::tab_scripts();
        tovelin::testing::attach_hooks(s, std::move(hooks));
        if (auto made = s.create_window({ .label = "ws_s1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        return s.create_webview({ .label = label, .window = "ws_s1", .kind = shell::ViewKind::Tab, .url = url, .bounds = { 0, 0, 800, 600 } });
    });

    ASSERT_EQ(status, 0);
    EXPECT_EQ(seen, R"({"t":"marks","m":"undefined,boolean"})");
}

} // namespace
