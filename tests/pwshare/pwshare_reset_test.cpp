#include "pwshare/team_pair_fixture.h"

#include <gmock/gmock.h>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;
    using ::testing::ElementsAre;
    using ::testing::Pair;

    constexpr char const* BEN_AFTER = "ben's master after the reset";

    class TeamMemberReset : public TeamPair { };

    // Ben resets his vault: the owner sees his changed key, trusts it after comparing the fingerprint
    // both screens show, and Ben's new vault receives the team's passwords again.
    TEST_F(TeamMemberReset, TheOwnerConfirmsTheChangedKeyAndTheMemberGetsTheSharedPasswordsAgain)
    {
        tick(*ben); // Ben's identity, with the key Ana wraps to, reaches the service
        auto own = ana->make_vault(vault::KIND_WORKSPACE, WS);
        ana->put_entry(own, "https://a.example", "bob", "first secret");
        ana->put_entry(own, "https://b.example", "Zoë", "second secret");
        tick(*ana); // the sharing turn moves both into the team vault and wraps its key for Ben
        ASSERT_EQ(ana->cell("SELECT count(*) FROM vault_keys WHERE deleted = 0 AND recipient_user_id = '" + ben_id + "'"), "1");
        tick(*ben);
        tick(*ben);
        auto shared = ElementsAre(Pair("https://a.example", "bob"), Pair("https://b.example", "Zoë"));
        ASSERT_THAT(logins(*ben), shared);

        ASSERT_TRUE(ben->call("vault_reset"));
        ASSERT_TRUE(ben->call("vault_setup", { { "masterPassword", BEN_AFTER } }));
        EXPECT_TRUE(logins(*ben).empty());
        debug::testing::reset();
        tick(*ben);
        EXPECT_EQ(log_lines("VAULTSYNC pushed identity=true").size(), 1u);
        EXPECT_TRUE(log_lines("VAULTSYNC push http").empty());

        // Ana's sharing notices the changed key and holds it back for her decision.
        EXPECT_EQ(ana->text_of("pwshare_reconcile_now"), R"({"wrapped":0,"rotated":0,"waiting":0,"blocked":1,"migrated":0})");
        EXPECT_EQ(ana->call("pwshare_status", { { "workspaceId", WS } }).value_or(Json())["members"][0]["state"], "blocked");
        // What Ana's screen shows is what Ben's screen shows of his own key.
        auto on_ben = ben->call("vault_key_fingerprint");
        ASSERT_TRUE(on_ben && on_ben->is_string());
        EXPECT_THAT(on_ben->get<std::string>(), ::testing::MatchesRegex("[0-9a-f]{4}( [0-9a-f]{4}){7}"));
        EXPECT_EQ(ana->call("pwshare_pending_key", { { "accountId", ben_id } }).value_or(Json()), *on_ben);
        EXPECT_EQ(ana->error_of("pwshare_pending_key", { { "accountId", "nobody" } }), "nothing pending for that member");

        // A fingerprint that is not the pending key's trusts nothing.
        EXPECT_EQ(ana->error_of("pwshare_confirm_member_key", { { "accountId", ben_id }, { "fingerprint", "0000 0000 0000 0000 0000 0000 0000 0000" } }),
            "their key changed again: compare the new fingerprint");
        EXPECT_EQ(ana->cell("SELECT pending_key IS NOT NULL FROM vault_member_pins WHERE account_id = '" + ben_id + "'"), "1");

        EXPECT_EQ(ana->text_of("pwshare_confirm_member_key", { { "accountId", ben_id }, { "fingerprint", *on_ben } }), "null");
        EXPECT_EQ(ana->call("pwshare_status", { { "workspaceId", WS } }).value_or(Json())["members"][0]["state"], "granted");
        tick(*ana);
        tick(*ben);
        tick(*ben);
        EXPECT_THAT(logins(*ben), shared);
        // Ben's reset deleted nothing of Ana's: her team vault is whole.
        EXPECT_EQ(ana->cell("SELECT count(*) FROM vault_entries e JOIN vaults v USING (vault_id) WHERE v.kind = 'team' AND e.deleted = 0"), "2");
        ASSERT_TRUE(ben->call("vault_lock"));
        EXPECT_EQ(ben->error_of("vault_unlock", { { "masterPassword", MASTER } }), "wrong password");
        ASSERT_TRUE(ben->call("vault_unlock", { { "masterPassword", BEN_AFTER } }));
        EXPECT_THAT(logins(*ben), shared);
    }


    // Ben leaves the team and the key rotates away from him. The service then replays Ana's own copy
    // of the key from before, stamped newer: it is refused, the shared logins stay, and what Ana
    // shares next is sealed with the rotated key, never with the one Ben's device kept.
    TEST_F(TeamMemberReset, AReplayedKeyFromBeforeARotationIsRefusedAndNewEntriesUseTheRotatedKey)
    {
        tick(*ben);
        auto own = ana->make_vault(vault::KIND_WORKSPACE, WS);
        ana->put_entry(own, "https://a.example", "bob", "first secret");
        ana->put_entry(own, "https://b.example", "Zoë", "second secret");
        tick(*ana);
        auto team = ana->cell("SELECT vault_id FROM vaults WHERE kind = 'team'");
        auto ben_row = ana->blob("SELECT wrapped_vk FROM vault_keys WHERE recipient_user_id = '" + ben_id + "'");
        std::vector<std::uint8_t> ben_key;
        ben->with_keys([&](sql::Connection&, vault::Unlocked& keys) {
            auto opened = vault::crypto::open_from(keys.secret_key.span(), ben_row);
            ASSERT_TRUE(opened);
            ben_key.assign(opened->span().begin(), opened->span().end());
        });
        // Ana's own copy of the team key as her device pushed it.
        Json before_rotation;
        for (auto const& push : service.requests_to("POST", "/v1/vault/push")) {
            auto body = Json::parse(push["body"].get<std::string>());
            for (auto const& key : body["keys"]) {
                if (key["vaultId"] == team && !key.contains("recipientAccountId"))
                    before_rotation = key;
            }
        }
        ASSERT_TRUE(before_rotation.is_object());

        set_memberships("ben@reset.test", Json::array());
        EXPECT_EQ(ana->text_of("pwshare_reconcile_now"), R"({"wrapped":0,"rotated":1,"waiting":0,"blocked":0,"migrated":0})");
        tick(*ana);
        auto shared = ElementsAre(Pair("https://a.example", "bob"), Pair("https://b.example", "Zoë"));
        ASSERT_THAT(logins(*ana), shared);
        auto rotated = ana->key_of(team);
        ASSERT_NE(rotated, ben_key);

        auto replay = before_rotation;
        replay["updatedAt"] = before_rotation["updatedAt"].get<std::int64_t>() + 3'600'000;
        Json page { { "identity", nullptr }, { "vaults", Json::array() }, { "keys", Json::array({ replay }) }, { "entries", Json::array() },
                    { "cursors", { { "identity", 1 }, { "vaults", 1 }, { "keys", 1 }, { "entries", 1 } } }, { "more", false } };
        service.script("GET", "/v1/vault/pull", 200, page, 1);
        tick(*ana);
        EXPECT_THAT(logins(*ana), shared);
        EXPECT_EQ(ana->key_of(team), rotated);
        EXPECT_FALSE(log_lines("VAULTSYNC set aside key_" + team).empty());
        ASSERT_TRUE(ana->call("vault_lock"));
        ASSERT_TRUE(ana->call("vault_unlock", { { "masterPassword", MASTER } }));
        EXPECT_THAT(logins(*ana), shared);
        EXPECT_EQ(ana->key_of(team), rotated);

        ASSERT_TRUE(ana->call("save_credential", { { "scope", "team" }, { "workspaceId", WS }, { "origin", "https://c.example" }, { "username", "cy" },
                                                   { "password", "third secret" }, { "notes", nullptr } }));
        tick(*ana);
        auto opened = ana->open_all(team, rotated);
        EXPECT_EQ(opened.entries.size(), 3u);
        EXPECT_EQ(opened.unopened, 0);
        EXPECT_TRUE(ana->open_all(team, ben_key).entries.empty()) << "nothing Ben's device kept opens an entry";
        auto pushed = Json::parse(service.requests_to("POST", "/v1/vault/push").back()["body"].get<std::string>());
        ASSERT_EQ(pushed["entries"].size(), 1u);
        auto sealed = base64::decode(pushed["entries"][0]["encBlob"].get<std::string>());
        ASSERT_TRUE(sealed);
        std::vector<std::uint8_t> bytes(sealed->begin(), sealed->end());
        EXPECT_FALSE(vault::open_entry(ben_key, bytes));
        EXPECT_TRUE(vault::open_entry(rotated, bytes));
    }

} // namespace
} // namespace tovelin::testing
