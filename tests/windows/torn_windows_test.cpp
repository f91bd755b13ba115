/*
 * Tests torn-off windows by running app commands against a headless shell and comparing three
 * views of the result: the shell's windows and webviews, the rows in the tabs and torn_windows
 * tables, and the debug log. Most tests write tab rows first, open the workspace so that it loads
 * them, then tear tabs out and follow the label that ends up in the tab's window_id. That label
 * ties everything together, as it names the shell window, keys the torn_windows row and marks the
 * tabs that belong to it. The restart test leaves the fixture's app aside and runs two complete
 * apps, one after the other, on one database file.
 */
#include "windows/windows_fixture.h"

#include "tabs/tabs_commands.h"
#include "tabs/tabs_records.h"
#include "tabs/tabs_torn.h"
#include "web/web_find.h"
#include "windows/torn_windows.h"
#include "windows/workspaces_tab_view.h"
#include "workspaces/workspaces_window_chrome.h"
#include "support/sync_object.h"
#include "support/window_layer.h"
#include "support/web_subsystem.h"
#include "windows/windows_page_events.h"
#include "support/startup_objects.h"

#include <regex>

// Torn-off windows on the headless shell: tearing tabs out, numbering, keeping them across the
// workspace's closing and reopening, and sending tabs to another workspace's data store.
namespace tovelin::testing {
namespace {

// Fixture with workspace "a" already stored but not yet open, so that a test can still add the tab
// and window rows the opening is to find. The helpers work on both sides: `tab` writes the
// database directly, `tear` goes through the command, and `title` and `view_window` ask the shell.
class TornWindowsTest : public WindowsFixture {
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because the next two calls use the app and the
        // database it prepares.
        WindowsFixture::SetUp();
        tabs::register_tab_commands(app->commands());
        add_workspace("a", "A");
    }

    // The ASSERT returns from this helper only. When the opening fails the test is marked as
    // failed, but its body still runs on after the call.
    void open(std::string const& id = "a") { ASSERT_TRUE(call("open_workspace", { { "id", id } })); }

    // Inserts a tab row without any command, so a running window does not hear of it; call it
    // before `open`. `window` holds the workspace id for a tab of the main window ("a") and the
    // torn label for a tab of a torn window. `active` is 0 or 1, and nothing here checks that a
    // window has just one active tab.
    void tab(std::string const& id, std::string const& window, int position, int active, std::string const& url = "https://example.com/",
        std::string const& workspace = "a")
    {
        exec("INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active) VALUES ('" + id + "', '" + workspace + "', '" + window
            + "', '" + url + "', " + std::to_string(position) + ", " + std::to_string(active) + ")");
    }

    // Tears a tab of workspace "a" out and returns the window the tab's row names afterwards.
    // Reading the row instead of the answer means that a tab which did not move gives back its old
    // window, so callers compare the label or match its pattern. `window` names the source window
    // when the tab sits in a torn one; without it the command gets no windowId.
    std::string tear(std::string const& tab_id, std::optional<std::string> window = std::nullopt)
    {
        nlohmann::json args { { "workspaceId", "a" }, { "tabId", tab_id } };
        if (window)
            args["windowId"] = *window;
        auto answer = call("tear_out_tab", args);
        // The streamed message is evaluated only when the expectation fails, so error() is read
        // only when there is an error.
        EXPECT_TRUE(answer) << answer.error();
        return text("SELECT window_id FROM tabs WHERE id = '" + tab_id + "'");
    }

    // Gives a placeholder for a missing window, so a comparison fails with a readable text instead
    // of dereferencing an empty result.
    std::string title(std::string const& label)
    {
        auto window = shell.window(label);
        return window ? window->title : "<no window>";
    }

