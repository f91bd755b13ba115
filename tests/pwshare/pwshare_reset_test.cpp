#include "pwshare/team_pair_fixture.h"
#include "vault/vault_auth.h"

#include <gmock/gmock.h>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;
    using ::testing::ElementsAre;
    using ::testing::Pair;

    constexpr char const* BEN_AFTER = "ben's master after the reset";
    constexpr char const* ANA_AFTER = "ana's master after the reset";

    class TeamMemberReset : public TeamPair {
    protected:
        // The fingerprint of the key the device signs its team records with.
        static std::string signing_fingerprint(Device& device)
        {
            std::string out;
            device.with_keys([&](sql::Connection&, vault::Unlocked& keys) {
                auto signing = vault::auth::signing_key(keys.account_key.span());
                ASSERT_TRUE(signing);
                out = vault::crypto::key_fingerprint(signing->public_key);
            });
            return out;
        }
        std::string ben_pin() { return ben->cell(std::string("SELECT v FROM vault_sync_state WHERE k = 'team_owner_key_") + WS + "'"); }
    };

    // Ana resets her vault everywhere: her new key signs her new team vault, which Ben's device keeps
    // aside, naming the workspace and the new key, until Ben trusts exactly that key for that
    // workspace. Then Ana's new shared login opens for him.
    TEST_F(TeamMemberReset, AfterTheOwnersResetTheMemberTrustsTheNewKeyAndGetsTheNewSharedLogin)
    {
        tick(*ben);
        auto own = ana->make_vault(vault::KIND_WORKSPACE, WS);
        ana->put_entry(own, "https://a.example", "bob", "first secret");
        tick(*ana);
        tick(*ben);
        tick(*ben);
        ASSERT_THAT(logins(*ben), ElementsAre(Pair("https://a.example", "bob")));
        auto old_fingerprint = signing_fingerprint(*ana);
        auto old_pin = ben_pin();

        ASSERT_TRUE(ana->call("vault_reset"));
        ASSERT_TRUE(ana->call("vault_setup", { { "masterPassword", ANA_AFTER } }));
        auto new_fingerprint = signing_fingerprint(*ana);
        ASSERT_NE(new_fingerprint, old_fingerprint);
        auto again = ana->make_vault(vault::KIND_WORKSPACE, WS);
        ana->put_entry(again, "https://c.example", "cy", "after the reset");
        tick(*ana);
        // Her sharing turn moves the new login into a new team vault and wraps its key for Ben.
        ASSERT_TRUE(ana->call("pwshare_reconcile_now"));
        tick(*ana);
        ASSERT_EQ(ana->cell("SELECT count(*) FROM vault_keys WHERE deleted = 0 AND recipient_user_id = '" + ben_id + "'"), "1");
        tick(*ben);
        tick(*ben);
        auto before = logins(*ben);
        EXPECT_THAT(before, ::testing::Not(::testing::Contains(Pair("https://c.example", "cy"))));
        auto info = ben->call("vault_sync_info");
        ASSERT_TRUE(info) << info.error();
        Json waiting;
        for (auto const& item : (*info)["asideItems"]) {
            if (item.value("ownerKey", "") == new_fingerprint)
                waiting = item;
        }
        ASSERT_TRUE(waiting.is_object()) << info->dump();
        EXPECT_EQ(waiting["workspaceId"], WS);
        EXPECT_EQ(waiting["why"], std::string(vault::WHY_OWNER_KEY_CHANGED) + ": workspace \"Studio\" is now signed by the key " + new_fingerprint);

        struct Refused {
            char const* name;
            std::string workspace;
            std::string fingerprint;
        };
        for (auto const& c : std::vector<Refused> {
                 { "a fingerprint one digit off", WS, new_fingerprint.substr(0, new_fingerprint.size() - 1) + (new_fingerprint.back() == '0' ? "1" : "0") },
                 { "the key pinned before", WS, old_fingerprint },
                 { "the new key for another workspace", "ws-other", new_fingerprint },
                 { "no fingerprint", WS, "" },
             }) {
            SCOPED_TRACE(c.name);
            EXPECT_FALSE(ben->call("vault_trust_owner_key", { { "workspaceId", c.workspace }, { "fingerprint", c.fingerprint } }));
            EXPECT_EQ(ben_pin(), old_pin);
            EXPECT_EQ(logins(*ben), before);
        }
        EXPECT_EQ(ben->error_of("vault_trust_owner_key", { { "workspaceId", WS }, { "fingerprint", old_fingerprint } }),
            "nothing from that workspace's owner waits with that key: compare the fingerprint again");

        auto applied = ben->call("vault_trust_owner_key", { { "workspaceId", WS }, { "fingerprint", new_fingerprint } });
        ASSERT_TRUE(applied) << applied.error();
        EXPECT_GT(applied->get<int>(), 0);
        EXPECT_NE(ben_pin(), old_pin);
        EXPECT_FALSE(log_lines("VAULTSYNC trusted the new owner key").empty());
        tick(*ben);
        tick(*ben);
        EXPECT_THAT(logins(*ben), ::testing::Contains(Pair("https://c.example", "cy")));
        auto offered = ben->call("credentials_for_origin", { { "workspaceId", WS }, { "origin", "https://c.example" } });
        ASSERT_TRUE(offered) << offered.error();
        ASSERT_EQ(offered->size(), 1u);
        EXPECT_EQ((*offered)[0].value("username", ""), "cy");
        // The trusted key stays trusted across a lock.
        ASSERT_TRUE(ben->call("vault_lock"));
        ASSERT_TRUE(ben->call("vault_unlock", { { "masterPassword", MASTER } }));
        EXPECT_THAT(logins(*ben), ::testing::Contains(Pair("https://c.example", "cy")));
    }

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
