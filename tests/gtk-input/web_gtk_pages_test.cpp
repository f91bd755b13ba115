#include "support/engine_hooks.h"
#include "support/gtk_run.h"
#include "support/real_click.h"

#include "web/page_scripts.h"

#include <gdk/x11/gdkx.h>
#include <gtest/gtest.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

// What a page can and cannot make the program do, on a real WebKitGTK with real input from the X
// test extension: the context menu's items run on the user's clicks, new tabs need the user's
// gesture, and frames act with a frame's rights only.
namespace {

using namespace tovelin;

GtkWidget* web_view_below(GtkWidget* widget)
{
    if (std::string_view(G_OBJECT_TYPE_NAME(widget)) == "WebKitWebView")
        return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (auto* found = web_view_below(child))
            return found;
    }
    return nullptr;
}

// The screen position of a point of the page in the window titled `title`, or none.
std::optional<std::pair<int, int>> screen_point(char const* title, double x, double y)
{
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
        g_object_unref(window);
        if (!gtk_window_get_title(window) || std::string_view(gtk_window_get_title(window)) != title)
            continue;
        GtkWidget* view = web_view_below(GTK_WIDGET(window));
        if (!view)
            return std::nullopt;
        graphene_point_t in_view = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
        graphene_point_t in_window;
        if (!gtk_widget_compute_point(view, GTK_WIDGET(window), &in_view, &in_window))
            return std::nullopt;
        double dx = 0;
        double dy = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(window), &dx, &dy);
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
        Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
        int sx = 0;
        int sy = 0;
        Window child = 0;
        XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(display), static_cast<int>(in_window.x + dx),
            static_cast<int>(in_window.y + dy), &sx, &sy, &child);
        return std::make_pair(sx, sy);
    }
    return std::nullopt;
}

// A real press and release of a mouse button at a point of the page.
bool click_at(double x, double y, unsigned button)
{
    auto at = screen_point("Workspace", x, y);
    auto const& fake = tovelin::testing::xtest();
    if (!at || !fake.motion || !fake.button || !GDK_IS_X11_DISPLAY(gdk_display_get_default()))
        return false;
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    fake.motion(display, -1, at->first, at->second, 0);
    fake.button(display, button, True, 0);
    fake.button(display, button, False, 0);
    XFlush(display);
    return true;
}

// The page puts its links and its button at fixed places; it fires what it can itself (a
// DOMContentLoaded, the inspector's keys, a click, window.open) and, after each right-click, looks
// for the menu it could read or press.
constexpr char const* PAGE = R"HTML(<!DOCTYPE html><html><head><title>loading</title><style>
body{margin:0} a,button{position:fixed;left:20px;width:200px;height:30px;display:block}
#web{top:20px} #file{top:80px} #go{top:140px}
</style></head><body>
<a id="web" href="/target">web link</a><a id="file" href="file:///etc/passwd">file link</a>
<button id="go">open</button>
<script>
document.dispatchEvent(new Event('DOMContentLoaded'));
document.dispatchEvent(new KeyboardEvent('keydown', {key: 'F12', bubbles: true}));
document.dispatchEvent(new KeyboardEvent('keydown', {key: 'I', ctrlKey: true, shiftKey: true, bubbles: true}));
var clicks = 0;
document.getElementById('go').addEventListener('click', function () {
  window.open('/first');
  var w = window.open('/second');
  if (w) w.location = '/third';
  document.title = 'clicked ' + (++clicks);
});
window.open('/without-gesture');
document.getElementById('go').click();
var menus = 0;
document.addEventListener('contextmenu', function () {
  setTimeout(function () {
    var seen = 0;
    document.querySelectorAll('body > div').forEach(function (d) {
      if (d.shadowRoot) seen++;
      if ((d.textContent || '').indexOf('Open') >= 0) seen++;
    });
    document.title = 'menu ' + (++menus) + ' seen ' + seen;
  }, 100);
});
window.addEventListener('load', function () {
  document.dispatchEvent(new Event('DOMContentLoaded'));
  document.title = 'ready';
});
</script></body></html>)HTML";

struct MenuRun {
    std::vector<std::string> log;           // every message, in order
    std::vector<nlohmann::json> main;       // messages of the main frame
    std::vector<std::string> menus;         // "items=N" of each menu shown
    std::vector<std::string> titles;        // titles the page reported
    int step { 0 };
    bool clicked_ok { true };
};

