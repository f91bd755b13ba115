/*
 * Checks what browsing does to a workspace window: zoom steps, page navigation, switching and
 * moving tab views, and the visits written to the history. Tests either call the window and tab
 * functions directly or let the headless shell fire engine events, which pass through
 * on_tab_navigation or Web's own connection. Page records are written by a pool and then post work
 * to the main loop, so after such an event a test calls settle() before it reads rows or events.
 * The results are read from the database, the shell's views, its emitted events and the log.
 */
#include "windows/windows_fixture.h"
#include "support/engine_hooks.h"

#include "tabs/tabs_placement.h"
#include "tabs/tabs_loading.h"
#include "tabs/tabs_records.h"
#include "web/web_bridge.h"
#include "web/web_engine.h"
#include "web/web_page_records.h"
#include "windows/workspaces_navigation.h"
#include "windows/workspaces_open.h"
#include "windows/workspaces_tab_view.h"
#include "windows/workspaces_zoom.h"
#include "workspaces/workspace_store_urls.h"
#include "workspaces/workspace_store_zoom.h"
#include "web/web.h"

#include <future>

namespace tovelin::testing {
namespace {

using shell::Rect;

// A workspace window "ws_w" with tabs t1 (active) and t2.
class BrowsingTest : public WindowsFixture {
protected:
    // The base SetUp must come first, as it creates the database the rows go into. The tabs are
    // inserted before the workspace opens, so the window starts with t1 and its view.
    void SetUp() override
    {
        WindowsFixture::SetUp();
        add_workspace("w", "W");
        exec("INSERT INTO tabs (id, workspace_id, window_id, url, title, position, is_active) VALUES "
             "('t1', 'w', 'w', 'https://a.example/', 'A page', 0, 1), ('t2', 'w', 'w', 'https://b.example/', NULL, 1, 0)");
        ASSERT_TRUE(call("open_workspace", { { "id", "w" } }));
    }

    // The records a page load hands to the pool are written, and what they posted to the main
    // thread (the toolbar's events) has run.
    void settle()
    {
        // Waiting for the pool comes first: draining the loop earlier would miss whatever the last
        // records post to it.
        ASSERT_TRUE(web::wait_page_records(*app));
        shell.run_until_idle();
    }

    // A missing row means the factor 1, because that factor is not kept in the table. The origin
    // has to be given in its stored form, without a trailing slash.
    double stored_zoom(std::string const& origin)
    {
        auto value = text("SELECT factor FROM zoom_levels WHERE workspace_id = 'w' AND origin = '" + origin + "'");
        return value == "<none>" ? 1.0 : std::stod(value);
    }
};

TEST_F(BrowsingTest, ZoomStepsStoreAndAnnounceThePerSiteFactor)
{
    struct Case {
        double current;
        char const* action;
        double expected;
    };
    // The expected values fit a snap to the nearest step before moving. 1.2 counts as 1.25, so
    // "in" gives 1.5 and "out" 1.1; 1.625 lies midway between 1.5 and 1.75 and counts as the
    // lower, giving 1.75 and 1.25. The ends 0.25 and 3.0 hold, and an unknown action such as
    // "sideways" behaves like "out".
    Case const steps[] = { { 1.0, "in", 1.1 }, { 1.0, "out", 0.9 }, { 1.2, "in", 1.5 }, { 1.2, "out", 1.1 }, { 1.625, "in", 1.75 },
        { 1.625, "out", 1.25 }, { 3.0, "in", 3.0 }, { 0.25, "out", 0.25 }, { 1.5, "sideways", 1.25 }, { 2.0, "reset", 1.0 } };
    for (auto const& c : steps) {
        SCOPED_TRACE(::testing::Message() << c.current << " " << c.action);
        EXPECT_DOUBLE_EQ(workspaces::next_zoom_factor(c.current, c.action), c.expected);
    }

    // A null windowId is accepted here, and the later calls leave the key out altogether; both
    // address the workspace's main window.
    ASSERT_TRUE(call("zoom_active_tab", { { "workspaceId", "w" }, { "windowId", nullptr }, { "action", "in" } }));
    EXPECT_DOUBLE_EQ(stored_zoom("https://a.example"), 1.1);
    EXPECT_DOUBLE_EQ(shell.webview("tabwv_t1")->zoom, 1.1);
    auto announced = events_named("zoom-changed-w");
    // The shell keeps events from the moment it was built, so this count includes what was
    // announced while SetUp opened the workspace.
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced.back().payload, "1.1");
    EXPECT_TRUE(logged("zoom-changed f=1.1 group=w"));
    auto answered = call("get_url_zoom", { { "workspaceId", "w" }, { "url", "https://a.example/other" } });
    ASSERT_TRUE(answered);
    EXPECT_DOUBLE_EQ(answered->get<double>(), 1.1);
    auto other_port = call("get_url_zoom", { { "workspaceId", "w" }, { "url", "https://a.example:8443/" } });
    EXPECT_DOUBLE_EQ(other_port->get<double>(), 1.0) << "another port is another origin";
    auto no_origin = call("get_url_zoom", { { "workspaceId", "w" }, { "url", "about:blank" } });
    EXPECT_DOUBLE_EQ(no_origin->get<double>(), 1.0);

