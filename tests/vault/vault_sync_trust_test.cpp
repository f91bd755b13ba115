/*
 * Runs real device objects against a scripted vault service to test which pulled records a device
 * accepts. One test pushes three saved passwords, corrupts copies of the pushed records, answers
 * them as the next pull and checks that the logins and the master password still work. The other
 * changes the master password on a second device and checks that the first one takes the change
 * over. Both run once with the device unlocked and once with it locked before the pull, because a
 * locked device has to settle what it received at the next unlock.
 */
#include "core/base64.h"
#include "core/random.h"
#include "vault_sync_fixture.h"

#include <gmock/gmock.h>

#include <functional>

// What the service answers to a vault pull may be refused, never allowed to destroy what this
// device holds: the device's own records, altered and stamped newer, sent back to it.
namespace tovelin::vault {
namespace {

using testing_support::Device;

constexpr char const* MASTER = "account master password";
constexpr char const* NEW_MASTER = "a newer master password";

// The size counts raw bytes before encoding, so callers pass the decoded length of the field they
// replace. The forged value then differs from the real one in content but not in length.
std::string random_b64(std::size_t bytes)
{
    std::vector<std::uint8_t> noise(bytes);
    fill_random(noise);
    return base64::encode(std::span<std::uint8_t const>(noise));
}

class VaultSyncTrust : public testing_support::VaultSyncFixture {
protected:
    // Set up, three passwords saved and pushed; answers what the push sent.
    nlohmann::json three_saved(Device& device)
    {
        device.ok("vault_setup", { { "masterPassword", MASTER } });
        device.save("https://mail.example.com", "ana", "mail secret 1");
        device.save("https://bank.example.org", "ana.k", "bank secret 2");
        device.save("https://shop.example.net", "ana", "shop secret 3");
        device.tick();
        // EXPECT_EQ records a failure and carries on, so the return below still guards against
        // calling back() on an empty list.
        auto pushes = service.requests_to("POST", "/v1/vault/push");
        EXPECT_EQ(pushes.size(), 1u);
        return pushes.empty() ? nlohmann::json() : nlohmann::json::parse(pushes.back()["body"].get<std::string>());
    }

