/*
 * Builds an app around an in-memory database so that a test can call the library's commands
 * through the shell and then look at replies, rows and events. A call goes from the headless shell
 * to the dispatcher, and the shell is run until the reply callback has filled the answer. The SQL
 * helpers work on the same database through DbState, and an event mark taken before an action
 * separates its events from earlier ones. SetUp has to finish the tables before the connection
 * moves into the app's state.
 */
#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "headless/headless_shell.h"
#include "library/library_module.h"
#include "support/app_teardown.h"
#include "support/db_queries.h"
#include "support/temp_dir.h"
#include "support/sync_object.h"
#include "support/workspaces_object.h"
#include "support/startup_objects.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovelin::testing {

// The reply to one command: JSON text on success, an error message otherwise. json() therefore
// parses only a successful reply and gives null for a failed one.
struct Answer {
    bool ok { false };
    std::string text;
    [[nodiscard]] nlohmann::json json() const { return ok ? nlohmann::json::parse(text) : nlohmann::json(); }
};

// A fresh in-memory account database with the full schema (and the columns of `tabs` that the
// suggestions read), the library's commands on the dispatcher, the headless shell and a clock
// moved by hand.
class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        app = std::make_unique<App>(shell, dir.path(), 2, &clock);
        ::tovelin::testing::add_startup_objects(*app);
        library::add_schema_steps(app->schema());
        library::register_module(app->commands());
        auto connection = sql::Connection::open_memory();
        ASSERT_TRUE(connection) << connection.error();
        auto created = init_all_tables(app->schema(), *connection);
        ASSERT_TRUE(created) << created.error();
        ASSERT_TRUE(connection->exec("CREATE TABLE IF NOT EXISTS tabs (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, url TEXT, title TEXT, "
                                     "window_id TEXT, is_incognito INTEGER NOT NULL DEFAULT 0)"));
        // The state owns the connection from here on and the local variable is moved from, so
        // direct work on the connection has to come earlier.
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_workspaces(*app);
        shell.set_command_handler([this](shell::Invocation&& invocation) { return commands::dispatch(*app, std::move(invocation)); });
    }

    void TearDown() override { stop_app_work(*app, shell); }

    DbState& state() { return app->state<DbState>(); }

    // `limit` ends a wait that would otherwise hang; it is not a timing check.
    Answer call(std::string const& command, nlohmann::json const& args, std::chrono::seconds limit = std::chrono::seconds(10))
    {
        // The callback shares ownership of the slot, so a reply that arrives after the time limit
        // still writes to live memory and not to a finished stack frame.
        auto answer = std::make_shared<std::optional<Answer>>();
        shell.invoke("main", command, args.dump(), [answer](bool ok, std::string text) { *answer = Answer { ok, std::move(text) }; });
        EXPECT_TRUE(shell.run_until([&] { return answer->has_value(); }, limit)) << command;
        // Runs what is still queued once the reply is in, so that the caller sees its effects as
        // well.
        shell.run_until_idle();
        return answer->value_or(Answer { false, "no answer" });
    }

    nlohmann::json ok(std::string const& command, nlohmann::json const& args)
    {
        auto answer = call(command, args);
        EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
        // A failed command is recorded but does not stop the test, which goes on with a null
        // value.
        return answer.json();
    }

    void exec(std::string const& sql) { exec_sql(state(), sql); }
    std::string text(std::string const& sql) { return cell_text(state(), sql); }

    // Every row of a query, its columns joined by "|", NULL as "<null>".
    std::vector<std::string> rows(std::string const& sql)
    {
        std::vector<std::string> found;
        auto guard = state().db.lock_or_error();
        EXPECT_TRUE(guard);
        // Declared after the guard and so destroyed before it: the statement is finished while the
        // lock is still held.
        auto statement = (*guard)->prepare(sql);
        EXPECT_TRUE(statement) << (statement ? "" : statement.error());
        while (statement && statement->step().value_or(false)) {
            std::string row;
            for (int column = 0; column < statement->column_count(); ++column)
                row += (column ? "|" : "") + (statement->column_is_null(column) ? std::string("<null>") : statement->column_text(column));
            found.push_back(row);
        }
        return found;
    }

    // Names of the events emitted since `from`.
    std::vector<std::string> events_since(std::size_t from)
    {
        shell.run_until_idle();
        std::vector<std::string> names;
        auto all = shell.events();
        for (std::size_t at = from; at < all.size(); ++at)
            names.push_back(all[at].name);
        return names;
    }
    // The mark is a plain count: with a mark of 3 and five events stored, events_since(3) names
    // those at 3 and 4.
    std::size_t event_mark() { return shell.events().size(); }

    // Poisons the database lock by letting an exception pass while the guard is held. The guard is
    // released during unwinding, and the exception itself is of no further use, so it is
    // swallowed.
    void poison()
    {
        try {
            auto guard = state().db.lock_or_error();
            throw std::runtime_error("holder failed");
        } catch (std::runtime_error const&) {
        }
        ASSERT_TRUE(state().db.poisoned());
    }

    // These are declared before the app and so outlive it, since members are destroyed in reverse
    // order; the app holds the address of the clock.
    TempDir dir;
    headless::HeadlessShell shell;
    ManualClock clock;
    std::unique_ptr<App> app;
};

} // namespace tovelin::testing