    ASSERT_TRUE(call("zoom_active_tab", { { "workspaceId", "w" }, { "action", "reset" } }));
    EXPECT_EQ(text("SELECT COUNT(*) FROM zoom_levels"), "0") << "a factor of 1 is never stored";
    {
        // The inner block releases the database lock before text() reads through the same state.
        auto guard = state().db.lock_or_error();
        workspaces::zoom_set(guard->connection(), "w", "https://x.example", 1.0004);
        workspaces::zoom_set(guard->connection(), "v", "https://a.example", 2.0);
    }
    EXPECT_EQ(text("SELECT COUNT(*) FROM zoom_levels"), "1") << "1.0004 counts as 1; another workspace keeps its own factor";

    // Only the row changes; the view itself still shows a.example. The command therefore takes the
    // origin from the row, finds none in about:blank, and still answers with success.
    exec("UPDATE tabs SET url = 'about:blank' WHERE id = 't1'");
    auto before = shell.events().size();
    ASSERT_TRUE(call("zoom_active_tab", { { "workspaceId", "w" }, { "action", "in" } }));
    EXPECT_EQ(shell.events().size(), before) << "no origin: the command ends silently";
}

TEST_F(BrowsingTest, NavigationKeepsTheRowTitleAndPreviousAddress)
{
    {
        // Stored before the navigation, since the factor is looked up when the new address is
        // noted.
        auto guard = state().db.lock_or_error();
        workspaces::zoom_set(guard->connection(), "w", "https://b.example", 1.25);
    }
    windows::note_main_frame_url(*app, "w", "t1", "https://b.example/x?id_token_hint=t&q=1", false);
    EXPECT_EQ(text("SELECT url FROM tabs WHERE id = 't1'"), "https://b.example/x?q=1");
    EXPECT_EQ(text("SELECT title FROM tabs WHERE id = 't1'"), "b.example") << "a new host becomes the provisional title";
    EXPECT_DOUBLE_EQ(shell.webview("tabwv_t1")->zoom, 1.25) << "the site's stored zoom is applied";
    {
        auto& prev = workspaces::PREV_TAB_URL(*app);
        // The map is shared state guarded by its own mutex; the block ends the lock before further
        // navigations need the map.
        std::lock_guard lock(prev.mutex);
        EXPECT_EQ(prev.by_tab.at("t1"), "https://a.example/");
    }
    auto changed = events_named("url-changed-w");
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed.back().payload, R"("https://b.example/x?id_token_hint=t&q=1")") << "the event carries the address as it came";

    // Stands for a title the page gave itself. The next address has the same host, so the row
    // keeps it, although the visit checked further down is titled with the host.
    exec("UPDATE tabs SET title = 'Real title' WHERE id = 't1'");
    windows::note_main_frame_url(*app, "w", "t1", "https://b.example/y", false);
    EXPECT_EQ(text("SELECT title FROM tabs WHERE id = 't1'"), "Real title") << "same host keeps a non-empty title";

    // A background tab: row and tab list, no url-changed.
    auto url_events = events_named("url-changed-w").size();
    // t2 is not the active tab, so the toolbar's address must not change; the tab list still has
    // to be announced because its title did.
    windows::note_main_frame_url(*app, "w", "t2", "https://c.example/", false);
    EXPECT_EQ(text("SELECT title FROM tabs WHERE id = 't2'"), "c.example");
    EXPECT_EQ(events_named("url-changed-w").size(), url_events);
    EXPECT_FALSE(events_named("tabs-changed-w").empty());

    // None of the three adds a visit either: the history checked after this loop holds just the
    // three web addresses noted before it.
    for (char const* ignored : { "about:blank", "data:text/plain,x", "" }) {
        SCOPED_TRACE(ignored);
        windows::note_main_frame_url(*app, "w", "t2", ignored, false);
        EXPECT_EQ(text("SELECT url FROM tabs WHERE id = 't2'"), "https://c.example/");
    }

    // Each address became one visit, in its stored form, titled with its host.
    EXPECT_EQ(text("SELECT group_concat(url || ' ' || title, ', ') FROM (SELECT url, title FROM browsing_history WHERE workspace_id = 'w' "
                   "ORDER BY visited_at, rowid)"),
        "https://b.example/x?q=1 b.example, https://b.example/y b.example, https://c.example/ c.example");
    // A private tab leaves no trace in the history.
    windows::note_main_frame_url(*app, "w", "t2", "https://private.example/", true);
    EXPECT_EQ(text("SELECT COUNT(*) FROM browsing_history WHERE url = 'https://private.example/'"), "0");

    // A page may name itself before its address commits: the commit keeps that title for the row
    // and the visit instead of the host, and a later report of the same title changes nothing.
    web::on_title(*app, "w", "t2", "https://d.example/page", "D Page");
    // on_title leaves its write to the pool, so the title has to be settled before the commit that
    // is expected to use it.
    settle();
    windows::note_main_frame_url(*app, "w", "t2", "https://d.example/page", false);
    EXPECT_EQ(text("SELECT title FROM tabs WHERE id = 't2'"), "D Page");
    EXPECT_EQ(text("SELECT title FROM browsing_history WHERE url = 'https://d.example/page'"), "D Page");
    web::on_title(*app, "w", "t2", "https://d.example/page", "D Page");
    settle();
    EXPECT_EQ(text("SELECT title FROM tabs WHERE id = 't2'"), "D Page");
    // A title reported for another address is not taken.
    windows::note_main_frame_url(*app, "w", "t2", "https://e.example/", false);
    // The pending title "D Page" belonged to d.example/page, so this commit falls back to the
    // host.
    EXPECT_EQ(text("SELECT title FROM tabs WHERE id = 't2'"), "e.example");

    tabs::emit_tab_loading(*app, "t2", true);
    auto loading = events_named("tab-loading-w");
    ASSERT_FALSE(loading.empty());
    // The payload is compared as parsed JSON, so the order of its keys does not matter.
    EXPECT_EQ(nlohmann::json::parse(loading.back().payload), (nlohmann::json { { "tabId", "t2" }, { "loading", true } }));
}

// A page may send its tab to one of the application's own addresses; the row keeps its web
// address, or a reopen would build that tab as an application view with the command bridge.
TEST_F(BrowsingTest, APageNavigatingToAnInternalAddressLeavesTheRowAlone)
{
    tovelin::testing::EngineHooks hooks;
    // Sends the shell's navigation events down the path a real page load takes. The hooks are
    // moved into the shell on the next line and cannot be reused.
    hooks.on_navigation = [this](std::string const& label, shell::NavEvent const& event) { windows::on_tab_navigation(*app, label, event); };
    tovelin::testing::attach_hooks(shell, std::move(hooks));
    for (char const* internal : { "tovelin://calendar", "TOVELIN://passwords", "tovelin:newtab", "tovelin-app://localhost/index.html?view=files",
             " tovelin://calendar" }) {
        SCOPED_TRACE(internal);
        ASSERT_TRUE(shell.navigate("tabwv_t1", internal));
        // The event carries no address: the handler reads the view's own, which navigate() has
        // just set.
        shell.fire_navigation("tabwv_t1", { shell::NavEventKind::Started, "", 0 });
        shell.fire_navigation("tabwv_t1", { shell::NavEventKind::Finished, "", 0 });
        settle();
        EXPECT_EQ(text("SELECT url FROM tabs WHERE id = 't1'"), "https://a.example/");
        // The same address is also tried on the direct route, so the guard has to hold without the
        // event handler in front of it.
        windows::note_main_frame_url(*app, "w", "t2", internal, false);
        EXPECT_EQ(text("SELECT url FROM tabs WHERE id = 't2'"), "https://b.example/");
    }
    // A web address still reaches the row.
    ASSERT_TRUE(shell.navigate("tabwv_t1", "https://d.example/"));
    // Without this check the loop above would also pass if the hook never ran at all.
    shell.fire_navigation("tabwv_t1", { shell::NavEventKind::Started, "", 0 });
    settle();
    EXPECT_EQ(text("SELECT url FROM tabs WHERE id = 't1'"), "https://d.example/");
}

TEST_F(BrowsingTest, SwitchingParksTheOldViewAndRebuildsAStaleOne)
{
    // The window is 1280 by 840. The rail takes 56 on the left and the chrome 156 on top, which
    // leaves 1224 by 684 for the page.
    auto area = Rect { 56, 156, 1224, 684 };
    tabs::show_in_group(*app, "w", "t2", "https://b.example/");
    // The old view is not closed: it keeps its size and is moved to y = 100000, far below the
    // window, so switching back needs no reload.
    EXPECT_EQ(shell.webview("tabwv_t1")->bounds, (Rect { 0, 100000, 1224, 684 }));
    EXPECT_EQ(shell.webview("tabwv_t2")->bounds, area);
    EXPECT_EQ(tabs::group_info(*app, "w")->active_tab, "t2");
    EXPECT_TRUE(tabs::tab_is_live(*app, "t2"));
    {
        auto& parked = tabs::PARKED_AT(*app);
        // PARKED_AT has its own mutex. Reading it in a block of its own frees it before the next
        // switch, which updates it.
        std::lock_guard lock(parked.mutex);
        EXPECT_TRUE(parked.at.contains("t1"));
        EXPECT_FALSE(parked.at.contains("t2"));
    }
    EXPECT_TRUE(logged("focus (switch) tabwv_t2"));
    EXPECT_TRUE(logged("build tab t2 on ws_w ok ("));

    // Closed behind the bookkeeping's back, so t1 is still marked live without having a view.
    ASSERT_TRUE(shell.close_webview("tabwv_t1"));
    tabs::show_in_group(*app, "w", "t1", "https://a.example/");
    EXPECT_TRUE(logged("reuse t1 STALE (marked live, webview missing) - rebuilding"));
    EXPECT_EQ(shell.webview("tabwv_t1")->bounds, area);
    // The last view in the list is the topmost. A rebuilt tab view is added on top, so the toolbar
    // has to be raised above it again.
    EXPECT_EQ(shell.webviews_of("ws_w").back(), "toolbar_w") << "the chrome stays above a rebuilt view";

    EXPECT_FALSE(tabs::group_webview(*app, "nowhere"));
    // An empty value clears the active tab but keeps the group, so the lookup fails with "no
    // active tab" and not for want of a group.
    tabs::set_group_active(*app, "w", std::nullopt);
    auto none = tabs::group_webview(*app, "w");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no active tab");
    tabs::set_group_active(*app, "nowhere", std::string("x"));
    EXPECT_FALSE(tabs::group_info(*app, "nowhere")) << "setting the active tab creates no group";

    // In fullscreen neither rail nor chrome takes room, so the page gets the whole 1280 by 840;
    // clearing the label must bring back the earlier rectangle.
    tabs::set_fullscreen_label(*app, "ws_w", true);
    EXPECT_EQ(tabs::tab_rect(*app, "ws_w", false), (workspaces::RectF { 0, 0, 1280, 840 }));
    tabs::clear_fullscreen_label(*app, "ws_w");
    EXPECT_EQ(tabs::tab_rect(*app, "ws_w", false), (workspaces::RectF { 56, 156, 1224, 684 }));
}

TEST_F(BrowsingTest, MovingAViewIntoAnotherWindowKeepsOrBuildsIt)
{
    ASSERT_TRUE(shell.create_window({ .label = "torn_1", .width = 1000, .height = 750 }));
    // The group ties the window label to the workspace. Without it the move has no target, as the
    // "nowhere" case below shows.
    tabs::register_group(*app, "torn_1", "w", "torn_1", true, std::nullopt);
    EXPECT_TRUE(tabs::move_tab_webview(*app, "t1", "torn_1", "https://a.example/", 0));
    EXPECT_EQ(shell.webview_window("tabwv_t1"), "torn_1");
    // This window has no rail, so the view starts at x = 0 and spans the full 1000. Its chrome
    // takes 116, and 750 - 116 leaves 634.
    EXPECT_EQ(shell.webview("tabwv_t1")->bounds, (Rect { 0, 116, 1000, 634 }));

    EXPECT_FALSE(tabs::move_tab_webview(*app, "t1", "nowhere", "https://a.example/", 0));
    EXPECT_TRUE(logged("move_tab_webview: no target group nowhere"));
    EXPECT_TRUE(tabs::move_tab_webview(*app, "t2", "torn_1", "https://b.example/", 0)) << "a tab without a view is built there";
    EXPECT_EQ(shell.webview_window("tabwv_t2"), "torn_1");
    // Now t2 is marked live but has no view. Unlike the tab above that had never been shown, this
    // one is not rebuilt by the move, which reports false.
    ASSERT_TRUE(shell.close_webview("tabwv_t2"));
    EXPECT_FALSE(tabs::move_tab_webview(*app, "t2", "w", "https://b.example/", 1)) << "a live tab whose view vanished";
}

} // namespace
} // namespace tovelin::testing