    // The next pull answers these records once, each stamped a minute newer.
    void answer_next_pull(nlohmann::json identity, nlohmann::json keys, nlohmann::json entries)
    {
        auto newer = [](nlohmann::json& record) { record["updatedAt"] = record["updatedAt"].get<std::int64_t>() + 60'000; };
        // A case that leaves the identity out passes null, and reading a number from its missing
        // updatedAt would throw.
        if (identity.is_object())
            newer(identity);
        for (auto& key : keys)
            newer(key);
        for (auto& entry : entries)
            newer(entry);
        // The arguments were taken by value, so the new stamps stay in this page. With "more"
        // false, the page presents itself as the whole answer.
        nlohmann::json page { { "identity", identity }, { "vaults", nlohmann::json::array() }, { "keys", keys }, { "entries", entries },
                              { "cursors", { { "identity", 1 }, { "vaults", 1 }, { "keys", 1 }, { "entries", 1 } } }, { "more", false } };
        service.script("GET", "/v1/vault/pull", 200, page, 1);
    }

    // GoogleTest builds a new fixture for each test, so this restarts at 0 there. Within a test it
    // gives every round its own account: three cases, locked and unlocked, use trust1 to trust6.
    int accounts = 0;

    static std::vector<std::string> origins(Device& device)
    {
        // Keeps the order that logins() yields. The tests compare whole vectors, so their expected
        // lists are written in alphabetical order.
        std::vector<std::string> out;
        for (auto const& [origin, user] : device.logins())
            out.push_back(origin);
        return out;
    }
};

TEST_F(VaultSyncTrust, RecordsThatDoNotOpenNeverReplaceWhatTheDeviceHolds)
{
    struct Case {
        std::string name;
        // Alters the pushed records into the page the service answers.
        std::function<void(nlohmann::json& identity, nlohmann::json& keys, nlohmann::json& entries)> alter;
    };
    Case const cases[] = {
        { "entries with random sealed bytes", [](nlohmann::json& identity, nlohmann::json& keys, nlohmann::json& entries) {
             // With no identity and no keys in the page, only the entries can cause the refusal.
             identity = nullptr;
             keys = nlohmann::json::array();
             for (auto& entry : entries)
                 entry["encBlob"] = random_b64(base64::decode(entry["encBlob"].get<std::string>())->size());
         } },
        { "identity re-wrap with random salts and sealed keys", [](nlohmann::json& identity, nlohmann::json& keys, nlohmann::json& entries) {
             for (auto const* field : { "kdfSalt", "recoverySalt" })
                 identity[field] = random_b64(16);
             // Only the salts and sealed keys change; the other identity fields stay as the device
             // pushed them.
             for (auto const* field : { "encUskMaster", "encUskRecovery", "encPrivateKey" })
                 identity[field] = random_b64(base64::decode(identity[field].get<std::string>())->size());
             keys = nlohmann::json::array();
             entries = nlohmann::json::array();
         } },
        { "the vault's key row replaced by random bytes", [](nlohmann::json& identity, nlohmann::json& keys, nlohmann::json& entries) {
             identity = nullptr;
             for (auto& key : keys)
                 key["wrappedVk"] = random_b64(base64::decode(key["wrappedVk"].get<std::string>())->size());
             entries = nlohmann::json::array();
         } },
    };
    std::vector<std::string> const all = { "https://bank.example.org", "https://mail.example.com", "https://shop.example.net" };
    for (auto const& c : cases) {
        for (bool locked : { false, true }) {
            SCOPED_TRACE(c.name + (locked ? " (locked)" : " (unlocked)"));
            // The counts checked further down are absolute, such as exactly two pulls, so each
            // round has to start from a clean service and log.
            service.reset();
            debug::testing::reset();
            auto email = "trust" + std::to_string(++accounts) + "@example.test";
            service.create_verified_account(email, ACCOUNT_PASSWORD);
            auto a = device(email);
            auto pushed = three_saved(*a);
            auto identity = pushed["identity"];
            auto keys = pushed["keys"];
            auto entries = pushed["entries"];
            c.alter(identity, keys, entries);
            answer_next_pull(identity, keys, entries);
            // Locking after the push but before the tick makes the altered page arrive while the
            // device is locked.
            if (locked)
                a->ok("vault_lock");
            a->tick();
            EXPECT_EQ(service.requests_to("GET", "/v1/vault/pull").size(), 2u) << "the set-up round's pull, then the altered answer";

            if (locked) {
                EXPECT_EQ(a->error_of("list_all_credentials"), "vault is locked");
                // The old password must still open the vault here, which fails if the forged
                // identity has replaced the stored one.
                a->ok("vault_unlock", { { "masterPassword", MASTER } });
            }
            EXPECT_EQ(origins(*a), all);
            // A listed origin does not prove that its secret survived, so one password is also
            // revealed and compared.
            for (auto const& item : a->ok("list_all_credentials")) {
                if (item["origin"] == "https://bank.example.org") {
                    EXPECT_EQ(a->ok("reveal_credential", { { "id", item["id"] } }), "bank secret 2");
                }
            }
            // A lower bound fits all cases, since they alter different numbers of records: three
            // entries in the first, one identity in the second.
            EXPECT_GE(a->ok("vault_sync_info")["setAside"].get<int>(), 1);
            EXPECT_EQ(logged("VAULTSYNC identity re-wrap applied"), 0u);

            // The master password still opens it after a lock.
            a->ok("vault_lock");
            a->ok("vault_unlock", { { "masterPassword", MASTER } });
            EXPECT_EQ(origins(*a), all);
        }
    }
}

TEST_F(VaultSyncTrust, AMasterPasswordChangedOnAnotherDeviceStillArrivesLockedOrNot)
{
    for (bool locked : { false, true }) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        service.reset();
        debug::testing::reset();
        auto email = "rewrap" + std::to_string(++accounts) + "@example.test";
        service.create_verified_account(email, ACCOUNT_PASSWORD);
        auto a = device(email);
        three_saved(*a);
        auto b = device(email);
        // This device never runs vault_setup, so it has to pull the vault before the unlock on the
        // next line can work.
        b->tick();
        b->ok("vault_unlock", { { "masterPassword", MASTER } });
        b->ok("vault_change_master", { { "oldPassword", MASTER }, { "newPassword", NEW_MASTER } });
        // Saved after the password change, this entry shows that the first device can also open
        // records written under the new password.
        b->save("https://new.example.com", "bea", "from the other device");
        b->tick();

        if (locked)
            a->ok("vault_lock");
        a->tick();
        if (locked) {
            EXPECT_EQ(logged("VAULTSYNC identity re-wrap held until this device unlocks"), 1u);
            // The new password proves the waiting re-wrap, which the unlock then applies.
            a->ok("vault_unlock", { { "masterPassword", NEW_MASTER } });
        }
        // Applied exactly once on either path: during the tick when unlocked, during the unlock
        // when locked.
        EXPECT_EQ(logged("VAULTSYNC identity re-wrap applied"), 1u);
        EXPECT_EQ(a->ok("vault_sync_info")["setAside"], 0);
        EXPECT_EQ(origins(*a), (std::vector<std::string> { "https://bank.example.org", "https://mail.example.com", "https://new.example.com",
                                                           "https://shop.example.net" }));
        a->ok("vault_lock");
        // The old password failing and the new one working after a fresh lock shows that the
        // change was really taken over.
        EXPECT_EQ(a->error_of("vault_unlock", { { "masterPassword", MASTER } }), "wrong password");
        a->ok("vault_unlock", { { "masterPassword", NEW_MASTER } });
    }
}

} // namespace
} // namespace tovelin::vault
