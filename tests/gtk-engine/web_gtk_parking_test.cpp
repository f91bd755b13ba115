#include "support/engine_hooks.h"
#include "support/gtk_run.h"

#include "web/page_scripts.h"
#include "web/web_find.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <string>
#include <vector>

// A tab view placed wholly outside its window (a background tab) is parked for real on WebKitGTK:
// not mapped, so the page reports itself hidden, while the page stays loaded with its script state
// and scroll position. Parked, it still moves between windows and answers the find scripts; placed
// in view again, it is visible with everything it had.
namespace {

using namespace tovelin;

constexpr char const* PAGE = R"HTML(<!DOCTYPE html><html><head><title>parking</title></head>
<body style="margin:0"><div style="height:5000px">top</div><p>needle</p></body></html>)HTML";

// What the page world holds is copied to the DOM, where the isolated world reads it and posts.
constexpr char const* SHARE_PROBE = "document.documentElement.dataset.probe = String(window.__probe);";
constexpr char const* REPORT = "window.webkit.messageHandlers.tovelin.postMessage(JSON.stringify({t:'park',"
                               "vis:document.visibilityState,y:Math.round(window.scrollY),probe:document.documentElement.dataset.probe||''}));";

// The engine's own view below a window, to read whether GTK maps it.
WebKitWebView* web_view_below(GtkWidget* widget)
{
    if (WEBKIT_IS_WEB_VIEW(widget))
        return WEBKIT_WEB_VIEW(widget);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (auto* view = web_view_below(child))
            return view;
    }
    return nullptr;
}

TEST(WebGtkParking, AParkedTabIsHiddenAndKeepsItsPageAcrossWindows)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get("/", [](httplib::Request const&, httplib::Response& response) { response.set_content(PAGE, "text/html"); });
    loopback.start();
    std::string url = loopback.url("/");

    std::string const label = "tab_p1";
    shell::Rect const shown { 0, 0, 800, 600 };
    shell::Rect const parked { 0, 100000, 800, 600 };
    std::vector<std::string> reports; // each report, prefixed with whether GTK mapped the view then
    std::string found;
    int step = 0;
    auto mapped = [&label](shell::Shell& s) {
        auto window = s.webview_window(label).value_or("");
        auto* view = web_view_below(GTK_WIDGET(reinterpret_cast<GtkWindow*>(s.native_handle(window))));
        return view && gtk_widget_get_mapped(GTK_WIDGET(view)) ? "mapped " : "unmapped ";
    };
    auto report = [&label](shell::Shell& s) {
        (void)s.evaluate_script(label, SHARE_PROBE);
        (void)s.evaluate_script_isolated(label, REPORT);
    };
    int status = tovelin::testing::run_gtk("parking", [&](shell::Shell& s) -> shell::Expected<void> {
        tovelin::testing::EngineHooks hooks;
        hooks.on_page_message = [&](shell::PageMessage const& message) {
            auto const& body = message.body;
            if (step == 0 && body.find("tvdomready") != std::string::npos) {
                step = 1;
                (void)s.evaluate_script(label, "window.__probe = 'kept'; window.scrollTo(0, 1234);");
                // Every change of visibility reports itself from now on.
                (void)s.evaluate_script_isolated(label, std::string("document.addEventListener('visibilitychange', function () {") + REPORT + "});");
                report(s);
                return;
            }
            if (body.find("\"tvfind\"") != std::string::npos) {
                found = body;
                // Still parked, now in the other window: placed in view there.
                step = 4;
                (void)s.set_webview_bounds(label, shown);
                return;
            }
            if (body.find("\"park\"") == std::string::npos)
                return;
            reports.push_back(mapped(s) + body);
            if (step == 1) {
                step = 2;
                (void)s.set_webview_bounds(label, parked);
            } else if (step == 2 && body.find("hidden") != std::string::npos) {
                // Moved to another window while parked, it stays parked and still finds text.
                step = 3;
                if (auto moved = s.reparent_webview(label, "ws_p2"); !moved)
                    s.exit(2);
                (void)s.set_webview_bounds(label, parked);
                report(s);
                (void)s.evaluate_script_isolated(label, web::find_count_script("needle"));
            } else if (step == 4 && body.find("visible") != std::string::npos) {
                step = 5;
                report(s);
            } else if (step == 5) {
                s.exit(0);
            }
        };
        hooks.tab_page_scripts = web::page_scripts::tab_scripts();
        tovelin::testing::attach_hooks(s, std::move(hooks));
        for (char const* window : { "ws_p1", "ws_p2" }) {
            if (auto made = s.create_window({ .label = window, .title = "Workspace", .width = 800, .height = 600 }); !made)
                return made;
        }
        return s.create_webview({ .label = label, .window = "ws_p1", .kind = shell::ViewKind::Tab, .url = url, .bounds = shown });
    });

    ASSERT_EQ(status, 0) << "the page did not report every step (reports: " << reports.size() << ")";
    auto const visible = R"({"t":"park","vis":"visible","y":1234,"probe":"kept"})";
    auto const hidden = R"({"t":"park","vis":"hidden","y":1234,"probe":"kept"})";
    std::string all;
    for (auto const& line : reports)
        all += line + "\n";
    ASSERT_EQ(reports.size(), 5U) << all;
    EXPECT_EQ(reports[0], std::string("mapped ") + visible);
    EXPECT_EQ(reports[1], std::string("unmapped ") + hidden) << "parked: not mapped, and the page knows it is hidden";
    EXPECT_EQ(reports[2], std::string("unmapped ") + hidden) << "moved to another window while parked";
    EXPECT_EQ(reports[3], std::string("mapped ") + visible) << "shown again: the same page, scrolled where it was";
    EXPECT_EQ(reports[4], std::string("mapped ") + visible);
    EXPECT_EQ(found, R"({"t":"tvfind","count":1})") << "the find scripts answer in a parked tab";
}

// A toolbar that grows to hold a menu must not keep showing the tooltip of the tab under the still
// pointer: it was drawn over the menu's entries. Moving a view drops the tooltip the engine had set.
TEST(WebGtkParking, AViewThatMovesDropsTheTooltipItShowed)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    std::string before;
    std::string after = "unset";
    int status = tovelin::testing::run_gtk("tooltip", [&](shell::Shell& s) -> shell::Expected<void> {
        if (auto made = s.create_window({ .label = "ws_t1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        if (auto made = s.create_webview({ .label = "toolbar_t1", .window = "ws_t1", .kind = shell::ViewKind::App, .url = "about:blank",
                .bounds = { 0, 0, 800, 80 } });
            !made)
            return made;
        auto* view = web_view_below(GTK_WIDGET(reinterpret_cast<GtkWindow*>(s.native_handle("ws_t1"))));
        if (!view)
            return std::unexpected(std::string("no web view below the window"));
        // What the engine does when the pointer rests on an element with a title.
        gtk_widget_set_tooltip_text(GTK_WIDGET(view), "https://www.example.com/");
        char const* shown = gtk_widget_get_tooltip_text(GTK_WIDGET(view));
        before = shown ? shown : "";
        (void)s.set_webview_bounds("toolbar_t1", { 0, 0, 800, 600 });
        char const* left = gtk_widget_get_tooltip_text(GTK_WIDGET(view));
        after = left ? left : "";
        s.exit(0);
        return {};
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(before, "https://www.example.com/");
    EXPECT_EQ(after, "") << "the grown view still shows the tooltip of what was under the pointer";
}

} // namespace
