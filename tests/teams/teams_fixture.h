#pragma once

#include "core/db_handle.h"
#include "support/db_queries.h"
#include "support/money_object.h"
#include "support/view_objects.h"
#include "support/startup_objects.h"
#include "sync/sync_fixture.h"
#include "teams/teams.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tovelin::testing {

// One person's installation of the program: a data folder, a shell and an App with sync, the
// workspaces, money and the teams subsystem, starting signed out on an in-memory database. Several can
// share one stand-in, as two people on one machine do.
class Person {
public:
    explicit Person(StandIn& service)
    {
        ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
        ::setenv(sync::IDENTITY_BASE_ENV, service.base().c_str(), 1);
        app = std::make_unique<App>(shell, data.path(), 2);
        add_startup_objects(*app);
        startup::register_all(*app);
        auto connection = sql::Connection::open_memory();
        EXPECT_TRUE(connection && init_all_tables(app->schema(), *connection));
        app->states().manage(std::make_unique<vault::DbKeyState>(vault::DbKeyState { std::string(TEST_KEY) }), "DbKeyState");
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        add_sync(*app);
        add_tabs_and_workspaces(*app);
        add_money(*app);
        app->states().manage(std::make_unique<sync::SyncSession>(), "SyncSession");
        app->states().manage(std::make_unique<teams::Teams>(*app, app->state<sync::Sync>(), app->state<sync::SyncSession>()), "Teams");
    }
    // Work still running uses the App and the shell, so it is stopped while both exist.
    ~Person() { stop_app_work(*app, shell); }
    Person(Person const&) = delete;
    Person& operator=(Person const&) = delete;

    Result<nlohmann::json> call(std::string const& command, nlohmann::json const& args = nlohmann::json::object())
    {
        return call_command(*app, shell, command, args, std::chrono::seconds(30));
    }
    // The answer as the front end receives it, keys in the order written.
    Result<std::string> call_raw(std::string const& command, nlohmann::json const& args = nlohmann::json::object())
    {
        // Shared with the callback because the callback may outlive this call: after the 30 second
        // limit the function returns, and a late answer then still has somewhere to be written.
        auto answer = std::make_shared<std::optional<Result<std::string>>>();
        shell::Invocation invocation;
        invocation.command = command;
        invocation.args_json = args.dump();
        invocation.from = "main";
        invocation.respond = [answer](bool ok, std::string text) { *answer = ok ? Result<std::string>(std::move(text)) : fail(std::move(text)); };
        commands::dispatch(*app, std::move(invocation));
        shell.run_until([&] { return answer->has_value(); }, std::chrono::seconds(30));
        if (!answer->has_value())
            return fail("no answer within 30 s");
        return std::move(**answer);
    }

    void sign_in(std::string const& email, std::string const& password)
    {
        auto signed_in = call("sync_sign_in", { { "email", email }, { "password", password }, { "remember", false } });
        ASSERT_TRUE(signed_in) << signed_in.error();
    }

    std::string cell(std::string const& sql) { return cell_text(app->state<DbState>(), sql); }
    void exec(std::string const& sql) { exec_sql(app->state<DbState>(), sql); }

    std::vector<headless::EmittedEvent> events_named(std::string const& name)
    {
        // Lets queued work finish first, so events it still has to emit are included.
        shell.run_until_idle();
        std::vector<headless::EmittedEvent> found;
        for (auto const& event : shell.events())
            if (event.name == name)
                found.push_back(event);
        return found;
    }

    // Declared in this order because members are destroyed in reverse: the App goes first, then
    // the shell it refers to, then the folder.
    TempDir data;
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;
};

// A stand-in and one signed-out person on it, for the commands that talk to scripted replies.
class TeamsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        debug::testing::reset();
        me = std::make_unique<Person>(service);
    }
    void TearDown() override
    {
        me.reset();
        ::unsetenv(sync::API_BASE_ENV);
        ::unsetenv(sync::IDENTITY_BASE_ENV);
    }
    void sign_in()
    {
        service.create_verified_account("me@teams.test", "a long enough password");
        me->sign_in("me@teams.test", "a long enough password");
    }

    StandIn service;
    std::unique_ptr<Person> me;
};

} // namespace tovelin::testing
