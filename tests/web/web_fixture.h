#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "headless/headless_shell.h"
#include "support/app_teardown.h"
#include "support/temp_dir.h"
#include "support/web_subsystem.h"
#include "tabs/tabs_records.h"
#include "web/web.h"
#include "web/web_bridge.h"
#include "web/web_engine.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "support/startup_objects.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace tovelin::testing {

// The window layer as the web tests see it: it counts the readiness reports per tab and does
// nothing else.
class CountedWindowEvents final : public web::WindowEvents {
public:
    void navigation(App&, std::string const&, shell::NavEvent const&) override { }
    void dom_ready(App&, std::string const& tab_id) override { ++m_ready[tab_id]; }
    void load_evidence(App&, std::string const&, std::string const&, nlohmann::json const&) override { }
    void repair_storage(App&, std::string const&) override { }
    [[nodiscard]] int ready_reports(std::string const& tab_id) const
    {
        auto found = m_ready.find(tab_id);
        return found == m_ready.end() ? 0 : found->second;
    }

private:
    std::map<std::string, int> m_ready;
};

// Every test gets a fresh shell and a fresh App (with an in-memory account database) with the
// engine delegate attached: nothing a test noted, registered or opened carries over. The log ring
// is emptied too.
class WebFixture : public ::testing::Test {
protected:
    static headless::HeadlessShell& shell() { return *current().shell; }
    static App& app() { return *current().app; }

    void SetUp() override
    {
        drop();
        auto& run = current();
        run.dir = std::make_unique<TempDir>();
        run.shell = std::make_unique<headless::HeadlessShell>();
        run.app = std::make_unique<App>(*run.shell, run.dir->path(), 1, test_clock());
        ::tovelin::testing::add_startup_objects(*run.app);
        run.app->schema().add_step(SchemaSlot::Tabs, tabs::init_tabs_table);
        auto connection = sql::Connection::open_memory();
        ASSERT_TRUE(connection) << connection.error();
        ASSERT_TRUE(connection->exec("CREATE TABLE IF NOT EXISTS workspaces (id TEXT PRIMARY KEY, search_engine TEXT);"));
        auto created = init_all_tables(run.app->schema(), *connection);
        ASSERT_TRUE(created) << created.error();
        run.app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*run.app);
        tovelin::testing::add_tabs_and_workspaces(*run.app);
        (void)run.shell->create_window(shell::WindowSpec { .label = "ws_w1" });
        make_web(*run.app, window_events, no_timer(), web_delays(), web_opener()).connect_engine();
        debug::testing::reset();
    }

    void TearDown() override { drop(); }

    // The App goes and its shell stays, as when a window outlives the quitting program.
    static void drop_app_only()
    {
        auto& run = current();
        stop_app_work(*run.app, *run.shell);
        run.app.reset();
    }
    ~WebFixture() override { drop(); }

    // The App's clock: the system clock unless a fixture moves time by hand (manual_clock).
    virtual Clock* test_clock() { return nullptr; }
    ManualClock manual_clock; // outlives the App (dropped by the destructor at the latest)
    // The Web's delayed steps and new background tabs: the web layer's own unless a fixture keeps them.
    virtual web::Delays& web_delays() { return web::scheduler_delays(); }
    virtual web::TabOpener& web_opener() { return web::tabs_opener(); }
    CountedWindowEvents window_events; // outlives the App, as manual_clock

    void exec(std::string const& sql)
    {
        auto guard = app().state<DbState>().db.lock_or_error();
        ASSERT_TRUE(guard);
        auto done = (*guard)->exec(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }

    // Column 0 of the first row as text, "<none>" without a row.
    std::string text(std::string const& sql)
    {
        auto guard = app().state<DbState>().db.lock_or_error();
        if (!guard)
            return "<poisoned>";
        auto value = (*guard)->query_text(sql);
        if (!value)
            return "<error: " + value.error() + ">";
        return value->value_or("<none>");
    }

    // A tab row with its view, registered as the tab's view.
    std::string tab(std::string const& id, std::string const& url, std::string const& title = "")
    {
        exec("INSERT INTO tabs (id, workspace_id, window_id, url, title, position) VALUES ('" + id + "', 'w1', 'w1', '" + url + "', '"
            + title + "', 0)");
        auto label = tabs::tab_label(id);
        if (shell().has_webview(label)) {
            EXPECT_TRUE(shell().close_webview(label));
        }
        EXPECT_TRUE(shell().create_webview(shell::WebViewSpec { .label = label, .window = "ws_w1", .kind = shell::ViewKind::Tab, .url = url }));
        web::register_tab_webview(app(), label, id, "w1");
        return label;
    }

    // How many log lines since the test began contain `needle`.
    static int log_count(std::string_view needle)
    {
        auto dump = debug::debug_dump();
        int count = 0;
        for (auto at = dump.find(needle); at != std::string::npos; at = dump.find(needle, at + needle.size()))
            ++count;
        return count;
    }

    // Events of this name emitted since `from` (an index into shell().events()).
    static int event_count(std::string_view name, std::size_t from)
    {
        auto events = shell().events();
        int count = 0;
        for (std::size_t i = from; i < events.size(); ++i)
            count += events[i].name == name;
        return count;
    }

private:
    struct Run {
        std::unique_ptr<TempDir> dir;
        std::unique_ptr<headless::HeadlessShell> shell;
        std::unique_ptr<App> app;
    };
    static Run& current()
    {
        static Run run;
        return run;
    }
    // Stops the App's work, then lets the App go before its shell.
    static void drop()
    {
        auto& run = current();
        if (run.app)
            stop_app_work(*run.app, *run.shell);
        run.app.reset();
        run.shell.reset();
        run.dir.reset();
    }
};

} // namespace tovelin::testing
