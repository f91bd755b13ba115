/*
 * Drives a real web view through two scripted sessions and checks when its GTK tooltip text
 * changes or goes away. Each test serves one page from a loopback server, opens it in a window and
 * starts a 100 ms timer whose callback advances a step counter, because focus, key presses and
 * page changes take effect between ticks. Both callbacks go through loaded_view first, which holds
 * the overall time limit. What they see is kept in objects owned by the test body, and the
 * expectations run after the GTK run has returned its status.
 */
#include "support/gtk_run.h"
#include "support/real_click.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit/webkit.h>

#include <X11/keysym.h>
#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>

// The tooltip a view shows is withdrawn when what it described is covered: by a real key press
// (Enter on a focused button opens its dialog) and by a dialog of the shell opening over the view.
namespace {

using namespace tovelin;

constexpr char const* TIP_PAGE = "<!DOCTYPE html><title>tips</title><body style=\"margin:0\"><button title=\"Hint\">Open</button></body>";

using FakeKeyEvent = int (*)(Display*, unsigned, int, unsigned long);

// Looks the function up at run time, so the test needs no link to libXtst. The static keeps the
// result of the first call, null included, and the library stays open because the pointer into it
// is used later. The first test skips on null.
FakeKeyEvent fake_key_event()
{
    static FakeKeyEvent const fn = [] {
        void* library = dlopen("libXtst.so.6", RTLD_NOW);
        return library ? reinterpret_cast<FakeKeyEvent>(dlsym(library, "XTestFakeKeyEvent")) : nullptr;
    }();
    return fn;
}

// GTK returns null when a widget has no tooltip text; mapping that to an empty string lets callers
// compare and store the result directly.
std::string tip_of(GtkWidget* view)
{
    char const* text = gtk_widget_get_tooltip_text(view);
    return text ? text : "";
}

struct TipsSeen {
    std::string before_key;
    // The "unset" start value differs from both "Hint" and the empty string, so a step that was
    // not reached can't pass for a withdrawn tooltip.
    std::string after_key = "unset";
    std::string before_chooser;
    std::string after_chooser = "unset";
};

struct TipsRun {
    shell::Shell& shell;
    TipsSeen& seen;
    int step { 0 };
    int ticks { 0 };
    // The value of ticks when the last click was made; the difference between the two is the time
    // waited in this step.
    int mark { 0 };
};

// One tick of a run's timer: a minute of ticks ends the run (status 3) instead of hanging. The
// view of `window` showing `part` once it has loaded; none while it has not, and on the run's end.
struct Tick {
    GtkWidget* view { nullptr };
    bool ended { false };
};

// Counts every call, also those made while the page is still loading. At 100 ms a tick, call 601
// is the first to end the run. An empty Tick means "try again on the next tick", so callers must
// check ended before view.
Tick loaded_view(shell::Shell& s, int& ticks, char const* window, char const* part)
{
    if (++ticks > 600) {
        s.exit(3);
        return { .ended = true };
    }
    auto* view = tovelin::testing::web_view_showing(GTK_WIDGET(reinterpret_cast<GtkWindow*>(s.native_handle(window))), part);
    if (!view || webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view)))
        return {};
    return { .view = view };
}

