/*
 * Checks where workspace windows and the views inside them end up, from the geometry saved in the
 * database to the toolbar, rail and tab bounds. A test usually writes the win_ columns, opens the
 * workspace, changes the window and compares bounds or saved rows. set_window_bounds gives the
 * headless window a size and fire_window_event tells the handlers about a change, so tests that
 * need both call both. The numbers follow one layout: a toolbar across the top, 156 high by
 * default, a rail 56 wide below it, and the tab in what remains.
 */
#include "windows/windows_fixture.h"

#include "platform/platform.h"
#include "tabs/tabs_placement.h"
#include "windows/workspaces_layout.h"
#include "workspaces/workspaces_window_chrome.h"
#include "workspaces/workspaces_window_geometry.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace tovelin::testing {
namespace {

using shell::Rect;
using namespace std::chrono_literals;

// Adds nothing to the fixture; it groups the tests that do not move the clock.
class WindowLayoutTest : public WindowsFixture { };

// The geometry-save throttle reads the App's clock, which these tests move by hand.
class WindowSaveThrottle : public WindowsFixture {
protected:
    Clock* test_clock() override { return &manual_clock; }
};

TEST_F(WindowLayoutTest, SavedGeometryDecidesSizePositionAndMaximised)
{
    struct Case {
        char const* name;
        char const* columns; // SET clause of the saved row
        Rect bounds;
        bool maximized;
    };
    // Width, height and position are judged separately. A width of 650 is replaced by 1280 while
    // the height of 900 stays, and x = 5000 loses the position but not the size of 1000 x 700. A
    // width of 900 is accepted, so the lower limit lies above 650 and no higher than 900.
    Case const cases[] = {
        { "small width falls back, height kept", "win_w = 650, win_h = 900", { 0, 0, 1280, 900 }, false },
        { "visible position honoured", "win_x = 100, win_y = 50, win_w = 1000, win_h = 700", { 100, 50, 1000, 700 }, false },
        { "off every monitor is not placed", "win_x = 5000, win_y = 50, win_w = 1000, win_h = 700", { 0, 0, 1000, 700 }, false },
        { "saved maximised", "win_x = 10, win_y = 10, win_w = 900, win_h = 600, win_maximized = 1", { 10, 10, 900, 600 }, true },
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own workspace, g0 to g3. The last one, g3, is the maximised window
        // that the check after the loop goes on with.
        auto id = "g" + std::to_string(n++);
        add_workspace(id, id);
        exec(std::string("UPDATE workspaces SET ") + c.columns + " WHERE id = '" + id + "'");
        ASSERT_TRUE(call("open_workspace", { { "id", id } }));
        auto window = shell.window("ws_" + id);
        ASSERT_TRUE(window);
        EXPECT_EQ(window->bounds, c.bounds);
        EXPECT_EQ(window->maximized, c.maximized);
    }
    // A maximised window saves its position only; the size from before stays.
    ASSERT_TRUE(shell.set_window_bounds("ws_g3", { 0, 0, 1920, 1080 }));
    workspaces::save_win_geom(*app, "g3", "ws_g3");
    EXPECT_EQ(text("SELECT win_w || 'x' || win_h || ' ' || win_maximized FROM workspaces WHERE id = 'g3'"), "900x600 1");
}

TEST_F(WindowSaveThrottle, SavesAreThrottledAndCloseSavesAndLeavesTheOpenSet)
{
    add_workspace("w", "W");
    exec("UPDATE workspaces SET win_x = 10, win_y = 20, win_w = 1000, win_h = 700 WHERE id = 'w'");
    ASSERT_TRUE(call("open_workspace", { { "id", "w" } }));

    // The clock has stood still since the window opened, so this move comes 0 ms after it and the
    // row keeps its x of 10.
    shell.fire_window_event({ shell::WindowEventKind::Moved, "ws_w", { 30, 40, 1000, 700 } });
    EXPECT_EQ(text("SELECT win_x FROM workspaces WHERE id = 'w'"), "10") << "a move within 500 ms of opening is not saved";
    // Two seconds take the clock past the opening period, so the next move is saved, with the
    // position that the event carries.
    manual_clock.advance(2s);
    shell.fire_window_event({ shell::WindowEventKind::Moved, "ws_w", { 50, 60, 1000, 700 } });
    EXPECT_EQ(text("SELECT win_x FROM workspaces WHERE id = 'w'"), "50");
    manual_clock.advance(200ms);
    shell.fire_window_event({ shell::WindowEventKind::Moved, "ws_w", { 70, 80, 1000, 700 } });
    EXPECT_EQ(text("SELECT win_x FROM workspaces WHERE id = 'w'"), "50") << "a second move 200 ms later is not saved";

    // The clock still stands 200 ms after the last save, a distance at which a move was just
    // dropped. The size of 1900 x 1000 must nevertheless be in the row once the window has closed.
    ASSERT_TRUE(shell.set_window_bounds("ws_w", { 5, 5, 1900, 1000 }));
    shell.fire_window_event({ shell::WindowEventKind::Restored, "ws_w", {} });
    ASSERT_TRUE(shell.close_window("ws_w"));
    shell.run_until_idle();
    EXPECT_FALSE(shell.has_window("ws_w"));
    EXPECT_EQ(text("SELECT win_w || 'x' || win_h || ' ' || win_maximized FROM workspaces WHERE id = 'w'"), "1900x1000 0");
    // The closed window must be gone from both views of the open set: the command's answer and the
    // list sent with the last change event.
    auto listed = call("list_open_workspaces", nlohmann::json::object());
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
    EXPECT_EQ(events_named("open-workspaces-changed").back().payload, "[]");
}

TEST_F(WindowLayoutTest, FocusIsRecordedAndClearedOnlyForItsOwnWindow)
{
    add_workspace("f", "F");
    ASSERT_TRUE(call("open_workspace", { { "id", "f" } }));
    // The record of the focused window is this native handle, with 0 for none, so a handle of 0
    // would make the checks below meaningless.
    auto handle = static_cast<std::intptr_t>(shell.native_handle("ws_f"));
    ASSERT_NE(handle, 0);
    shell.fire_window_event({ shell::WindowEventKind::Focused, "ws_f", {} });
    EXPECT_EQ(platform::focused(*app), handle);
    platform::set_focused(*app, handle + 1); // another window took the focus meanwhile
    // Focus events of two windows can arrive in either order. A late Unfocused may clear the
    // record only while it still holds that window's own handle; otherwise it would wipe out the
    // newer focus.
    shell.fire_window_event({ shell::WindowEventKind::Unfocused, "ws_f", {} });
    EXPECT_EQ(platform::focused(*app), handle + 1);
    shell.fire_window_event({ shell::WindowEventKind::Focused, "ws_f", {} });
    EXPECT_EQ(platform::focused(*app), handle);
    shell.fire_window_event({ shell::WindowEventKind::Unfocused, "ws_f", {} });
    EXPECT_EQ(platform::focused(*app), 0);
}

TEST_F(WindowLayoutTest, ContentRectAndVisibilityRules)
{
    // From 640 x 400 the rail takes 56 of the width and the chrome 156 of the height, which leaves
    // 584 x 244 at (56, 156).
    ASSERT_TRUE(shell.create_window({ .label = "ws_c", .width = 640, .height = 400 }));
    EXPECT_EQ(workspaces::content_rect(*app, "ws_c"), (workspaces::RectF { 56, 156, 584, 244 }));
    // 100 - 156 would be -56, so the height stops at 0.
    ASSERT_TRUE(shell.set_window_bounds("ws_c", { 0, 0, 640, 100 }));
    EXPECT_EQ(workspaces::content_rect(*app, "ws_c").height, 0) << "never a negative height";
    // Without a window the sum starts from 1280 x 840: 1280 - 56 = 1224 and 840 - 156 = 684.
    EXPECT_EQ(workspaces::content_rect(*app, "ws_gone"), (workspaces::RectF { 56, 156, 1224, 684 }));

    std::vector<shell::Monitor> monitors { { { 1000, 0, 1920, 1080 }, 2.0 } };
    struct Case {
        double x;
        double y;
        bool visible;
    };
    // The monitor spans x from 1000 to 2920 and y from 0 to 1080. A window may start 8 to the left
    // of it (992), and at the latest 80 before its right edge (2840) or 40 before its bottom
    // (1040); one unit further is not visible. The scale of 2.0 does not enter the sums, and NaN
    // is not visible.
    Case const cases[] = { { 995, 500, true }, { 992, 500, true }, { 991, 500, false }, { 1000 + 1920 - 80, 500, true },
        { 1000 + 1920 - 79, 500, false }, { 1500, 1040, true }, { 1500, 1041, false }, { std::nan(""), 10, false } };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(workspaces::position_visible_on(monitors, c.x, c.y), c.visible);
    }
    // With no monitors known, no position counts as visible.
    EXPECT_FALSE(workspaces::position_visible_on({}, 0, 0));
}

