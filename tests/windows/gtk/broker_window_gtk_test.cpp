/*
 * Plays a whole sign-in against a local HTTP server with a real browser view. The setup callback
 * builds the app inside the GTK run and opens the connection window, whose page is redirected to
 * the callback path. The landing event then closes the window, and a short timer checks the result
 * and ends the run. What the callbacks see is kept in a Flow that the test body examines once the
 * loop has ended.
 */
#include "support/gtk_run.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "tabs/tabs_module.h"
#include "web/web_engine.h"
#include "windows/broker_window.h"
#include "windows/windows_module.h"
#include "workspaces/workspace_store_services.h"
#include "workspaces/workspaces_module.h"
#include "support/sync_object.h"
#include "support/window_layer.h"
#include "support/web_subsystem.h"
#include "windows/windows_page_events.h"
#include "web/web.h"
#include "support/startup_objects.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

// The connection window on a real WebKit view: it opens on the loading page, follows the outside
// sign-in through a redirect to the broker's callback, announces the landing, and closes by label.
namespace {

using namespace tovelin;

// Shared by the listener, the two timers and the test body. It lives in the test body, so the
// plain pointers given to the timers stay valid for the whole run; `app` and `shell` are borrowed.
struct Flow {
    App* app { nullptr };
    shell::Shell* shell { nullptr };
    std::vector<std::string> landed;
    std::vector<std::string> labels_at_landing;
    bool closed { false };
    bool timed_out { false };
};

TEST(BrokerWindowGtk, FollowsTheSignInToTheCallbackAndClosesByLabel)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    // The outside sign-in: its page sends the window on to the broker's callback with a redirect.
    httplib::Server server;
    server.Get("/authorize", [](httplib::Request const&, httplib::Response& response) {
        response.set_redirect("/v1/broker/callback/xero?code=one-time");
    });
    server.Get("/v1/broker/callback/xero", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<!doctype html><p>Connected.</p>", "text/html");
    });
    // Binding comes before the thread starts, because the port picked here is needed for the
    // address below.
    int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::jthread serving([&server] { server.listen_after_bind(); });
    // Waits until the server accepts requests, so that the view's first load does not come too
    // early.
    while (!server.is_running())
        std::this_thread::yield();

    Schema schema;
    workspaces::add_schema_steps(schema);
    tabs::add_schema_steps(schema);
    debug::testing::reset();
    auto connection = sql::Connection::open_memory();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(init_all_tables(schema, *connection));

    std::filesystem::path data_dir = ::testing::TempDir() + "broker-window-gtk-" + std::to_string(getpid());
    std::unique_ptr<App> app;
    Flow flow;
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/authorize?client=tovelin";
    int status = tovelin::testing::run_gtk("brokerwin", [&](shell::Shell& s) -> shell::Expected<void> {
        // The app needs the shell, which exists only inside the run. The pointer itself is
        // declared outside, so the app outlives this callback.
        app = std::make_unique<App>(s, data_dir, 2);
        ::tovelin::testing::add_startup_objects(*app);
        app->schema() = schema;
        workspaces::register_module(app->commands());
        tabs::register_module(app->commands());
        windows::register_window_commands(app->commands());
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*app);
        tovelin::testing::make_web(*app, windows::tab_page_events(), tovelin::testing::no_timer());
        tovelin::testing::add_window_layer(*app);
        // The window's rule learns of navigations through these hooks, so they are connected
        // before the window is opened below.
        app->state<web::Web>().connect_engine();
        flow.app = app.get();
        flow.shell = &s;
        s.listen("broker-callback-landed", [&flow](std::string const& payload, std::string const&) {
            // Stores each landing, even a repeated one, so that a second announcement fails the
            // comparison at the end; just the first one starts the closing.
            flow.landed.push_back(nlohmann::json::parse(payload).get<std::string>());
            if (flow.landed.size() > 1)
                return;
            // Read before the closing, to prove that the window was still there under its label
            // when the event came.
            flow.labels_at_landing = flow.shell->window_labels();
            windows::broker::close_windows(*flow.app);
            // Closing is given 300 ms of main loop time before the window is looked up; the same
            // timer then ends the run with status 0.
            g_timeout_add(300, [](gpointer data) -> gboolean {
                auto& f = *static_cast<Flow*>(data);
                f.closed = !f.shell->has_window("billing_0");
                f.app->pool().shutdown();
                f.shell->exit(0);
                return G_SOURCE_REMOVE;
            }, &flow);
        });
        // Keeps a sign-in that never lands from hanging the test: after 20 seconds the run ends
        // with status 1 and the flag selects the failure text.
        g_timeout_add(20000, [](gpointer data) -> gboolean {
            auto& f = *static_cast<Flow*>(data);
            f.timed_out = true;
            f.app->pool().shutdown();
            f.shell->exit(1);
            return G_SOURCE_REMOVE;
        }, &flow);
        if (auto opened = windows::broker::open_window(*app, { url, "Connect Xero", true, "Xero's sign-in" }); !opened)
            return std::unexpected(opened.error());
        return {};
    }, data_dir, [&] { if (app) app->scheduler().shutdown(); });
    // The timers shut the pool down on their own way out; this covers a run that ended otherwise,
    // for example because the window could not be opened.
    if (app)
        app->pool().shutdown();
    // The serving thread returns from listening once the server is stopped, and the jthread joins
    // when the test ends, so the stop has to come first.
    server.stop();
    ASSERT_EQ(status, 0) << (flow.timed_out ? "the callback never landed" : "");
    EXPECT_EQ(flow.landed, std::vector<std::string> { "xero" });
    EXPECT_NE(std::ranges::find(flow.labels_at_landing, "billing_0"), flow.labels_at_landing.end());
    EXPECT_TRUE(flow.closed);
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);
}

} // namespace
