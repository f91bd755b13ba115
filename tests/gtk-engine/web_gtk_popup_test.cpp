/*
 * Drives real popup windows through the shell's hooks and checks which view each event is credited
 * to. Both tests serve small pages from a loopback server, start the shell with run_gtk and let
 * events push the run along: a finished load evaluates window.open, the new-window hook names the
 * popup, and a last message or download calls exit(0). The hooks write into locals of the test
 * body by reference, and the assertions read those locals after run_gtk has returned. Hooks are
 * filled in before attach_hooks, which takes them by move, and before the view that triggers them
 * is created.
 */
#include "support/engine_hooks.h"
#include "support/gtk_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <cstdlib>
#include <string>
#include <vector>

// A popup a tab opens on a real WebKitGTK: it runs the popup scripts and posts only to its own
// handler, never with the opener tab's scripts or as the opener tab. WebKitGTK (2.46 and later)
// builds the view returned from "create" with the opener's page configuration, content manager
// included, so this holds only through the page kinds our web-process extension knows.
namespace {

using namespace tovelin;

constexpr char const* TAB_PAGE = R"HTML(<!DOCTYPE html><html><head><title>opener</title></head><body><p>tab</p></body></html>)HTML";
constexpr char const* POPUP_PAGE = R"HTML(<!DOCTYPE html><html><head><title>popup</title></head><body><p>popup</p></body></html>)HTML";

// Each probe reports, from the isolated world, which handlers its page sees: once at document
// start and once when the page has loaded.
std::string probe(std::string const& who, std::string const& handler)
{
    // Returns silently when the named handler is absent, so a probe injected into the wrong page
    // speaks up only if that page also sees the handler. Both arguments are pasted into the script
    // unescaped: handler must be a plain identifier and who must hold no quote or backslash.
    return "(function(){var h=window.webkit&&window.webkit.messageHandlers;if(!h||!h." + handler + ")return;"
           "function post(when){h." + handler + ".postMessage(JSON.stringify({who:'" + who + "',when:when,path:location.pathname,"
           "tab:!!h.tovelin,popup:!!h.tovelinpopup}));}"
           "post('start');window.addEventListener('load',function(){post('loaded');});})();";
}

// Pairs what the page says about itself (body) with what the shell says about the sender
// (message), so the two can be checked against each other.
struct Posted {
    nlohmann::json body;
    shell::PageMessage message;
};

TEST(WebGtkPopup, APopupRunsItsOwnScriptsAndPostsAsThePopup)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get("/", [](httplib::Request const&, httplib::Response& response) { response.set_content(TAB_PAGE, "text/html"); });
    loopback.server.Get("/popup", [](httplib::Request const&, httplib::Response& response) { response.set_content(POPUP_PAGE, "text/html"); });
    loopback.start();
    std::string url = loopback.url("/");

