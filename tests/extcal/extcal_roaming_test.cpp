/*
 * Checks how a calendar link travels between devices as one sealed row per workspace. A preference
 * command collects the link's lasting settings, seals them with the vault's account key and writes
 * the row; a pull or a vault unlock opens a row and turns it back into settings. Two settings
 * steer this: roam_stamp is the version this device last sealed or restored, and roam_dirty marks
 * a local change still waiting to be sealed. The tests play the other device by writing rows
 * themselves or by deleting the local settings, then look at settings, rows, log and events.
 */
#include "core/base64.h"
#include "extcal/roaming_links.h"
#include "extcal_fixture.h"
#include "platform/device_key.h"
#include "startup/upward.h"
#include "support/log_lines.h"
#include "vault/vault_crypto.h"

#include <gmock/gmock.h>

namespace tovelin::testing {
namespace {

    using nlohmann::json;
    using namespace std::chrono_literals;
    namespace roaming = extcal::roaming;

    constexpr char const* MASTER = "the account's master password";

    // The extcal fixture with the program's vault (start-up's post-unlock work included), set up
    // and unlocked, and workspace W linked to a Google calendar.
    class ExtcalRoaming : public ExtcalFixture {
    protected:
        // The order matters: the key store is there before the vault is set up, and VaultUpward
        // before the Vault that takes it twice as an argument. Setup leaves the vault unlocked, so
        // a test can seal at once.
        void SetUp() override
        {
            ExtcalFixture::SetUp();
            with_cloud_journal(*this);
            platform::set_device_key_store(*app, std::make_shared<platform::MemoryDeviceKeyStore>());
            app->states().manage(std::make_unique<startup::VaultUpward>(*app), "VaultUpward");
            auto& upward = app->state<startup::VaultUpward>();
            app->states().manage(std::make_unique<vault::Vault>(*app, upward, upward), "Vault");
            ok("vault_setup", json { { "masterPassword", MASTER } });
            link(W);
        }

        // Writes settings directly and not through a command, so nothing is sealed and there is no
        // roam_stamp or roam_dirty yet. The last three settings belong to a session or a device
        // and are there to show that they stay out of the row.
        void link(std::string const& workspace)
        {
            set(workspace, "provider", "google");
            set(workspace, "refresh_token", "1//refresh-" + workspace);
            set(workspace, "account_email", "Zoë.Ålund@example.com");
            set(workspace, "calendar_id", "primary");
            set(workspace, "status", "connected");
            set(workspace, "status_at", "1799990000");
            set(workspace, "access_token", "ya29.session-only");
            set(workspace, "expires_at", "1800003600");
            set(workspace, "sync_cursor", "cursor-1");
        }
        // Takes roam_stamp and roam_dirty along with the rest, so the device looks as if it had
        // never known the link.
        void unlink(std::string const& workspace) { exec("DELETE FROM app_settings WHERE key LIKE 'extcal." + workspace + ".%'"); }

        platform::SecretBytes account_key()
        {
            // The vault lends its key for the length of the callback, so the bytes are copied to
            // use them after it.
            auto key = vault::of(*app).with_account_key([](platform::SecretBytes const& live) { return platform::SecretBytes(live.span()); });
            EXPECT_TRUE(key.has_value());
            return key ? std::move(*key) : platform::SecretBytes();
        }

        // The plaintext of the workspace's row, opened with the account key.
        std::string opened(std::string const& workspace)
        {
            // Undoes the sealing in reverse: base64 text to bytes, then decryption with the
            // account key. A failure is recorded and gives empty text, so the comparison in the
            // test fails too.
            auto sealed = base64::decode(text("SELECT enc_blob FROM roaming_secrets WHERE id = 'extcal:" + workspace + "'"));
            EXPECT_TRUE(sealed);
            if (!sealed)
                return {};
            auto key = account_key();
            auto plain = vault::crypto::open(key.span(), std::span(reinterpret_cast<std::uint8_t const*>(sealed->data()), sealed->size()));
            EXPECT_TRUE(plain) << plain.error();
            return plain ? std::string(plain->view()) : std::string();
        }

