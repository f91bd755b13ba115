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
inline accounting::Hosts hosts_on(std::string const& base)
{
    return accounting::Hosts {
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
        accounting::testing::set_hosts(*app, hosts_on(service.base()));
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

    StandIn service;
};

} // namespace tovelin::testing
