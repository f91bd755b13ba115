#pragma once

#include "core/clock.h"
#include "startup/startup.h"
#include "support/db_queries.h"
#include "sync/cloud_first_round.h"
#include "sync/cloud_loop.h"
#include "sync/cloud_push.h"
#include "sync/cloud_runtime.h"
#include "sync/sync_fixture.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "support/startup_objects.h"

#include <algorithm>

namespace tovelin::testing {

using namespace std::chrono_literals;

// A session of the stand-in obtained through its own login flow (not through the code under test),
// so that a second installation can hold one without ending the first one's.
inline sync::SessionData stand_in_session(StandIn& service, std::string const& email, std::string const& password)
{
    auto client = service.admin();
    auto flow = nlohmann::json::parse(client.Get("/self-service/login/api")->body);
    nlohmann::json body { { "method", "password" }, { "identifier", email }, { "password", password } };
    auto answer = client.Post(("/self-service/login?flow=" + flow["id"].get<std::string>()).c_str(), body.dump(), "application/json");
    EXPECT_TRUE(answer && answer->status == 200);
    auto reply = nlohmann::json::parse(answer ? answer->body : "{}");
    return { reply.value("session_token", ""), reply["session"]["identity"].value("id", ""), email };
}

// One installation of the program on a manual clock (or on `app_clock`, when given): its own
// folder, shell, App, in-memory account database with the full schema, and a session.
class Install {
public:
    explicit Install(std::optional<sync::SessionData> session, Clock* app_clock = nullptr)
    {
        app = std::make_unique<App>(shell, data.path(), 2, app_clock ? app_clock : &clock);
        ::tovelin::testing::add_startup_objects(*app);
        startup::register_all(*app);
        auto connection = sql::Connection::open_memory();
        EXPECT_TRUE(connection && init_all_tables(app->schema(), *connection));
        app->states().manage(std::make_unique<vault::DbKeyState>(vault::DbKeyState { std::string(TEST_KEY) }), "DbKeyState");
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_tabs_and_workspaces(*app);
        app->states().manage(std::make_unique<sync::SyncSession>(std::move(session)), "SyncSession");
    }
    ~Install()
    {
        sync::stop_sync_loop(*app);
        stop_app_work(*app, shell);
    }

    DbState& db() { return app->state<DbState>(); }
    std::string text(std::string const& sql) { return cell_text(db(), sql); }
    void exec(std::string const& sql) { exec_sql(db(), sql); }

    // Moves the clock to the next wake-up of the loop and waits for it to finish.
    bool next_wakeup(std::chrono::milliseconds step = 8s)
    {
        auto before = sync::testing::wakeups(*app);
        clock.advance(step);
        if (!app->scheduler().wait_idle())
            return false;
        bool done = sync::testing::wait_wakeups(*app, before + 1);
        shell.run_until_idle();
        return done;
    }

    std::size_t events(std::string const& name)
    {
        shell.run_until_idle();
        auto all = shell.events();
        return static_cast<std::size_t>(std::ranges::count_if(all, [&](auto const& event) { return event.name == name; }));
    }
    std::vector<std::string> payloads(std::string const& name)
    {
        shell.run_until_idle();
        std::vector<std::string> out;
        for (auto const& event : shell.events()) {
            if (event.name == name)
                out.push_back(event.payload);
        }
        return out;
    }

    TempDir data;
    ManualClock clock;
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;
};

// A signed-in installation against a stand-in whose replies the test scripts (the token is one
// the stand-in does not know, so an unscripted product path answers 401).
class CloudRoundFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        debug::testing::reset();
        ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
        ::setenv(sync::IDENTITY_BASE_ENV, service.base().c_str(), 1);
        install = std::make_unique<Install>(sync::SessionData { "token-1", "acct-1", "me@x.test" });
    }
    void TearDown() override
    {
        install.reset();
        ::unsetenv(sync::API_BASE_ENV);
        ::unsetenv(sync::IDENTITY_BASE_ENV);
    }

    App& app() { return *install->app; }
    DbState& db() { return install->db(); }
    std::string text(std::string const& sql) { return install->text(sql); }
    void exec(std::string const& sql) { install->exec(sql); }
    bool logged(std::string const& line) { return debug::debug_dump().find(line) != std::string::npos; }

    static nlohmann::json page(nlohmann::json changes, std::int64_t cursor, bool more = false, std::optional<std::int64_t> max = std::nullopt)
    {
        nlohmann::json body { { "changes", std::move(changes) }, { "cursor", cursor }, { "hasMore", more } };
        if (max)
            body["serverMaxSeq"] = *max;
        return body;
    }
    static nlohmann::json change(std::string const& collection, std::string const& id, nlohmann::json payload,
        std::optional<std::int64_t> updated = std::nullopt)
    {
        nlohmann::json record { { "collection", collection }, { "id", id }, { "deleted", payload.is_null() }, { "payload", payload } };
        if (updated)
            record["updatedAt"] = *updated;
        return record;
    }
    // The steady answers after the scripts a test set first: no memberships, an empty page, an
    // empty inbox.
    void quiet_service()
    {
        service.script("GET", "/v1/teams/memberships", 200, { { "memberships", nlohmann::json::array() } });
        service.script("GET", "/v1/sync/pull", 200, page(nlohmann::json::array(), 0));
        service.script("GET", "/v1/mail/inbox", 200, { { "emails", nlohmann::json::array() } });
    }
    std::vector<std::string> pull_sinces()
    {
        std::vector<std::string> out;
        for (auto const& request : service.requests_to("GET", "/v1/sync/pull"))
            out.push_back(request["query"].value("since", "?"));
        return out;
    }

    StandIn service;
    std::unique_ptr<Install> install;
};

} // namespace tovelin::testing
