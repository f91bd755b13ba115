#include "support/engine_hooks.h"
#include "support/gtk_run.h"

#include "web/page_scripts.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

// On a real WebKitGTK with every tab script in place, a page floods the scripts with events it
// fires itself and with forged reports of its own world. Nothing the user did happened, so none of
// the user's actions may reach the application, and forged reports pass only at a bounded rate.
namespace {

using namespace tovelin;

constexpr char const* FLOOD_PAGE = R"HTML(<!DOCTYPE html><html><head><title>flood</title></head><body>
<form id="f"><input id="u" type="email" value="a@example.com"><input id="p" type="password" value="secret">
<button id="go">Sign in</button></form>
<input id="n" type="password" autocomplete="new-password"><a id="l" href="https://example.com/" target="_blank">link</a>
<script>
window.addEventListener('load', function () {
  var started = Date.now();
  var body = document.body, form = document.getElementById('f'), pass = document.getElementById('p');
  // The page stays put: its submits only test what the scripts make of them.
  form.addEventListener('submit', function (e) { e.preventDefault(); });
  function relay(attribute, event, messages) {
    document.documentElement.setAttribute(attribute, JSON.stringify(messages));
    document.dispatchEvent(new Event(event));
  }
  var popups = [];
  for (var i = 0; i < 32; i++) popups.push({ t: 'popup-print' });
  for (var i = 0; i < 1000; i++) {
    body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    if (i % 10) continue;
    body.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
    pass.value = 'secret' + i;
    pass.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    document.getElementById('go').dispatchEvent(new MouseEvent('click', { bubbles: true }));
    document.getElementById('n').dispatchEvent(new FocusEvent('focusin', { bubbles: true }));
    document.getElementById('l').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    body.dispatchEvent(new Event('playing', { bubbles: true }));
    document.dispatchEvent(new Event('__tvmedia' + (i % 20 ? '11' : '00')));
    relay('data-tvrelay-open', '__tvrelayopen', popups);
  }
  document.title = 'done ' + (Date.now() - started);
});
</script></body></html>)HTML";

TEST(WebGtkPageEvents, EventsThePageFiresReachTheApplicationOnlyAsBoundedReports)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get("/", [](httplib::Request const&, httplib::Response& response) { response.set_content(FLOOD_PAGE, "text/html"); });
    loopback.start();
    std::string url = loopback.url("/");

    std::filesystem::path data_dir = ::testing::TempDir() + "web-gtk-page-events-" + std::to_string(getpid());
    std::map<std::string, int> kinds; // "t" of each message ("ctx:<action>" for the menu's)
    std::string done_title;
    int status = tovelin::testing::run_gtk("page-events", [&](shell::Shell& s) -> shell::Expected<void> {
        tovelin::testing::EngineHooks hooks;
        hooks.on_page_message = [&](shell::PageMessage const& message) {
            auto m = nlohmann::json::parse(message.body, nullptr, false);
            if (!m.is_object())
                return;
            auto kind = m.value("t", "");
            if (kind == "ctx")
                kind += ":" + m.value("action", "");
            if (!kind.empty()) {
                ++kinds[kind];
                return;
            }
            // The title report comes after everything the flood posted on the way.
            auto title = m.value("title", "");
            if (title.starts_with("done ")) {
                done_title = title;
                s.exit(0);
            }
        };
        hooks.tab_page_scripts = web::page_scripts::tab_scripts();
        tovelin::testing::attach_hooks(s, std::move(hooks));
        if (auto made = s.create_window({ .label = "ws_e1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        return s.create_webview(
            { .label = "tab_e1", .window = "ws_e1", .kind = shell::ViewKind::Tab, .url = url, .bounds = { 0, 0, 800, 600 }, .autofill = true });
    }, data_dir);
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);

    ASSERT_EQ(status, 0);
    std::string seen;
    for (auto const& [kind, count] : kinds)
        seen += kind + "=" + std::to_string(count) + " ";
    SCOPED_TRACE(seen);
    // What only the user's own input may cause.
    for (char const* kind : { "cb", "submit", "pwgen", "newtab", "ctx:ghost", "ctx:log", "tvaudio" })
        EXPECT_EQ(kinds[kind], 0) << kind;
    // Forged reports of the page's world: each relay passes a few a second, whatever the flood.
    auto took_ms = std::stoll(done_title.substr(5));
    auto windows = static_cast<int>(took_ms / 1000) + 1;
    EXPECT_GT(kinds["popup-print"], 0);
    EXPECT_LE(kinds["popup-print"], 20 * windows);
    EXPECT_GT(kinds["tvmedia"], 0);
    EXPECT_LE(kinds["tvmedia"], 4 * windows);
}

} // namespace
