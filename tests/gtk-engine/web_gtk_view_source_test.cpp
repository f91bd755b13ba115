/*
 * Loads a page in one tab and then opens two "view-source:" tabs, one for that page's address and
 * one for an address no tab shows. The navigation hook drives the order: the first tab's finished
 * load creates the other two, and each of their finished loads runs a script that posts back the
 * title, text and script count. The message hook files each report by its tab's label and ends the
 * run once both are in, whichever comes first.
 */
#include "support/engine_hooks.h"
#include "support/gtk_run.h"

#include "web/page_scripts.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

// "view-source:" on real WebKitGTK: the tab shows the bytes its page arrived with, escaped, as
// text; a script in the source does not run there, and without a tab showing the page it says so.
namespace {

using namespace tovelin;

// The script renames the page when it runs, so the title tells a source view from a rendered page.
constexpr char const* PAGE = "<!DOCTYPE html><html><head><title>Original</title></head><body>"
                             "<script>document.title = 'ran';</script><p class=\"x\">A &amp; B \xE2\x80\x94 Zo\xC3\xAB</p></body></html>";

constexpr char const* REPORT = "window.webkit.messageHandlers.tovelin.postMessage(JSON.stringify({t:'vs',title:document.title,"
                               "text:document.body.innerText,scripts:document.scripts.length}));";

TEST(WebGtkViewSource, ATabShowsThePagesSourceAsTextAndRunsNothingOfIt)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get("/", [](httplib::Request const&, httplib::Response& response) { response.set_content(PAGE, "text/html"); });
    loopback.start();
    std::string const url = loopback.url("/");
    std::string const gone = loopback.url("/nobody-shows-this");
    nlohmann::json source;
    nlohmann::json missing;
    int status = tovelin::testing::run_gtk("viewsource", [&](shell::Shell& s) -> shell::Expected<void> {
        tovelin::testing::EngineHooks hooks;
        hooks.on_navigation = [&](std::string const& label, shell::NavEvent const& event) {
            if (event.kind != shell::NavEventKind::Finished)
                return;
            // The source tabs are opened only now because the source shown is that of a page a tab
            // already holds.
            if (label == "tab_page") {
                for (auto const& [view, address] : { std::pair { "tab_src", url }, std::pair { "tab_none", gone } }) {
                    if (!s.create_webview({ .label = view, .window = "ws_v", .kind = shell::ViewKind::Tab, .url = "view-source:" + address,
                            .bounds = { 0, 0, 800, 600 } }))
                        s.exit(2);
                }
            } else {
                (void)s.evaluate_script_isolated(label, REPORT);
            }
        };
        hooks.on_page_message = [&](shell::PageMessage const& message) {
            // The tab scripts installed below can post through the same hook, so anything without
            // the report's "vs" mark is dropped before parsing.
            if (message.body.find("\"vs\"") == std::string::npos)
                return;
            (message.label == "tab_src" ? source : missing) = nlohmann::json::parse(message.body);
            // A json value starts as null, which here stands for "not reported yet".
            if (!source.is_null() && !missing.is_null())
                s.exit(0);
        };
        hooks.tab_page_scripts = web::page_scripts::tab_scripts();
        // Attached before any view exists, so that the first tab's finished load reaches the hook.
        tovelin::testing::attach_hooks(s, std::move(hooks));
        if (auto made = s.create_window({ .label = "ws_v", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        return s.create_webview({ .label = "tab_page", .window = "ws_v", .kind = shell::ViewKind::Tab, .url = url, .bounds = { 0, 0, 800, 600 } });
    });
    ASSERT_EQ(status, 0) << "source: " << source.dump() << " missing: " << missing.dump();
    EXPECT_EQ(source["title"], "view-source:" + url);
    EXPECT_EQ(source["scripts"], 0) << "the source view holds no script element";
    auto text = source["text"].get<std::string>();
    // innerText gives the text as displayed, so finding the tags in it means that they were
    // escaped rather than parsed as markup.
    EXPECT_NE(text.find("<script>document.title = 'ran';</script>"), std::string::npos) << text;
    // The entity must still read as "&amp;" and not as a bare "&". The page names no charset, so
    // the dash and the "ë" also show that its bytes were read as UTF-8.
    EXPECT_NE(text.find("<p class=\"x\">A &amp; B \xE2\x80\x94 Zo\xC3\xAB</p>"), std::string::npos) << text;
    EXPECT_NE(missing["text"].get<std::string>().find("no longer at hand"), std::string::npos) << missing.dump();
}

} // namespace