    // Tells which window hosts the tab's view at the moment. This can differ from the window_id in
    // the database, which is why tests check both.
    std::string view_window(std::string const& tab_id)
    {
        auto view = shell.webview(tabs::tab_label(tab_id));
        return view ? view->window : "<no view>";
    }
};

TEST_F(TornWindowsTest, TearingOutTheOnlyMainTabBuildsWindowOneWithItsToolbarAndLeavesAStartTab)
{
    // The space in the address is there for the toolbar check below, where the whole address has
    // to travel as one query value.
    tab("x", "a", 0, 1, "https://page.example/a b");
    open();
    // Taken before the move, to be compared afterwards: an equal history shows that the page was
    // carried over and not loaded again in a new view.
    auto history = shell.webview("tabwv_x")->history;

    auto label = tear("x");
    // Also catches a tab that stayed where it was, since `tear` would then return "a", which does
    // not match the pattern.
    ASSERT_TRUE(std::regex_match(label, std::regex("torn_[0-9a-f]{32}"))) << label;
    ASSERT_TRUE(shell.has_window(label));
    auto toolbar = shell.webview("torntoolbar_" + label);
    ASSERT_TRUE(toolbar);
    EXPECT_EQ(toolbar->window, label);
    // The address is form-encoded inside the query: ":" becomes %3A, "/" becomes %2F and the space
    // becomes "+". Unencoded, a page address with its own "&" would be split into further
    // parameters of the bar.
    EXPECT_EQ(toolbar->spec.url, "index.html?view=torn&ws=a&win=" + label + "&url=https%3A%2F%2Fpage.example%2Fa+b");
    EXPECT_FALSE(toolbar->spec.file_drops) << "the bar refuses dropped files, as the main window's does";
    EXPECT_FALSE(shell.webview("toolbar_a")->spec.file_drops);
    EXPECT_TRUE(shell.webview("tabwv_x")->spec.file_drops) << "a page takes them";
    EXPECT_EQ(title(label), "A \u2014 Window 1 \u2014 Tovelin");
    // The two columns are joined into one text, so "01" reads as position 0 and is_active 1: the
    // tab starts as the first and active one of its new window.
    EXPECT_EQ(text("SELECT position || is_active FROM tabs WHERE id = 'x'"), "01");
    EXPECT_EQ(text("SELECT seq || ' ' || win_w || 'x' || win_h || ' ' || workspace_id FROM torn_windows WHERE label = '" + label + "'"),
        "1 1000x750 a");
    // The page moved with its view; the main window shows a start tab.
    EXPECT_EQ(view_window("x"), label);
    EXPECT_EQ(shell.webview("tabwv_x")->history, history);
    EXPECT_EQ(tabs::group_info(*app, label)->active_tab, "x");
    // Same joined form: the start tab stands at position 0 and is active, so the main window is
    // not left without a tab to show.
    EXPECT_EQ(text("SELECT url || ' ' || position || is_active FROM tabs WHERE window_id = 'a'"), std::string(tabs::DEFAULT_START_PAGE) + " 01");
    EXPECT_TRUE(logged("tear_out DONE tab=x -> " + label));
    // The list gives the short title "Window 1", while the window's own title bar also carries the
    // workspace and program names.
    EXPECT_EQ(call("list_torn_windows", { { "workspaceId", "a" } })->dump(), nlohmann::json::array({ { { "id", label }, { "title", "Window 1" } } }).dump());
}

// New torn windows step down and right of the ones open at the default spot instead of covering
// them; a spot a closed window left is taken again first, and a window moved away frees its spot.
TEST_F(TornWindowsTest, NewTornWindowsCascadeOverTheOnesAlreadyOpen)
{
    // This tab stays in the main window throughout, so no tear-out here has to create a start tab.
    tab("m", "a", 0, 1);
    for (char const* id : { "t1", "t2", "t3", "t4" })
        tab(id, "a", 1, 0);
    open();
    // Answers (-1, -1) for a window that does not exist, which none of the expected spots equals.
    auto spot = [&](std::string const& label) {
        auto bounds = shell.window_bounds(label);
        return bounds ? std::pair { bounds->x, bounds->y } : std::pair { -1, -1 };
    };
    auto first = tear("t1");
    auto second = tear("t2");
    auto third = tear("t3");
    // Each step adds 28 to both coordinates: 140, 168, 196 across and 100, 128, 156 down.
    EXPECT_EQ(spot(first), (std::pair { 140, 100 }));
    EXPECT_EQ(spot(second), (std::pair { 168, 128 }));
    EXPECT_EQ(spot(third), (std::pair { 196, 156 }));

    // Two spots become free before the fourth window: (168, 128) by closing and (140, 100) by
    // moving the first window away. Only the third still stands on the cascade, at (196, 156), so
    // the search from the start finds (140, 100) first.
    ASSERT_TRUE(shell.close_window(second));
    shell.run_until_idle();
    ASSERT_TRUE(shell.set_window_position(first, 600, 400));
    auto fourth = tear("t4");
    EXPECT_EQ(spot(fourth), (std::pair { 140, 100 })) << "the first window moved away from the default spot";
}

// A torn window moved without a move being reported (as GTK reports none) still comes back where
// it stood when its workspace closed, at every reopening.
TEST_F(TornWindowsTest, APreservedTornWindowReopensWhereItStood)
{
    tab("m", "a", 0, 1);
    tab("t", "a", 1, 0);
    open();
    auto label = tear("t");
    ASSERT_TRUE(shell.set_window_position(label, 302, 194));
    // The second round does not move the window again. It shows that a restored window is saved at
    // its restored position too, and does not fall back to the default spot.
    for (int reopening = 1; reopening <= 2; ++reopening) {
        SCOPED_TRACE(reopening);
        ASSERT_TRUE(shell.close_window("ws_a"));
        shell.run_until_idle();
        // Without this check a window that never closed would pass the position checks below
        // without any restoring.
        ASSERT_FALSE(shell.has_window(label));
        open();
        auto window = shell.window(label);
        ASSERT_TRUE(window);
        EXPECT_EQ(window->spec.x, 302);
        EXPECT_EQ(window->spec.y, 194);
    }
}

// A refused tear-out must leave no trace in either table, and emptying a torn window must not
// close it. The two refusals differ: the calendar tab answers null as a success, an unknown id is
// an error.
TEST_F(TornWindowsTest, TearingOutBadInputAndTheLastTabOfATornWindow)
{
    tab("x", "a", 0, 1);
    tab("cal", "a", 1, 0, "tovelin://calendar");
    open();
    EXPECT_EQ(call("tear_out_tab", { { "workspaceId", "a" }, { "tabId", "cal" } })->dump(), "null");
    auto unknown = call("tear_out_tab", { { "workspaceId", "a" }, { "tabId", "nope" } });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Query returned no rows");
    // No row was written for either refused call, so neither uses up a window number; the first
    // real tear-out below still becomes Window 1.
    EXPECT_EQ(text("SELECT COUNT(*) FROM torn_windows"), "0");
    EXPECT_EQ(text("SELECT group_concat(window_id) FROM tabs"), "a,a");

    // The last tab of a torn window leaves a start tab there; the window keeps its number.
    auto first = tear("x");
    // Tears the same tab out again, now from the first torn window, whose only tab it is.
    auto second = tear("x", first);
    ASSERT_NE(first, second);
    EXPECT_TRUE(shell.has_window(first));
    EXPECT_EQ(text("SELECT url || ' ' || is_active FROM tabs WHERE window_id = '" + first + "'"), std::string(tabs::DEFAULT_START_PAGE) + " 1");
    EXPECT_EQ(title(first), "A \u2014 Window 1 \u2014 Tovelin");
    EXPECT_EQ(title(second), "A \u2014 Window 2 \u2014 Tovelin");
    EXPECT_EQ(text("SELECT group_concat(seq) FROM (SELECT seq FROM torn_windows ORDER BY seq)"), "1,2");
    // Only the torn window needed a start tab. The main window still had the calendar tab when x
    // left it.
    EXPECT_EQ(text("SELECT COUNT(*) FROM tabs"), "3") << "x, cal and the first torn window's start tab";
    // With x gone, the remaining tab has become the active one, although its row was stored as
    // inactive.
    EXPECT_EQ(text("SELECT id || is_active FROM tabs WHERE window_id = 'a'"), "cal1");
}

// The number in a title is the window's rank by seq and not seq itself: rows with seq 1, 2 and 5
// show as Windows 1, 2 and 3. After the middle one closes, seq 5 ranks second and its title
// changes to Window 2.
TEST_F(TornWindowsTest, RestoredWindowsAreNumberedBySeqAndRenumberedWhenOneCloses)
{
    tab("m", "a", 0, 1);
    struct Row {
        char const* label;
        int seq;
    } const rows[] = { { "torn_11111111111111111111111111111111", 1 }, { "torn_22222222222222222222222222222222", 2 },
        { "torn_55555555555555555555555555555555", 5 } };
    for (auto const& row : rows) {
        exec(fmt::format("INSERT INTO torn_windows (label, workspace_id, seq) VALUES ('{}', 'a', {})", row.label, row.seq));
        tab(std::string("t") + std::to_string(row.seq), row.label, 0, 0);
        // The active tab stands at position 1, behind an inactive one at position 0. A restore
        // that just took the first tab would show t instead of u and fail below.
        tab(std::string("u") + std::to_string(row.seq), row.label, 1, 1);
    }
    open();
    // The rows array is in seq order, so the index plus one is the expected number; for i = 2 the
    // seq is 5 and the title says Window 3.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(title(rows[i].label), fmt::format("A \u2014 Window {} \u2014 Tovelin", i + 1));
        EXPECT_TRUE(logged(fmt::format("restored torn window {} active=u{}", rows[i].label, rows[i].seq)));
        EXPECT_EQ(view_window("u" + std::to_string(rows[i].seq)), rows[i].label);
    }
    // Closing a torn window itself takes its tabs and its row with it.
    ASSERT_TRUE(shell.close_window(rows[1].label));
    shell.run_until_idle();
    EXPECT_EQ(text("SELECT COUNT(*) FROM tabs WHERE window_id = '" + std::string(rows[1].label) + "'"), "0");
    EXPECT_EQ(text("SELECT COUNT(*) FROM torn_windows"), "2");
    EXPECT_EQ(title(rows[0].label), "A \u2014 Window 1 \u2014 Tovelin");
    EXPECT_EQ(title(rows[2].label), "A \u2014 Window 2 \u2014 Tovelin");
    EXPECT_EQ(text("SELECT COUNT(*) FROM tabs WHERE window_id = 'a'"), "1") << "the main window's tabs are unchanged";
}

