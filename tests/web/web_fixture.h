#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "headless/headless_shell.h"
#include "support/temp_dir.h"
#include "tabs/tabs_records.h"
#include "web/web_bridge.h"
#include "web/web_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tovelin::testing {

// The hook slots are process-wide and keep the application handle they were filled with, so the
// whole test program shares one shell, one App (with an in-memory account database) and one
// install of the hooks. Each test starts with empty tables and an empty log ring.
class WebFixture : public ::testing::Test {
protected:
    static headless::HeadlessShell& shell()
    {
        static auto* instance = new headless::HeadlessShell;
        return *instance;
    }

    static App& app()
    {
        static App* instance = [] {
            workspace_store::register_schema_step(workspace_store::SchemaSlot::Tabs, tabs::init_tabs_table);
            auto connection = sql::Connection::open_memory();
            EXPECT_TRUE(connection) << connection.error();
            EXPECT_TRUE(connection->exec("CREATE TABLE IF NOT EXISTS workspaces (id TEXT PRIMARY KEY, search_engine TEXT);"));
            auto created = workspace_store::init_all_tables(*connection);
            EXPECT_TRUE(created) << created.error();
            static TempDir dir;
            auto* made = new App(shell(), dir.path(), 1);
            made->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
            (void)shell().create_window(shell::WindowSpec { .label = "ws_w1" });
            webkit::install_hooks(*made);
            return made;
        }();
        return *instance;
    }

    void SetUp() override
    {
        (void)app();
        exec("DELETE FROM tabs; DELETE FROM browsing_history;");
        debug::testing::reset();
        workspaces::reset_bridge_records();
    }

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
        // A view left by an earlier test (the shell is shared) is made anew: nothing of its page,
        // its error page or its PDF state carries over.
        if (shell().has_webview(label)) {
            EXPECT_TRUE(shell().close_webview(label));
        }
        EXPECT_TRUE(shell().create_webview(shell::WebViewSpec { .label = label, .window = "ws_w1", .kind = shell::ViewKind::Tab, .url = url }));
        webkit::register_tab_webview(label, id, "w1");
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
};

} // namespace tovelin::testing
