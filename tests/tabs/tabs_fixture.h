#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "headless/headless_shell.h"
#include "support/app_teardown.h"
#include "support/db_queries.h"
#include "support/temp_dir.h"
#include "tabs/tabs_records.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "support/startup_objects.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace tovelin::testing {

// The columns of `workspaces` that tab code reads; the workspace module owns the full table.
inline constexpr char const* WORKSPACES_TABLE = "CREATE TABLE IF NOT EXISTS workspaces (id TEXT PRIMARY KEY, search_engine TEXT);";

// Stands in for the cloud queue's triggers: every change of a `tabs` row made while
// `sync_ctl.applying` is 0 is queued here.
inline constexpr char const* OUTBOX_TRIGGERS = R"(
CREATE TABLE IF NOT EXISTS test_outbox (row_id TEXT, op TEXT);
CREATE TRIGGER IF NOT EXISTS test_tabs_update AFTER UPDATE ON tabs WHEN (SELECT applying FROM sync_ctl WHERE id = 1) = 0
  BEGIN INSERT INTO test_outbox VALUES (NEW.id, 'update'); END;
CREATE TRIGGER IF NOT EXISTS test_tabs_delete AFTER DELETE ON tabs WHEN (SELECT applying FROM sync_ctl WHERE id = 1) = 0
  BEGIN INSERT INTO test_outbox VALUES (OLD.id, 'delete'); END;
)";

// A fresh account database with the full schema in a temp folder, an App on the headless shell.
class TabsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        debug::testing::reset(); // log counts start from this test's own lines
        app = std::make_unique<App>(shell, dir.path(), 1, app_clock);
        ::tovelin::testing::add_startup_objects(*app);
        app->schema().add_step(SchemaSlot::Tabs, tabs::init_tabs_table);
        auto connection = sql::Connection::open_memory();
        ASSERT_TRUE(connection) << connection.error();
        ASSERT_TRUE(connection->exec(WORKSPACES_TABLE));
        auto created = init_all_tables(app->schema(), *connection);
        ASSERT_TRUE(created) << created.error();
        ASSERT_TRUE(connection->exec(OUTBOX_TRIGGERS));
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_tabs_and_workspaces(*app);
    }

    void TearDown() override { ::tovelin::testing::stop_app_work(*app, shell); }

    DbState& state() { return app->state<DbState>(); }

    void exec(std::string const& sql) { testing::exec_sql(state(), sql); }

    // Column 0 of the first row as text: "<null>" for NULL, "<none>" without a row.
    std::string text(std::string const& sql) { return testing::cell_text(state(), sql); }

    // Inserts a tab row; flags given as 0/1.
    void tab(std::string const& id, std::string const& window, int position, int active, int incognito = 0,
             std::string const& workspace = "ws1", std::string const& url = "https://example.com/")
    {
        auto guard = state().db.lock_or_error();
        ASSERT_TRUE(guard);
        auto done = (*guard)->execute(
            "INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active, is_incognito) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)", id,
            workspace, window, url, position, active, incognito);
        ASSERT_TRUE(done) << done.error();
    }

    TempDir dir;
    headless::HeadlessShell shell;
    // A test that moves time by hand points this at its ManualClock before SetUp; none: the system clock.
    Clock* app_clock { nullptr };
    std::unique_ptr<App> app;
};

// How many lines of the in-memory log contain the text.
inline int log_lines_with(std::string_view text)
{
    auto dump = debug::debug_dump();
    int count = 0;
    for (std::size_t at = dump.find(text); at != std::string::npos; at = dump.find(text, at + text.size()))
        ++count;
    return count;
}

} // namespace tovelin::testing
