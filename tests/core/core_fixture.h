/*
 * Builds a fresh App over a headless shell for a test and offers helpers to call commands and read
 * events. SetUp creates the tables before the connection moves into DbState, then adds the sync
 * and view objects. Commands go through the real dispatcher, and their answers come back as parsed
 * JSON.
 */
#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "headless/headless_shell.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "support/startup_objects.h"

#include <gtest/gtest.h>

#include <memory>

namespace tovelin::testing {

struct Answer {
    bool ok { false };
    nlohmann::json value; // the result, or the error text as a JSON string
};

// An application over the headless shell with an in-memory account database.
class CoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell = std::make_unique<headless::HeadlessShell>();
        app = std::make_unique<App>(*shell, std::filesystem::temp_directory_path(), 2);
        ::tovelin::testing::add_core_objects(*app);
        auto memory = sql::Connection::open_memory();
        ASSERT_TRUE(memory);
        ASSERT_TRUE(init_all_tables(app->schema(), *memory));
        app->states().manage(std::make_unique<DbState>(std::move(*memory)), "DbState");
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_tabs_and_workspaces(*app);
    }
    void TearDown() override
    {
        // The pool stops first so that no job still uses the App, and the App goes before the
        // shell it refers to.
        app->pool().shutdown();
        app.reset();
        shell.reset();
    }

    // Calls an immediate command through the dispatcher, as a view would.
    Answer call(std::string_view command, nlohmann::json args = nlohmann::json::object())
    {
        Answer answer;
        bool answered = false;
        // The callback refers to locals of this function, so the command must answer before
        // dispatch returns. A result is parsed as JSON, while an error is plain text and is
        // wrapped as a JSON string.
        shell::Invocation invocation { std::string(command), args.dump(), "main", [&](bool ok, std::string text) {
                                          answer.ok = ok;
                                          answer.value = ok ? nlohmann::json::parse(text) : nlohmann::json(text);
                                          answered = true;
                                      } };
        bool found = commands::dispatch(*app, std::move(invocation));
        EXPECT_TRUE(found) << command;
        EXPECT_TRUE(answered) << command;
        return answer;
    }

    sql::Connection& db() { return app->state<DbState>().db.try_lock()->connection(); }

    std::vector<headless::EmittedEvent> events_named(std::string_view name)
    {
        // Events may still be queued, so the shell runs until idle before its list is read.
        shell->run_until_idle();
        std::vector<headless::EmittedEvent> found;
        for (auto& event : shell->events()) {
            if (event.name == name)
                found.push_back(event);
        }
        return found;
    }

    std::unique_ptr<headless::HeadlessShell> shell;
    std::unique_ptr<App> app;
};

} // namespace tovelin::testing
