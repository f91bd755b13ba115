#include "support/engine_hooks.h"
#include "support/gtk_run.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

// On a real WebKitGTK, the application's own pages (tovelin-app://localhost/) are served to its
// application views only: a web page can neither frame them nor open them, and a tab given their
// address gets a refusal instead of the real screen.
namespace {

using namespace tovelin;

// Ours, in the isolated world of every frame of the tab: where each document is and whether it is
// the application's (its root element), and the page's own end-of-test signal.
constexpr char const* PROBE = R"JS((function(){
function post(m){window.webkit.messageHandlers.tovelin.postMessage(JSON.stringify(m));}
function where(){post({t:'where',href:String(location.href),main:window.top===window,app:!!document.getElementById('root')});}
if(document.readyState==='loading')document.addEventListener('DOMContentLoaded',where);else where();
document.addEventListener('probe-end',function(){post({t:'end'});});})();)JS";

// Frames the sign-in screen, then tries to open the rates screen in its own place.
constexpr char const* FRAMING_PAGE = R"HTML(<!DOCTYPE html><html><head><title>framing</title></head><body>
<iframe id="f" src="tovelin-app://localhost/index.html" width="400" height="300"></iframe>
<script>
window.addEventListener('load', function () {
  try { location.href = 'tovelin-app://localhost/index.html?view=rates'; } catch (e) {}
  // Still here this long after the attempt: the address was not opened.
  setTimeout(function () { document.dispatchEvent(new Event('probe-end')); }, 2000);
});
</script></body></html>)HTML";

struct Seen {
    std::vector<std::string> app_documents; // addresses of application documents the tab showed
    bool ended { false };
    std::vector<std::string> refusals; // the scheme handler's log lines
};

// Runs one tab view at `url` with the probe; ends at the page's end signal, at the first
// application document, or when the tab's load failed.
Seen run_tab(std::string const& name, std::string const& url)
{
    Seen seen;
    std::mutex log_mutex; // guards seen.refusals: the shell logs from any thread
    std::filesystem::path data_dir = ::testing::TempDir() + "web-gtk-" + name + "-" + std::to_string(getpid());
    int status = tovelin::testing::run_gtk(name, [&](shell::Shell& s) -> shell::Expected<void> {
        tovelin::testing::EngineHooks hooks;
        hooks.on_page_message = [&](shell::PageMessage const& message) {
            auto m = nlohmann::json::parse(message.body, nullptr, false);
            if (!m.is_object())
                return;
            if (m.value("t", "") == "end") {
                seen.ended = true;
                s.exit(0);
            } else if (m.value("t", "") == "where" && m.value("app", false)) {
                seen.app_documents.push_back(m.value("href", ""));
                s.exit(0);
            }
        };
        hooks.on_navigation = [&](std::string const&, shell::NavEvent const& event) {
            if (event.kind == shell::NavEventKind::Failed) {
                seen.ended = true;
                s.exit(0);
            }
        };
        hooks.tab_page_scripts.push_back(shell::PageScript { PROBE, false, shell::ScriptWorld::Isolated });
        tovelin::testing::attach_hooks(s, std::move(hooks));
        if (auto made = s.create_window({ .label = "ws_a1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        return s.create_webview({ .label = "tab_a1", .window = "ws_a1", .kind = shell::ViewKind::Tab, .url = url, .bounds = { 0, 0, 800, 600 } });
    }, data_dir, {}, [&](std::string const& line) {
        if (line.starts_with("shell: app scheme: refused")) {
            std::lock_guard lock(log_mutex);
            seen.refusals.push_back(line);
        }
    });
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);
    EXPECT_EQ(status, 0);
    return seen;
}

TEST(WebGtkAppScheme, AWebPageCanNeitherFrameNorOpenTheApplicationsPages)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get("/", [](httplib::Request const&, httplib::Response& response) { response.set_content(FRAMING_PAGE, "text/html"); });
    loopback.start();

    auto seen = run_tab("app-scheme-framing", loopback.url("/"));
    EXPECT_EQ(seen.app_documents, std::vector<std::string> {});
    EXPECT_TRUE(seen.ended);
    for (auto const& line : seen.refusals)
        EXPECT_NE(line.find("refused for tab_a1 "), std::string::npos) << line;
}

TEST(WebGtkAppScheme, ATabGivenTheAddressGetsARefusal)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    auto seen = run_tab("app-scheme-typed", "tovelin-app://localhost/index.html?view=rates");
    EXPECT_EQ(seen.app_documents, std::vector<std::string> {});
    EXPECT_TRUE(seen.ended);
    // The home window's application view is served all along; only the tab is refused.
    ASSERT_FALSE(seen.refusals.empty());
    for (auto const& line : seen.refusals)
        EXPECT_EQ(line, "shell: app scheme: refused for tab_a1 showing tovelin-app://localhost");
}

} // namespace
