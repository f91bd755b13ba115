#pragma once

#include "money/accounting_access.h"
#include "money_fixture.h"
#include "support/command_call.h"
#include "sync/sync_api.h"
#include "sync/sync_fixture.h"

#include <cstdlib>

namespace tovelin::testing {

// Every service's host on `base`; the sandbox hosts under their own path prefixes so that a test
// sees which one a request went to.
inline money::accounting::Hosts hosts_on(std::string const& base)
{
    return money::accounting::Hosts {
        .xero = base,
        .quickbooks = base,
        .quickbooks_sandbox = base + "/qb-sandbox",
        .freeagent = base,
        .freeagent_sandbox = base + "/fa-sandbox",
        .zoho = base,
    };
}

// The money fixture signed in (a session whose token the stand-in does not know, which is enough
// for scripted broker replies), with the product API and every accounting service's host on the
// stand-in in test mode.
class AccountingFixture : public MoneyFixture {
protected:
    static constexpr char const* SESSION_TOKEN = "session-token-1";

    void SetUp() override
    {
        MoneyFixture::SetUp();
        ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
        app->states().manage(
            std::make_unique<sync::SyncSession>(sync::SessionData { SESSION_TOKEN, "acct-1", "me@example.com" }), "SyncSession");
        money::accounting::testing::set_hosts(*app, hosts_on(service.base()));
    }

    void TearDown() override
    {
        MoneyFixture::TearDown();
        ::unsetenv(sync::API_BASE_ENV);
    }

    // A task command, waited for.
    Result<nlohmann::json> task(std::string const& command, nlohmann::json const& args)
    {
        return call_command(*app, shell, command, args, std::chrono::seconds(30));
    }

    std::string task_error(std::string const& command, nlohmann::json const& args)
    {
        auto answer = task(command, args);
        EXPECT_FALSE(answer) << command << " answered " << (answer ? answer->dump() : "");
        return answer ? std::string() : answer.error();
    }

    nlohmann::json options(std::string const& provider)
    {
        auto answer = task("accounting_options", { { "provider", provider } });
        EXPECT_TRUE(answer) << answer.error();
        return answer ? *answer : nlohmann::json();
    }

    // The broker hands out this connection for the provider (every time).
    void broker(std::string const& provider, nlohmann::json reply, int status = 200, int times = -1)
    {
        service.script("POST", "/v1/broker/" + provider + "/token", status, std::move(reply), times);
    }

    // A real session at the stand-in for a new verified account, made the App's session.
    void sign_in_at_stand_in(std::string const& email)
    {
        service.create_verified_account(email, "correct horse battery");
        auto client = service.admin();
        auto flow = nlohmann::json::parse(client.Get("/self-service/login/api")->body)["id"].get<std::string>();
        auto login = client.Post(("/self-service/login?flow=" + flow).c_str(),
            nlohmann::json { { "method", "password" }, { "identifier", email }, { "password", "correct horse battery" } }.dump(),
            "application/json");
        ASSERT_TRUE(login && login->status == 200);
        auto token = nlohmann::json::parse(login->body)["session_token"].get<std::string>();
        ASSERT_TRUE(app->state<sync::SyncSession>().replace(sync::SessionData { token, "acct", email }));
    }

    // The stand-in's broker connects the account to each of `providers` (company "company-1").
    void connect_at_broker(std::string const& email, std::vector<std::string> const& providers)
    {
        auto client = service.admin();
        for (auto const& provider : providers) {
            auto connected = client.Post("/__test/broker/connect",
                nlohmann::json { { "email", email }, { "provider", provider }, { "externalId", "company-1" } }.dump(), "application/json");
            ASSERT_TRUE(connected && connected->status == 200);
        }
    }

    StandIn service;
};

} // namespace tovelin::testing