gboolean tips_tick(gpointer data)
{
    auto* run = static_cast<TipsRun*>(data);
    auto& s = run->shell;
    auto tick = loaded_view(s, run->ticks, "ws_k1", "/tips");
    if (tick.ended)
        return G_SOURCE_REMOVE;
    if (!tick.view)
        return G_SOURCE_CONTINUE;
    auto* view = tick.view;
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    switch (run->step) {
    case 0:
        // A real click gives the view the keyboard (and withdraws any tooltip of its own).
        if (!tovelin::testing::real_click("/tips", 400, 300)) {
            s.exit(4);
            return G_SOURCE_REMOVE;
        }
        run->step = 1;
        run->mark = run->ticks;
        return G_SOURCE_CONTINUE;
    case 1:
        // Either answer will do: is_focus only asks for the focus widget within its own window,
        // while has_focus also needs that window to have the keyboard.
        if (!gtk_widget_has_focus(view) && !gtk_widget_is_focus(view)) {
            // With the click at tick 10, tick 31 is the first to give up (31 - 10 = 21), and tick
            // 32 clicks again.
            if (run->ticks - run->mark > 20) { // the click was lost: click again
                run->step = 0;
            }
            return G_SOURCE_CONTINUE;
        }
        // What the engine does when the pointer rests on the button.
        gtk_widget_set_tooltip_text(view, "Hint");
        // Read back before the key is sent, so that an empty text later means withdrawn and not
        // that it was never set.
        run->seen.before_key = tip_of(view);
        if (auto fake = fake_key_event()) {
            // The X test call takes a key code, not a key symbol. Shift is a real key press that
            // types nothing and does not activate the button.
            unsigned shift = XKeysymToKeycode(display, XK_Shift_L);
            fake(display, shift, True, 0);
            fake(display, shift, False, 0);
            // Xlib buffers requests; flushing sends the press and release to the server now
            // instead of at some later call.
            XFlush(display);
        }
        run->step = 2;
        return G_SOURCE_CONTINUE;
    case 2:
        // This step has no limit of its own: if the key leaves the tooltip in place, the tick
        // limit in loaded_view ends the run with status 3 and after_key stays "unset".
        if (!tip_of(view).empty())
            return G_SOURCE_CONTINUE; // the key is on its way
        run->seen.after_key = "";
        // The key press took the text away, so it is set again to give the chooser something to
        // withdraw.
        gtk_widget_set_tooltip_text(view, "Hint");
        run->seen.before_chooser = tip_of(view);
        s.choose_files({ .mode = shell::FileChooserSpec::Mode::Save, .title = "Save" }, [](std::vector<std::filesystem::path>) {});
        // Read in the same tick, straight after the call: the tooltip has to be gone by the time
        // choose_files returns, not some ticks later.
        run->seen.after_chooser = tip_of(view);
        run->step = 3;
        s.exit(0);
        return G_SOURCE_REMOVE;
    default:
        return G_SOURCE_REMOVE;
    }
}

