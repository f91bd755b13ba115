#include "support/engine_hooks.h"
#include "support/gtk_probe.h"
#include "support/gtk_run.h"

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "tabs/tabs_module.h"
#include "tabs/tabs_records.h"
#include "tabs/tabs_commands.h"
#include "windows/windows_module.h"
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
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// A browsing session through the dispatcher on a real WebKitGTK: the tab rows and the live views
// follow each command, with pages from a loopback server.
namespace {

using namespace tovelin;

struct Session {
    App* app { nullptr };
    std::string base; // the loopback server's address
    std::map<std::string, int> finished; // tab view label -> page loads finished

    // Runs the main loop until done() holds; false when it never does.
    bool spin_until(std::function<bool()> const& done) { return tovelin::testing::spin_until(done, tovelin::testing::engine_deadline); }

    // Calls a command as the workspace's toolbar would; the error text when it fails.
    std::optional<std::string> call(std::string const& command, nlohmann::json const& args)
    {
        auto answer = tovelin::testing::call_command(*app, "toolbar_a", command, args, tovelin::testing::engine_deadline);
        if (!answer)
            return "no answer (or no such command): " + command;
        if (!answer->ok)
            return command + ": " + answer->text;
        return std::nullopt;
    }

    std::string text(std::string const& sql) { return tovelin::testing::db_text(*app, sql); }
    // "id@position" of window a's tabs in position order, the active one marked "*".
    std::string strip()
    {
        return text("SELECT group_concat(t, ' ') FROM (SELECT id || '@' || position || CASE WHEN is_active <> 0 THEN '*' ELSE '' END AS t"
                    " FROM tabs WHERE window_id = 'a' ORDER BY position, id)");
    }
    std::string active_id() { return text("SELECT id FROM tabs WHERE window_id = 'a' AND is_active <> 0"); }
    std::string row_url(std::string const& id) { return text("SELECT url FROM tabs WHERE id = '" + id + "'"); }
    std::string view_url(std::string const& id) { return app->shell().webview_url(tabs::tab_label(id)).value_or("<no view>"); }
    // Waits for one more finished load of the tab's view at `url`.
    bool loaded(std::string const& id, std::string const& url, int before)
    {
        auto label = tabs::tab_label(id);
        return spin_until([&] { return finished[label] > before && view_url(id) == url; });
    }
};

#define STEP(expr)                                  \
    do {                                            \
        if (auto failed = (expr)) {                 \
            ADD_FAILURE() << *failed;               \
            return;                                 \
        }                                           \
    } while (0)

void browse(Session& s)
{
    auto const& base = s.base;
    auto one = base + "/one";
    auto two = base + "/two";
    STEP(s.call("open_workspace", { { "id", "a" } }));
    ASSERT_TRUE(s.loaded("a_view", one, 0)) << s.view_url("a_view");
    EXPECT_EQ(s.strip(), "a_view@0*");

    // A new tab opens on the new-tab page at the end and becomes the shown one.
    STEP(s.call("create_tab", { { "workspaceId", "a" } }));
    auto newtab = s.active_id();
    ASSERT_NE(newtab, "a_view");
    EXPECT_EQ(s.strip(), "a_view@0 " + newtab + "@1*");
    EXPECT_EQ(s.row_url(newtab), "tovelin://newtab");

    // Typing an address into the new-tab page replaces it with a page tab at its place.
    STEP(s.call("navigate_workspace", { { "workspaceId", "a" }, { "url", one } }));
    auto page = s.active_id();
    EXPECT_NE(page, newtab);
    EXPECT_EQ(s.strip(), "a_view@0 " + page + "@1*");
    ASSERT_TRUE(s.loaded(page, one, 0)) << s.view_url(page);
    EXPECT_FALSE(s.app->shell().has_webview(tabs::tab_label(newtab)));

    // An ordinary page navigates in place; the row follows the finished load.
    auto label = tabs::tab_label(page);
    STEP(s.call("navigate_workspace", { { "workspaceId", "a" }, { "url", two } }));
    ASSERT_TRUE(s.loaded(page, two, s.finished[label])) << s.view_url(page);
    EXPECT_TRUE(s.spin_until([&] { return s.row_url(page) == two; })) << s.row_url(page);
    EXPECT_EQ(s.active_id(), page);

    STEP(s.call("workspace_go_back", { { "workspaceId", "a" } }));
    EXPECT_TRUE(s.spin_until([&] { return s.view_url(page) == one && s.row_url(page) == one; }))
        << s.view_url(page) << " " << s.row_url(page);
    STEP(s.call("workspace_reload", { { "workspaceId", "a" } }));
    EXPECT_TRUE(s.loaded(page, one, s.finished[label])) << s.view_url(page);

    // Closing the active tab shows the one before it; reopening brings the page back as a new tab.
    STEP(s.call("close_tab", { { "workspaceId", "a" }, { "tabId", page } }));
    EXPECT_EQ(s.strip(), "a_view@0*");
    EXPECT_TRUE(s.spin_until([&] { return !s.app->shell().has_webview(label); }));
    EXPECT_EQ(s.view_url("a_view"), one);

    STEP(s.call("reopen_closed_tab", { { "workspaceId", "a" } }));
    auto reopened = s.active_id();
    ASSERT_NE(reopened, "a_view");
    EXPECT_EQ(s.row_url(reopened), one);
    EXPECT_TRUE(s.loaded(reopened, one, 0)) << s.view_url(reopened);
    EXPECT_EQ(s.text("SELECT COUNT(*) FROM closed_tabs"), "0");

    // Pinned tabs lead; a reorder keeps the given order and the active tab.
    STEP(s.call("set_tab_pinned", { { "tabId", reopened }, { "pinned", true } }));
    EXPECT_EQ(s.strip(), reopened + "@0* a_view@1");
    STEP(s.call("set_tab_pinned", { { "tabId", reopened }, { "pinned", false } }));
    STEP(s.call("reorder_tabs", { { "tabIds", { "a_view", reopened } } }));
    EXPECT_EQ(s.strip(), "a_view@0 " + reopened + "@1*");
    EXPECT_EQ(s.view_url(reopened), one);
    EXPECT_EQ(s.view_url("a_view"), one);
}

TEST(TabsGtk, BrowsingSessionKeepsRowsAndLiveViewsInStep)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    tovelin::testing::LoopbackServer loopback;
    auto& server = loopback.server;
    server.Get("/one", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<!DOCTYPE html><title>one</title><p>one</p>", "text/html");
    });
    server.Get("/two", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<!DOCTYPE html><title>two</title><p>two</p>", "text/html");
    });
    loopback.start();
    auto base = loopback.url("");

    Schema schema;
    workspaces::add_schema_steps(schema);
    tabs::add_schema_steps(schema);
    auto connection = sql::Connection::open_memory();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(init_all_tables(schema, *connection));
    ASSERT_TRUE(connection->execute("INSERT INTO workspaces (id, name, homepage_url) VALUES ('a', 'A', ?1)", base + "/one"));
    ASSERT_TRUE(connection->execute(
        "INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active, is_incognito) VALUES ('a_view', 'a', 'a', ?1, 0, 1, 0)",
        base + "/one"));

    std::filesystem::path data_dir = ::testing::TempDir() + "tabs-gtk-" + std::to_string(getpid());
    std::unique_ptr<App> app;
    Session session;
    session.base = base;
    int status = tovelin::testing::run_gtk("tabs", [&](shell::Shell& s) -> shell::Expected<void> {
        app = std::make_unique<App>(s, data_dir, 2);
        ::tovelin::testing::add_startup_objects(*app);
        app->schema() = schema;
        workspaces::register_module(app->commands());
        tabs::register_module(app->commands());
        tabs::register_tab_commands(app->commands());
        windows::register_window_commands(app->commands());
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::make_web(*app, windows::tab_page_events(), tovelin::testing::no_timer());
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_window_layer(*app);
        session.app = app.get();
        tovelin::testing::EngineHooks hooks;
        hooks.on_navigation = [&](std::string const& label, shell::NavEvent const& event) {
            windows::on_tab_navigation(*app, label, event);
            if (event.kind == shell::NavEventKind::Finished)
                ++session.finished[label];
        };
        tovelin::testing::attach_hooks(s, std::move(hooks));
        g_idle_add_once([](gpointer data) {
            auto* running = static_cast<Session*>(data);
            browse(*running);
            // Delayed work posts to this shell: it ends before the shell goes.
            running->app->scheduler().shutdown();
            running->app->pool().shutdown();
            running->app->shell().exit(0);
        }, &session);
        return {};
    }, data_dir);
    if (app) {
        app->scheduler().shutdown();
        app->pool().shutdown();
    }
    EXPECT_EQ(status, 0);
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);
}

} // namespace