TEST_F(WindowLayoutTest, ChromeHeightExpandedToolbarAndRail)
{
    // Recorded heights live for the process: a fresh window label keeps repeated runs apart.
    static int run = 0;
    // View and window labels have _ where the id has -, so workspace ch-1 lives in window ws_ch_1.
    auto const id = "ch-" + std::to_string(++run);
    auto const s = "ch_" + std::to_string(run);
    add_workspace(id, "C");
    // Pins the window to 1000 x 800, from which the bounds below are worked out.
    exec("UPDATE workspaces SET win_w = 1000, win_h = 800, win_x = 0, win_y = 0 WHERE id = '" + id + "'");
    ASSERT_TRUE(call("open_workspace", { { "id", id } }));
    auto rail = [&] { return shell.webview("rail_" + s)->bounds; };
    auto toolbar = [&] { return shell.webview("toolbar_" + s)->bounds; };

    ASSERT_TRUE(call("set_chrome_height", { { "workspaceId", id }, { "height", 156.3 } }));
    EXPECT_FALSE(logged("chrome height ws_" + s + ":")) << "less than 0.5 from the default changes nothing";
    // With 120 for the toolbar, the rail starts at 120 and is 800 - 120 = 680 high, and the tab
    // next to it is 1000 - 56 = 944 wide.
    ASSERT_TRUE(call("set_chrome_height", { { "workspaceId", id }, { "height", 120 } }));
    EXPECT_TRUE(logged("chrome height ws_" + s + ": 156 -> 120 (toolbar refit)"));
    EXPECT_EQ(rail(), (Rect { 0, 120, 56, 680 }));
    EXPECT_EQ(toolbar(), (Rect { 0, 0, 1000, 120 }));
    auto tab = text("SELECT id FROM tabs WHERE workspace_id = '" + id + "'");
    std::replace(tab.begin(), tab.end(), '-', '_');
    EXPECT_EQ(shell.webview("tabwv_" + tab)->bounds, (Rect { 56, 120, 944, 680 }));

    ASSERT_TRUE(call("set_toolbar_expanded", { { "workspaceId", id }, { "expanded", true } }));
    EXPECT_EQ(toolbar(), (Rect { 0, 0, 1000, 800 }));
    // At full size the toolbar overlaps the rail and the tab, so it must also come last among the
    // window's views.
    EXPECT_EQ(shell.webviews_of("ws_" + s).back(), "toolbar_" + s);
    ASSERT_TRUE(call("set_rail_expanded", { { "workspaceId", id }, { "expanded", true } }));
    // The expanded rail takes the full width but still starts below the chrome, at 120.
    EXPECT_EQ(rail(), (Rect { 0, 120, 1000, 680 }));
    // A new height keeps the expanded toolbar at full height and collapses the rail.
    ASSERT_TRUE(call("set_chrome_height", { { "workspaceId", id }, { "height", 100 } }));
    EXPECT_EQ(toolbar(), (Rect { 0, 0, 1000, 800 }));
    EXPECT_EQ(rail(), (Rect { 0, 100, 56, 700 }));
    ASSERT_TRUE(call("set_toolbar_expanded", { { "workspaceId", id }, { "expanded", false } }));
    // Collapsing uses the height set in the meantime, 100, and not the 120 from before the
    // expansion.
    EXPECT_EQ(toolbar(), (Rect { 0, 0, 1000, 100 }));

    ASSERT_TRUE(call("set_toolbar_expanded", { { "workspaceId", "nowin" }, { "expanded", true } }));
    EXPECT_FALSE(logged("MISSING")) << "no window: the step does nothing";
    // Here the window exists and only its toolbar view is gone. Unlike the case without a window
    // this is logged, and the command still succeeds.
    ASSERT_TRUE(shell.close_webview("toolbar_" + s));
    ASSERT_TRUE(call("set_toolbar_expanded", { { "workspaceId", id }, { "expanded", true } }));
    EXPECT_TRUE(logged("toolbar expand ws_" + s + ": webview toolbar_" + s + " MISSING"));

    // Heights no toolbar can have: clamped to a bound every layout sum fits in, or refused.
    ASSERT_TRUE(call("set_chrome_height", { { "workspaceId", id }, { "height", 3e9 } }));
    EXPECT_EQ(workspaces::measured_chrome(*app, "ws_" + s), 16384.0);
    EXPECT_EQ(rail(), (Rect { 0, 16384, 56, 0 }));
    // A negative height is cut to 0, which gives the rail the full 800.
    ASSERT_TRUE(call("set_chrome_height", { { "workspaceId", id }, { "height", -3e9 } }));
    EXPECT_EQ(rail(), (Rect { 0, 0, 56, 800 }));
    // Infinity and NaN are refused, not clamped. JSON has no notation for them, so the function is
    // called directly instead of through the command.
    for (double height : { std::numeric_limits<double>::infinity(), std::nan("") }) {
        auto refused = windows::set_chrome_height(*app, id, height);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "height must be a finite number");
    }
    // A refused height leaves the layout as the last accepted one made it.
    EXPECT_EQ(rail(), (Rect { 0, 0, 56, 800 }));

    // The setter has a lower bound of its own, and it works for a label that has no window.
    workspaces::set_measured_chrome(*app, "torn_x", -5);
    EXPECT_EQ(workspaces::measured_chrome(*app, "torn_x"), 0.0);
}