namespace tovelin::testing {
namespace {

TEST_F(BrowsingTest, PageLoadsOfATabViewReachTheRowAndTheToolbar)
{
    tovelin::testing::EngineHooks hooks;
    hooks.on_navigation = [this](std::string const& label, shell::NavEvent const& event) { windows::on_tab_navigation(*app, label, event); };
    tovelin::testing::attach_hooks(shell, std::move(hooks));

    // The view still stands at a.example while the event names d.example, so the row shows which
    // of the two is used.
    shell.fire_navigation("tabwv_t1", { shell::NavEventKind::Started, "https://d.example/page?sso_nonce=1", 0 });
    settle();
    EXPECT_EQ(text("SELECT url FROM tabs WHERE id = 't1'"), "https://a.example/") << "the view's own address counts, not the event's";
    // Moves the view itself, and the same start event now changes the row; sso_nonce is removed on
    // the way, leaving /page.
    ASSERT_TRUE(shell.navigate("tabwv_t1", "https://d.example/page?sso_nonce=1"));
    shell.fire_navigation("tabwv_t1", { shell::NavEventKind::Started, "", 0 });
    settle();
    EXPECT_EQ(text("SELECT url FROM tabs WHERE id = 't1'"), "https://d.example/page") << "stored without the sign-in parameter";
    auto loading = events_named("tab-loading-w");
    ASSERT_FALSE(loading.empty());
    EXPECT_EQ(nlohmann::json::parse(loading.back().payload)["loading"], true);

    // Finishing adds a second loading event with false, which is what ends the loading state the
    // start announced.
    shell.fire_navigation("tabwv_t1", { shell::NavEventKind::Finished, "", 0 });
    settle();
    EXPECT_EQ(nlohmann::json::parse(events_named("tab-loading-w").back().payload)["loading"], false);
    EXPECT_TRUE(logged("NAVDIAG t1 page-load finished"));

    // Chrome views are not tab views: nothing is recorded for them, and they get the pin script.
    auto before = events_named("tab-loading-w").size();
    // Goes through the same hook as the tab's events, so the handler has to tell the two kinds of
    // view apart by label.
    shell.fire_navigation("toolbar_w", { shell::NavEventKind::Finished, "", 0 });
    settle();
    EXPECT_EQ(events_named("tab-loading-w").size(), before);
    auto scripts = shell.scripts_for("toolbar_w");
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], windows::CHROME_PIN_SCRIPT);
    EXPECT_TRUE(shell.scripts_for("tabwv_t1").empty());
}


