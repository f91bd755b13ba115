/*
 * Runs workspace and library commands against an in-memory database and a headless shell. SetUp
 * collects the schema steps and commands, creates the tables, hands the connection to the app and
 * connects the shell to the dispatcher last. A test then seeds rows with SQL, sends commands with
 * call() and reads back rows or events; helpers and commands share the one DbState. Most of the
 * order in SetUp is therefore fixed.
 */
#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "headless/headless_shell.h"
#include "support/app_teardown.h"
#include "library/library_module.h"
#include "support/db_queries.h"
#include "support/temp_dir.h"
#include "workspaces/workspace_store_services.h"
#include "workspaces/workspaces_module.h"
#include "support/sync_object.h"
#include "support/workspaces_object.h"
#include "support/startup_objects.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tovelin::testing {

// Tables of other modules that the workspace commands read or walk, in the shape those modules
// give them, created only where the schema has not already made them.
inline constexpr char const* NEIGHBOUR_TABLES = R"(
CREATE TABLE IF NOT EXISTS tabs (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, window_id TEXT, url TEXT NOT NULL,
  title TEXT, position INTEGER NOT NULL DEFAULT 0, is_active INTEGER NOT NULL DEFAULT 0, is_incognito INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS categories (id TEXT PRIMARY KEY, workspace_id TEXT, name TEXT NOT NULL,
  chargeable INTEGER NOT NULL DEFAULT 1, deleted_at TEXT, created_at TEXT NOT NULL DEFAULT (datetime('now')), sort_order INTEGER);
CREATE TABLE IF NOT EXISTS extcal_ctl (id INTEGER PRIMARY KEY, applying INTEGER NOT NULL DEFAULT 0);
INSERT OR IGNORE INTO extcal_ctl (id, applying) VALUES (1, 0);
CREATE TABLE IF NOT EXISTS calendar_entries (id TEXT PRIMARY KEY, workspace_id TEXT, title TEXT);
CREATE TABLE IF NOT EXISTS extcal_tombstones (id TEXT PRIMARY KEY, workspace_id TEXT);
CREATE TABLE IF NOT EXISTS invoices (id TEXT PRIMARY KEY, ws_id TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS invoice_lines (id TEXT PRIMARY KEY, invoice_id TEXT NOT NULL);
)";

class WorkspaceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        app = std::make_unique<App>(shell, dir.path(), 1);
        ::tovelin::testing::add_startup_objects(*app);
        // Schema steps have to be added before init_all_tables runs, or their tables would not
        // exist when the commands need them.
        workspaces::add_schema_steps(app->schema());
        workspaces::register_module(app->commands());
        library::add_schema_steps(app->schema());
        library::register_module(app->commands());
        auto connection = sql::Connection::open_memory();
        // A failed assertion here leaves SetUp and skips the test body, but gtest still calls
        // TearDown. That one dereferences app, which is why app is created before anything can
        // fail.
        ASSERT_TRUE(connection) << connection.error();
        auto created = init_all_tables(app->schema(), *connection);
        ASSERT_TRUE(created) << created.error();
        // Runs after the real schema so that IF NOT EXISTS keeps the modules' own tables. In the
        // opposite order these reduced definitions would take their place.
        auto neighbours = connection->exec(NEIGHBOUR_TABLES);
        ASSERT_TRUE(neighbours) << neighbours.error();
        // The connection is moved into the app's state, so from here on the database is reached
        // through DbState and its lock.
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_workspaces(*app);
        shell.set_command_handler([this](shell::Invocation&& invocation) { return commands::dispatch(*app, std::move(invocation)); });
    }

    void TearDown() override
    {
        ::tovelin::testing::stop_app_work(*app, shell);
    }

    DbState& state() { return app->state<DbState>(); }

    // Runs SQL under the lock; fails the test on an error.
    void exec(std::string const& sql) { testing::exec_sql(state(), sql); }

    // Column 0 of the first row as text ("<null>" for NULL, "<none>" without a row).
    std::string text(std::string const& sql) { return testing::cell_text(state(), sql); }

    // Gives -1 when the lock or the query fails and 0 for a NULL or a missing row, so a broken
    // query cannot satisfy a test that expects zero.
    std::int64_t count(std::string const& sql)
    {
        auto guard = state().db.lock_or_error();
        if (!guard)
            return -1;
        auto value = (*guard)->query_i64(sql);
        return value ? value->value_or(0) : -1;
    }

    // One command through the dispatcher as the front end sends it, waited for with a deadline
    // (task commands answer from the worker pool).
    Result<nlohmann::json> call(std::string const& command, nlohmann::json const& args)
    {
        // Shared with the callback, because an answer arriving after the deadline would otherwise
        // write to a local of a call that has already returned.
        auto answer = std::make_shared<std::optional<Result<nlohmann::json>>>();
        shell.invoke("main", command, args.dump(), [answer](bool ok, std::string text) {
            if (ok)
                *answer = nlohmann::json::parse(text);
            else
                *answer = fail(std::move(text));
        });
        EXPECT_TRUE(shell.run_until([&] { return answer->has_value(); }, std::chrono::seconds(20))) << command;
        // Finishes work that is still queued after the answer, such as events, before the test
        // looks at it.
        shell.run_until_idle();
        return answer->value_or(fail("no answer"));
    }

    // Counts since the start of the test, so a test with several steps has to compare with an
    // earlier count.
    std::size_t events_named(std::string const& name)
    {
        std::size_t found = 0;
        for (auto const& event : shell.events())
            found += event.name == name ? 1 : 0;
        return found;
    }

    // Inserts a workspace row directly; the rest takes the column defaults.
    void add_workspace(
        std::string const& id, std::string const& name, std::string const& extra_columns = "", std::string const& extra_values = "")
    {
        // The extra strings are pasted in as they are and must start with a comma, for instance ",
        // logo" with ", 'L'". Values are not escaped, so a name must not contain a single quote.
        exec("INSERT INTO workspaces (id, name" + extra_columns + ") VALUES ('" + id + "', '" + name + "'" + extra_values + ")");
    }

    // Members are destroyed in reverse order, so app goes first, while the shell and the directory
    // it was built from still exist. Keep it declared last.
    TempDir dir;
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;
};

} // namespace tovelin::testing