// Runs the same check for two ways of closing, through the main window and through the call that
// closes all workspace windows. Both have to keep the torn window's row and its two tabs while the
// window itself goes.
TEST_F(TornWindowsTest, ClosingTheWorkspaceKeepsItsTornWindowsForTheNextOpening)
{
    tab("m", "a", 0, 1);
    tab("x", "a", 1, 0, "https://x.example/");
    tab("y", "a", 2, 0, "https://y.example/");
    open();
    auto label = tear("x");
    // Moving y into the torn window also makes it the active tab there, which is why the restore
    // below reports active=y and not x.
    ASSERT_TRUE(call("move_tab", { { "workspaceId", "a" }, { "tabId", "y" }, { "toWindow", label } }));
    EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM tabs WHERE window_id = '" + label + "' ORDER BY position)"), "x,y");

    // Each lambda has its own type, so both are wrapped in std::function to give the list one
    // element type. The ASSERT in the first ends only that lambda, not the test.
    for (auto close : { std::function<void()>([&] { ASSERT_TRUE(shell.close_window("ws_a")); }),
             std::function<void()>([&] { windows::close_all_workspace_windows(*app); }) }) {
        close();
        shell.run_until_idle();
        EXPECT_FALSE(shell.has_window("ws_a"));
        EXPECT_FALSE(shell.has_window(label));
        EXPECT_EQ(text("SELECT COUNT(*) FROM torn_windows"), "1");
        EXPECT_EQ(text("SELECT COUNT(*) FROM tabs WHERE window_id = '" + label + "'"), "2");
        // This answer follows the open windows, not the stored rows: it is empty here while
        // torn_windows still holds its one row.
        EXPECT_TRUE(tabs::TornWindows::windows_for(*app, "a").empty());

        // Clears the log, so that the "restored" line found below comes from this round and not
        // from the one before.
        debug::testing::reset();
        open();
        ASSERT_TRUE(shell.has_window(label));
        EXPECT_TRUE(logged("restored torn window " + label + " active=y"));
        EXPECT_EQ(title(label), "A \u2014 Window 1 \u2014 Tovelin");
        EXPECT_EQ(view_window("y"), label);
        EXPECT_FALSE(shell.has_webview("tabwv_x")) << "other tabs wait until they are switched to";
    }
}

