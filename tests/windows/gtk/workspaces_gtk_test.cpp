/*
 * Loads three tabs in two workspace windows from a loopback server and checks which cookie stores
 * end up holding the cookie it sets. Setup writes the rows, opens both workspaces and shows a
 * private tab; the navigation hook then counts finished tab views, and the third one starts the
 * measuring and the cookie reads. The last cookie answer stops the scheduler and the pool and
 * leaves the GTK loop, after which the expectations read the Seen record that the callbacks
 * filled.
 */
#include "support/engine_hooks.h"
#include "support/gtk_run.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "tabs/tabs_module.h"
#include "tabs/tabs_placement.h"
#include "windows/windows_module.h"
#include "windows/workspaces_open.h"
#include "workspaces/workspace_store_services.h"
#include "workspaces/workspaces_module.h"
#include "support/sync_object.h"
#include "support/window_layer.h"
#include "support/web_subsystem.h"
#include "windows/windows_page_events.h"
#include "support/startup_objects.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <httplib.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

// Workspace windows on a real WebKitGTK: opening a workspace shows its window with the active
// tab's page from a loopback server, and each workspace browses on a store of its own.
namespace {

using namespace tovelin;

bool has_cookie(std::vector<shell::Cookie> const& cookies, std::string const& name)
{
    return std::any_of(cookies.begin(), cookies.end(), [&](shell::Cookie const& cookie) { return cookie.name == name; });
}

struct Seen {
    std::set<std::string> finished;       // tab view labels whose page finished loading
    std::map<std::string, bool> has_sid;  // label -> the store holds "sid"
    std::string failure;
    bool window_shown { false };
    std::optional<shell::Rect> placed; // where workspace A's window stands once its pages loaded
    int menu_bar { 0 };                 // the height GTK draws above A's views
    std::optional<shell::Rect> tab, rail; // A's shown tab and side strip, once its pages loaded
};

TEST(WorkspacesGtk, OpenWorkspaceLoadsTheTabAndStoresStayApart)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    tovelin::testing::LoopbackServer loopback;
    auto& server = loopback.server;
    // Only this route sets the cookie. The tabs b_view and pa load /plain, so a sid found in
    // either store can only have come from sharing with a_view's.
    server.Get("/set", [](httplib::Request const&, httplib::Response& response) {
        response.set_header("Set-Cookie", "sid=abc; Path=/");
        response.set_content("<!DOCTYPE html><title>set</title><p>cookie set</p>", "text/html");
    });
    server.Get("/plain", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<!DOCTYPE html><title>plain</title><p>plain</p>", "text/html");
    });
    loopback.start();
    auto base = loopback.url("");

    Schema schema;
    workspaces::add_schema_steps(schema);
    tabs::add_schema_steps(schema);
    auto connection = sql::Connection::open_memory();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(init_all_tables(schema, *connection));
    ASSERT_TRUE(connection->execute("INSERT INTO workspaces (id, name, homepage_url) VALUES ('a', 'A', ?1), ('b', 'B', ?2)", base + "/set",
        base + "/plain"));
    // A saved position and size that the window must take up when it opens; the expectations after
    // the run compare with these four numbers.
    ASSERT_TRUE(connection->exec("UPDATE workspaces SET win_x = 100, win_y = 80, win_w = 900, win_h = 700 WHERE id = 'a'"));
    ASSERT_TRUE(connection->execute("INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active, is_incognito) VALUES "
                                    "('a_view', 'a', 'a', ?1, 0, 1, 0), ('b_view', 'b', 'b', ?2, 0, 1, 0), ('pa', 'a', 'a', ?2, 1, 0, 1)",
        base + "/set", base + "/plain"));

    std::filesystem::path data_dir = ::testing::TempDir() + "windows-gtk-" + std::to_string(getpid());
    std::unique_ptr<App> app;
    Seen seen;
    std::function<void()> check_stores; // outlives the setup step: the navigation hook calls it
    int status = tovelin::testing::run_gtk("windows", [&](shell::Shell& s) -> shell::Expected<void> {
        app = std::make_unique<App>(s, data_dir, 2);
        ::tovelin::testing::add_startup_objects(*app);
        app->schema() = schema;
        workspaces::register_module(app->commands());
        tabs::register_module(app->commands());
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::make_web(*app, windows::tab_page_events(), tovelin::testing::no_timer());
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_window_layer(*app);
        check_stores = [&] {
            if (auto bounds = s.window_bounds("ws_a"))
                seen.placed = *bounds;
            seen.menu_bar = s.window_content_top("ws_a");
            // pa is the tab brought forward last in A, so its view is measured rather than
            // a_view's.
            if (auto bounds = s.webview_bounds("tabwv_pa"))
                seen.tab = *bounds;
            if (auto bounds = s.webview_bounds("rail_a"))
                seen.rail = *bounds;
            for (auto const* label : { "tabwv_a_view", "tabwv_b_view", "tabwv_pa" }) {
                std::string name = label;
                // The answer may come after this loop iteration has ended, so the label is
                // captured by value; a reference to name would dangle by then.
                s.read_cookies(name, [&, name](shell::Expected<std::vector<shell::Cookie>> cookies) {
                    if (!cookies)
                        seen.failure += name + ": " + cookies.error() + "\n";
                    seen.has_sid[name] = cookies && has_cookie(*cookies, "sid");
                    // Entries are keyed by label, so three of them mean that each view has
                    // answered, in whatever order. A failed read also stores an entry, which keeps
                    // the run from waiting on it.
                    if (seen.has_sid.size() == 3) {
                        // The delayed refits post to this shell: they end before it goes.
                        app->scheduler().shutdown();
                        app->pool().shutdown();
                        s.exit(0);
                    }
                });
            }
        };
        tovelin::testing::EngineHooks hooks;
        hooks.on_navigation = [&](std::string const& label, shell::NavEvent const& event) {
            windows::on_tab_navigation(*app, label, event);
            if (event.kind != shell::NavEventKind::Finished || !label.starts_with("tabwv_"))
                return;
            // A set, so a view that finishes twice still counts once: a_view twice and b_view once
            // make two, and the wait for pa goes on.
            seen.finished.insert(label);
            if (seen.finished.size() == 3)
                check_stores();
        };
        // Attached before the workspaces open, so that no early Finished event is missed; the
        // count could otherwise stay short of three.
        tovelin::testing::attach_hooks(s, std::move(hooks));
        // A menu bar, as the program has: GTK draws it above the views, inside the window's size.
        shell::MenuItem file { .id = {}, .title = "File", .children = { shell::MenuItem { .id = "quit", .title = "Quit" } } };
        if (auto menu = s.set_menu({ file }, [](std::string const&) {}); !menu)
            return std::unexpected(menu.error());

        // Opening on the main thread builds at once.
        if (auto opened = windows::open_workspace(*app, "a"); !opened)
            return std::unexpected(opened.error());
        seen.window_shown = s.has_window("ws_a") && s.is_window_visible("ws_a");
        if (auto opened = windows::open_workspace(*app, "b"); !opened)
            return std::unexpected(opened.error());
        // The third page the hook waits for: pa is stored as inactive, and this call shows it with
        // its address.
        tabs::show_in_group(*app, "a", "pa", base + "/plain");
        return {};
    }, data_dir);
    // The last cookie answer may have stopped both already; this covers a run that ended some
    // other way. app is null if setup never got to create it.
    if (app) {
        app->scheduler().shutdown();
        app->pool().shutdown();
    }
    ASSERT_EQ(status, 0) << "the pages did not all finish loading: " << seen.finished.size() << "\n" << seen.failure;
    EXPECT_TRUE(seen.window_shown);
    ASSERT_TRUE(seen.placed);
    EXPECT_EQ(seen.placed->width, 900);
    EXPECT_EQ(seen.placed->height, 700);
    // Only the position depends on the session type. An unset variable counts as not Wayland, so a
    // bare X server is checked too.
    if (std::string(std::getenv("XDG_SESSION_TYPE") ? std::getenv("XDG_SESSION_TYPE") : "") != "wayland") {
        EXPECT_EQ(seen.placed->x, 100) << "X11 honours the saved position";
        EXPECT_EQ(seen.placed->y, 80);
    }
    // The views end at the window's bottom edge, not the menu bar's height below it.
    EXPECT_GT(seen.menu_bar, 0) << "no menu bar was drawn";
    ASSERT_TRUE(seen.tab && seen.rail);
    // View bounds count from below the menu bar: with a bar 25 high, y plus height must come to
    // 675. A view reaching the full 700 would run past the window's edge by the height of the bar.
    EXPECT_EQ(seen.tab->y + seen.tab->height, 700 - seen.menu_bar);
    EXPECT_EQ(seen.rail->y + seen.rail->height, 700 - seen.menu_bar);
    EXPECT_TRUE(seen.has_sid["tabwv_a_view"]) << "the cookie lands in workspace A's store";
    // The cookies were read after the /set page had finished, so a missing sid is not a matter of
    // reading too early.
    EXPECT_FALSE(seen.has_sid["tabwv_b_view"]) << "workspace B has a store of its own";
    EXPECT_FALSE(seen.has_sid["tabwv_pa"]) << "a private tab of A shares nothing with A";
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);
}

} // namespace
