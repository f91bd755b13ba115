/*
 * Tests the commands that list, tile, focus and close workspace windows, and the two that act on a
 * single tab's view. The commands find windows by label, so the fixture can stand in for torn,
 * history or download windows with bare shell windows named after the workspace. A test builds
 * such a set, changes its state by hiding, minimizing or maximizing, runs a command, and reads the
 * outcome from the shell. Closing needs the shell to run until idle before the result is checked.
 */
#include "windows/windows_fixture.h"

#include "windows/window_commands.h"

namespace tovelin::testing {
namespace {

using nlohmann::json;
using shell::Rect;

// Fixture that mixes real workspace windows, opened by command, with plain windows that only carry
// a fitting label. The plain ones hold no tabs or views, which is enough for commands that look at
// labels and rows.
class WindowCommandsTest : public WindowsFixture {
protected:
    // Stores a workspace and opens it. The window label is the id with "-" turned into "_", so
    // "w-1" gives "ws_w_1"; checking it here keeps a wrong label from showing up later as a
    // missing window.
    void open(std::string const& id, std::string const& name)
    {
        add_workspace(id, name);
        auto opened = call("open_workspace", { { "id", id } });
        ASSERT_TRUE(opened) << opened.error();
        auto label = "ws_" + id;
        std::ranges::replace(label, '-', '_');
        ASSERT_TRUE(shell.has_window(label));
    }

    // Creates the window in the shell alone, without a database row.
    void add_window(std::string const& label)
    {
        shell::WindowSpec spec;
        spec.label = label;
        spec.width = 400;
        spec.height = 300;
        ASSERT_TRUE(shell.create_window(spec));
    }

    // A torn window needs both halves to be listed: the shell window and the row that ties its
    // label to the workspace and gives its seq.
    void add_torn(std::string const& label, std::string const& workspace, int seq)
    {
        add_window(label);
        exec("INSERT INTO torn_windows (label, workspace_id, seq) VALUES ('" + label + "', '" + workspace + "', " + std::to_string(seq) + ")");
    }

    // Reads a single cell, so it suits a workspace with one tab, as `open` leaves it: no tab row
    // is inserted there, and the opening supplies one.
    std::string tab_of(std::string const& workspace) { return text("SELECT id FROM tabs WHERE workspace_id = '" + workspace + "'"); }
};

TEST_F(WindowCommandsTest, ListsTheMainTornAndHelperWindowsThatExist)
{
    open("w-1", "One");
    // Added in the reverse of their seq order, so that the expected list shows sorting by seq.
    add_torn("torn_b", "w-1", 2);
    add_torn("torn_a", "w-1", 1);
    // With seq 0 this row would come first and shift the numbers. It has no window, so it is left
    // out and torn_a is still Window 1.
    exec("INSERT INTO torn_windows (label, workspace_id, seq) VALUES ('torn_gone', 'w-1', 0)"); // its window closed
    add_window("hist_w_1");
    auto listed = call("list_workspace_windows", { { "workspaceId", "w-1" } });
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, json::parse(R"([{"id":"ws_w_1","title":"Main window","isMain":true},
        {"id":"torn_a","title":"Window 1","isMain":false},{"id":"torn_b","title":"Window 2","isMain":false},
        {"id":"hist_w_1","title":"History","isMain":false}])"));

