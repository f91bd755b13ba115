/*
 * Checks what the extcal_status command answers for a workspace, from no link at all to a refused
 * call. The answer joins three sources: the stored link settings, the account's first sync, and
 * sealed link copies in roaming_secrets that wait for the vault. A stored link outranks the other
 * two, and a copy that cannot be opened outranks the first sync. The tests therefore change one
 * source at a time and ask again.
 */
#include "extcal_fixture.h"

#include "platform/device_key.h"
#include "support/vault_object.h"
#include "sync/cloud_first_round.h"
#include "vault/vault.h"

#include <string>

namespace tovelin::testing {
namespace {

using nlohmann::json;
using ExtcalStatus = ExtcalFixture;

// The full answer for a workspace with nothing stored. Text fields are null, while the choices
// carry their working defaults: blocksTime and exportLocal are on and writeback is "ask". Tests
// compare the whole object, so a field added to the command has to be added here too.
json defaults()
{
    return json {
        { "provider", nullptr }, { "status", nullptr }, { "accountEmail", nullptr }, { "calendarId", nullptr },
        { "calendarName", nullptr }, { "blocksTime", true }, { "hideMirrors", false }, { "roamingPending", false },
        { "firstPullInFlight", false }, { "writeback", "ask" }, { "exportLocal", true }, { "readOnlyRefused", nullptr },
    };
}

TEST_F(ExtcalStatus, AWorkspaceWithoutALinkAnswersTheDefaults)
{
    EXPECT_EQ(ok("extcal_status", { { "workspaceId", W } }), defaults());
}

TEST_F(ExtcalStatus, AStoredLinkIsAnsweredFieldByField)
{
    // Settings are text under snake_case names, the answer is typed under camelCase ones: "0" and
    // "1" become booleans, and "readonly" comes out as readOnlyRefused. The values differ from the
    // defaults, so a field that was not read would show.
    for (auto [name, value] : std::initializer_list<std::pair<char const*, char const*>> {
             { "provider", "ms" }, { "status", "needs_reauth" }, { "account_email", "ada@example.com" }, { "calendar_id", "AAMk=" },
             { "calendar_name", "Work" }, { "blocks_time", "0" }, { "hide_mirrors", "1" }, { "writeback", "never" },
             { "export_local", "0" }, { "readonly", "Work" } })
        set(W, name, value);
    // Overlays the stored fields on the defaults; roamingPending and firstPullInFlight are not
    // settings and stay false.
    auto expected = defaults();
    expected.update(json { { "provider", "ms" }, { "status", "needs_reauth" }, { "accountEmail", "ada@example.com" }, { "calendarId", "AAMk=" },
        { "calendarName", "Work" }, { "blocksTime", false }, { "hideMirrors", true }, { "writeback", "never" }, { "exportLocal", false },
        { "readOnlyRefused", "Work" } });
    EXPECT_EQ(ok("extcal_status", { { "workspaceId", W } }), expected);
    // The other workspace has no link of its own.
    EXPECT_EQ(ok("extcal_status", { { "workspaceId", X } }), defaults());
}

TEST_F(ExtcalStatus, TheFirstSyncOfTheAccountShowsWhileNoLinkIsStored)
{
    // Being signed in with the first round still open is what makes the flag true; the ASSERT
    // below makes sure the test starts from there.
    sign_in("acct-1");
    ASSERT_TRUE(sync::first_round_pending(*app));
    EXPECT_EQ(ok("extcal_status", { { "workspaceId", W } })["firstPullInFlight"], true);
    set(X, "provider", "google");
    // A stored provider alone is enough to hide the first sync, although the round is still
    // pending for the account.
    EXPECT_EQ(ok("extcal_status", { { "workspaceId", X } })["firstPullInFlight"], false);
    (void)sync::note_first_round(*app, "acct-1");
    // W still has no link, so it is the finished round that clears the flag.
    EXPECT_EQ(ok("extcal_status", { { "workspaceId", W } })["firstPullInFlight"], false);
}

TEST_F(ExtcalStatus, ARoamedCopyWaitsForTheVaultOnlyWhileNoLinkIsStored)
{
    sign_in("acct-1");
    // A copy belongs to a workspace through its id, "extcal:" plus the workspace id. Both
    // workspaces get one, so that X can show a stored link winning over a waiting copy.
    exec("INSERT INTO roaming_secrets (id, kind, enc_blob, updated_at) VALUES ('extcal:" + std::string(W) + "', 'extcal', 'sealed', 1), "
         "('extcal:" + std::string(X) + "', 'extcal', 'sealed', 1)");
    auto waiting = ok("extcal_status", { { "workspaceId", W } });
    EXPECT_EQ(waiting["roamingPending"], true);
    // The copy cannot be opened, so the first sync cannot bring this link in either.
    EXPECT_EQ(waiting["firstPullInFlight"], false);
    set(X, "provider", "google");
    EXPECT_EQ(ok("extcal_status", { { "workspaceId", X } })["roamingPending"], false);
    // A row of another kind under the same id is not a link copy.
    exec("UPDATE roaming_secrets SET kind = 'other' WHERE id = 'extcal:" + std::string(W) + "'");
    EXPECT_EQ(ok("extcal_status", { { "workspaceId", W } })["roamingPending"], false);
}

// Once the vault is unlocked the account key opens a roamed copy: it no longer waits, and the
// account's first sync brings the link in.
TEST_F(ExtcalStatus, AnUnlockedVaultLetsTheRoamedCopyIn)
{
    // Does nothing on unlock, so the answers below change through the vault's lock state alone and
    // not through work done after unlocking.
    struct NothingAfterUnlock final : vault::AfterUnlock {
        void after_unlock(sql::Connection&, vault::Unlocked&) override { }
        void identity_changed(sql::Connection&, std::string_view) override { }
    } after;
    testing::VaultNeighboursDouble neighbours;
    // Keeps the device key in memory, so the test does not touch the machine's own key store.
    platform::set_device_key_store(*app, std::make_shared<platform::MemoryDeviceKeyStore>());
    app->states().manage(std::make_unique<vault::Vault>(*app, after, neighbours), "Vault");
    sign_in("acct-1");
    exec("INSERT INTO roaming_secrets (id, kind, enc_blob, updated_at) VALUES ('extcal:" + std::string(W) + "', 'extcal', 'sealed', 1)");
    EXPECT_EQ(ok("extcal_status", { { "workspaceId", W } })["roamingPending"], true) << "locked: the copy waits";
    // Setting up the vault also leaves it unlocked, which the next answer relies on.
    ASSERT_TRUE(ok("vault_setup", { { "masterPassword", "a long master password" } }).is_string());
    auto open = ok("extcal_status", { { "workspaceId", W } });
    EXPECT_EQ(open["roamingPending"], false);
    // With the copy no longer waiting, the account's pending first round shows through, as it does
    // for a workspace without a copy.
    EXPECT_EQ(open["firstPullInFlight"], true);
    app->state<vault::Vault>().lock();
    // The state is worked out anew on each call: locking makes the same row wait again.
    EXPECT_EQ(ok("extcal_status", { { "workspaceId", W } })["roamingPending"], true) << "locked again";
}

// Both refusals are pinned word for word because the text is what the caller receives. The
// poisoned lock comes last, since commands that need the lock fail from then on.
TEST_F(ExtcalStatus, RefusesAMissingArgumentAndAPoisonedLock)
{
    auto missing = call("extcal_status", json::object());
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.text, "invalid args `workspaceId` for command `extcal_status`: command extcal_status missing required key workspaceId");
    poison();
    auto poisoned = call("extcal_status", { { "workspaceId", W } });
    EXPECT_FALSE(poisoned.ok);
    EXPECT_EQ(poisoned.text, "poisoned lock: another task failed inside");
}

} // namespace
} // namespace tovelin::testing