TEST(WebGtkPages, ContextMenuItemsRunOnRealClicksAndNewTabsNeedTheUsersGesture)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    if (!tovelin::testing::xtest().motion || !tovelin::testing::xtest().button)
        GTEST_SKIP() << "needs libXtst";

    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get("/", [](httplib::Request const&, httplib::Response& response) { response.set_content(PAGE, "text/html"); });
    loopback.start();
    std::string url = loopback.url("/");

    MenuRun run;
    int status = tovelin::testing::run_gtk("pages", [&](shell::Shell& s) -> shell::Expected<void> {
        tovelin::testing::EngineHooks hooks;
        hooks.on_page_message = [&](shell::PageMessage const& message) {
            run.log.push_back((message.main_frame ? "main " : "sub ") + message.body);
            auto parsed = nlohmann::json::parse(message.body, nullptr, false);
            if (!parsed.is_object() || !message.main_frame)
                return;
            run.main.push_back(parsed);
            std::string title = parsed.value("title", "");
            if (!parsed.contains("t") && !title.empty())
                run.titles.push_back(title);
            std::string msg = parsed.value("msg", "");
            static std::regex const shown(R"(menu shown at (\d+),(\d+) items=(\d+))");
            std::smatch at;
            // 1: once loaded, the user right-clicks the web link.
            if (run.step == 0 && title == "ready") {
                run.step = 1;
                run.clicked_ok = click_at(60, 35, 3);
            } else if (run.step == 1 && std::regex_search(msg, at, shown)) {
                // 2: and clicks the menu's first item.
                run.menus.push_back("items=" + at[3].str());
                run.step = 2;
                run.clicked_ok = run.clicked_ok && click_at(std::stod(at[1]) + 30, std::stod(at[2]) + 16, 1);
            } else if (run.step == 2 && parsed.value("action", "") == "opentab") {
                // 3: then right-clicks the file link.
                run.step = 3;
                run.clicked_ok = run.clicked_ok && click_at(60, 95, 3);
            } else if (run.step == 3 && std::regex_search(msg, at, shown)) {
                run.menus.push_back("items=" + at[3].str());
                run.step = 4;
            } else if (run.step == 4 && title.starts_with("menu 2 seen")) {
                // 4: once the page has looked for the menu, the user closes it with a press
                // elsewhere, then presses the page's button.
                run.step = 5;
                run.clicked_ok = run.clicked_ok && click_at(600, 400, 1) && click_at(60, 155, 1);
            } else if (run.step == 5 && title == "clicked 2") {
                s.exit(0);
            }
        };
        hooks.tab_page_scripts = web::page_scripts::tab_scripts();
        tovelin::testing::attach_hooks(s, std::move(hooks));
        if (auto made = s.create_window({ .label = "ws_w1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        if (auto made = s.create_webview({ .label = "tab_p1", .window = "ws_w1", .kind = shell::ViewKind::Tab, .url = url, .bounds = { 0, 0, 800, 600 } }); !made)
            return made;
        return {};
    });

    std::string all;
    for (auto const& line : run.log)
        all += line + "\n";
    ASSERT_EQ(status, 0) << "stopped at step " << run.step << ":\n" << all;
    EXPECT_TRUE(run.clicked_ok);
    auto of_kind = [&](std::string const& kind, std::string const& action = "") {
        std::vector<nlohmann::json> found;
        for (auto const& m : run.main) {
            if (m.value("t", "") == kind && (action.empty() || m.value("action", "") == action))
                found.push_back(m);
        }
        return found;
    };
    // The item ran and its request reached the handler, from the main frame.
    auto opened = of_kind("ctx", "opentab");
    ASSERT_EQ(opened.size(), 1u) << all;
    EXPECT_EQ(opened[0].value("url", ""), url + "target");
    // A web link offers to open it, a file link does not.
    EXPECT_EQ(run.menus, (std::vector<std::string> { "items=5", "items=3" })) << all;
    // The page saw no menu, no shadow root it could open and no item text.
    EXPECT_NE(std::find(run.titles.begin(), run.titles.end(), "menu 1 seen 0"), run.titles.end()) << all;
    EXPECT_NE(std::find(run.titles.begin(), run.titles.end(), "menu 2 seen 0"), run.titles.end()) << all;
    // One tab for the one press of the button; none for the page's own calls and clicks.
    auto tabs = of_kind("newtab");
    ASSERT_EQ(tabs.size(), 1u) << all;
    EXPECT_EQ(tabs[0].value("url", ""), url + "first");
    // The page's own DOMContentLoaded and inspector keys count for nothing.
    EXPECT_EQ(of_kind("tvdomready").size(), 1u) << all;
    EXPECT_TRUE(of_kind("ctx", "inspect").empty()) << all;
}

// The engine moves a tab to a new web process when it goes to another site, and the page has a
// new identity there. The second site's page still gets the tab's scripts from its first document
// on: it reports its title, and a right-click shows the menu.
constexpr char const* FIRST_SITE = R"HTML(<!DOCTYPE html><html><head><meta charset="utf-8"><title>first</title></head><body>
<p>first site</p><script>window.addEventListener('load', function () { document.title = 'first ready'; });</script></body></html>)HTML";

constexpr char const* SECOND_SITE = R"HTML(<!DOCTYPE html><html><head><meta charset="utf-8"><title>second</title></head><body>
<p>Zweite Seite – ½ €</p><script>window.addEventListener('load', function () { document.title = 'second ready'; });</script></body></html>)HTML";