    std::vector<Posted> posted;
    std::vector<std::string> requests;
    bool built = false;
    bool opened = false;
    int status = tovelin::testing::run_gtk("popup", [&](shell::Shell& s) -> shell::Expected<void> {
        tovelin::testing::EngineHooks hooks;
        hooks.on_page_message = [&](shell::PageMessage const& message) {
            // With exceptions off, malformed text gives a discarded value instead of a throw. The
            // object test drops that and other JSON kinds, on which value() with a key would
            // throw.
            auto body = nlohmann::json::parse(message.body, nullptr, false);
            if (!body.is_object())
                return;
            // Stored before the exit check, so the message that ends the run is among those
            // asserted on.
            posted.push_back({ body, message });
            // Messages of one page arrive in order: once its page has loaded, everything the popup
            // posted at document start is in.
            if (body.value("path", "") == "/popup" && body.value("when", "") == "loaded")
                s.exit(0);
        };
        // The exchange comes last in the condition, so only a finished load of the tab flips
        // opened. A later load of the tab then opens no second window, which would break the count
        // of one request.
        hooks.on_navigation = [&](std::string const& label, shell::NavEvent const& event) {
            // Scripts the shell evaluates count as the user's gesture, so the engine lets the page
            // open its window.
            if (label == "tab_p1" && event.kind == shell::NavEventKind::Finished && !std::exchange(opened, true))
                (void)s.evaluate_script(label, "window.open('/popup', 'signin', 'width=420,height=460');");
        };
        hooks.on_new_window_request = [&](shell::NewWindowRequest const& request) -> std::optional<shell::PopupSpec> {
            requests.push_back(request.label + " " + request.url);
            shell::PopupSpec spec;
            spec.label = "popup_p1";
            // Stays false both when the popup fails to build and when this callback is not called,
            // so one check after the run covers both.
            spec.built = [&](shell::Expected<void> const& result) { built = result.has_value(); };
            return spec;
        };
        hooks.tab_page_scripts = { shell::PageScript { probe("tab", "tovelin"), false, shell::ScriptWorld::Isolated } };
        hooks.popup_page_scripts = { shell::PageScript { probe("popup", "tovelinpopup"), false, shell::ScriptWorld::Isolated } };
        tovelin::testing::attach_hooks(s, std::move(hooks));
        if (auto made = s.create_window({ .label = "ws_w1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        return s.create_webview({ .label = "tab_p1", .window = "ws_w1", .kind = shell::ViewKind::Tab, .url = url, .bounds = { 0, 0, 800, 600 } });
    });

    // A transcript for failure messages, one line per post, such as: tab_p1 popup
    // {"path":"/popup","popup":true,"tab":false,"when":"start","who":"popup"}.
    std::string all;
    for (auto const& entry : posted)
        all += entry.message.label + (entry.message.popup ? " popup " : " tab ") + entry.body.dump() + "\n";
    ASSERT_EQ(status, 0) << "the popup never reported its load; requests: " << requests.size() << "\n" << all;
    EXPECT_TRUE(built);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front(), "tab_p1 " + loopback.url("/popup"));

    std::vector<Posted> from_popup;
    // Chosen by the path the page reported, not by the shell's popup flag. A popup message wrongly
    // credited to the tab is thus still picked and fails below.
    std::copy_if(posted.begin(), posted.end(), std::back_inserter(from_popup), [](Posted const& p) { return p.body.value("path", "") == "/popup"; });
    // Without this, an empty list would skip the loop and pass with nothing checked.
    ASSERT_FALSE(from_popup.empty()) << all;
    for (auto const& entry : from_popup) {
        EXPECT_EQ(entry.body.value("who", ""), "popup") << "the tab's scripts ran in the popup:\n" << all;
        EXPECT_TRUE(entry.message.popup) << "a popup message arrived as the tab's own:\n" << all;
        EXPECT_EQ(entry.message.label, "tab_p1") << "a popup message names its opener tab";
        EXPECT_TRUE(entry.message.main_frame);
        // The default is true so that a body lacking the field fails.
        EXPECT_FALSE(entry.body.value("tab", true)) << "the popup sees the tab's handler:\n" << all;
    }
    // The tab keeps its own scripts and handler, and never sees the popup's.
    auto tab_loaded = std::find_if(posted.begin(), posted.end(), [](Posted const& p) {
        return p.body.value("path", "") == "/" && p.body.value("when", "") == "loaded";
    });
    ASSERT_NE(tab_loaded, posted.end()) << all;
    EXPECT_EQ(tab_loaded->body.value("who", ""), "tab");
    EXPECT_FALSE(tab_loaded->message.popup);
    EXPECT_FALSE(tab_loaded->body.value("popup", true)) << all;
}

TEST(WebGtkPopup, APopupOpensPopupsOfItsOwnAndItsDownloadsBelongToTheOpenerTab)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get("/", [](httplib::Request const&, httplib::Response& response) { response.set_content(TAB_PAGE, "text/html"); });
    for (auto const* path : { "/p1", "/p2" })
        loopback.server.Get(path, [](httplib::Request const&, httplib::Response& response) { response.set_content(POPUP_PAGE, "text/html"); });
    loopback.server.Get("/file", [](httplib::Request const&, httplib::Response& response) {
        // The attachment header makes the engine treat the response as a download instead of
        // showing it as a page.
        response.set_header("Content-Disposition", "attachment; filename=\"report.csv\"");
        response.set_content("a,b\n1,2\n", "text/csv");
    });
    loopback.start();

    std::vector<std::string> requests;
    std::vector<std::string> finished;
    std::optional<shell::DownloadStart> download;
    int status = tovelin::testing::run_gtk("popup-chain", [&](shell::Shell& s) -> shell::Expected<void> {
        tovelin::testing::EngineHooks hooks;
        // The chain runs tab_p1 to /p1, popup_1 to /p2, then popup_2 to /file. The label is
        // recorded before counting, so a view's first load counts 1 and acts, and a reload counts
        // 2 and does nothing.
        hooks.on_navigation = [&](std::string const& label, shell::NavEvent const& event) {
            if (event.kind != shell::NavEventKind::Finished)
                return;
            finished.push_back(label);
            auto loads = std::count(finished.begin(), finished.end(), label);
            if (label == "tab_p1" && loads == 1)
                (void)s.evaluate_script(label, "window.open('/p1', 'first', 'width=420,height=460');");
            if (label == "popup_1" && loads == 1)
                (void)s.evaluate_script(label, "window.open('/p2', 'second', 'width=300,height=320');");
            if (label == "popup_2" && loads == 1)
                (void)s.evaluate_script(label, "location.href = '/file';");
        };
        hooks.on_new_window_request = [&](shell::NewWindowRequest const& request) -> std::optional<shell::PopupSpec> {
            requests.push_back(request.label + " " + request.url + (request.from_popup ? " from-popup" : ""));
            shell::PopupSpec spec;
            // Numbered after the request is recorded: the first gets popup_1, the second popup_2.
            // The navigation hook matches these exact labels, so naming before the push would
            // stall the chain.
            spec.label = "popup_" + std::to_string(requests.size());
            return spec;
        };
        hooks.on_download_requested = [&](shell::DownloadStart const& start, shell::DownloadAnswer answer) {
            // Copied out because the fields are compared after the run. The run ends on the
            // request itself; the file's bytes are not checked.
            download = start;
            answer(std::nullopt);
            s.exit(0);
        };
        tovelin::testing::attach_hooks(s, std::move(hooks));
        if (auto made = s.create_window({ .label = "ws_w1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        return s.create_webview({ .label = "tab_p1", .window = "ws_w1", .kind = shell::ViewKind::Tab, .url = loopback.url("/"), .bounds = { 0, 0, 800, 600 } });
    });

    std::string seen;
    for (auto const& r : requests)
        seen += r + "\n";
    ASSERT_EQ(status, 0) << "no download arrived; requests:\n" << seen;
    // Fatal on a mismatch, since the next lines index both entries.
    ASSERT_EQ(requests.size(), 2u) << seen;
    EXPECT_EQ(requests[0], "tab_p1 " + loopback.url("/p1"));
    EXPECT_EQ(requests[1], "popup_1 " + loopback.url("/p2") + " from-popup") << "the popup asks as itself";
    ASSERT_TRUE(download);
    // Unlike the window request above, which carries the label popup_1, the download started in
    // popup_2 is reported under the tab at the root of the chain.
    EXPECT_EQ(download->label, "tab_p1") << "a popup's download is its opener tab's";
    EXPECT_EQ(download->url, loopback.url("/file"));
}

} // namespace
