#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "headless/headless_shell.h"
#include "platform/device_key.h"
#include "startup/upward.h"
#include "sync/sync_api.h"
#include "sync/sync_fixture.h"
#include "sync/sync_session.h"
#include "vault/vault.h"
#include "vault/vault_sync_round.h"

#include "support/app_teardown.h"
#include "support/command_call.h"
#include "support/db_queries.h"
#include "support/log_lines.h"
#include "support/startup_objects.h"
#include "support/sync_object.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace tovelin::vault::testing_support {

// A session obtained through the stand-in's own login flow, so several devices of one account can
// be signed in at once.
inline sync::SessionData sign_in(testing::StandIn& service, std::string const& email, std::string const& password)
{
    auto client = service.admin();
    // Login takes two requests: the id in this answer goes into the query of the second one, which
    // carries the password.
    auto flow = nlohmann::json::parse(client.Get("/self-service/login/api")->body);
    nlohmann::json body { { "method", "password" }, { "identifier", email }, { "password", password } };
    auto answer = client.Post(("/self-service/login?flow=" + flow["id"].get<std::string>()).c_str(), body.dump(), "application/json");
    // EXPECT, not ASSERT: gtest's ASSERT macros return without a value, which a function with a
    // result cannot do.
    EXPECT_TRUE(answer && answer->status == 200);
    auto reply = nlohmann::json::parse(answer ? answer->body : "{}");
    return { reply.value("session_token", ""), reply["session"]["identity"].value("id", ""), email };
}

// One installation: its own data folder and account database, the program's own wiring of the
// vault (start-up's neighbours) against the stand-in, signed in.
class Device {
public:
    // `neighbours`: stands in for start-up's neighbours of the vault when given.
    explicit Device(sync::SessionData session, Neighbours* neighbours = nullptr)
        : token(session.token)
        , account(session.account_id)
    {
        app = std::make_unique<App>(shell, dir.path(), 2);
        tovelin::testing::add_startup_objects(*app);
        // The vault's schema steps have to be in place before init_all_tables runs the schema on
        // the new connection below.
        add_schema_steps(app->schema());
        register_module(app->commands());
        auto connection = sql::Connection::open_memory();
        EXPECT_TRUE(connection && init_all_tables(app->schema(), *connection));
        // Tests insert only id and name, so colour needs its default and the other columns accept
        // NULL.
        EXPECT_TRUE(connection->exec("CREATE TABLE IF NOT EXISTS workspaces (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
                                     "colour TEXT NOT NULL DEFAULT '#534AB7', parent_id TEXT, archived_at TEXT)"));
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*app);
        app->states().manage(std::make_unique<sync::SyncSession>(), "SyncSession");
        // The session is moved away here, which is why token and account were copied out of it in
        // the initialiser list.
        EXPECT_TRUE(app->state<sync::SyncSession>().replace(std::move(session)));
        platform::set_device_key_store(*app, std::make_shared<platform::MemoryDeviceKeyStore>());
        // Registered even when a test brings its own neighbours, because those may forward to it,
        // as SharingTurn does for send_product_api.
        app->states().manage(std::make_unique<startup::VaultUpward>(*app), "VaultUpward");
        auto& upward = app->state<startup::VaultUpward>();
        app->states().manage(std::make_unique<Vault>(*app, upward, neighbours ? *neighbours : static_cast<Neighbours&>(upward)), "Vault");
    }
    // Work is stopped while the App, shell and folder all still exist; member destruction begins
    // only after this body.
    ~Device() { tovelin::testing::stop_app_work(*app, shell); }
    Device(Device const&) = delete;
    Device& operator=(Device const&) = delete;

    void tick() { vault_sync_tick(*app, token); }

    Result<nlohmann::json> call(std::string const& command, nlohmann::json const& args = nlohmann::json::object())
    {
        return tovelin::testing::call_command(*app, shell, command, args, std::chrono::seconds(60));
    }
    // A failed command is recorded without ending the test and gives a null value. Looping over
    // null runs zero times, so logins() then returns an empty list.
    nlohmann::json ok(std::string const& command, nlohmann::json const& args = nlohmann::json::object())
    {
        auto answer = call(command, args);
        EXPECT_TRUE(answer) << command << ": " << answer.error();
        return answer ? *answer : nlohmann::json();
    }
    // Success gives "<ok>", so a test expecting a refusal fails with a readable mismatch.
    std::string error_of(std::string const& command, nlohmann::json const& args = nlohmann::json::object())
    {
        auto answer = call(command, args);
        return answer ? "<ok>" : answer.error();
    }
    void save(std::string const& origin, std::string const& username, std::string const& password, nlohmann::json workspace = nullptr,
              std::string const& scope = "personal")
    {
        ok("save_credential", { { "scope", scope }, { "workspaceId", std::move(workspace) }, { "origin", origin }, { "username", username },
                                { "password", password }, { "notes", nullptr } });
    }
    // (origin, username) of every credential the vault lists, sorted.
    std::vector<std::pair<std::string, std::string>> logins()
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (auto const& item : ok("list_all_credentials"))
            out.emplace_back(item.value("origin", ""), item.value("username", ""));
        // Tests compare by position, so the order must not depend on the listing. Pairs sort by
        // origin, then username: mail.example.com saved before bank.example.org still comes out
        // second.
        std::ranges::sort(out);
        return out;
    }
    std::size_t events(std::string const& name)
    {
        // Lets queued work finish first, so that an event still on its way is counted.
        shell.run_until_idle();
        auto all = shell.events();
        return static_cast<std::size_t>(std::ranges::count_if(all, [&](auto const& event) { return event.name == name; }));
    }

    std::string cell(std::string const& sql) { return tovelin::testing::cell_text(app->state<DbState>(), sql); }
    void exec(std::string const& sql) { tovelin::testing::exec_sql(app->state<DbState>(), sql); }

    std::string token;
    std::string account;
    tovelin::testing::TempDir dir;
    headless::HeadlessShell shell;
    // Declared last so it is destroyed first, while the shell and folder it was built with still
    // exist.
    std::unique_ptr<App> app;
};

// The stand-in with one account, reached through the environment as the program reaches it.
class VaultSyncFixture : public ::testing::Test {
protected:
    static constexpr char const* EMAIL = "vault.sync@example.test";
    static constexpr char const* ACCOUNT_PASSWORD = "account password 1";

    void SetUp() override
    {
        // Empties the log so that logged() counts from zero in each test.
        debug::testing::reset();
        service.create_verified_account(EMAIL, ACCOUNT_PASSWORD);
        ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv(sync::API_BASE_ENV);
        debug::testing::reset();
    }

    // Each call signs in anew, so two calls with one email give two devices of one account. Any
    // other account must have been created with ACCOUNT_PASSWORD too.
    std::unique_ptr<Device> device(std::string const& email = EMAIL, Neighbours* neighbours = nullptr)
    {
        return std::make_unique<Device>(sign_in(service, email, ACCOUNT_PASSWORD), neighbours);
    }

    static std::size_t logged(std::string const& text)
    {
        auto lines = tovelin::testing::log_lines();
        // Counts lines containing the text, from all devices together; a line holding it twice
        // counts once.
        return static_cast<std::size_t>(std::ranges::count_if(lines, [&](std::string const& line) { return line.find(text) != std::string::npos; }));
    }

    tovelin::testing::StandIn service;
};

} // namespace tovelin::vault::testing_support