TEST(WebGtkTooltips, AKeyPressOrADialogOfTheShellWithdrawsTheTooltip)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    if (!fake_key_event())
        GTEST_SKIP() << "needs the X test extension";

    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get("/tips", [](httplib::Request const&, httplib::Response& response) { response.set_content(TIP_PAGE, "text/html"); });
    loopback.start();
    std::string url = loopback.url("/tips");

    TipsSeen seen;
    // Declared outside the setup function because the timer keeps a raw pointer to it and the
    // failure message below reads its step. It is still null if setup failed early, which prints
    // as step -1.
    std::unique_ptr<TipsRun> run;
    int status = tovelin::testing::run_gtk("tooltips", [&](shell::Shell& s) -> shell::Expected<void> {
        if (auto made = s.create_window({ .label = "ws_k1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        if (auto made = s.create_webview({ .label = "tab_k1", .window = "ws_k1", .kind = shell::ViewKind::Tab, .url = url, .bounds = { 0, 0, 800, 600 } });
            !made)
            return made;
        run = std::make_unique<TipsRun>(TipsRun { s, seen });
        g_timeout_add(100, tips_tick, run.get());
        return {};
    });
    ASSERT_EQ(status, 0) << "step " << (run ? run->step : -1) << " (a key press left the tooltip drawn, or the view never took the keyboard)";
    EXPECT_EQ(seen.before_key, "Hint");
    EXPECT_EQ(seen.after_key, "") << "a key press withdraws the tooltip";
    EXPECT_EQ(seen.before_chooser, "Hint");
    EXPECT_EQ(seen.after_chooser, "") << "a file chooser opening over the view withdraws the tooltip";
}

// A page whose one button fills the view, so the resting pointer is on it wherever it lands.
constexpr char const* FOLLOW_PAGE = "<!DOCTYPE html><title>follow</title><body style=\"margin:0\">"
                                    "<button id=\"b\" title=\"Pause timer\" style=\"position:fixed;left:0;top:0;width:100%;height:100%\">Pause</button></body>";

struct FollowRun {
    shell::Shell& shell;
    int step { 0 };
    int ticks { 0 };
    int mark { 0 };
    std::string shown_after_change = "unset";
    bool withdrawn_when_covered { false };
};

// Runs the script in the page's own world (no world name) and without a callback, so nothing
// reports that it is done; the steps below poll the tooltip for its effect.
void in_page(GtkWidget* view, char const* script)
{
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean follow_tick(gpointer data)
{
    auto* run = static_cast<FollowRun*>(data);
    auto& s = run->shell;
    auto tick = loaded_view(s, run->ticks, "ws_f1", "/follow");
    if (tick.ended)
        return G_SOURCE_REMOVE;
    if (!tick.view)
        return G_SOURCE_CONTINUE;
    auto* view = tick.view;
    switch (run->step) {
    case 0:
        // The pointer comes to rest on the button; a second position makes sure the view sees a move.
        if (!tovelin::testing::real_move(view, 300 + run->ticks % 7, 200)) {
            s.exit(4);
            return G_SOURCE_REMOVE;
        }
        run->step = 1;
        run->mark = run->ticks;
        return G_SOURCE_CONTINUE;
    case 1:
        // Unlike the first test, nothing here sets the tooltip; it has to come from the engine
        // noticing the pointer.
        if (!gtk_widget_get_has_tooltip(view)) {
            if (run->ticks - run->mark > 20)
                run->step = 0;
            return G_SOURCE_CONTINUE;
        }
        // Half a second of rest, then the page changes the button's text under the pointer.
        if (run->ticks - run->mark < 5)
            return G_SOURCE_CONTINUE;
        in_page(view, "document.getElementById('b').title = 'Resume timer'");
        run->step = 2;
        run->mark = run->ticks;
        return G_SOURCE_CONTINUE;
    case 2:
        // Waits at most 50 ticks, about five seconds, then records whatever is shown. A tooltip
        // that kept its old text thus fails the text expectation instead of running into the
        // minute limit.
        if (tip_of(view) != "Resume timer" && run->ticks - run->mark < 50)
            return G_SOURCE_CONTINUE;
        run->shown_after_change = tip_of(view);
        // A dialog of the page opens over the button.
        in_page(view, "var d = document.createElement('div'); d.style.cssText = 'position:fixed;inset:0;background:#fff'; document.body.appendChild(d)");
        run->step = 3;
        run->mark = run->ticks;
        return G_SOURCE_CONTINUE;
    case 3:
        if (gtk_widget_get_has_tooltip(view) && run->ticks - run->mark < 50)
            return G_SOURCE_CONTINUE;
        // Asked again because the wait above also ends when its 50 ticks are over with the tooltip
        // still there.
        run->withdrawn_when_covered = !gtk_widget_get_has_tooltip(view);
        s.exit(0);
        return G_SOURCE_REMOVE;
    default:
        return G_SOURCE_REMOVE;
    }
}

TEST(WebGtkTooltips, AShownTooltipFollowsItsElementsTextAndGoesWhenItIsCovered)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    if (!tovelin::testing::xtest().motion)
        GTEST_SKIP() << "needs the X test extension";

    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get("/follow", [](httplib::Request const&, httplib::Response& response) { response.set_content(FOLLOW_PAGE, "text/html"); });
    loopback.start();
    std::string url = loopback.url("/follow");

    std::unique_ptr<FollowRun> run;
    int status = tovelin::testing::run_gtk("tooltips-follow", [&](shell::Shell& s) -> shell::Expected<void> {
        if (auto made = s.create_window({ .label = "ws_f1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        if (auto made = s.create_webview({ .label = "tab_f1", .window = "ws_f1", .kind = shell::ViewKind::Tab, .url = url, .bounds = { 0, 0, 800, 600 } });
            !made)
            return made;
        run = std::make_unique<FollowRun>(FollowRun { s });
        g_timeout_add(100, follow_tick, run.get());
        return {};
    });
    // Has to stop the test on failure: the expectations below dereference run, which is null when
    // setup failed before creating it.
    ASSERT_EQ(status, 0) << "step " << (run ? run->step : -1) << " (the pointer never brought the engine's tooltip)";
    EXPECT_EQ(run->shown_after_change, "Resume timer") << "the tooltip follows the text its element has now";
    EXPECT_TRUE(run->withdrawn_when_covered) << "a tooltip whose element is covered goes away";
}

} // namespace