TEST(WebGtkPages, APageMovedToAnotherSitesProcessKeepsTheTabsScripts)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    if (!tovelin::testing::xtest().motion || !tovelin::testing::xtest().button)
        GTEST_SKIP() << "needs libXtst";

    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get("/", [](httplib::Request const&, httplib::Response& response) { response.set_content(FIRST_SITE, "text/html"); });
    loopback.server.Get("/second", [](httplib::Request const&, httplib::Response& response) {
        response.set_content(SECOND_SITE, "text/html; charset=utf-8");
    });
    loopback.start();
    std::string first = loopback.url("/");
    // Another host name of the same server: another site to the engine.
    std::string second = loopback.url("/second");
    second.replace(second.find("127.0.0.1"), 9, "localhost");

    MenuRun run;
    int status = tovelin::testing::run_gtk("moved", [&](shell::Shell& s) -> shell::Expected<void> {
        tovelin::testing::EngineHooks hooks;
        hooks.on_page_message = [&](shell::PageMessage const& message) {
            run.log.push_back((message.main_frame ? "main " : "sub ") + message.body.substr(0, 300));
            auto parsed = nlohmann::json::parse(message.body, nullptr, false);
            if (!parsed.is_object() || !message.main_frame)
                return;
            run.main.push_back(parsed);
            std::string title = parsed.value("title", "");
            if (!parsed.contains("t") && !title.empty())
                run.titles.push_back(title + " @ " + parsed.value("url", ""));
            static std::regex const shown(R"(menu shown at \d+,\d+ items=(\d+))");
            std::smatch at;
            std::string msg = parsed.value("msg", "");
            if (run.step == 0 && title == "first ready") {
                // 1: the first site has loaded; the tab goes to the second.
                run.step = 1;
                run.clicked_ok = s.navigate("tab_m1", second).has_value();
            } else if (run.step == 1 && title == "second ready") {
                // 2: the second site reported its title; the user right-clicks its text.
                run.step = 2;
                run.clicked_ok = run.clicked_ok && click_at(40, 20, 3);
            } else if (run.step == 2 && std::regex_search(msg, at, shown)) {
                run.menus.push_back("items=" + at[1].str());
                s.exit(0);
            }
        };
        hooks.tab_page_scripts = web::page_scripts::tab_scripts();
        tovelin::testing::attach_hooks(s, std::move(hooks));
        // Fails well before the run's own guard when the second site stays silent.
        g_timeout_add_seconds(60, [](gpointer data) -> gboolean {
            static_cast<shell::Shell*>(data)->exit(3);
            return G_SOURCE_REMOVE;
        }, &s);
        if (auto made = s.create_window({ .label = "ws_w1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        if (auto made = s.create_webview({ .label = "tab_m1", .window = "ws_w1", .kind = shell::ViewKind::Tab, .url = first, .bounds = { 0, 0, 800, 600 } }); !made)
            return made;
        return {};
    });

    std::string all;
    for (auto const& line : run.log)
        all += line + "\n";
    ASSERT_EQ(status, 0) << "stopped at step " << run.step << ":\n" << all;
    EXPECT_TRUE(run.clicked_ok);
    // Both sites reported their titles, each with its own address.
    EXPECT_NE(std::find(run.titles.begin(), run.titles.end(), "first ready @ " + first), run.titles.end()) << all;
    EXPECT_NE(std::find(run.titles.begin(), run.titles.end(), "second ready @ " + second), run.titles.end()) << all;
    // The right-click showed the menu, once.
    ASSERT_EQ(run.menus.size(), 1u) << all;
}

// A same-origin frame and a frame of another origin (another port) of one page: neither reports a
// title or an inspector key, nor has its document printed unless it is the frame's own and of the
// top's origin; the top page cannot hand in a document to print.
constexpr char const* FRAMED_TOP = R"HTML(<!DOCTYPE html><html><head><title>top</title></head><body>
<iframe src="/inner" width="300" height="100"></iframe><iframe src="OTHER/inner" width="300" height="100"></iframe>
<script>
var root = document.documentElement;
root.setAttribute('data-tvrelay-print', JSON.stringify([{t: 'print', src: 'frame', via: 'call', html: '<html><body>' + 'Forged '.repeat(20) + '</body></html>'}]));
document.dispatchEvent(new Event('__tvrelayprint'));
</script></body></html>)HTML";

constexpr char const* FRAME = R"HTML(<!DOCTYPE html><html><head><title>Frame title</title></head><body><p>Frame receipt 1234</p><script>
document.dispatchEvent(new KeyboardEvent('keydown', {key: 'F12', bubbles: true}));
window.addEventListener('load', function () { window.print(); });
</script></body></html>)HTML";