        // A row as another device of the account would have sealed it: any plaintext, sealed with
        // `key` (the account key when none).
        void put_row(std::string const& workspace, std::string const& plaintext, std::int64_t updated_at,
            std::optional<std::span<std::uint8_t const>> key = std::nullopt)
        {
            // Keeps the account key alive in a local, because seal() is given only a view of its
            // bytes.
            auto own = account_key();
            auto sealed = vault::crypto::seal(key ? *key : own.span(), std::span(reinterpret_cast<std::uint8_t const*>(plaintext.data()), plaintext.size()));
            ASSERT_TRUE(sealed);
            auto guard = state().db.lock_or_error();
            ASSERT_TRUE(guard);
            // Replaces an existing row of the workspace and leaves the settings alone; the device
            // takes notice only at the next pulled() or unlock.
            ASSERT_TRUE((*guard)->execute("INSERT OR REPLACE INTO roaming_secrets (id, kind, enc_blob, updated_at) VALUES (?1, 'extcal', ?2, ?3)",
                "extcal:" + workspace, base64::encode(*sealed), updated_at));
        }
        // The plaintext form the restore accepts: version 1, the workspace's own id, the settings
        // by name and the time of sealing in milliseconds.
        static std::string blob(std::string const& workspace, json const& fields, std::int64_t sealed_at)
        {
            return json { { "v", 1 }, { "workspace_id", workspace }, { "fields", fields }, { "sealed_at", sealed_at } }.dump();
        }

        // Plays the end of a sync pull. Each pair is a row id and whether the row was deleted; the
        // shell runs afterwards so that the announced events have arrived when the test looks.
        void pulled(std::vector<std::pair<std::string, bool>> const& changes)
        {
            roaming::after_pull(*app, changes);
            shell.run_until_idle();
        }

        // Counts the log lines that contain the text anywhere, over the whole log of the test, so
        // a count that stays at 1 also proves that nothing was logged again.
        std::size_t logged(std::string const& line)
        {
            auto lines = log_lines();
            return static_cast<std::size_t>(std::ranges::count_if(lines, [&](std::string const& text) { return text.find(line) != std::string::npos; }));
        }
        std::string row_stamp(std::string const& workspace) { return text("SELECT updated_at FROM roaming_secrets WHERE id = 'extcal:" + workspace + "'"); }
    };

    TEST_F(ExtcalRoaming, AChangedSettingSealsTheDurableSettingsIntoASyncedRow)
    {
        // Empties the outbox so that the count further down comes from this command alone.
        exec("DELETE FROM sync_outbox");
        ok("extcal_set_hide_mirrors", json { { "workspaceId", W }, { "hide", true } });

        // Only settings present here, by name; nothing that belongs to one session or one device.
        EXPECT_EQ(opened(W), std::string(R"({"v":1,"workspace_id":")") + W
                + R"(","fields":{"account_email":"Zoë.Ålund@example.com","calendar_id":"primary","hide_mirrors":"1","provider":"google",)"
                  R"("refresh_token":"1//refresh-)"
                + W + R"(","status":"connected","status_at":"1799990000"},"sealed_at":1800000000000})");
        EXPECT_EQ(text("SELECT kind || ' ' || updated_at FROM roaming_secrets"), "extcal 1800000000000");
        // The stamp equals the row's updated_at. That marks the row as this device's own version,
        // so pulling it back changes nothing.
        EXPECT_EQ(setting(W, "roam_stamp"), "1800000000000");
        EXPECT_EQ(setting(W, "roam_dirty"), "<absent>");
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox WHERE collection = 'roaming_secrets' AND id = 'extcal:" + std::string(W) + "'"), "1");
        // The cloud sees only the sealed form.
        auto stored = text("SELECT enc_blob FROM roaming_secrets");
        EXPECT_EQ(stored.find("refresh"), std::string::npos);

