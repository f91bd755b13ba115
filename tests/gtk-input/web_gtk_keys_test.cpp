#include "support/gtk_run.h"
#include "support/real_click.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>
#include <gtest/gtest.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <jsc/jsc.h>
#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// How many key presses our own pages are told they were given before a mouse press, on a real
// WebKitGTK with real keys and clicks from the X test extension: the number reaches the page ahead
// of the press it goes with, it equals the presses given, and the page's own count of keydowns
// comes to the same number. Web sites are told nothing.
namespace {

using namespace tovelin;

using FakeKey = int (*)(Display*, unsigned, int, unsigned long);

FakeKey fake_key()
{
    static FakeKey const fn = [] {
        void* library = dlopen("libXtst.so.6", RTLD_NOW);
        return library ? reinterpret_cast<FakeKey>(dlsym(library, "XTestFakeKeyEvent")) : nullptr;
    }();
    return fn;
}

Display* x_display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// The shown web view of the window titled `title` whose address holds `part`.
WebKitWebView* view_showing(char const* title, std::string_view part)
{
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
        g_object_unref(window);
        if (!gtk_window_get_title(window) || std::string_view(gtk_window_get_title(window)) != title)
            continue;
        if (auto* found = tovelin::testing::web_view_showing(GTK_WIDGET(window), part))
            return WEBKIT_WEB_VIEW(found);
    }
    return nullptr;
}

// The screen position of a point of `view`.
std::optional<std::pair<int, int>> screen_point(GtkWidget* view, double x, double y)
{
    auto* window = GTK_WIDGET(gtk_widget_get_root(view));
    graphene_point_t in_view = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
    graphene_point_t in_window;
    if (!gtk_widget_compute_point(view, window, &in_view, &in_window))
        return std::nullopt;
    double dx = 0;
    double dy = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window), &dx, &dy);
    int sx = 0;
    int sy = 0;
    Window child = 0;
    XTranslateCoordinates(x_display(), gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window))), DefaultRootWindow(x_display()),
        static_cast<int>(in_window.x + dx), static_cast<int>(in_window.y + dy), &sx, &sy, &child);
    return std::make_pair(sx, sy);
}

bool press_at(GtkWidget* view, double x, double y)
{
    auto at = screen_point(view, x, y);
    auto const& fake = tovelin::testing::xtest();
    if (!at)
        return false;
    fake.motion(x_display(), -1, at->first, at->second, 0);
    fake.button(x_display(), 1, True, 0);
    fake.button(x_display(), 1, False, 0);
    XFlush(x_display());
    return true;
}

// Presses and releases each of `text`'s characters (letters and digits; capitals with Shift held,
// which is a press of its own) without a pause; answers the number of presses.
int type_text(std::string_view text)
{
    Display* display = x_display();
    unsigned shift = XKeysymToKeycode(display, XK_Shift_L);
    int presses = 0;
    for (char c : text) {
        bool capital = c >= 'A' && c <= 'Z';
        char lower[2] = { static_cast<char>(capital ? c - 'A' + 'a' : c), '\0' };
        unsigned code = XKeysymToKeycode(display, XStringToKeysym(lower));
        if (capital) {
            fake_key()(display, shift, True, 0);
            ++presses;
        }
        fake_key()(display, code, True, 0);
        fake_key()(display, code, False, 0);
        ++presses;
        if (capital)
            fake_key()(display, shift, False, 0);
    }
    XFlush(display);
    return presses;
}

// Runs `script` in the main world of `view` and hands its value, as JSON, to `done` ("" on failure).
void evaluate(WebKitWebView* view, std::string const& script, std::function<void(std::string const&)> done)
{
    auto* holder = new std::function<void(std::string const&)>(std::move(done));
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(std::string const&)>> callback(static_cast<std::function<void(std::string const&)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            std::string json;
            if (value) {
                char* text = jsc_value_to_json(value, 0);
                json = text ? text : "";
                g_free(text);
                g_object_unref(value);
            }
            g_clear_error(&error);
            (*callback)(json);
        },
        holder);
}

