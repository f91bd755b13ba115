/*
 * Runs password sharing between two signed-in devices and a test service that holds memberships
 * and published keys. A test changes the service's state or scripts a reply, then calls
 * pwshare_reconcile_now or pwshare_status on Ana's device and checks the report, her database
 * rows, the emitted events and what Ben's key can open. Her rows in vault_member_pins and
 * vault_keys last from one run to the next, so the order of steps within a test matters. Later
 * tests call the fetch functions directly or script replies to reach failures and member states.
 */
#include "pwshare/sharing_fixture.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    // Both accounts sign in with this one; it is not passed to setup_vault.
    constexpr char const* PASSWORD = "a long enough password";
    constexpr char const* WS = "ws-studio";

    // Two people on one stand-in, each with an unlocked vault: Ana owns the workspace WS, Ben is a
    // member allowed shared passwords. Ben's vault has published its public key.
    class TeamSharing : public ::testing::Test {
    protected:
        // The order matters: the accounts must exist before the devices sign in, and each vault
        // must be set up before Ben's public key can be read from his database and published.
        void SetUp() override
        {
            debug::testing::reset();
            ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
            ::setenv(sync::IDENTITY_BASE_ENV, service.base().c_str(), 1);
            service.create_verified_account("ana@share.test", PASSWORD);
            service.create_verified_account("ben@share.test", PASSWORD);
            ana = std::make_unique<Device>();
            ben = std::make_unique<Device>();
            ana->sign_in("ana@share.test", PASSWORD);
            ben->sign_in("ben@share.test", PASSWORD);
            ana->setup_vault();
            ben->setup_vault();
            ana_id = ana->account_id();
            ben_id = ben->account_id();
            // Ana is entitled by her role, so her permissions can be null. Ben is a plain member
            // and gets shared passwords only through shareCreds being the boolean true.
            set_memberships("ana@share.test", Json::array({ { { "workspaceId", WS }, { "role", "owner" }, { "permissions", nullptr } } }));
            set_memberships("ben@share.test",
                Json::array({ { { "workspaceId", WS }, { "role", "member" }, { "permissions", { { "shareCreds", true } } } } }));
            // This is the real public key of Ben's vault, so what Ana wraps for him can be opened
            // on his device.
            publish("ben@share.test", base64::encode(ben->blob("SELECT public_key FROM vault_identity WHERE user_id = 'local'")));
        }
        // The devices go first, while the addresses they were given are still set and the service
        // still exists. The environment belongs to the whole process, so the variables are cleared
        // to keep them from reaching the next test.
        void TearDown() override
        {
            ana.reset();
            ben.reset();
            ::unsetenv(sync::API_BASE_ENV);
            ::unsetenv(sync::IDENTITY_BASE_ENV);
        }

        // The list is the account's complete set of memberships, so an empty array is how a test
        // makes Ben leave the team.
        void set_memberships(std::string const& email, Json const& list)
        {
            auto answer = service.admin().Post("/__test/memberships", Json { { "email", email }, { "memberships", list } }.dump(), "application/json");
            // The answer is empty when the request itself failed, so that is tested before its
            // status is read. A fatal failure here ends only this helper; the calling test carries
            // on with the failure recorded.
            ASSERT_TRUE(answer && answer->status == 200);
        }
        // No key is sent as JSON null, which withdraws the published key. Text that is not a
        // usable key is sent as it is, so tests can publish malformed keys.
        void publish(std::string const& email, std::optional<std::string> const& key)
        {
            Json body { { "email", email }, { "publicKey", key ? Json(*key) : Json(nullptr) } };
            auto answer = service.admin().Post("/__test/vault-public-key", body.dump(), "application/json");
            ASSERT_TRUE(answer && answer->status == 200);
        }
        // Ana's workspace vault with two credentials, to be moved into the team vault.
        void ana_saves_two()
        {
            // The entries start in a workspace vault, not a team vault. The first run that
            // qualifies moves both, which is where a report of 2 migrated comes from.
            auto own = ana->make_vault(vault::KIND_WORKSPACE, WS);
            ana->put_entry(own, "https://a.example", "bob", "first secret");
            ana->put_entry(own, "https://b.example", "Zoë", "second secret");
        }
        std::string team_vault() { return ana->cell(std::string("SELECT vault_id FROM vaults WHERE kind = 'team' AND workspace_id = '") + WS + "'"); }
        // The team vault key as Ben's device opens it from Ana's row for him.
        std::optional<std::vector<std::uint8_t>> ben_opens(std::vector<std::uint8_t> const& row)
        {
            // Stays empty when the row does not open with Ben's secret key. The opened bytes live
            // only inside the callback, so they are copied out before it ends.
            std::optional<std::vector<std::uint8_t>> key;
            ben->with_keys([&](sql::Connection&, vault::Unlocked& keys) {
                if (auto opened = vault::crypto::open_from(keys.secret_key.span(), row))
                    key.emplace(opened->span().begin(), opened->span().end());
            });
            return key;
        }
        std::vector<headless::EmittedEvent> events(Device& device, std::string const& name)
        {
            // Pending work is run first so that events still queued are included. The list is not
            // cleared between calls, so the counts are totals since the device was created: an
            // unchanged count means nothing new was announced.
            device.shell.run_until_idle();
            std::vector<headless::EmittedEvent> found;
            for (auto const& event : device.shell.events())
                if (event.name == name)
                    found.push_back(event);
            return found;
        }

        // Declared before the devices, so it is destroyed after them.
        StandIn service;
        std::unique_ptr<Device> ana;
        std::unique_ptr<Device> ben;
        // Ana's database names other people by these ids, for example in recipient_user_id, so the
        // tests build their queries from them.
        std::string ana_id;
        std::string ben_id;
    };

    // Follows one team vault from creation to revocation. Ben's opened key is kept from the first
    // half and tried again after he has left, which shows that the rotation resealed the entries
    // and did more than hide his row.
    TEST_F(TeamSharing, AnOwnerSharesWithAMemberWhoLaterLosesAccess)
    {
        ana_saves_two();
        EXPECT_EQ(ana->text_of("pwshare_reconcile_now"), R"({"wrapped":1,"rotated":0,"waiting":0,"blocked":0,"migrated":2})");
        EXPECT_EQ(ana->push.pushes, 1);
        auto team = team_vault();
        ASSERT_NE(team, "<none>");
        // Reads as two values: a pinned key of 32 bytes, and 1 for no pending key. The first key
        // seen for a member is pinned without asking.
        EXPECT_EQ(ana->cell("SELECT length(public_key) || ' ' || (pending_key IS NULL) FROM vault_member_pins WHERE account_id = '" + ben_id + "'"), "32 1");
        // The last value is the dirty flag. It is still 1 although a push was counted, so the row
        // is still marked as waiting to be sent.
        EXPECT_EQ(ana->cell("SELECT wrap_kind || ' ' || length(wrapped_vk) || ' ' || dirty FROM vault_keys WHERE recipient_user_id = '" + ben_id + "'"),
            "x25519 104 1");
        // The count is asserted fatally because the next line reads the first element. The payload
        // 2 is the number of entries moved, matching migrated in the report.
        ASSERT_EQ(events(*ana, "vault-changed").size(), 1u);
        EXPECT_EQ(events(*ana, "vault-changed")[0].payload, "2");
        EXPECT_EQ(events(*ana, "pwshare-status-changed").size(), 1u);
        EXPECT_TRUE(events(*ana, "pwshare-cards-changed").empty());

        // Ben's device opens the vault key and, with it, the shared entries.
        auto ben_key = ben_opens(ana->blob("SELECT wrapped_vk FROM vault_keys WHERE recipient_user_id = '" + ben_id + "'"));
        ASSERT_TRUE(ben_key);
        EXPECT_EQ(ana->open_all(team, *ben_key).entries.size(), 2u);

        auto status = ana->text_of("pwshare_status", { { "workspaceId", WS } });
        // With no display name for Ben the label is his email address. Nothing is left to migrate,
        // because the first run moved both entries.
        EXPECT_EQ(status, R"({"vaultExists":true,"iOwnIt":true,"sharedEntries":2,"consentAcked":false,"members":[{"accountId":")" + ben_id
                + R"(","label":"ben@share.test","state":"granted"}],"mode":"all","sharing":true,"iManage":true,"pendingMigration":0})");
        // Ben does not manage the team vault: the member keys are withheld from him.
        EXPECT_EQ(ben->text_of("pwshare_status", { { "workspaceId", WS } }),
            R"({"vaultExists":false,"iOwnIt":false,"sharedEntries":0,"consentAcked":false,"members":[],"mode":"all","sharing":false,"iManage":false,"pendingMigration":0})");

        // A second run has nothing to do, pushes nothing and announces nothing.
        EXPECT_EQ(ana->text_of("pwshare_reconcile_now"), R"({"wrapped":0,"rotated":0,"waiting":0,"blocked":0,"migrated":0})");
        EXPECT_EQ(ana->push.pushes, 1);
        EXPECT_EQ(events(*ana, "pwshare-status-changed").size(), 1u);

        // Ben leaves the team: the key rotates away from him and Ana gets his checklist.
        set_memberships("ben@share.test", Json::array());
        EXPECT_EQ(ana->text_of("pwshare_reconcile_now"), R"({"wrapped":0,"rotated":1,"waiting":0,"blocked":0,"migrated":0})");
        EXPECT_EQ(ana->push.pushes, 2);
        auto cards = ana->call("pwshare_cards");
        ASSERT_TRUE(cards) << cards.error();
        // A wrong number of cards must stop the test here, since the following checks index the
        // first one.
        ASSERT_EQ(cards->size(), 1u);
        EXPECT_EQ((*cards)[0]["workspaceId"], WS);
        EXPECT_EQ((*cards)[0]["memberLabel"], "ben@share.test");
        // The checklist names each login Ben could open, by site and username only; the passwords
        // are not part of it.
        EXPECT_EQ((*cards)[0]["items"].dump(), R"([{"site":"https://a.example","username":"bob"},{"site":"https://b.example","username":"Zoë"}])");
        // 36 characters is the length of a UUID written with its hyphens.
        EXPECT_EQ((*cards)[0]["id"].get<std::string>().size(), 36u);
        EXPECT_EQ(ana->call("pwshare_card_csv", { { "id", (*cards)[0]["id"] } }).value_or(Json()),
            "Site,Username\r\n\"https://a.example\",\"bob\"\r\n\"https://b.example\",\"Zoë\"\r\n");
        ASSERT_EQ(events(*ana, "pwshare-cards-changed").size(), 1u);
        // The payload is 1 for the one card added, not the number of logins on it.
        EXPECT_EQ(events(*ana, "pwshare-cards-changed")[0].payload, "1");
        // What Ben's device kept opens nothing of the team vault any more.
        auto after = ana->open_all(team, *ben_key);
        EXPECT_TRUE(after.entries.empty());
        // Both entries are still in the vault but cannot be opened with the old key. Without this
        // count, an empty list could also mean that they had been deleted.
        EXPECT_EQ(after.unopened, 2);
        // The row is kept and flagged as deleted rather than removed.
        EXPECT_EQ(ana->cell("SELECT deleted FROM vault_keys WHERE recipient_user_id = '" + ben_id + "'"), "1");
        // No password ever reached the stand-in's storage.
        for (auto const& entry : std::filesystem::recursive_directory_iterator(service.folder())) {
            // The walk returns folders as well, which cannot be read as files.
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(content.find("first secret"), std::string::npos) << entry.path();
        }
    }

    // A new key for a known member is treated as unproven: it is stored beside the pinned one and
    // nothing is wrapped to it. Access given under the old key is left as it was until the user
    // confirms.
    TEST_F(TeamSharing, AChangedMemberKeyWaitsForTheUsersConfirmation)
    {
        ana_saves_two();
        ASSERT_TRUE(ana->call("pwshare_reconcile_now"));
        auto first_row = ana->blob("SELECT wrapped_vk FROM vault_keys WHERE recipient_user_id = '" + ben_id + "'");
        // A fresh key pair plays the part of Ben's vault after a reset. The test holds its secret
        // half, so it can later open what Ana wraps to it.
        MemberKeys reset;
        publish("ben@share.test", reset.public_text());

        EXPECT_EQ(ana->text_of("pwshare_reconcile_now"), R"({"wrapped":0,"rotated":0,"waiting":0,"blocked":1,"migrated":0})");
        EXPECT_EQ(ana->blob("SELECT pending_key FROM vault_member_pins WHERE account_id = '" + ben_id + "'"), reset.pair.public_key);
        // The wrapped key is byte for byte the one from the first run, so the run neither
        // rewrapped it to the new key nor replaced it.
        EXPECT_EQ(ana->blob("SELECT wrapped_vk FROM vault_keys WHERE recipient_user_id = '" + ben_id + "'"), first_row);
        EXPECT_EQ(ana->cell("SELECT deleted FROM vault_keys WHERE recipient_user_id = '" + ben_id + "'"), "0"); // not revoked either
        auto status = ana->call("pwshare_status", { { "workspaceId", WS } });
        ASSERT_TRUE(status);
        EXPECT_EQ((*status)["members"][0]["state"], "blocked");

        // Confirming makes the pending key the pinned one and wraps the vault key to it at once:
        // the checks below find the new row without another reconcile run. The fingerprint is left
        // out here, and the call still succeeds.
        EXPECT_EQ(ana->text_of("pwshare_confirm_member_key", { { "accountId", ben_id } }), "null");
        EXPECT_EQ(ana->blob("SELECT public_key FROM vault_member_pins WHERE account_id = '" + ben_id + "'"), reset.pair.public_key);
        EXPECT_EQ(ana->cell("SELECT deleted || ' ' || length(wrapped_vk) FROM vault_keys WHERE recipient_user_id = '" + ben_id + "'"), "0 104");
        // Opening the row with the new secret proves which key it was wrapped to; its length alone
        // would be the same for either.
        auto opened = vault::crypto::open_from(reset.pair.secret.span(), ana->blob("SELECT wrapped_vk FROM vault_keys WHERE recipient_user_id = '" + ben_id + "'"));
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(ana->open_all(team_vault(), opened->span()).entries.size(), 2u);
        // The first confirmation used up the pending key, so repeating it is an error and not a
        // silent success.
        EXPECT_EQ(ana->error_of("pwshare_confirm_member_key", { { "accountId", ben_id } }), "nothing pending for that member");

        // The old key offered again after a confirmation is a change like any other.
        publish("ben@share.test", base64::encode(ben->blob("SELECT public_key FROM vault_identity WHERE user_id = 'local'")));
        // The pin now holds the replacement key, so Ben's original key differs from it and is
        // blocked. Having been trusted once before does not count.
        EXPECT_EQ(ana->call("pwshare_reconcile_now").value_or(Json())["blocked"], 1);
    }

    // Going back to the pinned key needs no confirmation, unlike a change to another key. Nothing
    // is wrapped again, because Ben's row for the pinned key was never touched.
    TEST_F(TeamSharing, APendingKeyFollowedByThePinnedOneAgainIsTrustedAgain)
    {
        ana_saves_two();
        ASSERT_TRUE(ana->call("pwshare_reconcile_now"));
        MemberKeys other;
        publish("ben@share.test", other.public_text());
        ASSERT_EQ(ana->call("pwshare_reconcile_now").value_or(Json())["blocked"], 1);
        publish("ben@share.test", base64::encode(ben->blob("SELECT public_key FROM vault_identity WHERE user_id = 'local'")));
        EXPECT_EQ(ana->text_of("pwshare_reconcile_now"), R"({"wrapped":0,"rotated":0,"waiting":0,"blocked":0,"migrated":0})");
        // The pending key is cleared as well. Otherwise the member would still look blocked, and
        // the user could confirm a key that is no longer published.
        EXPECT_EQ(ana->cell("SELECT pending_key IS NULL FROM vault_member_pins WHERE account_id = '" + ben_id + "'"), "1");
    }

    // A missing key and a malformed one are counted alike as waiting, and neither fails the run.
    // No pin may be stored for them, or Ben's first good key would look like a change and be
    // blocked.
    TEST_F(TeamSharing, MembersWithoutAUsableKeyWaitAndLeaveNoPin)
    {
        ana_saves_two();
        struct Case {
            char const* what;
            std::optional<std::string> key;
        } const cases[] = {
            { "no key", std::nullopt },
            { "31 bytes", base64::encode(std::vector<std::uint8_t>(31, 3)) },
            { "33 bytes", base64::encode(std::vector<std::uint8_t>(33, 3)) },
            { "not base64", "!!" },
        };
        // All cases run against the same database, so each also shows that the one before it left
        // nothing behind.
        for (auto const& c : cases) {
            publish("ben@share.test", c.key);
            auto report = ana->call("pwshare_reconcile_now");
            ASSERT_TRUE(report) << report.error();
            EXPECT_EQ((*report)["waiting"], 1) << c.what;
            EXPECT_EQ((*report)["wrapped"], 0) << c.what;
            EXPECT_EQ(ana->cell("SELECT COUNT(*) FROM vault_member_pins"), "0") << c.what;
            // Rows under 'local' are left out of the count, so it covers only keys wrapped for
            // other people.
            EXPECT_EQ(ana->cell("SELECT COUNT(*) FROM vault_keys WHERE recipient_user_id <> 'local'"), "0") << c.what;
        }
        // The status only asks whether a key was published.
        auto status = ana->call("pwshare_status", { { "workspaceId", WS } });
        ASSERT_TRUE(status) << status.error();
        // The last case published "!!", which is no usable key, and the state is still "pending".
        // Only when the key is withdrawn does it become "waiting", so this state can differ from
        // the waiting count in a reconcile report.
        EXPECT_EQ((*status)["members"][0]["state"], "pending");
        publish("ben@share.test", std::nullopt);
        EXPECT_EQ(ana->call("pwshare_status", { { "workspaceId", WS } }).value_or(Json())["members"][0]["state"], "waiting");
    }

    // One set of two entries is carried through all the cases. Each refused case must leave both
    // where they are, so the owner case, which moves them, has to come last.
    TEST_F(TeamSharing, OnlyQualifyingWorkspacesMigrate)
    {
        ana_saves_two();
        struct Case {
            // The approve flag sets the workspace's password_sharing mode to "approve" instead of
            // "all". With "approve" nothing migrates, even for an owner.
            char const* what;
            Json ana_membership;
            bool approve;
            std::uint32_t migrated;
        } const cases[] = {
            { "mode approve", { { "workspaceId", WS }, { "role", "owner" } }, true, 0 },
            { "alone in the team", { { "workspaceId", WS }, { "role", "owner" }, { "memberCount", 1 } }, false, 0 },
            { "a plain member", { { "workspaceId", WS }, { "role", "member" }, { "permissions", { { "shareCreds", true } } } }, false, 0 },
            { "role in capitals", { { "workspaceId", WS }, { "role", "OWNER" } }, false, 0 },
            { "admin without shareCreds", { { "workspaceId", WS }, { "role", "admin" } }, false, 0 },
            // An admin with shareCreds qualifies, but only moves into a team vault that exists.
            { "admin with shareCreds", { { "workspaceId", WS }, { "role", "admin" }, { "permissions", { { "shareCreds", true } } } }, false, 0 },
            { "owner", { { "workspaceId", WS }, { "role", "owner" } }, false, 2 },
        };
        for (auto const& c : cases) {
            set_memberships("ana@share.test", Json::array({ c.ana_membership }));
            // The first case inserts the workspace row and the later ones update it, so the mode
            // is set afresh for each case.
            ana->exec(std::string("INSERT INTO workspaces (id, name, password_sharing) VALUES ('") + WS + "', 'Studio', '" + (c.approve ? "approve" : "all")
                + "') ON CONFLICT(id) DO UPDATE SET password_sharing = excluded.password_sharing");
            auto report = ana->call("pwshare_reconcile_now");
            ASSERT_TRUE(report) << c.what << ": " << report.error();
            EXPECT_EQ((*report)["migrated"], c.migrated) << c.what;
        }
        // Two moved and none already there also confirms that no earlier case had copied an entry.
        EXPECT_TRUE(log_contains("PWSHARE-2 migrated 2 entries into a team vault (0 already there)"));
    }

    // The return value adds up the changes that need pushing: 2 migrated and 1 wrapped give 3. A
    // run that is not due returns 0.
    TEST_F(TeamSharing, TheRoundsEntryRunsOnlyWhenDueAndCountsWhatToPush)
    {
        ana_saves_two();
        // Never ran: due; the run moved two and wrapped one, so the round pushes again.
        EXPECT_EQ(ana->sharing().reconcile_if_due(), 3u);
        EXPECT_EQ(ana->cell("SELECT COUNT(*) FROM vault_keys WHERE recipient_user_id = '" + ben_id + "'"), "1");
        // Just ran: not due, nothing asked of the server.
        service.reset();
        // Ben is removed after the request record has been cleared. A real run would now fetch the
        // memberships and rotate the key, so the empty request list and the untouched row both
        // show that none took place.
        set_memberships("ben@share.test", Json::array());
        EXPECT_EQ(ana->sharing().reconcile_if_due(), 0u);
        EXPECT_TRUE(service.requests_to("GET", "/v1/teams/memberships").empty());
        EXPECT_EQ(ana->cell("SELECT deleted FROM vault_keys WHERE recipient_user_id = '" + ben_id + "'"), "0");
        // The round's runs push through the round itself, never through the on-demand push.
        EXPECT_EQ(ana->push.pushes, 0);
    }

    // No team vault exists yet, so with the vault locked only the migration has work to do. Its
    // failure is logged, the run still succeeds with an all-zero report, and the time of the run
    // is recorded.
    TEST_F(TeamSharing, AFailedMigrationIsLoggedAndTheRunGoesOn)
    {
        ana_saves_two();
        ASSERT_TRUE(ana->call("vault_lock"));
        EXPECT_EQ(ana->text_of("pwshare_reconcile_now"), R"({"wrapped":0,"rotated":0,"waiting":0,"blocked":0,"migrated":0})");
        EXPECT_TRUE(log_contains("PWSHARE-2 migration skipped: vault is locked"));
        EXPECT_NE(ana->cell("SELECT v FROM vault_sync_state WHERE k = 'last_reconcile_ms'"), "<none>");
        // The failure leaves no empty team vault behind.
        EXPECT_EQ(ana->cell("SELECT COUNT(*) FROM vaults WHERE kind = 'team'"), "0");
    }

    // A list of member keys that could not be fetched must not be read as an empty one. Ben has
    // already left here, so a run that had the list would revoke him; without it his row stays as
    // it is, whether the service refuses with 403 or fails with 500.
    TEST_F(TeamSharing, AVaultWhoseMemberKeysAreWithheldIsLeftAlone)
    {
        ana_saves_two();
        ASSERT_TRUE(ana->call("pwshare_reconcile_now"));
        set_memberships("ben@share.test", Json::array());
        // Clearing the time left by the first run makes the last check meaningful: a value found
        // there was written by one of the runs below.
        ana->exec("DELETE FROM vault_sync_state WHERE k = 'last_reconcile_ms'");
        for (int status : { 403, 500 }) {
            service.script("GET", std::string("/v1/vault/team-members/") + WS, status, Json { { "error", "no" } }, 1);
            EXPECT_EQ(ana->text_of("pwshare_reconcile_now"), R"({"wrapped":0,"rotated":0,"waiting":0,"blocked":0,"migrated":0})") << status;
            EXPECT_EQ(ana->cell("SELECT deleted FROM vault_keys WHERE recipient_user_id = '" + ben_id + "'"), "0") << status;
        }
        EXPECT_NE(ana->cell("SELECT v FROM vault_sync_state WHERE k = 'last_reconcile_ms'"), "<none>");
    }

    // A team vault already exists here and Ben has to be removed from it, which needs the unlocked
    // key. The whole run therefore fails, unlike the first migration under a locked vault, which
    // is merely skipped.
    TEST_F(TeamSharing, ALockedVaultFailsTheRunAfterItsPinsAndWritesNoBookkeeping)
    {
        ana_saves_two();
        ASSERT_TRUE(ana->call("pwshare_reconcile_now"));
        ana->exec("DELETE FROM vault_sync_state WHERE k = 'last_reconcile_ms'");
        set_memberships("ben@share.test", Json::array());
        ASSERT_TRUE(ana->call("vault_lock"));
        EXPECT_EQ(ana->error_of("pwshare_reconcile_now"), "vault is locked");
        // The single push is the one from the first run.
        EXPECT_EQ(ana->push.pushes, 1);
        EXPECT_EQ(ana->cell("SELECT COUNT(*) FROM pwshare_cards"), "0");
        // With no time recorded, the failed run does not count as done, so the removal is not put
        // off until the next interval has passed.
        EXPECT_EQ(ana->cell("SELECT COUNT(*) FROM vault_sync_state WHERE k = 'last_reconcile_ms'"), "0");
        EXPECT_EQ(ana->sharing().reconcile_if_due(), 0u); // locked: not due
    }

    // --- The requests and the status against scripted replies ------------------------------------

    TEST_F(TeamSharing, RequestFailuresNameTheirStatus)
    {
        // The fetch functions take the token from their caller, so the test reads it from Ana's
        // signed-in session.
        auto token = *sync::current_token(ana->app->state<sync::SyncSession>());
        // The same reply is given to both requests, and the columns hold what each makes of it. A
        // 403 for the member keys is a normal answer meaning withheld, while for the roster it is
        // an error. In the last case an empty member list is valid for the first request but is
        // not a roster.
        struct Case {
            int status;
            char const* body;
            char const* members;
            char const* roster;
        } const cases[] = {
            { 403, "{}", "<none>", "roster http 403 Forbidden" },
            { 404, "{}", "team-members http 404 Not Found", "roster http 404 Not Found" },
            { 500, "", "team-members http 500 Internal Server Error", "roster http 500 Internal Server Error" },
            { 200, R"({"members":[],"members":[]})", "error decoding response body", "error decoding response body" },
            { 200, R"({"members":[]})", "[]", "error decoding response body" },
        };
        for (auto const& c : cases) {
            service.script_text("GET", "/v1/vault/team-members/ws/odd id", c.status, c.body, 1); // matched decoded
            service.script_text("GET", "/v1/teams/ws/odd id/roster", c.status, c.body, 1);
            auto members = pwshare::fetch_team_members(*ana->app, token, "ws/odd id");
            std::string shown = !members ? members.error() : !*members ? "<none>" : Json(std::vector<std::string>()).dump();
            // Without this a list with members in it would also show as "[]" and pass as empty.
            if (members && *members && !(*members)->empty())
                shown = "non-empty";
            EXPECT_EQ(shown, c.members) << c.status << " " << c.body;
            auto roster = pwshare::fetch_roster(*ana->app, token, "ws/odd id");
            ASSERT_FALSE(roster);
            EXPECT_EQ(roster.error(), c.roster) << c.status << " " << c.body;
        }
        auto sent = service.requests();
        ASSERT_FALSE(sent.empty());
        bool encoded = false;
        // The raw target is compared here. The slash and the space in the id must arrive as %2F
        // and %20, since a bare slash would split the id into two path segments.
        for (auto const& request : sent)
            encoded = encoded || request["target"] == "/v1/vault/team-members/ws%2Fodd%20id";
        EXPECT_TRUE(encoded) << sent.dump();
    }

    // Only a readable 200 reply gives a page. A 404 has a kind of its own, so a caller can tell
    // that there is no backfill from a request that failed. The last case is a 200 without more
    // and nextSince, which counts as a failure.
    TEST_F(TeamSharing, BackfillPagesAnswerAPageNoBackfillOrFailure)
    {
        auto token = *sync::current_token(ana->app->state<sync::SyncSession>());
        Json const page { { "vault", { { "vaultId", "v 1" }, { "kind", "team" }, { "workspaceId", WS }, { "inheritParent", false }, { "updatedAt", 5 }, { "deleted", false } } },
            { "entries", Json::array() }, { "more", false }, { "nextSince", 9 } };
        using Kind = pwshare::BackfillAnswer::Kind;
        struct Case {
            int status;
            Json body;
            Kind kind;
        } const cases[] = {
            { 200, page, Kind::Page },
            { 404, Json { { "error", "not_found" } }, Kind::NoBackfill },
            { 500, Json::object(), Kind::Failed },
            { 403, Json::object(), Kind::Failed },
            { 200, Json { { "vault", page["vault"] }, { "entries", Json::array() } }, Kind::Failed },
        };
        for (auto const& c : cases) {
            // Clears what the previous case recorded, so that exactly one request is expected each
            // time.
            service.reset();
            service.script("GET", "/v1/vault/team-backfill/v 1", c.status, c.body, 1);
            // Successful replies are asked for from 0 and the others from -4, which checks that a
            // negative cursor is sent unchanged too.
            auto answer = pwshare::fetch_backfill_page(*ana->app, token, "v 1", c.status == 200 ? 0 : -4);
            EXPECT_EQ(answer.kind, c.kind) << c.status << " " << c.body.dump();
            // The page is filled in exactly when the kind is Page, so testing either one is enough
            // before using it.
            EXPECT_EQ(answer.page.has_value(), c.kind == Kind::Page);
            auto sent = service.requests_to("GET", "/v1/vault/team-backfill/v 1");
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0]["target"], c.status == 200 ? "/v1/vault/team-backfill/v%201?since=0" : "/v1/vault/team-backfill/v%201?since=-4");
        }
    }

    // Each account id is the state expected for it. The state is worked out from four sources: the
    // permissions in the roster, whether a key is published, the pin with its pending key, and the
    // wrapped key row in Ana's database.
    TEST_F(TeamSharing, StatusGivesEachListedMemberItsState)
    {
        // Ana's own account and one outside the roster are not listed; the rest in member-key order.
        MemberKeys pinned;
        std::string const ws = "ws-states";
        ana->make_vault(vault::KIND_TEAM, ws);
        auto team = ana->cell("SELECT vault_id FROM vaults WHERE workspace_id = 'ws-states'");
        // Any pending key makes the member blocked. The one-byte values are no real keys, so the
        // state depends only on their being present.
        ana->exec("INSERT INTO vault_member_pins (account_id, public_key, pending_key, label, pinned_at) VALUES ('blocked', x'01', x'02', '', 1)");
        // Both members have a row, but the one for "pending" is flagged as deleted, and a deleted
        // row counts as no access.
        ana->exec("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, deleted, dirty, wrap_kind) VALUES ('" + team
            + "', 'granted', x'01', 1, 1, 0, 0, 'x25519'), ('" + team + "', 'pending', x'01', 1, 1, 1, 0, 'x25519')");
        Json members = Json::array();
        // Only a null key leads to "waiting". The other text does not need to decode, because the
        // status checks only that something was published.
        for (auto const* id : { "off", "waiting", "blocked", "pending", "granted", "stranger" })
            members.push_back(Json { { "accountId", id }, { "publicKey", std::string(id) == "waiting" ? Json(nullptr) : Json("not-even-base64") } });
        // Ana is put first in the list so that leaving her out is actually tested.
        members.insert(members.begin(), Json { { "accountId", ana_id }, { "publicKey", pinned.public_text() } });
        Json active = Json::array();
        // The roster is in the opposite order to the member keys, so the expected result shows
        // which of the two decides the order.
        for (auto const* id : { "granted", "pending", "blocked", "waiting", "off" }) {
            Json member { { "accountId", id }, { "email", std::string(id) + "@share.test" }, { "role", std::string(id) == "granted" ? "owner" : "member" } };
            // The text "true" is not the boolean, so "off" is not entitled and stays off even
            // though it has a published key.
            member["permissions"] = std::string(id) == "off" ? Json { { "shareCreds", "true" } } : Json { { "shareCreds", true } };
            // Only this member has a name, and it is used as the label in place of the email
            // address.
            if (std::string(id) == "pending")
                member["name"] = "Pía";
            active.push_back(member);
        }
        service.script("GET", "/v1/vault/team-members/" + ws, 200, Json { { "members", members } }, 1);
        service.script("GET", "/v1/teams/" + ws + "/roster", 200,
            Json { { "canManage", true }, { "myRole", "owner" }, { "activeMembers", active }, { "pending", Json::array() }, { "inactive", Json::array() } }, 1);
        auto status = ana->call("pwshare_status", { { "workspaceId", ws } });
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ((*status)["members"].dump(),
            R"([{"accountId":"off","label":"off@share.test","state":"off"},{"accountId":"waiting","label":"waiting@share.test","state":"waiting"},)"
            R"({"accountId":"blocked","label":"blocked@share.test","state":"blocked"},{"accountId":"pending","label":"Pía","state":"pending"},)"
            R"({"accountId":"granted","label":"granted@share.test","state":"granted"}])");
        EXPECT_EQ((*status)["sharing"], true);
        EXPECT_EQ((*status)["vaultExists"], true);
    }

    // When the service withholds the member keys, the roster decides whether Ana manages the
    // vault. Her own entry there must have shareCreds set to true; the role of owner with null
    // permissions is not enough on this path.
    TEST_F(TeamSharing, WithheldKeysStillLetAnAdminWithShareCredsManage)
    {
        std::string const ws = "ws-admin";
        auto own = ana->make_vault(vault::KIND_WORKSPACE, ws);
        ana->put_entry(own, "https://a.example", "x", "y");
        ana->put_entry(own, "https://b.example", "x", "y");
        auto team = ana->make_vault(vault::KIND_TEAM, ws);
        // An empty origin marks a team vault whose origin is not settled. Its row still counts as
        // sharing, and its one entry is still counted.
        ana->exec("UPDATE vaults SET origin = '' WHERE vault_id = '" + team + "'");
        ana->put_entry(team, "https://c.example", "x", "y");
        // The pending column follows the manage column: the two entries in the workspace vault are
        // reported as waiting to migrate only to someone who manages the team vault, and as 0
        // otherwise.
        struct Case {
            char const* what;
            Json me;
            int roster_status;
            bool manage;
            int pending;
        } const cases[] = {
            { "admin with shareCreds", { { "role", "admin" }, { "permissions", { { "shareCreds", true } } } }, 200, true, 2 },
            { "admin without", { { "role", "admin" }, { "permissions", nullptr } }, 200, false, 0 },
            { "owner by role alone", { { "role", "owner" }, { "permissions", nullptr } }, 200, false, 0 },
            { "roster failing", { { "role", "admin" }, { "permissions", { { "shareCreds", true } } } }, 500, false, 0 },
        };
        for (auto const& c : cases) {
            Json me = c.me;
            // The entry has to carry Ana's own account id, or the roster would say nothing about
            // her.
            me["accountId"] = ana_id;
            me["email"] = "ana@share.test";
            service.script("GET", "/v1/vault/team-members/" + ws, 403, Json { { "error", "not_authorized" } }, 1);
            // In the last case the roster request fails as well. The status call still succeeds
            // and simply reports that Ana does not manage the vault.
            service.script("GET", "/v1/teams/" + ws + "/roster", c.roster_status,
                Json { { "canManage", true }, { "myRole", "admin" }, { "activeMembers", Json::array({ me }) }, { "pending", Json::array() }, { "inactive", Json::array() } }, 1);
            auto status = ana->call("pwshare_status", { { "workspaceId", ws } });
            ASSERT_TRUE(status) << c.what << ": " << status.error();
            EXPECT_EQ((*status)["iOwnIt"], false) << c.what;
            EXPECT_EQ((*status)["iManage"], c.manage) << c.what;
            EXPECT_EQ((*status)["sharing"], true) << c.what; // a team vault row exists
            EXPECT_EQ((*status)["vaultExists"], false) << c.what; // its origin is not settled yet
            EXPECT_EQ((*status)["sharedEntries"], 1) << c.what;
            EXPECT_EQ((*status)["pendingMigration"], c.pending) << c.what;
        }
    }

} // namespace
} // namespace tovelin::testing
