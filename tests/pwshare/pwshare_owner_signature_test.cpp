/*
 * Runs simulated devices against a scripted service and checks which team vault records a member's
 * device takes, sets aside or ignores. share_two() brings each test to a common state; after it a
 * test either queues a hand-built page for Ben's next pull or lets the devices sync through the
 * service. The record builders seal, sign and tag with the vault library's own functions, so a
 * forged record differs from an acceptable one in its signer, not its form. Nothing moves between
 * devices until tick() runs on them, so the order of ticks is part of each scenario. Results are
 * read from the devices' tables, their log lines and the calls the app answers.
 */
#include "pwshare/team_pair_fixture.h"
#include "vault/vault_auth.h"
#include "vault/vault_sync_check.h"

#include <gmock/gmock.h>

#include <functional>

// A member takes a team vault, its key and a rotation only when the team's owner signed them, with
// the owner key the member pinned when it first took that team's vault. The service, which relays
// every record and may lie about memberships, cannot plant a second team vault or swap the key.
namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;
    using Bytes = std::vector<std::uint8_t>;
    using ::testing::ElementsAre;
    using ::testing::Pair;

    std::string b64(std::span<std::uint8_t const> bytes) { return base64::encode(bytes); }
    // The two logins Ana shares.
    auto shared() { return ElementsAre(Pair("https://a.example", "bob"), Pair("https://b.example", "Zoë")); }

    class TeamOwnerSignature : public TeamPair {
    protected:
        // Ana shares two logins and Ben's device takes them: the state every case starts from.
        void share_two()
        {
            tick(*ben); // Ben's identity, with the key Ana wraps to, reaches the service
            // The logins go into Ana's workspace vault. The test never creates the team vault
            // itself; it exists once the ticks below have run.
            auto own = ana->make_vault(vault::KIND_WORKSPACE, WS);
            ana->put_entry(own, "https://a.example", "bob", "first secret");
            ana->put_entry(own, "https://b.example", "Zoë", "second secret");
            tick(*ana);
            tick(*ben);
            tick(*ben);
            // The id is not known in advance, so it is read back from Ana's device; the tests need
            // it to address keys and entries of the real team vault.
            team = ana->cell("SELECT vault_id FROM vaults WHERE kind = 'team'");
            ASSERT_THAT(logins(*ben), shared());
        }

        // The next vault pull of Ben's answers these records once.
        void answer_ben_once(Json vaults, Json keys, Json entries)
        {
            // The identity is null and "more" is false, so this single page is the whole answer
            // and carries nothing but the records under test.
            Json page { { "identity", nullptr }, { "vaults", std::move(vaults) }, { "keys", std::move(keys) }, { "entries", std::move(entries) },
                        { "cursors", { { "identity", 1 }, { "vaults", 1 }, { "keys", 1 }, { "entries", 1 } } }, { "more", false } };
            // This only queues the answer, so it must come before the tick(*ben) that is meant to
            // receive it.
            service.script("GET", "/v1/vault/pull", 200, page, 1);
        }

        // Derives the public signing key from the device's unlocked account key, the same value
        // that is pinned and published. The text leaves through a captured variable because
        // ASSERT_TRUE needs a lambda returning void; if it fails, the result is an empty string.
        std::string owner_key_of(Device& device)
        {
            std::string text;
            device.with_keys([&](sql::Connection&, vault::Unlocked& keys) {
                auto signing = vault::auth::signing_key(keys.account_key.span());
                ASSERT_TRUE(signing);
                text = b64(signing->public_key);
            });
            return text;
        }

        // A key copy for Ben, sealed to his published key, signed by `signer` (none: unsigned).
        Json copy_for_ben(std::string const& vault_id, Bytes const& key, std::int64_t generation, vault::auth::SigningKey const* signer,
            std::optional<std::string> named_signer = std::nullopt)
        {
            // Sealing to the public key in Ben's own database means he can open the copy, so a
            // refusal has to come from the signature check and not from a key he cannot read.
            auto sealed = vault::crypto::seal_to(ben->blob("SELECT public_key FROM vault_identity"), key);
            EXPECT_TRUE(sealed);
            // The time is 60,000 ms ahead of Ana's clock, which makes the copy look newer than
            // what Ben already holds.
            vault::wire::Key copy { vault_id, ben_id, b64(*sealed), vault::now_ms(ana->app->clock()) + 60'000, false };
            // The generation must be set before key_message() is built from the copy, or the
            // signed message would disagree with the JSON.
            copy.generation = generation;
            Json out { { "vaultId", vault_id }, { "recipientAccountId", ben_id }, { "wrappedVk", copy.wrapped_vk }, { "updatedAt", copy.updated_at },
                { "deleted", false }, { "generation", generation } };
            // Without a signer both fields stay absent rather than empty. With named_signer the
            // record can claim one key while another made the signature.
            if (signer) {
                // The message takes the raw sealed bytes, while the JSON carries the same bytes as
                // base64.
                out["sig"] = vault::auth::signature(*signer, vault::auth::key_message(copy, *sealed));
                out["signer"] = named_signer.value_or(b64(signer->public_key));
            }
            return out;
        }
        // An entry of `vault_id` under `key`, with a valid authenticator under that key.
        static Json entry_under(std::string const& vault_id, Bytes const& key, std::string const& id, std::string const& username,
            std::string const& password, std::int64_t at)
        {
            vault::EntryBlob blob;
            blob.origin = "https://a.example";
            blob.username = username;
            blob.password = password;
            // The entry is sealed with the given vault key, and its authenticator below uses a key
            // derived from that same vault key. It is therefore consistent in itself, and would be
            // usable on any device that accepted the key.
            auto sealed = vault::seal_entry(key, blob);
            EXPECT_TRUE(sealed);
            vault::wire::Entry entry { id, vault_id, b64(*sealed), at, false };
            // Must match the "revision" written in the JSON, since the tag is computed over this
            // struct.
            entry.revision = 1;
            auto entries = vault::auth::entries_key(key);
            return Json { { "entryId", id }, { "vaultId", vault_id }, { "encBlob", entry.enc_blob }, { "updatedAt", at }, { "deleted", false },
                { "revision", 1 }, { "auth", vault::auth::tag(entries->span(), vault::auth::entry_message(entry, *sealed)) } };
        }
        // Builds the row twice, as the struct that is signed and as the JSON that is sent. A field
        // changed in one must change in the other, or the signature no longer fits the record.
        static Json team_vault_row(std::string const& vault_id, std::int64_t at, vault::auth::SigningKey const& signer)
        {
            vault::wire::Vault row { vault_id, std::string(vault::KIND_TEAM), std::string(WS), false, at, false };
            return Json { { "vaultId", vault_id }, { "kind", "team" }, { "workspaceId", WS }, { "inheritParent", false }, { "updatedAt", at },
                { "deleted", false }, { "sig", vault::auth::signature(signer, vault::auth::vault_message(row)) }, { "signer", b64(signer.public_key) } };
        }

        // What Ben's device offers on a page of the shared site, by username.
        std::vector<std::string> offered_to_ben()
        {
            // Asks through the app's own call instead of the tables, so it shows what would be
            // filled. A failed call is reported and then gives an empty list; the error text is
            // evaluated only in that case.
            std::vector<std::string> out;
            auto offered = ben->call("credentials_for_origin", { { "workspaceId", WS }, { "origin", "https://a.example" } });
            EXPECT_TRUE(offered) << offered.error();
            for (auto const& item : offered.value_or(Json::array()))
                out.push_back(item.value("username", ""));
            return out;
        }

        // Id of the team vault, empty until share_two() has run.
        std::string team;
    };

    // Runs four forged answers in turn on the same devices. State carries over from case to case,
    // so each one also shows that the earlier ones left nothing behind.
    TEST_F(TeamOwnerSignature, APlantedTeamVaultOrSwappedTeamKeyIsNeitherListedNorFilled)
    {
        share_two();
        // The pin is stored under a name ending in the workspace id, so each workspace has its
        // own.
        EXPECT_EQ(ben->cell(std::string("SELECT v FROM vault_sync_state WHERE k = 'team_owner_key_") + WS + "'"), owner_key_of(*ana))
            << "Ben pinned Ana's signing key when he took her team vault";
        // It is the key Ana's device published beside her identity.
        auto ana_public = b64(ana->blob("SELECT public_key FROM vault_identity"));
        std::string published;
        // A push may lack an identity or carry a null one, hence the checks before indexing. Later
        // pushes overwrite earlier ones, so the last key published with Ana's identity is
        // compared.
        for (auto const& push : service.requests_to("POST", "/v1/vault/push")) {
            auto body = Json::parse(push["body"].get<std::string>());
            if (body.contains("identity") && body["identity"].is_object() && body["identity"]["publicKey"] == ana_public)
                published = body["identity"].value("signingKey", "");
        }
        EXPECT_EQ(published, owner_key_of(*ana));
        // Taken before any forged page is queued; every case must leave Ben with exactly this key.
        auto held = ben->key_of(team);
        // A fixed seed gives the same foreign signing key on every run.
        auto stranger = *vault::auth::signing_key(Bytes(32, 0x5a));
        auto planted_key = vault::crypto::random_key();
        Bytes planted(planted_key.span().begin(), planted_key.span().end());
        auto at = vault::now_ms(ana->app->clock()) + 60'000;

        // The answer is a function so that each page is queued only when its case's turn comes,
        // not while the table is being built.
        struct Case {
            char const* name;
            std::function<void()> answer;
            std::string aside; // the set-aside record's name
            char const* why;
        };
        Case const cases[] = {
            { "a second team vault of the workspace, signed by another key",
                [&] {
                    // A complete vault: row, key copy and entry all fit together under the planted
                    // key, so only the signer speaks against it.
                    answer_ben_once(Json::array({ team_vault_row("v-planted", at, stranger) }),
                        Json::array({ copy_for_ben("v-planted", planted, 1, &stranger) }),
                        Json::array({ entry_under("v-planted", planted, "e-planted", "planted", "PLANTED-BY-SERVICE", at) }));
                },
                "vault_v-planted", vault::WHY_OWNER_KEY_CHANGED },
            { "the team's key swapped, signed by another key",
                [&] {
                    // No vault row is sent, just a key and an entry for the team vault Ben already
                    // has. Generation 99 presents the key as a late rotation.
                    answer_ben_once(Json::array(), Json::array({ copy_for_ben(team, planted, 99, &stranger) }),
                        Json::array({ entry_under(team, planted, "e-swapped", "planted", "PLANTED-BY-SERVICE", at) }));
                },
                "key_" + team, vault::WHY_OWNER_KEY_CHANGED },
            { "the team's key swapped, naming the owner's key but signed by another",
                [&] {
                    // The named signer equals Ben's pin, so comparing names is not enough here;
                    // the signature itself has to be verified, and the expected reason changes
                    // accordingly.
                    answer_ben_once(Json::array(), Json::array({ copy_for_ben(team, planted, 99, &stranger, owner_key_of(*ana)) }),
                        Json::array({ entry_under(team, planted, "e-swapped", "planted", "PLANTED-BY-SERVICE", at) }));
                },
                "key_" + team, vault::WHY_BAD_SIGNATURE },
            { "the team's key swapped, unsigned",
                [&] {
                    answer_ben_once(Json::array(), Json::array({ copy_for_ben(team, planted, 99, nullptr) }),
                        Json::array({ entry_under(team, planted, "e-swapped", "planted", "PLANTED-BY-SERVICE", at) }));
                },
                "key_" + team, vault::WHY_UNSIGNED },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Clears the log so the count of one below belongs to this case alone.
            debug::testing::reset();
            c.answer();
            tick(*ben);
            EXPECT_THAT(logins(*ben), shared());
            // The planted entries use this same site, so a taken one would appear next to "bob";
            // Zoë's login belongs to the other site.
            EXPECT_THAT(offered_to_ben(), ElementsAre("bob"));
            EXPECT_EQ(ben->key_of(team), held);
            EXPECT_EQ(ben->cell("SELECT count(*) FROM vaults WHERE kind = 'team'"), "1");
            EXPECT_EQ(log_lines("VAULTSYNC set aside " + c.aside + ": " + c.why).size(), 1u) << c.aside;
            // The reason must also reach the app, not just the log. The list is searched as text
            // because only the reason matters, not its place in the item.
            auto info = ben->call("vault_sync_info");
            ASSERT_TRUE(info) << info.error();
            EXPECT_NE(info->value("asideItems", Json::array()).dump().find(c.why), std::string::npos) << info->dump();

            // Neither a clean round nor an unlock, which retries what waits aside, lets it in.
            tick(*ben);
            ASSERT_TRUE(ben->call("vault_lock"));
            ASSERT_TRUE(ben->call("vault_unlock", { { "masterPassword", MASTER } }));
            EXPECT_THAT(logins(*ben), shared());
            EXPECT_EQ(ben->key_of(team), held);
            // Looks for the entries by id, so one that was stored without being listed would be
            // caught too.
            EXPECT_EQ(ben->cell("SELECT count(*) FROM vault_entries WHERE entry_id IN ('e-planted', 'e-swapped')"), "0");
        }
    }

    // Ana removes Cy: the key rotates, Ben's device takes the rotated key Ana signed, and what Ben
    // saves next opens with it and never with the key Cy's device kept.
    TEST_F(TeamOwnerSignature, AnOwnersRotationIsAppliedAndTheRemovedMembersKeyOpensNoNewEntry)
    {
        service.create_verified_account("cy@reset.test", PASSWORD);
        auto cy = std::make_unique<Device>(nullptr, Device::Wiring::Program);
        cy->sign_in("cy@reset.test", PASSWORD);
        cy->setup_vault();
        // Cy's membership is set up both on his device, as a workspace row and a role, and at the
        // service below.
        cy->exec(std::string("INSERT INTO workspaces (id, name) VALUES ('") + WS + "', 'Studio')");
        sync::set_member_roles(*cy->app, { { WS, "member" } });
        set_memberships("cy@reset.test", Json::array({ { { "workspaceId", WS }, { "role", "member" }, { "permissions", { { "shareCreds", true } } } } }));
        // Cy syncs before Ana shares, so that his identity is at the service when she wraps the
        // team key.
        tick(*cy);
        share_two();
        tick(*cy);
        tick(*cy);
        ASSERT_THAT(logins(*cy), shared());
        // Kept from before the removal; the test later tries it on an entry written after the
        // rotation.
        auto cy_key = cy->key_of(team);

        set_memberships("cy@reset.test", Json::array());
        // The whole reply is compared as text, so field order counts too: one rotation and no
        // other work.
        EXPECT_EQ(ana->text_of("pwshare_reconcile_now"), R"({"wrapped":0,"rotated":1,"waiting":0,"blocked":0,"migrated":0})");
        tick(*ana);
        auto rotated = ana->key_of(team);
        // Were the keys equal, the checks below would prove nothing, so the test stops here.
        ASSERT_NE(rotated, cy_key);
        tick(*ben);
        tick(*ben);
        EXPECT_EQ(ben->key_of(team), rotated) << "the rotation Ana signed is applied";
        EXPECT_THAT(logins(*ben), shared());
        EXPECT_TRUE(log_lines("VAULTSYNC set aside").empty());

        ASSERT_TRUE(ben->call("save_credential", { { "scope", "team" }, { "workspaceId", WS }, { "origin", "https://c.example" }, { "username", "cy" },
                                                   { "password", "third secret" }, { "notes", nullptr } }));
        tick(*ben);
        // Takes the newest push, so no other device may tick between Ben's sync and this line.
        auto pushed = Json::parse(service.requests_to("POST", "/v1/vault/push").back()["body"].get<std::string>());
        // Ben pushes only the entry he just saved; the two shared logins do not go up again.
        ASSERT_EQ(pushed["entries"].size(), 1u) << pushed.dump();
        EXPECT_EQ(pushed["entries"][0]["vaultId"], team);
        auto sealed = base64::decode(pushed["entries"][0]["encBlob"].get<std::string>());
        ASSERT_TRUE(sealed);
        Bytes bytes(sealed->begin(), sealed->end());
        // Both keys are tried on the same bytes, so the failure with Cy's key comes from the key
        // and not from damaged data.
        EXPECT_TRUE(vault::open_entry(rotated, bytes));
        EXPECT_FALSE(vault::open_entry(cy_key, bytes)) << "nothing Cy's device kept opens the new entry";
        tick(*ana);
        // Three entries: the two shared at the start and the one Ben added, all opened with the
        // rotated key.
        EXPECT_EQ(ana->open_all(team, rotated).entries.size(), 3u);
        tick(*cy);
        EXPECT_TRUE(logins(*cy).empty());
        cy.reset();
    }

    // Records from before the owner signed them: an unsigned copy of what Ben's device holds is
    // taken as nothing to apply; Ana's device then writes them once more, signed, and Ben's device
    // pins her key on them.
    TEST_F(TeamOwnerSignature, RecordsFromBeforeSignaturesAreTakenWhenTheyMatchAndThenSignedByTheOwner)
    {
        share_two();
        auto held = ben->key_of(team);
        // Counts rows instead of reading the value, so a missing pin shows plainly as "0".
        auto pin = std::string("SELECT count(*) FROM vault_sync_state WHERE k = 'team_owner_key_") + WS + "'";
        ben->exec("DELETE FROM vault_sync_state WHERE k LIKE 'team_owner_key_%'"); // as a device that took them before
        Json row;
        Json copy;
        for (auto const& push : service.requests_to("POST", "/v1/vault/push")) {
            auto body = Json::parse(push["body"].get<std::string>());
            // Indexing a missing list in this JSON object gives null, which loops zero times. The
            // last match wins, leaving the newest pushed row and Ben's newest key copy.
            for (auto const& vault : body["vaults"])
                if (vault["vaultId"] == team)
                    row = vault;
            for (auto const& key : body["keys"])
                if (key["vaultId"] == team && key.value("recipientAccountId", "") == ben_id)
                    copy = key;
        }
        // Both records must have been signed to begin with, or removing the signatures below would
        // test nothing.
        ASSERT_TRUE(row.contains("sig") && copy.contains("sig")) << row.dump() << copy.dump();
        // Edits both records in place through pointers. Moving the time from, say, 1000 to 1001
        // makes them newer than what Ben holds while their content stays the same.
        for (auto* record : { &row, &copy }) {
            record->erase("sig");
            record->erase("signer");
            record->erase("auth");
            (*record)["updatedAt"] = (*record)["updatedAt"].get<std::int64_t>() + 1;
        }
        debug::testing::reset();
        answer_ben_once(Json::array({ row }), Json::array({ copy }), Json::array());
        tick(*ben);
        EXPECT_TRUE(log_lines("VAULTSYNC set aside").empty());
        EXPECT_THAT(logins(*ben), shared());
        EXPECT_EQ(ben->key_of(team), held);
        EXPECT_EQ(ben->cell(pin), "0") << "nothing signed, nothing pinned";

        // Ana's device opens with rows written before signatures: they go up once more, signed.
        ana->exec("DELETE FROM vault_sync_state WHERE k = 'team_records_signed'");
        ana->with_keys([](sql::Connection& connection, vault::Unlocked&) { ASSERT_TRUE(vault::init_passwords(connection)); });
        tick(*ana);
        auto pushed = Json::parse(service.requests_to("POST", "/v1/vault/push").back()["body"].get<std::string>());
        // One vault row and, below, one key copy go up, the copy being Ben's; a second of either
        // would mean more was rewritten than needed.
        ASSERT_EQ(pushed["vaults"].size(), 1u) << pushed.dump();
        EXPECT_TRUE(pushed["vaults"][0].contains("sig"));
        ASSERT_EQ(pushed["keys"].size(), 1u) << pushed.dump();
        EXPECT_EQ(pushed["keys"][0]["recipientAccountId"], ben_id);
        EXPECT_TRUE(pushed["keys"][0].contains("sig"));
        tick(*ben);
        EXPECT_TRUE(log_lines("VAULTSYNC set aside").empty());
        // The signed records restore the pin deleted earlier, while the logins and the key Ben
        // holds stay as they were.
        EXPECT_EQ(ben->cell(std::string("SELECT v FROM vault_sync_state WHERE k = 'team_owner_key_") + WS + "'"), owner_key_of(*ana));
        EXPECT_THAT(logins(*ben), shared());
        EXPECT_EQ(ben->key_of(team), held);
    }

} // namespace
} // namespace tovelin::testing
