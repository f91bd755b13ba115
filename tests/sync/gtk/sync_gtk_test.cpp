/*
 * Runs in two processes: the first only starts a child and reports its failure, and the child does
 * the work under a real GTK loop. The child serves a local page, builds an App over an in-memory
 * database, opens a workspace window, hides the home window and forces a sign-out from a second
 * thread. A timer on the loop then polls the outcome and ends the loop on success or at a
 * deadline. The expectations run after the loop has returned, on the values the callbacks
 * recorded.
 */
#include "support/gtk_probe.h"
#include "support/gtk_run.h"

#include "gtk/child_process.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "sync/sync_session.h"
#include "sync/sync_sign_in.h"
#include "sync/sync_sign_out.h"
#include "tabs/tabs_module.h"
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

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

// A forced sign-out on the real GTK shell: the workspace windows close and the hidden home window
// comes back, while the session and the remembered account are gone.
namespace {

using namespace tovelin;

// Filled inside the loop and checked after it. The defaults are false, so a start that stops early
// also fails the expectations; the last three fields keep the values of the timer's last tick.
struct Seen {
    bool workspace_open_before { false };
    bool workspace_closed { false };
    bool home_visible { false };
    bool signed_out { false };
};

TEST(SyncGtk, ForcedSignOutClosesWorkspaceWindowsAndBringsHomeBack)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    // GTK and WebKit keep process-wide state: each run is a process of its own.
    if (!std::getenv("TOVELIN_TEST_CHILD")) {
        // The string repeats the suite and test name of the TEST line, so a rename has to change
        // both. *failure is read only when the expectation fails, which is when it holds a value.
        auto failure = gtk::testing::run_child("SyncGtk.ForcedSignOutClosesWorkspaceWindowsAndBringsHomeBack");
        EXPECT_FALSE(failure.has_value()) << *failure;
        return;
    }

    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get("/", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<!DOCTYPE html><title>page</title><p>page</p>", "text/html");
    });
    loopback.start();

    Schema schema;
    workspaces::add_schema_steps(schema);
    tabs::add_schema_steps(schema);
    auto connection = sql::Connection::open_memory();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(init_all_tables(schema, *connection));
    ASSERT_TRUE(connection->execute("INSERT INTO workspaces (id, name, homepage_url) VALUES ('a', 'A', ?1)", loopback.url("/")));

    std::filesystem::path data_dir = ::testing::TempDir() + "sync-gtk-" + std::to_string(getpid());
    std::filesystem::create_directories(data_dir);
    set_last_account(data_dir, "acc1");
    // Declared outside the callback because the timer, the shutdown hook and the lines after the
    // loop still use it once the callback has returned.
    std::unique_ptr<App> app;
    Seen seen;
    auto started = std::chrono::steady_clock::now();
    int status = tovelin::testing::run_gtk("sync", [&](shell::Shell& s) -> shell::Expected<void> {
        app = std::make_unique<App>(s, data_dir, 2);
        ::tovelin::testing::add_startup_objects(*app);
        app->schema() = schema;
        workspaces::register_module(app->commands());
        tabs::register_module(app->commands());
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*app);
        app->states().manage(std::make_unique<sync::SyncSession>(sync::SessionData { "tok", "acc1", "u@x.test" }), "SyncSession");
        tovelin::testing::make_web(*app, windows::tab_page_events(), tovelin::testing::no_timer());
        tovelin::testing::add_window_layer(*app);
        // A raw pointer is enough here, as the App owns the object that stores the lambda.
        app->state<tovelin::testing::SyncUpwardDouble>().on_close_all_workspace_windows = [on = app.get()] { windows::close_all_workspace_windows(*on); };
        if (auto opened = windows::open_workspace(*app, "a"); !opened)
            return std::unexpected(opened.error());
        seen.workspace_open_before = s.has_window("ws_a") && s.is_window_visible("ws_a");
        (void)s.hide_window("main");

        // From another thread, as the sync loop calls it.
        std::thread([&] { sync::force_sign_out(*app); }).join();
        // The loop dispatches timeouts only after this callback has returned, so the outcome is
        // polled every 50 ms instead of being checked here.
        g_timeout_add(
            50,
            +[](gpointer data) -> gboolean {
                auto& state = *static_cast<std::tuple<shell::Shell*, App*, Seen*, std::chrono::steady_clock::time_point>*>(data);
                auto& [shell, application, found, since] = state;
                found->workspace_closed = !shell->has_window("ws_a");
                found->home_visible = shell->is_window_visible("main");
                found->signed_out = !sync::current_token(*application).has_value();
                bool done = found->workspace_closed && found->home_visible && found->signed_out;
                if (done || std::chrono::steady_clock::now() - since > tovelin::testing::engine_deadline) {
                    application->pool().shutdown();
                    shell->exit(done ? 0 : 1);
                    // Freed on the last tick, after the final use of the references into the
                    // tuple; G_SOURCE_REMOVE keeps the timer from running again on freed memory.
                    delete &state;
                    return G_SOURCE_REMOVE;
                }
                return G_SOURCE_CONTINUE;
            },
            new std::tuple<shell::Shell*, App*, Seen*, std::chrono::steady_clock::time_point>(&s, app.get(), &seen, started));
        return {};
    }, data_dir, [&] { if (app) app->scheduler().shutdown(); });
    // Covers a start that returned an error before the timer was added. The pointer is still null
    // if the callback never got to create the App.
    if (app)
        app->pool().shutdown();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(seen.workspace_open_before);
    EXPECT_TRUE(seen.workspace_closed);
    EXPECT_TRUE(seen.home_visible);
    EXPECT_TRUE(seen.signed_out);
    EXPECT_FALSE(std::filesystem::exists(data_dir / "last_account.txt"));
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);
}

} // namespace