        // Each preference command seals again: a fresh nonce, a stamp that does not go back.
        auto first = stored;
        // The row's time comes from the clock in milliseconds: 1800000000000 plus 1500 is the
        // stamp expected below.
        clock.advance(1500ms);
        ok("extcal_set_writeback_pref", json { { "workspaceId", W }, { "pref", "never" } });
        EXPECT_NE(text("SELECT enc_blob FROM roaming_secrets"), first);
        EXPECT_EQ(row_stamp(W), "1800000001500");
        EXPECT_NE(opened(W).find(R"("writeback":"never")"), std::string::npos);
        ok("extcal_set_export_local", json { { "workspaceId", W }, { "on", false } });
        // The setting is stored as text, so false travels as 0.
        EXPECT_NE(opened(W).find(R"("export_local":"0")"), std::string::npos);
    }

    TEST_F(ExtcalRoaming, WithoutARefreshTokenThereIsNothingToRoamAndTheRowGoes)
    {
        // The first command only makes sure that there is a row to lose.
        ok("extcal_set_hide_mirrors", json { { "workspaceId", W }, { "hide", false } });
        ASSERT_EQ(text("SELECT count(*) FROM roaming_secrets"), "1");
        // The refresh token is what makes a link usable on another device. With it gone, the next
        // sealing deletes the row instead of writing one, and the waiting mark is settled as well.
        exec("DELETE FROM app_settings WHERE key = 'extcal." + std::string(W) + ".refresh_token'");
        set(W, "roam_dirty", "1");
        ok("extcal_set_hide_mirrors", json { { "workspaceId", W }, { "hide", true } });
        EXPECT_EQ(text("SELECT count(*) FROM roaming_secrets"), "0");
        EXPECT_EQ(setting(W, "roam_dirty"), "<absent>");
        EXPECT_EQ(setting(W, "roam_stamp"), "1800000000000") << "the stamp of the last seal stays";
    }

    TEST_F(ExtcalRoaming, WhileTheVaultIsLockedTheLinkWaitsForTheNextUnlock)
    {
        ok("extcal_set_hide_mirrors", json { { "workspaceId", W }, { "hide", false } });
        // Kept to prove that the locked command leaves the old row untouched, byte for byte.
        auto before = text("SELECT enc_blob FROM roaming_secrets");
        ok("vault_lock", json::object());
        // Moves the clock so that a new sealing can be told from the first by its stamp.
        clock.advance(1s);
        ok("extcal_set_hide_mirrors", json { { "workspaceId", W }, { "hide", true } });
        // The account key is out of reach while locked, so the command still saves the preference
        // but can only leave a mark for the unlock.
        EXPECT_EQ(setting(W, "roam_dirty"), "1");
        EXPECT_EQ(logged(std::string("ROAM extcal ") + W + ": vault locked - sealed at next unlock"), 1u);
        EXPECT_EQ(text("SELECT enc_blob FROM roaming_secrets"), before);

        ok("vault_unlock", json { { "masterPassword", MASTER } });
        EXPECT_EQ(setting(W, "roam_dirty"), "<absent>");
        // The stamp is the time of the unlock, one second after the first sealing, and the mark is
        // gone.
        EXPECT_EQ(row_stamp(W), "1800000001000");
        EXPECT_NE(opened(W).find(R"("hide_mirrors":"1")"), std::string::npos);
        EXPECT_EQ(logged("ROAM unlock: restored 0 calendar link(s), sealed 1"), 1u);
    }

    TEST_F(ExtcalRoaming, LocalLinksAreThoseWithAProviderAndAllOfThemCanBeMarked)
    {
        {
            // Each db() is followed by release() before the test reads settings or log again.
            auto& connection = db();
            roaming::mark_all_links_dirty(connection, "nothing yet");
            release();
        }
        EXPECT_EQ(setting(W, "roam_dirty"), "1") << "W has a link";
        EXPECT_EQ(logged("ROAM: 1 calendar link(s) marked for re-sealing (nothing yet)"), 1u);

        exec("DELETE FROM app_settings");
        set(X, "status", "connected"); // a status alone is no link
        set("a_b%c", "provider", "ms");
        auto& connection = db();
        // The name contains both wildcards of SQL's LIKE, so this also shows that the workspace id
        // is taken from the setting's key literally. X has a status but no provider and is left
        // out.
        EXPECT_THAT(roaming::local_links(connection), ::testing::ElementsAre("a_b%c"));
        roaming::mark_all_links_dirty(connection, "the adopted vault identity");
        release();
        EXPECT_EQ(setting("a_b%c", "roam_dirty"), "1");
        EXPECT_EQ(setting(X, "roam_dirty"), "<absent>");

        exec("DELETE FROM app_settings");
        // Remembers the log's length, because marking with no links must neither write a setting
        // nor log a line.
        auto lines = log_lines().size();
        {
            auto& empty = db();
            roaming::mark_all_links_dirty(empty, "no links");
            release();
        }
        EXPECT_EQ(log_lines().size(), lines);
        EXPECT_EQ(text("SELECT count(*) FROM app_settings"), "0");
    }

    TEST_F(ExtcalRoaming, APulledRowMakesTheLinkOnADeviceWithoutItAndTellsTheCalendars)
    {
        ok("extcal_set_hide_mirrors", json { { "workspaceId", W }, { "hide", true } });
        // Read before the link is removed, to compare with the stamp that the restore writes.
        auto stamp = row_stamp(W);
        unlink(W); // this device as one that never had the link
        // A queued change for another calendar than the link's primary one. Restoring the link
        // must drop it, or it would be sent for a calendar the link no longer names.
        exec("INSERT INTO extcal_writeback (entry_id, workspace_id, provider, external_id, fields, queued_at, calendar_id) VALUES ('q', '"
            + std::string(W) + "', 'google', 'e1', 'title', 0, 'elsewhere')");
        auto mark = event_mark();

        // A pull reports the rows of other kinds too; the id without the extcal prefix has to be
        // passed over.
        pulled({ { "extcal:" + std::string(W), false }, { "set.theme", false } });
        EXPECT_EQ(setting(W, "provider"), "google");
        EXPECT_EQ(setting(W, "refresh_token"), "1//refresh-" + std::string(W));
        EXPECT_EQ(setting(W, "account_email"), "Zoë.Ålund@example.com");
        EXPECT_EQ(setting(W, "status"), "connected");
        EXPECT_EQ(setting(W, "status_at"), "1799990000") << "the sealed stamp replaces the one the status change wrote";
        EXPECT_EQ(setting(W, "hide_mirrors"), "1");
        // The restore notes the row's own version, 1800000000000 here, so the same row is not
        // applied a second time.
        EXPECT_EQ(setting(W, "roam_stamp"), stamp);
        for (auto const* local : { "access_token", "expires_at", "sync_cursor", "roam_dirty" })
            EXPECT_EQ(setting(W, local), "<absent>") << local;
        EXPECT_EQ(logged(std::string("extcal: status ") + W + " none -> connected (roamed link restored from the account)"), 1u);
        EXPECT_EQ(logged(std::string("ROAM extcal ") + W + ": link restored from the account"), 1u);
        EXPECT_EQ(text("SELECT count(*) FROM extcal_writeback"), "0") << "consents for another calendar went";
        // Exactly two events, the workspace's own and the general one, in this order.
        EXPECT_THAT(events_since(mark), ::testing::ElementsAre("calendar-changed-" + std::string(W), "calendar-changed"));

        // The same version again, or a local change waiting to be sealed: the device keeps its own.
        mark = event_mark();
        // Row and roam_stamp carry the same version, so nothing is restored and no event goes out.
        pulled({ { "extcal:" + std::string(W), false } });
        set(W, "calendar_name", "Kept here");
        set(W, "roam_dirty", "1");
        // Makes the row five seconds newer than the stamp. It would be restored now if roam_dirty
        // did not protect the unsealed local change.
        exec("UPDATE roaming_secrets SET updated_at = updated_at + 5000");
        pulled({ { "extcal:" + std::string(W), false } });
        // Still the one restore from the start of the test.
        EXPECT_EQ(logged(std::string("ROAM extcal ") + W + ": link restored from the account"), 1u);
        EXPECT_TRUE(events_since(mark).empty());
        EXPECT_EQ(setting(W, "calendar_name"), "Kept here");
    }

    TEST_F(ExtcalRoaming, ARowPulledWhileLockedWaitsForTheUnlockWhichRestoresAndAnnouncesIt)
    {
        ok("extcal_set_hide_mirrors", json { { "workspaceId", W }, { "hide", true } });
        unlink(W);
        ok("vault_lock", json::object());
        // The row is there but the link is not, and that is what the status calls pending.
        EXPECT_EQ(ok("extcal_status", json { { "workspaceId", W } })["roamingPending"], true);
        pulled({ { "extcal:" + std::string(W), false } });
        // A pull while locked cannot open the row, so it leaves the settings as they are.
        EXPECT_EQ(setting(W, "provider"), "<absent>");

        // Taken after the pull, so the events found below come from the unlock.
        auto mark = event_mark();
        ok("vault_unlock", json { { "masterPassword", MASTER } });
        EXPECT_EQ(setting(W, "provider"), "google");
        EXPECT_EQ(ok("extcal_status", json { { "workspaceId", W } })["roamingPending"], false);
        EXPECT_EQ(logged("ROAM unlock: restored 1 calendar link(s), sealed 0"), 1u) << "a restored link is not sealed again";
        auto events = events_since(mark);
        // The two events are looked up one by one, so other events of the unlock do not disturb
        // the check.
        EXPECT_NE(std::find(events.begin(), events.end(), "calendar-changed-" + std::string(W)), events.end());
        EXPECT_NE(std::find(events.begin(), events.end(), "calendar-changed"), events.end());
    }

    TEST_F(ExtcalRoaming, AtUnlockAnUnstampedLinkTakesTheAccountsRowFirst)
    {
        // The row of another device: another calendar. The link here has neither stamp nor mark.
        put_row(W, blob(W, { { "provider", "google" }, { "refresh_token", "1//theirs" }, { "calendar_id", "team@example.com" } }, 1700000000000),
            1700000000000);
        set(X, "provider", "ms");
        set(X, "refresh_token", "x-token");
        ok("vault_lock", json::object());
        // The unlock restores before it seals. The other way round, W's old token would be sealed
        // over the row of the other device and the newer choice of calendar would be lost.
        ok("vault_unlock", json { { "masterPassword", MASTER } });
        EXPECT_EQ(setting(W, "refresh_token"), "1//theirs");
        EXPECT_EQ(setting(W, "calendar_id"), "team@example.com");
        // The row's time is older than this device's clock, but W has no stamp to compare it with,
        // so the row wins.
        EXPECT_EQ(setting(W, "roam_stamp"), "1700000000000");
        EXPECT_EQ(row_stamp(W), "1700000000000") << "restored, not sealed over";
        EXPECT_EQ(setting(X, "roam_stamp"), "1800000000000") << "X had no row: sealed";
        // One of each: W came from its row, and X, which had a refresh token and no row, was
        // sealed at the current time.
        EXPECT_EQ(logged("ROAM unlock: restored 1 calendar link(s), sealed 1"), 1u);
    }

    TEST_F(ExtcalRoaming, RowsThatCannotBeOpenedOrReadAreSkippedAndTheLinkStays)
    {
        // A random key stands for a foreign account, so opening the row fails before there is any
        // text to read.
        auto other = vault::crypto::random_key();
        struct Case {
            std::string what;
            std::string plaintext;
            bool other_key;
            std::string reason; // a part of the logged reason
        };
        // The row with a member twice is written as raw text because a json object cannot hold the
        // same key two times. The others are valid json with a wrong workspace, a number for a
        // text or no version.
        std::vector<Case> cases {
            { "another account's key", blob(W, { { "provider", "ms" } }, 1), true, "" },
            { "another workspace", blob(X, { { "provider", "ms" } }, 1), false, "roaming row names a different Workspace" },
            { "a member twice", R"({"v":1,"workspace_id":")" + std::string(W) + R"(","workspace_id":"x","fields":{},"sealed_at":1})", false,
                "names a member twice" },
            { "a setting that is no text", blob(W, { { "provider", 7 } }, 1), false, "provider" },
            { "no version", json { { "workspace_id", W }, { "fields", json::object() }, { "sealed_at", 1 } }.dump(), false, "version" },
        };
        for (auto const& item : cases) {
            SCOPED_TRACE(item.what);
            put_row(W, item.plaintext, 1800000009000, item.other_key ? std::optional(other.span()) : std::nullopt);
            // Without a stamp the row cannot be passed over as already known, so the skip has to
            // come from its content.
            exec("DELETE FROM app_settings WHERE key = 'extcal." + std::string(W) + ".roam_stamp'");
            pulled({ { "extcal:" + std::string(W), false } });
            // The link keeps google, while four of the rows bring another provider or none.
            EXPECT_EQ(setting(W, "provider"), "google");
            auto lines = log_lines();
            ASSERT_FALSE(lines.empty());
            EXPECT_THAT(lines.back(), ::testing::HasSubstr(std::string("ROAM extcal ") + W + ": restore skipped - "));
            EXPECT_THAT(lines.back(), ::testing::HasSubstr(item.reason));
            // The time in the line is the row's updated_at, 1800000009000, nine seconds past
            // eight.
            EXPECT_THAT(lines.back(), ::testing::EndsWith("(row sealed 2027-01-15T08:00:09Z)"));
        }
        // Space and exclamation mark are outside the base64 alphabet, so this row fails one step
        // earlier, before decryption.
        exec("UPDATE roaming_secrets SET enc_blob = 'not base64!'");
        pulled({ { "extcal:" + std::string(W), false } });
        EXPECT_THAT(log_lines().back(), ::testing::HasSubstr("restore skipped"));
    }

    TEST_F(ExtcalRoaming, UnknownNamesAreIgnoredAndAMissingOneLeavesTheLocalValue)
    {
        set(W, "calendar_name", "Local name");
        put_row(W,
            R"({"extra":{"a":1},"v":1,"fields":{"calendar_id":"new@example.com","provider":"google","refresh_token":"t2","sync_cursor":"evil","zz":"y"},)"
            R"("workspace_id":")"
                + std::string(W) + R"(","sealed_at":5})",
            1800000000001);
        // The row names three settings that are restored, one that belongs to a device, and names
        // that are not known at all; the unknown ones must not stop the restore.
        pulled({ { "extcal:" + std::string(W), false } });
        EXPECT_EQ(setting(W, "calendar_id"), "new@example.com");
        // The row has no calendar_name, and a missing name means leave it alone, not delete it.
        EXPECT_EQ(setting(W, "calendar_name"), "Local name");
        // The link began with cursor-1, so absent shows two things: the row's cursor is not taken,
        // and the device's own is dropped.
        EXPECT_EQ(setting(W, "sync_cursor"), "<absent>");
        EXPECT_EQ(setting(W, "zz"), "<absent>");
    }

    TEST_F(ExtcalRoaming, ARowDeletedElsewhereDropsTheLinkButKeepsItsEntries)
    {
        set(X, "provider", "google");
        // An entry that was imported from the provider, to show that it survives the loss of the
        // link.
        exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, external_provider, external_id, external_origin) VALUES "
             "('imp', 'u', '"
            + std::string(W) + "', 'event', 'Imported', 'google', 'e1', 'provider')");
        // The deletion note and the queued change below have no use without a link, so they go
        // with it.
        exec("INSERT INTO extcal_tombstones (provider, external_id, workspace_id, origin) VALUES ('google', 'gone', '" + std::string(W) + "', 'local')");
        exec("INSERT INTO extcal_writeback (entry_id, workspace_id, provider, external_id, fields, queued_at) VALUES ('imp', '" + std::string(W)
            + "', 'google', 'e1', 'title', 0)");
        set(W, "roam_stamp", "5");
        auto mark = event_mark();
        // The second deletion is for a workspace without a link here and must pass without a log
        // line or an event.
        pulled({ { "extcal:" + std::string(W), true }, { "extcal:nowhere", true } });
        EXPECT_EQ(text("SELECT count(*) FROM app_settings WHERE key LIKE 'extcal." + std::string(W) + ".%'"), "0");
        EXPECT_EQ(setting(X, "provider"), "google");
        // Two counts joined as text, so 00 means that both tables are empty.
        EXPECT_EQ(text("SELECT count(*) FROM extcal_tombstones") + text("SELECT count(*) FROM extcal_writeback"), "00");
        EXPECT_EQ(text("SELECT title FROM calendar_entries WHERE id = 'imp'"), "Imported");
        EXPECT_EQ(logged(std::string("ROAM extcal ") + W + ": disconnected elsewhere - link dropped here"), 1u);
        EXPECT_EQ(logged("ROAM extcal nowhere"), 0u);
        EXPECT_THAT(events_since(mark), ::testing::ElementsAre("calendar-changed-" + std::string(W), "calendar-changed"));
        // The change of status is also noted as a flip, with a reason that tells it from a
        // disconnect made on this device.
        auto flips = extcal::of(*app).take_flips();
        ASSERT_EQ(flips.size(), 1u);
        EXPECT_EQ(flips[0].status, "none");
        EXPECT_EQ(flips[0].reason, "disconnected on another device");
    }

    TEST_F(ExtcalRoaming, ADisconnectRemovesTheRowOnEveryDevice)
    {
        set(W, "provider", "ms"); // nothing to revoke for Outlook
        // Seals a row first, so that the disconnect has one to remove.
        ok("extcal_set_hide_mirrors", json { { "workspaceId", W }, { "hide", true } });
        // Drops the outbox entry of that sealing, so the one read below comes from the disconnect.
        exec("DELETE FROM sync_outbox");
        ok("extcal_disconnect", json { { "workspaceId", W } });
        EXPECT_EQ(text("SELECT count(*) FROM roaming_secrets"), "0");
        EXPECT_EQ(text("SELECT deleted FROM sync_outbox WHERE collection = 'roaming_secrets'"), "1") << "the deletion reaches the other devices";
    }

    TEST(RoamingSealTime, LogLinesShowTheUtcTimeOrTheNumber)
    {
        EXPECT_EQ(roaming::seal_time(1800000009000), "2027-01-15T08:00:09Z");
        EXPECT_EQ(roaming::seal_time(0), "1970-01-01T00:00:00Z");
        // Taken as milliseconds this is some 292 million years ahead, beyond what the date form
        // can show, so the number itself is printed.
        EXPECT_EQ(roaming::seal_time(INT64_MAX), std::to_string(INT64_MAX));
    }

} // namespace
} // namespace tovelin::testing
