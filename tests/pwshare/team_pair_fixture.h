#pragma once

#include "pwshare/sharing_fixture.h"
#include "sync/cloud_runtime.h"
#include "sync/sync_session.h"
#include "vault/vault_sync_round.h"

#include <gmock/gmock.h>

namespace tovelin::testing {

// An owner and a member, each on a device wired as the program wires it, whose vault sync
// rounds run against one stand-in: Ana owns WS, Ben is a member allowed its shared passwords.
class TeamPair : public ::testing::Test {
protected:
    using Json = nlohmann::json;
    static constexpr char const* PASSWORD = "a long enough password";
    static constexpr char const* WS = "ws-studio";

    void SetUp() override
    {
        debug::testing::reset();
        ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
        ::setenv(sync::IDENTITY_BASE_ENV, service.base().c_str(), 1);
        service.create_verified_account("ana@reset.test", PASSWORD);
        service.create_verified_account("ben@reset.test", PASSWORD);
        ana = std::make_unique<Device>(nullptr, Device::Wiring::Program);
        ben = std::make_unique<Device>(nullptr, Device::Wiring::Program);
        ana->sign_in("ana@reset.test", PASSWORD);
        ben->sign_in("ben@reset.test", PASSWORD);
        ana->setup_vault();
        ben->setup_vault();
        // Both hold the workspace, as the account's own sync brings it to a member, and their roles.
        for (auto* device : { ana.get(), ben.get() })
            device->exec(std::string("INSERT INTO workspaces (id, name) VALUES ('") + WS + "', 'Studio')");
        sync::set_member_roles(*ana->app, { { WS, "owner" } });
        sync::set_member_roles(*ben->app, { { WS, "member" } });
        ben_id = ben->account_id();
        set_memberships("ana@reset.test", Json::array({ { { "workspaceId", WS }, { "role", "owner" }, { "permissions", nullptr } } }));
        set_memberships("ben@reset.test",
            Json::array({ { { "workspaceId", WS }, { "role", "member" }, { "permissions", { { "shareCreds", true } } } } }));
    }
    void TearDown() override
    {
        ana.reset();
        ben.reset();
        ::unsetenv(sync::API_BASE_ENV);
        ::unsetenv(sync::IDENTITY_BASE_ENV);
    }

    void set_memberships(std::string const& email, Json const& list)
    {
        auto answer = service.admin().Post("/__test/memberships", Json { { "email", email }, { "memberships", list } }.dump(), "application/json");
        ASSERT_TRUE(answer && answer->status == 200);
    }
    static void tick(Device& device) { vault::vault_sync_tick(*device.app, *sync::current_token(device.app->state<sync::SyncSession>())); }
    // (origin, username) of every credential the device's vault lists, sorted.
    static std::vector<std::pair<std::string, std::string>> logins(Device& device)
    {
        std::vector<std::pair<std::string, std::string>> out;
        auto all = device.call("list_all_credentials");
        EXPECT_TRUE(all) << all.error();
        for (auto const& item : all.value_or(Json::array()))
            out.emplace_back(item.value("origin", ""), item.value("username", ""));
        std::ranges::sort(out);
        return out;
    }

    StandIn service;
    std::unique_ptr<Device> ana;
    std::unique_ptr<Device> ben;
    std::string ben_id;
};

} // namespace tovelin::testing