TEST(WebGtkPages, FramesActWithAFramesRightsOnly)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    tovelin::testing::LoopbackServer other;
    other.server.Get("/inner", [](httplib::Request const&, httplib::Response& response) { response.set_content(FRAME, "text/html"); });
    other.start();
    tovelin::testing::LoopbackServer loopback;
    std::string top_page = FRAMED_TOP;
    top_page.replace(top_page.find("OTHER/inner"), 11, other.url("/inner"));
    loopback.server.Get("/", [&](httplib::Request const&, httplib::Response& response) { response.set_content(top_page, "text/html"); });
    loopback.server.Get("/inner", [](httplib::Request const&, httplib::Response& response) { response.set_content(FRAME, "text/html"); });
    loopback.start();
    std::string url = loopback.url("/");

    std::vector<std::pair<bool, nlohmann::json>> seen;
    std::string all;
    int status = tovelin::testing::run_gtk("frames", [&](shell::Shell& s) -> shell::Expected<void> {
        tovelin::testing::EngineHooks hooks;
        hooks.on_page_message = [&](shell::PageMessage const& message) {
            all += (message.main_frame ? "main " : "sub ") + message.body.substr(0, 300) + "\n";
            auto parsed = nlohmann::json::parse(message.body, nullptr, false);
            if (!parsed.is_object())
                return;
            seen.emplace_back(message.main_frame, parsed);
            auto frames_done = std::count_if(seen.begin(), seen.end(), [](auto const& m) {
                auto src = m.second.value("src", "");
                return !m.first && (src == "frame" || src == "frame-dropped");
            });
            bool top_loaded = std::any_of(seen.begin(), seen.end(), [](auto const& m) { return m.first && m.second.value("why", "") == "load"; });
            if (frames_done == 2 && top_loaded)
                s.exit(0);
        };
        hooks.tab_page_scripts = web::page_scripts::tab_scripts();
        tovelin::testing::attach_hooks(s, std::move(hooks));
        if (auto made = s.create_window({ .label = "ws_w1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        if (auto made = s.create_webview({ .label = "tab_f1", .window = "ws_w1", .kind = shell::ViewKind::Tab, .url = url, .bounds = { 0, 0, 800, 600 } }); !made)
            return made;
        return {};
    });
    ASSERT_EQ(status, 0) << all;

    int same_origin = 0;
    int dropped = 0;
    for (auto const& [main, m] : seen) {
        auto kind = m.value("t", "");
        auto src = m.value("src", "");
        EXPECT_NE(kind, "newtab") << all;
        EXPECT_FALSE(kind == "ctx" && m.value("action", "") == "inspect") << all;
        if (main) {
            EXPECT_FALSE(kind == "print" && (src == "frame" || m.contains("html"))) << "the top handed in a document:\n" << all;
            continue;
        }
        EXPECT_FALSE(kind.empty() && m.contains("title")) << "a frame reported a title:\n" << all;
        if (kind != "print")
            continue;
        if (src == "frame") {
            ++same_origin;
            EXPECT_NE(m.value("html", "").find("Frame receipt 1234"), std::string::npos) << all;
            EXPECT_EQ(m.value("html", "").find("Forged"), std::string::npos) << all;
            EXPECT_EQ(m.value("title", ""), "Frame title");
        } else {
            EXPECT_EQ(src, "frame-dropped") << all;
            EXPECT_FALSE(m.contains("html")) << all;
            ++dropped;
        }
    }
    EXPECT_EQ(same_origin, 1) << all;
    EXPECT_EQ(dropped, 1) << all;
}

} // namespace