constexpr char const* SITE = R"HTML(<!DOCTYPE html><html><head><title>site</title></head>
<body style="margin:0"><input id="q" style="width:700px;height:200px"></body></html>)HTML";

// What each press on our page found there: the number the window gave with it, and the keys the
// page had seen by then. Recorded at pointerdown, which every press dispatches: the page under the
// pointer is Home, which may still be changing what it shows, and a press that lands on what is being
// replaced gets its pointerdown but no mousedown (seen under load: the keys all arrived, the press
// reached the window and the page's pointerdown, and no mousedown followed).
constexpr char const* RECORD_PRESSES = R"JS(window.__pressesSeen = [];
window.addEventListener('pointerdown', function () {
  window.__pressesSeen.push([window.__tovelinKeysGiven, window.__tovelinKeysSeen]);
}, true); 'ok')JS";

struct KeysRun {
    int step { 0 };
    int waits { 0 };
    int given { 0 }; // presses typed so far
    std::vector<int> bursts;
    std::string presses;  // JSON of the page's record
    int seen { -1 };      // the page's count once every key arrived
    std::string site;     // what the web site's page could see of either number
    std::vector<std::string> log;
    bool input_ok { true };
};

TEST(WebGtkKeys, OurPagesLearnTheKeysGivenAheadOfEachPressAndWebSitesLearnNothing)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    if (!tovelin::testing::xtest().motion || !tovelin::testing::xtest().button || !fake_key())
        GTEST_SKIP() << "needs libXtst";

    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get("/", [](httplib::Request const&, httplib::Response& response) { response.set_content(SITE, "text/html"); });
    loopback.start();
    std::string site_url = loopback.url("/");

    KeysRun run;
    // Each step looks at the pages every 100 ms until it can go on; the run's guard ends a stuck one.
    struct Context {
        shell::Shell* shell { nullptr };
        KeysRun* run { nullptr };
        bool busy { false };
        bool done { false };
    } context;
    context.run = &run;
    guint steps = 0;
    int status = tovelin::testing::run_gtk("keys", [&](shell::Shell& s) -> shell::Expected<void> {
        if (auto made = s.create_window({ .label = "ws_k1", .title = "Keys", .width = 800, .height = 600 }); !made)
            return made;
        if (auto made = s.create_webview({ .label = "home_k1", .window = "ws_k1", .kind = shell::ViewKind::App, .url = "index.html",
                .bounds = { 0, 0, 800, 300 } });
            !made)
            return made;
        if (auto made = s.create_webview({ .label = "tab_k1", .window = "ws_k1", .kind = shell::ViewKind::Tab, .url = site_url,
                .bounds = { 0, 300, 800, 300 } });
            !made)
            return made;
        context.shell = &s;
        steps = g_timeout_add(100, [](gpointer data) -> gboolean {
            auto* c = static_cast<Context*>(data);
            if (c->done)
                return G_SOURCE_REMOVE;
            if (c->busy)
                return G_SOURCE_CONTINUE;
            auto* ours = view_showing("Keys", "tovelin-app://");
            auto* site = view_showing("Keys", "127.0.0.1");
            if (!ours || !site)
                return G_SOURCE_CONTINUE;
            auto& r = *c->run;
            auto next = [c](auto&& then) {
                return [c, then](std::string const& json) {
                    c->busy = false;
                    then(json);
                };
            };
            c->busy = true;
            switch (r.step) {
            case 0: // our page is up: record its presses, then a press to give it the keyboard
                // Until the page's start-up script has run and the page has spoken to the window,
                // the window holds what is typed for the page's type-ahead, which the page takes as
                // text, not as key presses. Under load the page's own first word can come late
                // (keys typed before it went that way, and the count fell short), so once the
                // taker is in the page speaks here; the next answer from the page comes after
                // the hand-over that word set off.
                evaluate(ours,
                    "typeof window.__tovelinKeysSeen === 'number' && typeof window.__tovelinTypeAhead === 'function'"
                    " && document.readyState === 'complete'",
                    next([c, ours](std::string const& json) {
                        if (json != "true")
                            return;
                        c->run->step = 1;
                        evaluate(ours, "window.__TOVELIN__.invoke('keys_test_spoken').catch(function () {}); true", [c, ours](std::string const&) {
                            evaluate(ours, RECORD_PRESSES, [c, ours](std::string const&) { c->run->input_ok = press_at(GTK_WIDGET(ours), 400, 150); });
                        });
                    }));
                break;
            case 1:
            case 3: // the last press arrived: keys and at once a press, then wait for every key
                evaluate(ours, "window.__pressesSeen.length", next([c, ours](std::string const& json) {
                    auto& r = *c->run;
                    if (json != std::to_string(r.step == 1 ? 1 : 2)) {
                        // The window may not have been where the first press went yet: press again.
                        if (r.step == 1 && json == "0" && ++r.waits % 10 == 0) {
                            r.log.push_back("pressed again");
                            r.input_ok = press_at(GTK_WIDGET(ours), 400, 150);
                        }
                        return;
                    }
                    int typed = type_text(r.step == 1 ? "Typed2Fast" : "thenQuickAgain9");
                    r.bursts.push_back(typed);
                    r.given += typed;
                    r.input_ok = r.input_ok && press_at(GTK_WIDGET(ours), 400, 150);
                    r.step += 1;
                }));
                break;
            case 2:
            case 4:
                evaluate(ours, "[window.__pressesSeen.length, window.__tovelinKeysSeen]", next([c](std::string const& json) {
                    auto& r = *c->run;
                    auto parsed = nlohmann::json::parse(json, nullptr, false);
                    r.log.push_back("step " + std::to_string(r.step) + ": " + json);
                    if (!parsed.is_array() || parsed[0] != (r.step == 2 ? 2 : 3) || parsed[1] != r.given)
                        return;
                    r.step += 1;
                }));
                break;
            case 5: // the site's page, pressed too, holds neither number
                c->busy = false;
                r.input_ok = r.input_ok && press_at(GTK_WIDGET(site), 300, 100);
                r.step = 6;
                break;
            case 6:
                evaluate(ours, "JSON.stringify(window.__pressesSeen) + '|' + window.__tovelinKeysSeen", next([c, site](std::string const& json) {
                    c->run->presses = json;
                    c->busy = true;
                    evaluate(site, "document.activeElement && document.activeElement.id + '|' + typeof window.__tovelinKeysGiven + '|' + typeof window.__tovelinKeysSeen",
                        [c](std::string const& answer) {
                            c->run->site = answer;
                            c->busy = false;
                            if (answer.starts_with("\"q|")) {
                                c->done = true;
                                c->shell->exit(0);
                            }
                        });
                }));
                break;
            default:
                break;
            }
            return G_SOURCE_CONTINUE;
        }, &context);
        return {};
    });
    // Sources outlive the run in the default main context.
    if (steps && g_main_context_find_source_by_id(nullptr, steps))
        g_source_remove(steps);

    std::string all;
    for (auto const& line : run.log)
        all += line + "\n";
    ASSERT_EQ(status, 0) << "stopped at step " << run.step << ":\n" << all;
    EXPECT_TRUE(run.input_ok);
    // "Typed2Fast": 10 keys and two Shifts; "thenQuickAgain9": 15 keys and two Shifts.
    ASSERT_EQ(run.bursts, (std::vector<int> { 12, 17 }));
    // The press that gave the keyboard came with 0; each press after a burst with every key given
    // up to it (12, then 12 + 17 = 29), however many of them the page had taken in by then.
    auto presses = nlohmann::json::parse(run.presses.substr(1, run.presses.find('|') - 1), nullptr, false);
    ASSERT_TRUE(presses.is_array()) << run.presses;
    ASSERT_EQ(presses.size(), 3u) << run.presses;
    EXPECT_EQ(presses[0][0], 0) << run.presses;
    EXPECT_EQ(presses[1][0], 12) << run.presses;
    EXPECT_EQ(presses[2][0], 29) << run.presses;
    // In the end the page saw exactly the keys given: the two counts agree.
    EXPECT_TRUE(run.presses.ends_with("|29\"")) << run.presses;
    EXPECT_EQ(run.site, "\"q|undefined|undefined\"");
}

} // namespace
