/*
 * Checks the local side of password sharing against a real vault database on one signed-out
 * device: sealing a team key to members, rotating it, moving credentials into and out of team
 * vaults, and confirming a member's changed key. A test sets up vaults and entries, runs plans or
 * commands, then reads the rows back with SQL and opens the blobs with the keys that should, or
 * should not, fit. Key operations need an unlocked vault, which the fixture provides. Failures are
 * checked as closely as successes, since a half-written rotation would leave entries no single key
 * can open.
 */
#include "pwshare/sharing_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;
    using pwshare::VaultPlan;

    // One signed-out device on a manual clock, with a team vault for "ws-1" owned here.
    class LocalSharing : public ::testing::Test {
    protected:
        // Starts each test with an empty log and a device whose vault is set up and unlocked;
        // tests that need a locked one call vault_lock themselves.
        void SetUp() override
        {
            debug::testing::reset();
            device = std::make_unique<Device>(&clock);
            device->setup_vault();
        }
        void TearDown() override
        {
            // The device goes first, so anything it logs while closing is cleared as well and does
            // not show up in the next test.
            device.reset();
            debug::testing::reset();
        }

        Result<pwshare::ExecuteResult> execute(std::vector<VaultPlan> const& plans) { return pwshare::execute_plans(device->sharing(), plans); }
        // Returns the first cell as text, whatever the query selects, so counts and joined columns
        // are compared as strings.
        std::string count(std::string const& sql) { return device->cell(sql); }

        // Declared before the device, which holds a pointer to it, so the clock is destroyed last.
        ManualClock clock;
        std::unique_ptr<Device> device;
    };

    TEST_F(LocalSharing, WrapSealsTheCurrentKeyToEachNewMemberOnly)
    {
        auto team = device->make_vault(vault::KIND_TEAM, "ws-1");
        auto key = device->key_of(team);
        MemberKeys ben;
        MemberKeys cy;
        // to_wrap names the members who still need a copy of the key, entitled the ones who may
        // have one. Here both lists are the same, so each member gets exactly one row.
        auto done = execute({ VaultPlan { .vault_id = team,
            .to_wrap = { { "ben", ben.pair.public_key }, { "cy", cy.pair.public_key } },
            .entitled = { { "ben", ben.pair.public_key }, { "cy", cy.pair.public_key } } } });
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(done->wrapped, 2u);
        EXPECT_EQ(done->rotated, 0u);
        EXPECT_TRUE(done->reports.empty());
        for (auto const* member : { "ben", "cy" }) {
            // Four columns are joined into one string: kind x25519, 104 bytes of sealed key, dirty
            // 1 so that the row is still to be sent, and deleted 0.
            EXPECT_EQ(count(fmt::format("SELECT wrap_kind || ' ' || length(wrapped_vk) || ' ' || dirty || ' ' || deleted FROM vault_keys "
                                        "WHERE vault_id = '{}' AND recipient_user_id = '{}'",
                          team, member)),
                "x25519 104 1 0");
        }
        // Opening with Ben's secret half proves that the copy was sealed to his public key and
        // holds the vault's current key.
        auto opened = vault::crypto::open_from(ben.pair.secret.span(),
            device->blob("SELECT wrapped_vk FROM vault_keys WHERE recipient_user_id = 'ben'"));
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(std::vector<std::uint8_t>(opened->span().begin(), opened->span().end()), key);
        // Wrapping leaves the vault's own key as it was.
        EXPECT_EQ(device->key_of(team), key);
    }

    TEST_F(LocalSharing, ADegenerateMemberKeyGetsNoRow)
    {
        auto team = device->make_vault(vault::KIND_TEAM, "ws-1");
        std::vector<std::uint8_t> zero(32, 0); // a low-order point: every shared secret is zero
        auto done = execute({ VaultPlan { .vault_id = team, .to_wrap = { { "mallory", zero } }, .entitled = { { "mallory", zero } } } });
        ASSERT_TRUE(done) << done.error();
        // The run as a whole succeeds and only this member is passed over. A key sealed to such a
        // point could be opened without any secret, so no row may be written.
        EXPECT_EQ(done->wrapped, 0u);
        EXPECT_EQ(count("SELECT COUNT(*) FROM vault_keys WHERE recipient_user_id = 'mallory'"), "0");
    }

    TEST_F(LocalSharing, AMemberWhoseRowWasRetiredGetsItBackLive)
    {
        auto team = device->make_vault(vault::KIND_TEAM, "ws-1");
        MemberKeys ben;
        // Plants a row that is retired (deleted 1), already sent (dirty 0) and holds a single
        // byte, so each of the three values checked below has to change.
        device->exec("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, deleted, dirty, wrap_kind) "
                     "VALUES ('" + team + "', 'ben', x'00', 1, 1, 1, 0, 'x25519')");
        auto done = execute({ VaultPlan { .vault_id = team, .to_wrap = { { "ben", ben.pair.public_key } }, .entitled = { { "ben", ben.pair.public_key } } } });
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(done->wrapped, 1u);
        // The existing row is revived with a newly sealed key and marked for sending, instead of a
        // second row being added for the same member.
        EXPECT_EQ(count("SELECT deleted || ' ' || dirty || ' ' || length(wrapped_vk) FROM vault_keys WHERE recipient_user_id = 'ben'"), "0 1 104");
    }

    TEST_F(LocalSharing, RotationReSealsEveryEntryAndCutsTheRevokedMemberOff)
    {
        auto team = device->make_vault(vault::KIND_TEAM, "ws-1");
        MemberKeys ben;
        MemberKeys cy;
        auto first = execute({ VaultPlan { .vault_id = team,
            .to_wrap = { { "ben", ben.pair.public_key }, { "cy", cy.pair.public_key } },
            .entitled = { { "ben", ben.pair.public_key }, { "cy", cy.pair.public_key } } } });
        ASSERT_TRUE(first && first->wrapped == 2);
        device->put_entry(team, "https://a.example", "ana", "pw-a");
        // A username outside ASCII and an empty one below must both survive being opened, sealed
        // again and listed in the report.
        device->put_entry(team, "https://b.example", "Ñandú", "pw-b");
        device->put_entry(team, "https://c.example", "", "pw-c");
        auto old_key = device->key_of(team);
        // Kept from before the rotation, to show later that Ben's row was retired without its blob
        // being rewritten.
        auto ben_old_row = device->blob("SELECT wrapped_vk FROM vault_keys WHERE recipient_user_id = 'ben'");

        // Ben is in revoke and no longer in entitled, while Cy stays. The rotation makes a new
        // key, seals all entries again and wraps the new key for those still entitled.
        auto done = execute({ VaultPlan { .vault_id = team, .revoke = { "ben" }, .entitled = { { "cy", cy.pair.public_key } }, .rotate = true } });
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(done->rotated, 1u);
        EXPECT_EQ(done->wrapped, 0u); // re-wraps of a rotation are not counted
        ASSERT_EQ(done->reports.size(), 1u);
        EXPECT_EQ(done->reports[0].workspace_id, "ws-1");
        EXPECT_EQ(done->reports[0].account_id, "ben");
        // The report lists the site and username of each credential the revoked member could read,
        // since those passwords may need changing. The passwords themselves are not in it.
        EXPECT_EQ(done->reports[0].items,
            (std::vector<pwshare::SiteUser> { { "https://a.example", "ana" }, { "https://b.example", "Ñandú" }, { "https://c.example", "" } }));
        EXPECT_TRUE(log_contains("PWSHARE rotated a team vault (3 entries re-encrypted, 1 revoked)"));

        auto new_key = device->key_of(team);
        EXPECT_NE(new_key, old_key);
        auto with_new = device->open_all(team, new_key);
        EXPECT_EQ(with_new.entries.size(), 3u);
        EXPECT_EQ(with_new.unopened, 0);
        // The old key opens none of the three entries, so they were really encrypted again and not
        // merely marked.
        EXPECT_EQ(device->open_all(team, old_key).unopened, 3);
        // The owner's own row opens to the new key with the account key; Cy's opens to it too.
        auto own_row = device->blob("SELECT wrapped_vk FROM vault_keys WHERE recipient_user_id = 'local'");
        // The owner's copy is sealed with the account key and opened with open, while members'
        // copies need open_from and their secret half.
        device->with_keys([&](sql::Connection&, vault::Unlocked& keys) {
            auto own = vault::crypto::open(keys.account_key.span(), own_row);
            ASSERT_TRUE(own);
            EXPECT_EQ(std::vector<std::uint8_t>(own->span().begin(), own->span().end()), new_key);
        });
        auto cy_copy = vault::crypto::open_from(cy.pair.secret.span(), device->blob("SELECT wrapped_vk FROM vault_keys WHERE recipient_user_id = 'cy'"));
        ASSERT_TRUE(cy_copy);
        EXPECT_EQ(std::vector<std::uint8_t>(cy_copy->span().begin(), cy_copy->span().end()), new_key);
        // Ben's row stays, retired, with the copy of the old key he already had: nothing written
        // after the rotation opens with it.
        EXPECT_EQ(count("SELECT deleted || ' ' || dirty FROM vault_keys WHERE recipient_user_id = 'ben'"), "1 1");
        EXPECT_EQ(device->blob("SELECT wrapped_vk FROM vault_keys WHERE recipient_user_id = 'ben'"), ben_old_row);
        auto ben_key = vault::crypto::open_from(ben.pair.secret.span(), ben_old_row);
        ASSERT_TRUE(ben_key);
        device->put_entry(team, "https://d.example", "later", "pw-d");
        auto seen_by_ben = device->open_all(team, ben_key->span());
        EXPECT_TRUE(seen_by_ben.entries.empty());
        // Three entries sealed again by the rotation and one written after it: four blobs, and
        // Ben's old key opens none of them.
        EXPECT_EQ(seen_by_ben.unopened, 4);
        // The three rewritten entries and the new one are all marked for sending. An entry left
        // out would stay on the server under the old key.
        EXPECT_EQ(count("SELECT COUNT(*) FROM vault_entries WHERE vault_id = '" + team + "' AND dirty = 1"), "4");
    }

    TEST_F(LocalSharing, RotationListsOnlyReadableRecordsAndKeepsUnopenableBlobs)
    {
        auto team = device->make_vault(vault::KIND_TEAM, "ws-1");
        auto key = device->key_of(team);
        device->put_entry(team, "https://a.example", "ana", "pw");
        // Sixty bytes that were never sealed, so no key opens them. The rotation cannot encrypt
        // them again and must neither stop at them nor lose them.
        std::vector<std::uint8_t> junk(60, 9);
        std::vector<std::uint8_t> not_a_record;
        device->with_keys([&](sql::Connection& connection, vault::Unlocked&) {
            // Properly sealed, but the JSON lacks the other fields of a credential. It opens with
            // the key, so it must be carried over to the new one, yet it cannot be listed as a
            // site and username.
            std::string_view text = R"({"origin":"x"})";
            auto sealed = vault::crypto::seal(key, std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size()));
            ASSERT_TRUE(sealed);
            not_a_record = *sealed;
            Device::put_blob(connection, "junk", team, junk);
            Device::put_blob(connection, "bare", team, not_a_record);
        });
        // No one is entitled here, and neither of the two revoked members has a row. Both still
        // get a report with the one readable credential.
        auto done = execute({ VaultPlan { .vault_id = team, .revoke = { "ben", "cy" }, .rotate = true } });
        ASSERT_TRUE(done) << done.error();
        ASSERT_EQ(done->reports.size(), 2u);
        for (auto const& report : done->reports)
            EXPECT_EQ(report.items, (std::vector<pwshare::SiteUser> { { "https://a.example", "ana" } }));
        // The blob that could not be opened keeps its exact bytes.
        EXPECT_EQ(device->blob("SELECT enc_blob FROM vault_entries WHERE entry_id = 'junk'"), junk);
        // The incomplete record now has other bytes, because it was sealed under the new key.
        EXPECT_NE(device->blob("SELECT enc_blob FROM vault_entries WHERE entry_id = 'bare'"), not_a_record);
        // Revoked recipients without a row get a report all the same, and no row.
        EXPECT_EQ(count("SELECT COUNT(*) FROM vault_keys WHERE recipient_user_id IN ('ben', 'cy')"), "0");
        // Two entries count: the credential and the incomplete record. The junk blob was not
        // encrypted again and is left out of the number.
        EXPECT_TRUE(log_contains("PWSHARE rotated a team vault (2 entries re-encrypted, 2 revoked)"));
    }

    TEST_F(LocalSharing, ARotationThatCannotFinishLeavesEveryEntryUnderTheOldKey)
    {
        auto team = device->make_vault(vault::KIND_TEAM, "ws-1");
        MemberKeys ben;
        ASSERT_TRUE(execute({ VaultPlan { .vault_id = team, .to_wrap = { { "ben", ben.pair.public_key } }, .entitled = { { "ben", ben.pair.public_key } } } }));
        for (int i = 0; i < 3; ++i)
            device->put_entry(team, fmt::format("https://{}.example", i), "u", "p");
        auto old_key = device->key_of(team);
        // Each case breaks the database in one way and then repairs it. In the first, RAISE(ABORT)
        // undoes only the failing statement, so the entry written before it goes back to the old
        // key only if the whole rotation is rolled back.
        struct Case {
            char const* what;
            char const* sabotage;
            char const* repair;
        } const cases[] = {
            // The store of the second re-sealed entry fails half-way through the writes.
            { "failing entry write",
                "CREATE TRIGGER stop_second AFTER UPDATE OF enc_blob ON vault_entries "
                "WHEN (SELECT COUNT(*) FROM vault_entries WHERE updated_at <> 1) >= 2 BEGIN SELECT RAISE(ABORT, 'disk gone'); END",
                "DROP TRIGGER stop_second" },
            // Nowhere to keep the new key: committing would leave it in memory only.
            { "own key row missing", "UPDATE vault_keys SET recipient_user_id = 'parked' WHERE recipient_user_id = 'local'",
                "UPDATE vault_keys SET recipient_user_id = 'local' WHERE recipient_user_id = 'parked'" },
        };
        for (auto const& c : cases) {
            device->exec(c.sabotage);
            auto done = execute({ VaultPlan { .vault_id = team, .revoke = { "ben" }, .rotate = true } });
            // Repaired before any check, so the checks and the next case see the normal tables
            // even when this case fails.
            device->exec(c.repair);
            // A vault that cannot be rotated does not fail the run; it shows only as a count of
            // zero and a log line.
            ASSERT_TRUE(done) << c.what << ": " << done.error();
            EXPECT_EQ(done->rotated, 0u) << c.what;
            EXPECT_TRUE(done->reports.empty()) << c.what;
            // The session must also return to the old key. If it kept the new one in memory,
            // entries still under the old key would no longer open.
            EXPECT_EQ(device->key_of(team), old_key) << c.what;
            auto opened = device->open_all(team, old_key);
            EXPECT_EQ(opened.entries.size(), 3u) << c.what;
            EXPECT_EQ(opened.unopened, 0) << c.what;
            // Ben's row is live again because retiring it belonged to the same rolled-back work.
            // Revoking him without a new key would only look like a revocation.
            EXPECT_EQ(count("SELECT deleted FROM vault_keys WHERE recipient_user_id = 'ben'"), "0") << c.what;
            EXPECT_TRUE(log_contains("PWSHARE rotate skipped - ")) << c.what;
        }
    }

    TEST_F(LocalSharing, PlansForAVaultWithoutItsKeyWriteNothing)
    {
        MemberKeys ben;
        // No vault with this id was made, so the session holds no key for it. The wrap plan and
        // the rotation plan must each be skipped with a log line of their own.
        auto done = execute({ VaultPlan { .vault_id = "elsewhere", .to_wrap = { { "ben", ben.pair.public_key } } },
            VaultPlan { .vault_id = "elsewhere", .revoke = { "ben" }, .rotate = true } });
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(done->wrapped + done->rotated, 0u);
        EXPECT_TRUE(done->reports.empty());
        EXPECT_TRUE(log_contains("PWSHARE wrap skipped - no session key for vault"));
        EXPECT_TRUE(log_contains("PWSHARE rotate skipped - no session key for vault"));
        EXPECT_EQ(count("SELECT COUNT(*) FROM vault_keys WHERE recipient_user_id = 'ben'"), "0");
    }

    TEST_F(LocalSharing, ALockedVaultRefusesEveryKeyOperation)
    {
        auto team = device->make_vault(vault::KIND_TEAM, "ws-1");
        auto entry = device->put_entry(team, "https://a.example", "ana", "pw");
        MemberKeys ben;
        ASSERT_TRUE(device->call("vault_lock"));
        // Unlike a single vault without a key, a locked vault fails the whole call, so the caller
        // can tell "nothing to do" from "could not look".
        auto wrapped = execute({ VaultPlan { .vault_id = team, .to_wrap = { { "ben", ben.pair.public_key } } } });
        ASSERT_FALSE(wrapped);
        EXPECT_EQ(wrapped.error(), "vault is locked");
        EXPECT_EQ(device->error_of("set_credential_shared", { { "id", entry }, { "shared", false } }), "vault is locked");
        EXPECT_EQ(device->error_of("pwshare_shared_preview", { { "workspaceId", "ws-1" } }), "vault is locked");
        // The refusal came before any write, so no row for Ben exists.
        EXPECT_EQ(count("SELECT COUNT(*) FROM vault_keys WHERE recipient_user_id = 'ben'"), "0");
    }

    TEST_F(LocalSharing, MigrationMovesNewCredentialsAndLeavesKnownOnesBehind)
    {
        auto own = device->make_vault(vault::KIND_WORKSPACE, "ws-1");
        device->put_entry(own, "https://a.example", "ana", "1");
        // Only the password differs. Site and username decide whether a credential is already
        // known, so the first one moves and this one stays.
        device->put_entry(own, "https://a.example", "ana", "2"); // same credential: stays behind
        device->put_entry(own, "https://a.example", "Ana", "3"); // another letter case: another credential
        device->put_entry(own, "https://b.example", "bo", "4");
        device->with_keys([&](sql::Connection& connection, vault::Unlocked&) { Device::put_blob(connection, "junk", own, std::vector<std::uint8_t>(50, 1)); });
        auto moved = pwshare::migrate(device->sharing(), { { "ws-1", true } });
        ASSERT_TRUE(moved) << moved.error();
        // "ana", "Ana" and "bo" move. The second "ana" is a duplicate and the junk blob cannot be
        // read, so neither counts.
        EXPECT_EQ(*moved, 3u);
        auto team = device->cell("SELECT vault_id FROM vaults WHERE kind = 'team' AND workspace_id = 'ws-1'");
        ASSERT_NE(team, "<none>");
        auto in_team = device->open_all(team, device->key_of(team));
        EXPECT_EQ(in_team.entries.size(), 3u);
        EXPECT_EQ(count("SELECT COUNT(*) FROM vault_entries WHERE vault_id = '" + own + "' AND deleted = 0"), "2"); // the duplicate and the junk
        // "Already there" counts the duplicate only, not the junk.
        EXPECT_TRUE(log_contains("PWSHARE-2 migrated 3 entries into a team vault (1 already there)"));

        // A second run finds the duplicate again and leaves it.
        auto again = pwshare::migrate(device->sharing(), { { "ws-1", true } });
        ASSERT_TRUE(again);
        // Nothing moves twice: the duplicate left behind still matches an entry in the team vault.
        EXPECT_EQ(*again, 0u);
    }

    // The first credential written into another vault stops the migration inside its first slice,
    // holding the lock, until another thread waits for the lock: the test then acts as a screen's
    // command at a known point of the migration.
    struct MigrationPause {
        // Static, because the database calls hold as a plain function that cannot carry a test's
        // variables. Atomic, because the test's thread and the migration's thread both use them.
        static inline std::atomic<TrackedDb*> db { nullptr };
        static inline std::atomic<bool> reached { false };

        static std::string hold(std::string_view text)
        {
            // exchange returns false to the first caller only, so later inserts pass straight
            // through and the migration is held up just once.
            if (!reached.exchange(true)) {
                auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                // Waits until another thread is queued for the database lock. The ten-second limit
                // ends the wait if no one comes, so a broken test fails instead of hanging.
                while (db.load()->waiting() == 0 && std::chrono::steady_clock::now() < give_up)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return std::string(text);
        }
    };

    TEST_F(LocalSharing, AMigrationAnswersAnotherCommandBetweenItsSlices)
    {
        auto own = device->make_vault(vault::KIND_WORKSPACE, "ws-1");
        // Three and a half slices of 200, the last credential the same as the first (it stays).
        constexpr int TOTAL = 700;
        // i runs from 0 to 698 and makes 699 different credentials. The line after the loop adds
        // number 700 with the site and username of the first.
        for (int i = 0; i + 1 < TOTAL; ++i)
            device->put_entry(own, "https://site" + std::to_string(i) + ".example", "user " + std::to_string(i), "pw");
        device->put_entry(own, "https://site0.example", "user 0", "again");
        // Set before the worker starts, since hold reads the pointer as soon as the first
        // credential is moved.
        MigrationPause::db = &device->app->state<DbState>().db;
        MigrationPause::reached = false;
        {
            // The inner scope gives the lock back once the function is defined. The statement
            // below and the worker both need the database after it.
            auto guard = device->app->state<DbState>().db.lock_or_error();
            ASSERT_TRUE(guard);
            ASSERT_TRUE((*guard)->define_text_function("test_pause", &MigrationPause::hold));
        }
        // The condition lets entries written to the workspace vault pass, so only an insert into
        // another vault, here the new team vault, calls the pause.
        device->exec("CREATE TRIGGER pause AFTER INSERT ON vault_entries WHEN NEW.vault_id <> '" + own + "' BEGIN SELECT test_pause(NEW.entry_id); END;");

        std::atomic<bool> finished { false };
        // Starts as an error, so a worker that never assigned a result could not pass for a
        // success.
        Result<std::uint32_t> moved = fail("not run");
        std::thread worker([&] {
            moved = pwshare::migrate(device->sharing(), { { "ws-1", true } });
            finished = true;
        });
        // Waits until the first insert is being held. From then on the worker has the lock, and
        // the read below is certain to queue behind it.
        ASSERT_TRUE(device->shell.run_until([] { return MigrationPause::reached.load(); }, std::chrono::seconds(10)));
        // The sharing screen's read while the first slice holds the lock: it waits for that slice
        // alone and sees what is still to move.
        auto preview = device->call("pwshare_shared_preview", { { "workspaceId", "ws-1" } });
        EXPECT_TRUE(device->shell.run_until([&] { return finished.load(); }, std::chrono::seconds(20)));
        // The worker writes moved, so it must have ended before the result is read or the test's
        // variables go away.
        worker.join();
        MigrationPause::db = nullptr;

        // The preview must hold 700 - 200 = 500 credentials. 700 would mean it ran before the
        // slice was finished, and 1 that it had to wait for the whole migration.
        ASSERT_TRUE(preview) << preview.error();
        // The first slice's 200 moved, the rest not yet: after the whole migration only the
        // duplicate would be left.
        EXPECT_EQ(preview->size(), static_cast<std::size_t>(TOTAL - 200));
        ASSERT_TRUE(moved) << moved.error();
        // All but the duplicate: 699 moved in total, so giving up the lock between slices neither
        // lost nor repeated a credential.
        EXPECT_EQ(*moved, static_cast<std::uint32_t>(TOTAL - 1));
        auto team = device->cell("SELECT vault_id FROM vaults WHERE kind = 'team' AND workspace_id = 'ws-1'");
        EXPECT_EQ(device->open_all(team, device->key_of(team)).entries.size(), static_cast<std::size_t>(TOTAL - 1));
        EXPECT_EQ(count("SELECT COUNT(*) FROM vault_entries WHERE vault_id = '" + own + "' AND deleted = 0"), "1");
        EXPECT_TRUE(log_contains("PWSHARE-2 migrated 699 entries into a team vault (1 already there)"));
    }

    TEST_F(LocalSharing, MigrationMakesATeamVaultOnlyForAnOwnerWithSomethingToMove)
    {
        auto empty_own = device->make_vault(vault::KIND_WORKSPACE, "ws-empty");
        auto admin_own = device->make_vault(vault::KIND_WORKSPACE, "ws-admin");
        device->put_entry(admin_own, "https://a.example", "ana", "1");
        // The flag says whether this user owns the workspace. The first has an empty vault, the
        // second a credential but no ownership, and the third no vault at all, so none of them may
        // lead to a team vault.
        auto moved = pwshare::migrate(device->sharing(), { { "ws-empty", true }, { "ws-admin", false }, { "ws-none", true } });
        ASSERT_TRUE(moved) << moved.error();
        EXPECT_EQ(*moved, 0u);
        EXPECT_EQ(count("SELECT COUNT(*) FROM vaults WHERE kind = 'team'"), "0");
        (void)empty_own;
    }

    TEST_F(LocalSharing, SharingOneCredentialMovesItBetweenTheTwoVaults)
    {
        auto own = device->make_vault(vault::KIND_WORKSPACE, "ws-1");
        auto entry = device->put_entry(own, "https://a.example", "ana", "pw");
        ASSERT_TRUE(device->call("set_credential_shared", { { "id", entry }, { "shared", true } }));
        auto team = device->cell("SELECT vault_id FROM vaults WHERE kind = 'team' AND workspace_id = 'ws-1'");
        auto in_team = device->cell("SELECT entry_id FROM vault_entries WHERE vault_id = '" + team + "' AND deleted = 0");
        ASSERT_NE(in_team, "<none>");
        // Moving writes a new entry in the other vault instead of changing the old row's vault, so
        // callers must not go on using the old id.
        EXPECT_NE(in_team, entry);
        // The old row is only marked deleted, and a deleted entry counts as not found even though
        // its id is still in the table.
        EXPECT_EQ(device->error_of("set_credential_shared", { { "id", entry }, { "shared", true } }), "not found");
        // Already where it is asked to be: nothing changes.
        auto before = count("SELECT COUNT(*) || '/' || SUM(deleted) FROM vault_entries");
        // The answer is success, not an error. The number of rows and the number of deleted ones
        // must both stay the same, so no entry was moved out and in again.
        EXPECT_EQ(device->text_of("set_credential_shared", { { "id", in_team }, { "shared", true } }), "null");
        EXPECT_EQ(count("SELECT COUNT(*) || '/' || SUM(deleted) FROM vault_entries"), before);
        // And back again.
        ASSERT_TRUE(device->call("set_credential_shared", { { "id", in_team }, { "shared", false } }));
        auto back = device->open_all(own, device->key_of(own));
        ASSERT_EQ(back.entries.size(), 1u);
        // After two moves, each with another vault's key, site, username and password are the same
        // as at the start.
        EXPECT_EQ(back.entries[0], std::make_tuple(std::string("https://a.example"), std::string("ana"), std::string("pw")));
    }

    TEST_F(LocalSharing, SharingRefusesWhatIsNotAWorkspacePasswordOrNotTheUsersToTakeBack)
    {
        auto personal = device->make_vault(vault::KIND_PERSONAL, "");
        // A personal vault belongs to no workspace. NULL is set by hand so that the command finds
        // no team the entry could be shared with.
        device->exec("UPDATE vaults SET workspace_id = NULL WHERE vault_id = '" + personal + "'");
        auto mine = device->put_entry(personal, "https://p.example", "me", "pw");
        EXPECT_EQ(device->error_of("set_credential_shared", { { "id", mine }, { "shared", true } }), "Only a Workspace's passwords can be shared.");
        EXPECT_EQ(device->error_of("set_credential_shared", { { "id", "no-such-entry" }, { "shared", true } }), "not found");
        // A team vault another member shares: a plain member may fill from it, not take it out.
        auto theirs = device->make_vault(vault::KIND_TEAM, "ws-2");
        // Marks the vault as one shared by someone else, which is what makes the user's role in
        // the workspace count.
        device->exec("UPDATE vaults SET origin = 'shared' WHERE vault_id = '" + theirs + "'");
        auto shared = device->put_entry(theirs, "https://t.example", "team", "secret");
        device->neighbours.roles["ws-2"] = "member";
        EXPECT_EQ(device->error_of("set_credential_shared", { { "id", shared }, { "shared", false } }),
            "Only the team's owner or an admin can stop sharing that password.");
        // The refusal must come before the move: the entry is still live in the team vault.
        EXPECT_EQ(count("SELECT deleted FROM vault_entries WHERE entry_id = '" + shared + "'"), "0");
        device->neighbours.roles["ws-2"] = "admin";
        // error_of gives "<ok>" when the command succeeds. Only the role has changed since the
        // refused call, so the role alone made the difference.
        EXPECT_EQ(device->error_of("set_credential_shared", { { "id", shared }, { "shared", false } }), "<ok>");
    }

    TEST_F(LocalSharing, PreviewListsSitesAndUsernamesSortedBySiteBytes)
    {
        // No vault for the workspace and, below, a vault without entries both give an empty list,
        // not an error.
        EXPECT_EQ(device->text_of("pwshare_shared_preview", { { "workspaceId", "ws-1" } }), "[]");
        auto own = device->make_vault(vault::KIND_WORKSPACE, "ws-1");
        EXPECT_EQ(device->text_of("pwshare_shared_preview", { { "workspaceId", "ws-1" } }), "[]");
        device->put_entry(own, "b.example", "first", "1");
        device->put_entry(own, "a.example", "x", "2");
        device->put_entry(own, "A.example", "y", "3");
        device->put_entry(own, "b.example", "second", "4");
        device->put_entry(own, "a.example.org", "z", "5");
        // An entry that cannot be opened is left out of the list and does not fail the preview.
        device->with_keys([&](sql::Connection& connection, vault::Unlocked&) { Device::put_blob(connection, "junk", own, std::vector<std::uint8_t>(50, 1)); });
        // Sites are compared by bytes: "A.example" comes first because 0x41 is less than 0x61, and
        // "a.example" comes before "a.example.org" because it is the shorter prefix. Both
        // b.example rows stay, as their usernames differ.
        EXPECT_EQ(device->text_of("pwshare_shared_preview", { { "workspaceId", "ws-1" } }),
            R"([{"site":"A.example","username":"y"},{"site":"a.example","username":"x"},{"site":"a.example.org","username":"z"},)"
            R"({"site":"b.example","username":"first"},{"site":"b.example","username":"second"}])");
    }

    TEST_F(LocalSharing, AReconcileIsDueTenMinutesAfterTheLastOne)
    {
        auto now = vault::now_ms(clock);
        // The stored time is text and may be missing or unreadable, and both mean due. Exactly
        // 600,000 ms is not yet due, one more is. A minute ahead is put up with, a day ahead is
        // not. The last two values are the ends of the 64-bit range, where a plain subtraction
        // could overflow.
        struct Case {
            char const* what;
            std::optional<std::string> stored;
            bool due;
        } const cases[] = {
            { "never ran", std::nullopt, true },
            { "unreadable", "abc", true },
            { "exactly ten minutes ago", std::to_string(now - 600'000), false },
            { "a millisecond more", std::to_string(now - 600'001), true },
            { "just now", std::to_string(now), false },
            { "a little ahead", std::to_string(now + 60'000), false },
            // A clock that was set far ahead once must not hold revocations back for as long.
            { "far ahead", std::to_string(now + 86'400'000), true },
            { "at the end of the range", "9223372036854775807", true },
            { "at the start of the range", "-9223372036854775808", true },
        };
        for (auto const& c : cases) {
            // The row of the previous case is removed first; the "never ran" case then adds none
            // and leaves the table without the key.
            device->exec("DELETE FROM vault_sync_state WHERE k = 'last_reconcile_ms'");
            if (c.stored)
                device->exec("INSERT INTO vault_sync_state (k, v) VALUES ('last_reconcile_ms', '" + *c.stored + "')");
            EXPECT_EQ(device->sharing().reconcile_due(), c.due) << c.what;
        }
        ASSERT_TRUE(device->call("vault_lock"));
        device->exec("DELETE FROM vault_sync_state WHERE k = 'last_reconcile_ms'");
        // Without a stored time a run would be due, so the false answer here comes from the lock
        // alone.
        EXPECT_FALSE(device->sharing().reconcile_due()) << "locked";
    }

    TEST_F(LocalSharing, SignedOutRunsReportZeroAndTouchNothing)
    {
        // Without an account the command still answers with all its counters at zero instead of
        // failing, whereas the status query below reports the missing sign-in.
        EXPECT_EQ(device->text_of("pwshare_reconcile_now"), R"({"wrapped":0,"rotated":0,"waiting":0,"blocked":0,"migrated":0})");
        EXPECT_EQ(device->push.pushes, 0);
        EXPECT_EQ(device->sharing().reconcile_if_due(), 0u);
        // A run that did nothing must not record its time, or the first real one after signing in
        // would be held back for ten minutes.
        EXPECT_EQ(count("SELECT COUNT(*) FROM vault_sync_state WHERE k = 'last_reconcile_ms'"), "0");
        EXPECT_EQ(device->error_of("pwshare_status", { { "workspaceId", "ws-1" } }), "not signed in");
    }

    TEST_F(LocalSharing, ConfirmingAKeyNeedsAPendingOneAndRetiresTheOldCopies)
    {
        // Ben gets a copy of the key in two vaults, because confirming his new key concerns the
        // member and not a single workspace.
        auto team = device->make_vault(vault::KIND_TEAM, "ws-1");
        auto other = device->make_vault(vault::KIND_TEAM, "ws-2");
        MemberKeys old_key;
        MemberKeys new_key;
        EXPECT_EQ(device->error_of("pwshare_confirm_member_key", { { "accountId", "ben" } }), "nothing pending for that member");
        device->with_keys([&](sql::Connection& connection, vault::Unlocked&) {
            // The pin holds the old key as the trusted one and the new key as pending, the state
            // in which a confirmation is possible.
            auto pin = connection.prepare("INSERT INTO vault_member_pins (account_id, public_key, pending_key, label, pinned_at) VALUES ('ben', ?1, ?2, 'Ben', 5)");
            // The chain stops at the first step that fails, so step never runs with a key left
            // unbound.
            ASSERT_TRUE(pin && pin->bind_blob(1, old_key.pair.public_key) && pin->bind_blob(2, new_key.pair.public_key) && pin->step());
        });
        for (auto const& vault_id : { team, other })
            device->exec("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, deleted, dirty, wrap_kind) "
                         "VALUES ('" + vault_id + "', 'ben', x'01', 1, 1, 0, 0, 'x25519')");
        device->exec("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, deleted, dirty, wrap_kind) "
                     "VALUES ('" + team + "', 'cy', x'01', 1, 1, 0, 0, 'x25519')");
        ASSERT_EQ(device->text_of("pwshare_confirm_member_key", { { "accountId", "ben" } }), "null");
        // The pending key takes the place of the pinned one, and the pending column becomes NULL
        // so that the same key cannot be confirmed twice.
        EXPECT_EQ(device->blob("SELECT public_key FROM vault_member_pins WHERE account_id = 'ben'"), new_key.pair.public_key);
        EXPECT_EQ(count("SELECT pending_key IS NULL FROM vault_member_pins WHERE account_id = 'ben'"), "1");
        // The time of pinning moves from 5 to the manual clock's present, which stands still and
        // so can be compared exactly.
        EXPECT_EQ(count("SELECT pinned_at FROM vault_member_pins WHERE account_id = 'ben'"), std::to_string(vault::now_ms(clock)));
        // Both of Ben's copies are retired (and go to the server as retired); Cy's stays.
        EXPECT_EQ(count("SELECT GROUP_CONCAT(deleted || dirty, ',') FROM vault_keys WHERE recipient_user_id = 'ben'"), "11,11");
        EXPECT_EQ(count("SELECT deleted FROM vault_keys WHERE recipient_user_id = 'cy'"), "0");
        // The first confirmation used up the pending key, so a repeat gets the same error as a
        // member who never had one.
        EXPECT_EQ(device->error_of("pwshare_confirm_member_key", { { "accountId", "ben" } }), "nothing pending for that member");
    }

} // namespace
} // namespace tovelin::testing