TEST_F(TornWindowsTest, RestoreHandlesRowsWithoutTabsOrWithPartOfTheirGeometry)
{
    tab("m", "a", 0, 1);
    // A row without tabs has nothing to show; opening the workspace removes it instead of building
    // an empty window.
    exec("INSERT INTO torn_windows (label, workspace_id, seq) VALUES ('torn_00000000000000000000000000000000', 'a', 1)");
    // A position without a size counts as no geometry at all: the stored 400, 300 is ignored and
    // the window gets the default width of 1000 and the default x of 140.
    exec("INSERT INTO torn_windows (label, workspace_id, seq, win_x, win_y) VALUES ('torn_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 'a', 2, 400, 300)");
    // A complete geometry is used, but the size has a floor: 200 x 100 is raised to 300 x 240.
    exec("INSERT INTO torn_windows (label, workspace_id, seq, win_x, win_y, win_w, win_h)"
         " VALUES ('torn_bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb', 'a', 3, 20, 30, 200, 100)");
    tab("p", "torn_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0, 0);
    // Neither q nor r is active, and the one at the higher position is inserted first, so the
    // choice of r must come from the position (1 against 3) and not from the insertion order.
    tab("q", "torn_bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", 3, 0);
    tab("r", "torn_bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", 1, 0);
    open();
    EXPECT_FALSE(shell.has_window("torn_00000000000000000000000000000000"));
    EXPECT_EQ(text("SELECT COUNT(*) FROM torn_windows WHERE label = 'torn_00000000000000000000000000000000'"), "0");
    auto partial = shell.window("torn_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->spec.width, 1000);
    EXPECT_EQ(partial->spec.x, 140);
    auto small = shell.window("torn_bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->spec.width, 300);
    EXPECT_EQ(small->spec.height, 240);
    EXPECT_EQ(small->spec.min_width, 500);
    EXPECT_EQ(tabs::group_info(*app, "torn_bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb")->active_tab, "r") << "no active tab: the lowest position";
    // Its seq is 3, but the row without tabs is gone and no longer counts, so it ranks second
    // after the window with seq 2.
    EXPECT_EQ(title("torn_bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"), "A \u2014 Window 2 \u2014 Tovelin");
}

TEST_F(TornWindowsTest, TheTornToolbarReportsItsHeight)
{
    tab("x", "a", 0, 1);
    open();
    auto label = tear("x");
    shell.run_until_idle();
    // This first report leaves no measurement behind; the report of 117 below does.
    ASSERT_TRUE(call("set_torn_chrome_height", { { "windowId", label }, { "height", 116.3 } }));
    shell.run_until_idle();
    EXPECT_FALSE(workspaces::measured_chrome(*app, label).has_value());
    ASSERT_TRUE(call("set_torn_chrome_height", { { "windowId", label }, { "height", 117 } }));
    shell.run_until_idle();
    EXPECT_EQ(workspaces::measured_chrome(*app, label), 117);
    // The reported height has to reach both views: the bar grows to 117 and the page starts at y =
    // 117, so there is neither a gap nor an overlap between them.
    EXPECT_EQ(shell.webview("torntoolbar_" + label)->bounds.height, 117);
    EXPECT_EQ(shell.webview("tabwv_x")->bounds.y, 117);
    // A window id that is not open answers null and not an error.
    EXPECT_EQ(call("reveal_torn_tab", { { "windowId", "torn_closed" } })->dump(), "null");
}

// Both windows show an active tab of the same workspace, so the workspace id alone does not tell
// which is meant; the windowId has to decide. Each step therefore checks that x was affected and
// that the main window's m, or its events, were not.
TEST_F(TornWindowsTest, FindAndZoomWithATornWindowIdActOnThatWindowsTabOnly)
{
    web::register_find_commands(app->commands());
    tab("x", "a", 0, 1, "https://torn.example/page");
    tab("m", "a", 1, 0, "https://main.example/page");
    open();
    auto label = tear("x");
    ASSERT_EQ(text("SELECT id FROM tabs WHERE window_id = 'a' AND is_active = 1"), "m");
    // Adds the two ids to a copy of the arguments. An empty `{}` arrives as a JSON null, which the
    // first assignment by key turns into an object.
    auto in_torn = [&](nlohmann::json args) {
        args["workspaceId"] = "a";
        args["windowId"] = label;
        return args;
    };

    // The opening already ran scripts of its own. Only those from this index on belong to the find
    // commands and must all go to x's view.
    auto scripts_before = shell.scripts().size();
    ASSERT_TRUE(call("open_find", in_torn({})));
    EXPECT_EQ(events_named("find-open-" + label).size(), 1u);
    EXPECT_TRUE(events_named("find-open-a").empty());
    ASSERT_TRUE(call("find_start", in_torn({ { "term", "cat" } })));
    ASSERT_TRUE(call("find_step", in_torn({ { "forward", false } })));
    auto record = web::find_record(*app, "x");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->term, "cat");
    // The step went backwards and the record keeps that direction along with the term.
    EXPECT_FALSE(record->forward);
    EXPECT_FALSE(web::find_record(*app, "m")) << "the main window's tab is not searched";
    auto scripts = shell.scripts();
    ASSERT_GT(scripts.size(), scripts_before);
    for (auto i = scripts_before; i < scripts.size(); ++i)
        EXPECT_EQ(scripts[i].label, "tabwv_x") << scripts[i].script.substr(0, 60);
    ASSERT_TRUE(call("find_stop", in_torn({})));
    EXPECT_FALSE(web::find_record(*app, "x"));

    ASSERT_TRUE(call("zoom_active_tab", in_torn({ { "action", "in" } })));
    EXPECT_DOUBLE_EQ(shell.webview("tabwv_x")->zoom, 1.1);
    EXPECT_DOUBLE_EQ(shell.webview("tabwv_m")->zoom, 1.0);
    // The factor is stored by origin, without the path: /page is dropped from the address.
    EXPECT_EQ(text("SELECT origin || ' ' || factor FROM zoom_levels WHERE workspace_id = 'a'"), "https://torn.example 1.1");
    ASSERT_FALSE(events_named("zoom-changed-" + label).empty());
    EXPECT_EQ(events_named("zoom-changed-" + label).back().payload, "1.1");
    EXPECT_TRUE(events_named("zoom-changed-a").empty());
    ASSERT_TRUE(call("zoom_active_tab", in_torn({ { "action", "reset" } })));
    EXPECT_DOUBLE_EQ(shell.webview("tabwv_x")->zoom, 1.0);
    // Resetting deletes the stored row instead of saving a factor of 1.0.
    EXPECT_EQ(text("SELECT COUNT(*) FROM zoom_levels"), "0");
}

// Workspace "b" is closed while the tab is sent and opened only afterwards. The cookie set on the
// page in "a" must stay in that store alone, though the same address is then loaded in "b".
TEST_F(TornWindowsTest, ASentTabLoadsOnTheTargetWorkspaceStoreWithoutTheSourceCookies)
{
    add_workspace("b", "B");
    tab("x", "a", 0, 1, "https://shop.example/cart");
    tab("home-b", "b", 0, 1, "https://b.example/", "b");
    open("a");
    // Without a cookie in the source store, the empty target store at the end would prove nothing.
    ASSERT_TRUE(shell.page_set_cookie("tabwv_x", { "sid", "secret-a", "shop.example", "/" }));
    auto store_a = shell.store_of("tabwv_x");
    ASSERT_TRUE(store_a);

    ASSERT_TRUE(call("send_tab_to_workspace", { { "tabId", "x" }, { "targetWorkspaceId", "b" } }));
    auto copy = text("SELECT id FROM tabs WHERE window_id = 'b' AND url = 'https://shop.example/cart'");
    ASSERT_NE(copy, "<none>");
    open("b");
    // "b" opens on its own active tab, home-b. The sent tab has to be switched to before its view
    // and store can be examined.
    ASSERT_TRUE(call("switch_tab", { { "workspaceId", "b" }, { "tabId", copy } }));
    auto label = tabs::tab_label(copy);
    ASSERT_TRUE(shell.has_webview(label));
    auto store_b = shell.store_of(label);
    ASSERT_TRUE(store_b);
    EXPECT_NE(*store_b, *store_a);
    auto folder_b = windows::store_folder(*app, "b");
    ASSERT_TRUE(folder_b);
    EXPECT_EQ(shell.webview(label)->spec.data_folder, *folder_b);
    EXPECT_TRUE(shell.store_cookies(*store_b).empty());
    EXPECT_EQ(shell.store_cookies(*store_a).size(), 1u);
}

// One run of the program on an account database file: its own shell and App, as a process has.
struct ProgramRun {
    // Declared before the app, which is built on a reference to it. Members are destroyed in
    // reverse order, so the shell outlives the app.
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;

    // Builds an app on the given database file. The order matters: the schema steps are added
    // before init_all_tables runs them, and the connection is handed to DbState only after the
    // tables exist.
    ProgramRun(std::filesystem::path const& folder, std::filesystem::path const& database)
    {
        app = std::make_unique<App>(shell, folder, 2);
        ::tovelin::testing::add_startup_objects(*app);
        workspaces::add_schema_steps(app->schema());
        workspaces::register_module(app->commands());
        tabs::add_schema_steps(app->schema());
        tabs::register_module(app->commands());
        windows::register_window_commands(app->commands());
        tabs::register_tab_commands(app->commands());
        auto connection = sql::Connection::open(database);
        EXPECT_TRUE(connection) << connection.error();
        // Runs on an existing file as well: the second run opens the database the first one
        // filled, and its rows have to survive this.
        EXPECT_TRUE(init_all_tables(app->schema(), *connection));
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::make_web(*app, windows::tab_page_events(), tovelin::testing::no_timer());
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_window_layer(*app);
    }
    // The process ends: its work stops, its windows go without being closed one by one.
    ~ProgramRun() { stop_app_work(*app, shell); }

    // Waits up to 20 seconds for the answer and then runs the shell until idle, so callers can
    // check windows right away.
    Result<nlohmann::json> call(std::string const& command, nlohmann::json const& args)
    {
        return call_command(*app, shell, command, args, std::chrono::seconds(20), AfterAnswer::RunUntilIdle);
    }
    std::string text(std::string const& sql) { return testing::cell_text(app->state<DbState>(), sql); }
};

// Nothing closes the workspace in the first run; the program simply ends. The torn window must
// therefore already be in the database by then, and not be written only on closing.
TEST_F(TornWindowsTest, TornWindowsComeBackAfterARestart)
{
    auto database = dir.path() / "account.db";
    // Declared outside the inner block because the label is all that is carried from the first run
    // to the second.
    std::string label;
    {
        ProgramRun first(dir.path(), database);
        testing::exec_sql(first.app->state<DbState>(), "INSERT INTO workspaces (id, name, homepage_url) VALUES ('r', 'R', 'https://home.example/');"
                                                        "INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active) VALUES"
                                                        " ('m', 'r', 'r', 'https://m.example/', 0, 1), ('x', 'r', 'r', 'https://x.example/', 1, 0)");
        ASSERT_TRUE(first.call("open_workspace", { { "id", "r" } }));
        ASSERT_TRUE(first.call("tear_out_tab", { { "workspaceId", "r" }, { "tabId", "x" } }));
        label = first.text("SELECT window_id FROM tabs WHERE id = 'x'");
        ASSERT_TRUE(first.shell.has_window(label));
    }
    // The first run's destructor has finished here, so the file is no longer in use by it, and the
    // log starts empty for the second run.
    debug::testing::reset();
    ProgramRun second(dir.path(), database);
    // Checked before the workspace opens, to tell a row lost at the start from one lost while
    // restoring.
    EXPECT_EQ(second.text("SELECT COUNT(*) FROM torn_windows WHERE label = '" + label + "'"), "1");
    ASSERT_TRUE(second.call("open_workspace", { { "id", "r" } }));
    ASSERT_TRUE(second.shell.has_window(label));
    EXPECT_EQ(second.shell.window(label)->title, "R \u2014 Window 1 \u2014 Tovelin");
    EXPECT_EQ(second.shell.webview("tabwv_x")->window, label);
    EXPECT_TRUE(logged("restored torn window " + label + " active=x"));
    EXPECT_EQ(second.text("SELECT id FROM tabs WHERE window_id = 'r' AND is_active = 1"), "m");
}

} // namespace
} // namespace tovelin::testing