// The engine reports a page's start and then its title faster than the pool writes them: the
// main thread writes nothing itself, and the title still lands on the new visit and stays on the
// row (the start's provisional host title does not overwrite it).
TEST_F(BrowsingTest, ATitleReportedBeforeThePagesStartIsWrittenStaysOnTheRowAndTheVisit)
{
    tovelin::testing::EngineHooks hooks;
    hooks.on_navigation = [this](std::string const& label, shell::NavEvent const& event) { windows::on_tab_navigation(*app, label, event); };
    tovelin::testing::attach_hooks(shell, std::move(hooks));
    std::promise<void> gate;
    // Holds up the pool: records queued after this one wait until the promise is set. The
    // ten-second limit keeps a failed test from hanging, and share() makes the captured future
    // copyable along with the lambda.
    web::queue_page_record(*app, [held = gate.get_future().share()] { (void)held.wait_for(std::chrono::seconds(10)); });

    std::string const page = "https://e.example/page";
    ASSERT_TRUE(shell.navigate("tabwv_t1", page));
    shell.fire_navigation("tabwv_t1", { shell::NavEventKind::Started, page, 0 });
    // Sent while the start's record is still queued, so the title has no visit to land on yet.
    web::on_title(*app, "w", "t1", page, "E page");
    // Read from the main thread while the pool is held, so the old row proves that neither call
    // wrote on the spot.
    EXPECT_EQ(text("SELECT url || ' ' || title FROM tabs WHERE id = 't1'"), "https://a.example/ A page") << "nothing written yet";

    // Must come before settle(), which would otherwise sit waiting behind the blocked record.
    gate.set_value();
    settle();
    EXPECT_EQ(text("SELECT url || ' ' || title FROM tabs WHERE id = 't1'"), page + " E page");
    EXPECT_EQ(text("SELECT group_concat(title, ',') FROM browsing_history WHERE url = '" + page + "'"), "E page");
    auto loading = events_named("tab-loading-w");
    ASSERT_FALSE(loading.empty());
    EXPECT_EQ(nlohmann::json::parse(loading.back().payload)["loading"], true);
}

