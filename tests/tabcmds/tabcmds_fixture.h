#pragma once

#include "core/app.h"
#include "core/debug_log.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "headless/headless_shell.h"
#include "support/app_teardown.h"
#include "support/db_queries.h"
#include "support/temp_dir.h"
#include "tabs/tabs_commands.h"
#include "tabs/tabs_commands_live.h"
#include "tabs/tabs_fixture.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_records.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "support/startup_objects.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tovelin::testing {

// An answer of the dispatcher: ok with its JSON text, or the error message.
struct Answer {
    bool ok { false };
    std::string text;
};

// A fresh account database, the window groups and live-view states, a tab view builder on the
// headless shell, and the tab commands registered with the live view port.
class TabCommandsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        debug::testing::reset(); // log counts start from this test's own lines
        app = std::make_unique<App>(shell, dir.path(), 3, app_clock);
        ::tovelin::testing::add_startup_objects(*app);
        app->schema().add_step(SchemaSlot::Tabs, tabs::init_tabs_table);
        auto connection = sql::Connection::open_memory();
        ASSERT_TRUE(connection) << connection.error();
        ASSERT_TRUE(connection->exec(WORKSPACES_TABLE));
        auto created = init_all_tables(app->schema(), *connection);
        ASSERT_TRUE(created) << created.error();
        ASSERT_TRUE(connection->exec(OUTBOX_TRIGGERS));
        ASSERT_TRUE(connection->exec("CREATE TRIGGER test_tabs_insert AFTER INSERT ON tabs WHEN (SELECT applying FROM sync_ctl WHERE id = 1) = 0"
                                     " BEGIN INSERT INTO test_outbox VALUES (NEW.id, 'insert'); END;"));
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_tabs_and_workspaces(*app);
        app->states().manage(std::make_unique<tabs::Groups>(), "Groups");
        app->states().manage(std::make_unique<tabs::TabViews>(), "TabViews");
        app->states().manage(std::make_unique<tabs::TabOps>(), "TabOps");
        // Stands in for the workspace window layer's builder: a tab view, hidden, in its window.
        tab_views_double(*app).on_build_tab_webview
            = [this](std::string const& window_label, std::string const&, std::string const& tab_id, std::string const& url) -> Result<void> {
            shell::WebViewSpec spec;
            spec.label = tabs::tab_label(tab_id);
            spec.window = window_label;
            spec.kind = shell::ViewKind::Tab;
            spec.url = url;
            spec.bounds = shell::Rect { 0, 100000, 800, 600 };
            return shell.create_webview(spec);
        };
        tab_views_double(*app).on_lift_chrome = [](std::string const&) {};
        tabs::install_view_port(*app, tabs::live_tab_views());
        tabs::register_tab_commands(app->commands());
        shell.set_command_handler([this](shell::Invocation&& invocation) { return commands::dispatch(*app, std::move(invocation)); });
    }

    void TearDown() override { ::tovelin::testing::stop_app_work(*app, shell); }

    DbState& state() { return app->state<DbState>(); }

    // Opens the window of a workspace (or a torn-off window of one) without tabs.
    void open_window(std::string const& window, std::string const& workspace = "ws1")
    {
        bool torn = window.starts_with("torn_");
        auto label = torn ? window : "ws_" + window;
        shell::WindowSpec spec;
        spec.label = label;
        ASSERT_TRUE(shell.create_window(spec));
        tabs::register_group(*app, window, workspace, label, torn, std::nullopt);
    }

    // Calls a command as the window's toolbar would and runs the main loop until it answers.
    Answer call(std::string const& command, nlohmann::json const& args, std::string const& from = "toolbar_ws1")
    {
        auto answer = std::make_shared<std::optional<Answer>>();
        shell.invoke(from, command, args.dump(), [answer](bool ok, std::string text) { *answer = Answer { ok, std::move(text) }; });
        EXPECT_TRUE(shell.run_until([&] { return answer->has_value(); }, std::chrono::seconds(10))) << command;
        shell.run_until_idle();
        return answer->value_or(Answer { false, "no answer" });
    }

    Answer ok_call(std::string const& command, nlohmann::json const& args, std::string const& from = "toolbar_ws1")
    {
        auto answer = call(command, args, from);
        EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
        return answer;
    }

    void exec(std::string const& sql) { testing::exec_sql(state(), sql); }

    // Column 0 of the first row as text: "<null>" for NULL, "<none>" without a row.
    std::string text(std::string const& sql)
    {
        auto guard = state().db.lock_or_error();
        if (!guard)
            return "<poisoned>";
        auto value = (*guard)->query_text(sql);
        if (!value)
            return "<error: " + value.error() + ">";
        return *value ? **value : "<none>";
    }

    void tab(std::string const& id, std::string const& window, int position, int active, std::string const& url = "https://example.com/",
             int incognito = 0, std::string const& workspace = "ws1")
    {
        auto guard = state().db.lock_or_error();
        ASSERT_TRUE(guard);
        auto done = (*guard)->execute(
            "INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active, is_incognito) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)", id,
            workspace, window, url, position, active, incognito);
        ASSERT_TRUE(done) << done.error();
    }

    // "id@position" of the window's tabs in position order, the active one marked "*".
    std::string strip(std::string const& window)
    {
        return text("SELECT group_concat(t, ' ') FROM (SELECT id || '@' || position || CASE WHEN is_active <> 0 THEN '*' ELSE '' END AS t"
                    " FROM tabs WHERE window_id = '"
                    + window + "' ORDER BY position, id)");
    }

    std::string active_url(std::string const& window)
    {
        return text("SELECT url FROM tabs WHERE window_id = '" + window + "' AND is_active <> 0");
    }
    std::string active_id(std::string const& window)
    {
        return text("SELECT id FROM tabs WHERE window_id = '" + window + "' AND is_active <> 0");
    }

    // Names of the events emitted from `from` on, in order.
    std::vector<std::string> event_names(std::size_t from = 0)
    {
        std::vector<std::string> names;
        auto all = shell.events();
        for (std::size_t at = from; at < all.size(); ++at)
            names.push_back(all[at].name);
        return names;
    }
    std::string last_payload(std::string const& name)
    {
        auto all = shell.events();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->name == name)
                return it->payload;
        }
        return "<none>";
    }

    // Whether the tab's view sits in the window's view (shown) rather than parked out of sight.
    bool shown(std::string const& tab_id)
    {
        auto view = shell.webview(tabs::tab_label(tab_id));
        return view && view->bounds.y < 100000;
    }

    TempDir dir;
    headless::HeadlessShell shell;
    // A test that moves time by hand points this at its ManualClock before SetUp; none: the system clock.
    Clock* app_clock { nullptr };
    std::unique_ptr<App> app;
};

} // namespace tovelin::testing