// The App's clock moves only by hand here.
class ResizeRefit : public WindowsFixture {
protected:
    Clock* test_clock() override { return &manual_clock; }
};

TEST_F(ResizeRefit, AResizeIsRefittedTwiceMoreOnTheAppClock)
{
    add_workspace("rz", "R");
    exec("UPDATE workspaces SET win_w = 1000, win_h = 800, win_x = 0, win_y = 0 WHERE id = 'rz'");
    ASSERT_TRUE(call("open_workspace", { { "id", "rz" } }));
    auto toolbar_width = [&] { return shell.webview("toolbar_rz")->bounds.width; };
    ASSERT_TRUE(shell.set_window_bounds("ws_rz", { 0, 0, 1200, 800 }));
    // Both calls are needed: the one before changes the window, and this event is what starts the
    // first refit and the two later ones.
    shell.fire_window_event({ shell::WindowEventKind::Resized, "ws_rz", { 0, 0, 1200, 800 } });
    EXPECT_EQ(toolbar_width(), 1200) << "the first refit comes at once";

    // The window may still be settling after the event; the later refits follow its size then.
    struct Step {
        int width_meanwhile;
        std::chrono::milliseconds advance;
        // The steps add up from the event: 349 + 1 ms brings the second refit at 350 ms, and 549 +
        // 1 ms more brings the third at 900 ms. Ten seconds later the width of 1500 is still not
        // picked up, so there is no fourth.
        int expected;
    } const steps[] = {
        { 1300, 349ms, 1200 },
        { 1300, 1ms, 1300 },
        { 1400, 549ms, 1300 },
        { 1400, 1ms, 1400 },
        { 1500, 10s, 1400 },
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.width_meanwhile);
        // No Resized event goes with this change, so a new toolbar width can come only from a
        // refit that was already scheduled.
        ASSERT_TRUE(shell.set_window_bounds("ws_rz", { 0, 0, step.width_meanwhile, 800 }));
        manual_clock.advance(step.advance);
        ASSERT_TRUE(app->scheduler().wait_idle());
        shell.run_until_idle();
        EXPECT_EQ(toolbar_width(), step.expected);
    }
}

TEST_F(WindowLayoutTest, InheritGeometryCopiesAnOpenWindowOnly)
{
    add_workspace("from", "F");
    add_workspace("to", "T");
    exec("UPDATE workspaces SET win_x = 30, win_y = 40, win_w = 900, win_h = 650 WHERE id = 'from'");
    // from has saved columns but no window. The command succeeds without copying, which shows that
    // the saved row is not used as the source.
    ASSERT_TRUE(call("inherit_window_geometry", { { "fromId", "from" }, { "toId", "to" } }));
    EXPECT_EQ(text("SELECT win_w FROM workspaces WHERE id = 'to'"), "<null>") << "no window, nothing copied";
    ASSERT_TRUE(call("open_workspace", { { "id", "from" } }));
    // Now the window stands at its restored 30,40 with 900 x 650, and those values land in to's
    // row, though to has no window itself.
    ASSERT_TRUE(call("inherit_window_geometry", { { "fromId", "from" }, { "toId", "to" } }));
    EXPECT_EQ(text("SELECT win_x || ',' || win_y || ' ' || win_w || 'x' || win_h FROM workspaces WHERE id = 'to'"), "30,40 900x650");
}

} // namespace
} // namespace tovelin::testing