    ASSERT_TRUE(shell.destroy_window("ws_w_1"));
    shell.run_until_idle();
    auto without_main = call("list_workspace_windows", { { "workspaceId", "w-1" } });
    ASSERT_TRUE(without_main);
    // The history window closes with the main window; the torn-off windows stay listed.
    EXPECT_EQ(*without_main, json::parse(R"([{"id":"torn_a","title":"Window 1","isMain":false},{"id":"torn_b","title":"Window 2","isMain":false}])"));
    // An unknown workspace gives an empty list, not an error.
    EXPECT_EQ(*call("list_workspace_windows", { { "workspaceId", "nobody" } }), json::array());
}

TEST_F(WindowCommandsTest, TilesEveryOpenWorkspaceOnTheWorkAreaGivenWorkspaceFirst)
{
    // A 1440 x 900 monitor whose bottom 44 units are a panel: the usable area is 1440 x 856.
    shell.set_monitors({ shell::Monitor { .geometry = { 0, 0, 1440, 900 }, .scale = 1.0, .work_area = { 0, 0, 1440, 856 }, .name = "DP-1", .primary = true } });
    open("a", "A");
    open("b", "B");
    open("c", "C");
    add_torn("torn_c1", "c", 1);
    // Minimized and maximized at once; tiling must undo both, or the new bounds would not be what
    // the user sees.
    ASSERT_TRUE(shell.set_window_state("ws_a", true, true));
    ASSERT_TRUE(call("tile_workspace_windows", { { "workspaceId", "c" } }));
    struct Case {
        char const* label;
        Rect bounds;
    };
    // c's windows first, then a and b by id; a 2 x 2 grid of 712 x 420 cells from (8, 8).
    for (auto const& [label, bounds] : { Case { "ws_c", { 8, 8, 704, 412 } }, Case { "torn_c1", { 720, 8, 704, 412 } },
             Case { "ws_a", { 8, 428, 704, 412 } }, Case { "ws_b", { 720, 428, 704, 412 } } }) {
        auto window = shell.window(label);
        ASSERT_TRUE(window) << label;
        EXPECT_EQ(window->bounds, bounds) << label;
        EXPECT_FALSE(window->minimized) << label;
        EXPECT_FALSE(window->maximized) << label;
    }
    EXPECT_EQ(shell.focused_window(), "ws_b") << "the last window gets the focus last";
    EXPECT_TRUE(logged("tile: monitor DP-1 scale=1 area=(8,8) 1424x840 grid 2x2 cell 712x420"));

    // Five windows: 3 columns, 2 rows; the last cell stays empty.
    add_torn("torn_c2", "c", 2);
    // This window belongs to "b" and follows ws_b, which makes six windows in all and puts it in
    // the last cell.
    add_window("dl_b");
    ASSERT_TRUE(call("tile_workspace_windows", { { "workspaceId", "c" } }));
    EXPECT_TRUE(logged("grid 3x2"));
    // A cell is now 1424 / 3 = 474.67 wide. Less 8 this is 466.67, rounded to 467; cutting the
    // cell to 474 first would give 466. The last column starts at 8 + 2 x 474.67 = 957.33, rounded
    // to 957.
    EXPECT_EQ(shell.window("ws_a")->bounds, (Rect { 8, 428, 467, 412 })) << "the fourth window goes to row 1, column 0";
    EXPECT_EQ(shell.window("dl_b")->bounds, (Rect { 957, 428, 467, 412 })) << "the sixth to row 1, column 2";
}

TEST_F(WindowCommandsTest, TilingWithoutWindowsOrMonitorsAndTheWholeMonitorWithoutAWorkArea)
{
    // Nothing to tile is a success with a null answer, while having windows but no monitor is an
    // error.
    EXPECT_EQ(*call("tile_workspace_windows", { { "workspaceId", "none" } }), json(nullptr));
    open("a", "A");
    shell.set_monitors({});
    auto refused = call("tile_workspace_windows", { { "workspaceId", "a" } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no monitor");

    // No work area is given, so the whole monitor counts. One window fills the only cell: x is 100
    // + 8, the width 800 - 16 - 8 = 776 and the height 600 - 16 - 8 = 576. The scale of 2 does not
    // change these numbers.
    shell.set_monitors({ shell::Monitor { .geometry = { 100, 0, 800, 600 }, .scale = 2.0 } });
    ASSERT_TRUE(shell.set_window_bounds("ws_a", { 200, 100, 300, 200 }));
    ASSERT_TRUE(call("tile_workspace_windows", { { "workspaceId", "a" } }));
    EXPECT_EQ(shell.window("ws_a")->bounds, (Rect { 108, 8, 776, 576 }));
}

TEST_F(WindowCommandsTest, FocusAndCloseCommandsActOnlyOnWindowsThatExist)
{
    open("a", "A");
    open("b", "B");
    add_torn("torn_b1", "b", 1);
    // One window is minimized and the other hidden, two separate states that focusing the
    // workspace has to undo.
    ASSERT_TRUE(shell.set_window_state("ws_b", true, false));
    ASSERT_TRUE(shell.hide_window("torn_b1"));
    ASSERT_TRUE(call("focus_workspace_windows", { { "workspaceId", "b" } }));
    EXPECT_FALSE(shell.window("ws_b")->minimized);
    EXPECT_TRUE(shell.window("torn_b1")->visible);
    // The torn window is raised after the main one and so keeps the focus.
    EXPECT_EQ(shell.focused_window(), "torn_b1");

    ASSERT_TRUE(call("focus_window", { { "label", "ws_a" } }));
    EXPECT_EQ(shell.focused_window(), "ws_a");
    EXPECT_EQ(*call("focus_window", { { "label", "nothing" } }), json(nullptr));
    EXPECT_EQ(*call("close_window", { { "label", "nothing" } }), json(nullptr));

    // Closes "a" and then brings the main window of the kept workspace forward, not its torn
    // window.
    ASSERT_TRUE(call("close_other_workspaces", { { "workspaceId", "b" } }));
    shell.run_until_idle();
    EXPECT_FALSE(shell.has_window("ws_a"));
    EXPECT_TRUE(shell.has_window("ws_b"));
    EXPECT_EQ(shell.focused_window(), "ws_b");

    ASSERT_TRUE(call("close_workspace", { { "workspaceId", "b" } }));
    shell.run_until_idle();
    EXPECT_FALSE(shell.has_window("ws_b"));
    EXPECT_EQ(*call("list_open_workspaces", json::object()), json::array());
}

TEST_F(WindowCommandsTest, CloseAllTakesEveryWindowOfEveryWorkspaceAndBringsHomeForward)
{
    add_window("main");
    open("a", "A");
    open("b", "B");
    add_torn("torn_a1", "a", 1);
    add_window("hist_b");
    // Minimized beforehand, to show that closing everything restores the home window and does not
    // merely focus it.
    ASSERT_TRUE(shell.set_window_state("main", true, false));
    ASSERT_TRUE(call("close_all_workspaces", json::object()));
    shell.run_until_idle();
    for (auto const* label : { "ws_a", "ws_b", "torn_a1", "hist_b" })
        EXPECT_FALSE(shell.has_window(label)) << label;
    EXPECT_FALSE(shell.window("main")->minimized);
    EXPECT_EQ(shell.focused_window(), "main");

    // Nothing open: only the home window comes forward; other-workspace closing with an id that
    // is not open closes nothing and focuses nothing.
    ASSERT_TRUE(call("close_other_workspaces", { { "workspaceId", "zzz" } }));
    EXPECT_EQ(shell.focused_window(), "main");
}

// Without a home window the command answers null and creates none. With one, it has to undo both
// hiding and minimizing before the focus is of any use.
TEST_F(WindowCommandsTest, FocusHomeWindowShowsMainAndAnswersNullWithoutIt)
{
    EXPECT_EQ(*call("focus_home_window", json::object()), json(nullptr));
    add_window("main");
    ASSERT_TRUE(shell.hide_window("main"));
    ASSERT_TRUE(shell.set_window_state("main", true, false));
    ASSERT_TRUE(call("focus_home_window", json::object()));
    auto main = shell.window("main");
    EXPECT_TRUE(main->visible);
    EXPECT_FALSE(main->minimized);
    EXPECT_EQ(shell.focused_window(), "main");
}

TEST_F(WindowCommandsTest, StopLoadingAndTheInspectorToggleOnTabViews)
{
    open("a", "A");
    auto tab = tab_of("a");
    // View labels follow the same rule as window labels: a prefix and the id with "-" replaced by
    // "_".
    auto label = "tabwv_" + tab;
    std::ranges::replace(label, '-', '_');
    ASSERT_TRUE(shell.has_webview(label));
    ASSERT_TRUE(shell.navigate(label, "https://slow.example/"));
    // Makes sure there is a load to stop; otherwise the check after the command would pass without
    // it doing anything.
    ASSERT_TRUE(shell.webview(label)->loading);
    ASSERT_TRUE(call("stop_loading", { { "tabId", tab } }));
    EXPECT_FALSE(shell.webview(label)->loading);
    EXPECT_TRUE(logged("stop_loading tab=" + tab + " (user)"));
    // A tab without a view is no error for stopping, and the request is still logged. The
    // inspector command below refuses the same id with a message.
    EXPECT_EQ(*call("stop_loading", { { "tabId", "asleep" } }), json(nullptr));
    EXPECT_TRUE(logged("stop_loading tab=asleep (user)"));

    ASSERT_TRUE(call("open_tab_devtools", { { "tabId", tab } }));
    EXPECT_TRUE(shell.webview(label)->inspector_open);
    EXPECT_TRUE(logged("INSPECT " + tab + ": open (detached)"));
    // The same command closes an open inspector, so the second call is the other half of the
    // toggle.
    ASSERT_TRUE(call("open_tab_devtools", { { "tabId", tab } }));
    EXPECT_FALSE(shell.webview(label)->inspector_open);
    EXPECT_TRUE(logged("INSPECT " + tab + ": close"));
    auto asleep = call("open_tab_devtools", { { "tabId", "asleep" } });
    ASSERT_FALSE(asleep);
    EXPECT_EQ(asleep.error(), "Tab not found.");
}

} // namespace
} // namespace tovelin::testing