// A load that fails shows the program's error page in its place. That page is no visit: the visit
// its start recorded goes, the error page's own start records none, and its title ("... can't be
// reached") never renames an earlier, good visit of the address. Trying again is a visit again.
TEST_F(BrowsingTest, AFailedLoadsErrorPageIsNoVisit)
{
    // No EngineHooks are attached in this test: Web's own connection to the engine carries both
    // the navigations and the load failure fired below.
    app->state<web::Web>().connect_engine();
    std::string const down = "https://down.example/";
    // The earlier visit has a known id and the time 1, so it is older than whatever the test
    // records and can be told apart from it.
    exec("INSERT INTO browsing_history (id, user_id, workspace_id, url, title, visited_at) VALUES ('good', 'local', 'w', '" + down
        + "', 'Down Site', 1)");
    // Lists ids with titles, so a check notices when the wrong visit was removed as well as when
    // the remaining one was renamed.
    auto visits = [&] { return text("SELECT group_concat(id || ' ' || title, ', ') FROM browsing_history WHERE url = '" + down + "'"); };

    ASSERT_TRUE(shell.navigate("tabwv_t1", down));
    shell.fire_navigation("tabwv_t1", { shell::NavEventKind::Started, down, 0 });
    settle();
    // Makes sure the visit was really recorded: 1 seeded and 1 new. Otherwise its absence after
    // the failure would prove nothing.
    ASSERT_EQ(text("SELECT COUNT(*) FROM browsing_history WHERE url = '" + down + "'"), "2") << "the start records a visit";

    shell.fire_load_failure("tabwv_t1", { down, "WebKitNetworkError", 1, "Could not connect" });
    // Settled before the next start, so the failure is already known when the error page begins to
    // load.
    settle();
    EXPECT_EQ(visits(), "good Down Site") << "the failed load's visit stayed";
    // The error page loads as a navigation of its own and names itself.
    shell.fire_navigation("tabwv_t1", { shell::NavEventKind::Started, down, 0 });
    settle();
    web::on_title(*app, "w", "t1", down, "down.example can't be reached");
    settle();
    EXPECT_EQ(visits(), "good Down Site");

    // "Try again" (or any later load of the address) is a navigation like any other.
    shell.fire_navigation("tabwv_t1", { shell::NavEventKind::Started, down, 0 });
    settle();
    // The exception covers a single start, that of the error page. This one counts again: the
    // seeded visit and the new one make 2.
    EXPECT_EQ(text("SELECT COUNT(*) FROM browsing_history WHERE url = '" + down + "'"), "2");
}

} // namespace
} // namespace tovelin::testing
