/*
 * Checks that one toolbar command switches a tab's inspector on and off in a real GTK run. The
 * test seeds an in-memory database with a workspace and its tab, opens the workspace, and posts
 * inspect() to the main loop. Since views and windows change over several turns of that loop,
 * inspect() waits for states instead of reading them right after a call. Its findings reach the
 * test through the failure text, the gtest results and the exit status.
 */
#include "support/gtk_probe.h"
#include "support/gtk_run.h"
#include "support/log_lines.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "tabs/tabs_commands.h"
#include "tabs/tabs_module.h"
#include "tabs/tabs_records.h"
#include "windows/window_commands.h"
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
#include <gtk/gtk.h>
#include <httplib.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

// The web inspector of a tab on a real WebKitGTK: the first "open_tab_devtools" opens it in a
// window of its own, the second closes that window again.
namespace {

using namespace tovelin;

// Asks GTK itself, so that a window made by WebKit is counted too. The list belongs to GTK and
// must not be released here.
guint toplevels() { return g_list_model_get_n_items(gtk_window_get_toplevels()); }

// `failure` takes the problems after which the remaining steps make no sense. The function returns
// void because ASSERT_TRUE leaves it with a plain return.
void inspect(App& app, std::string& failure)
{
    auto label = tabs::tab_label("a_view");
    // While there is no view yet the address counts as empty, so the wait simply goes on.
    if (!tovelin::testing::spin_until([&] { return app.shell().webview_url(label).value_or("").ends_with("/page"); })) {
        failure = "the tab never showed its page";
        return;
    }
    // Taken once the tab shows its page, so that the workspace's own window is already in the
    // number.
    auto before = toplevels();
    auto opened = tovelin::testing::call_command(app, "toolbar_a", "open_tab_devtools", { { "tabId", "a_view" } });
    // Two kinds of failure: no answer at all, or an answer that carries an error text.
    if (!opened || !opened->ok) {
        failure = "open_tab_devtools failed: " + (opened ? opened->text : std::string("no answer"));
        return;
    }
    // Both conditions are needed. An inspector still attached to the tab's view is open without
    // adding a window; the higher count shows that it has been detached.
    EXPECT_TRUE(tovelin::testing::spin_until([&] { return app.shell().is_inspector_open(label) && toplevels() > before; }))
        << "no inspector window: " << toplevels() << " windows, " << before << " before";
    EXPECT_EQ(tovelin::testing::log_lines("INSPECT a_view: open (detached)").size(), 1u);

    // The same command with the same arguments: the inspector's present state decides whether it
    // opens or closes.
    auto closed = tovelin::testing::call_command(app, "toolbar_a", "open_tab_devtools", { { "tabId", "a_view" } });
    ASSERT_TRUE(closed && closed->ok);
    // Requires the exact earlier count, so an inspector that closed but left its empty window
    // behind would fail.
    EXPECT_TRUE(tovelin::testing::spin_until([&] { return !app.shell().is_inspector_open(label) && toplevels() == before; }))
        << toplevels() << " windows, " << before << " before";
    EXPECT_EQ(tovelin::testing::log_lines("INSPECT a_view: close").size(), 1u);

    // A tab without a live view has no inspector to open.
    auto asleep = tovelin::testing::call_command(app, "toolbar_a", "open_tab_devtools", { { "tabId", "asleep" } });
    // An answer has to arrive here as well; it is a refusal, with `ok` false and the error in
    // `text`.
    ASSERT_TRUE(asleep);
    EXPECT_FALSE(asleep->ok);
    EXPECT_EQ(asleep->text, "Tab not found.");
}

// WebKit first attaches the inspector into a tab view of this size; the window of its own comes
// from the detach that follows.
TEST(InspectorGtk, TheInspectorOpensInAWindowOfItsOwnAndClosesOnTheSecondCall)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get("/page", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<!DOCTYPE html><title>page</title><p>page</p>", "text/html");
    });
    loopback.start();

    Schema schema;
    workspaces::add_schema_steps(schema);
    tabs::add_schema_steps(schema);
    auto connection = sql::Connection::open_memory();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(init_all_tables(schema, *connection));
    ASSERT_TRUE(connection->execute("INSERT INTO workspaces (id, name, homepage_url) VALUES ('a', 'Acme', ?1)", loopback.url("/page")));
    // The tab is stored as the active one of window a, so opening the workspace brings up its
    // view. Its id is the one inspect() asks for.
    ASSERT_TRUE(connection->execute(
        "INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active, is_incognito) VALUES ('a_view', 'a', 'a', ?1, 0, 1, 0)",
        loopback.url("/page")));

    std::filesystem::path data_dir = ::testing::TempDir() + "inspector-gtk-" + std::to_string(getpid());
    std::unique_ptr<App> app;
    std::string failure;
    int status = tovelin::testing::run_gtk("inspector", [&](shell::Shell& s) -> shell::Expected<void> {
        app = std::make_unique<App>(s, data_dir, 2);
        ::tovelin::testing::add_startup_objects(*app);
        app->schema() = schema;
        workspaces::register_module(app->commands());
        tabs::register_module(app->commands());
        tabs::register_tab_commands(app->commands());
        windows::register_window_commands(app->commands());
        // The connection moves into the app here, so the rows have to be inserted before the run
        // starts.
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::make_web(*app, windows::tab_page_events(), tovelin::testing::no_timer());
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_window_layer(*app);
        s.set_command_handler([&](shell::Invocation&& call) { return commands::dispatch(*app, std::move(call)); });
        if (auto opened = windows::open_workspace(*app, "a"); !opened)
            return std::unexpected(opened.error());
        // Posted rather than called, so that the setup has returned before inspect() starts
        // waiting on the main loop.
        s.post_to_main([&] {
            inspect(*app, failure);
            // Background work is stopped before the shell is told to exit, since a late step could
            // still want to use it.
            app->scheduler().shutdown();
            app->pool().shutdown();
            // Failed expectations inside inspect() do not set `failure`, so both sources are
            // combined into the exit status.
            s.exit(::testing::Test::HasFailure() || !failure.empty() ? 1 : 0);
        });
        return {};
    }, data_dir);
    // Repeats the shutdown for a run that ended before the posted step, such as when the workspace
    // did not open; `app` is null if the setup never ran.
    if (app) {
        app->scheduler().shutdown();
        app->pool().shutdown();
    }
    // Compared as text, so that the reason itself is printed. Neither check stops the test, which
    // lets the data directory be removed below.
    EXPECT_EQ(failure, "");
    EXPECT_EQ(status, 0);
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);
}

} // namespace
