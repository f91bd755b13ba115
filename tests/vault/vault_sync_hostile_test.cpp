#include "core/base64.h"
#include "sync/cloud_runtime.h"
#include "vault/vault_crypto.h"
#include "vault/vault_records.h"
#include "vault_sync_fixture.h"

#include <gmock/gmock.h>

#include <functional>

// A service that plants, replays and deletes: it holds every record the account pushed and the
// account's public key, but none of its keys. What it sends on its own is never listed, filled,
// merged or applied over what the device holds.
namespace tovelin::vault::hostile_test {
namespace {

using testing_support::Device;

constexpr char const* MASTER = "account master password";
constexpr char const* BANK = "https://bank.example.org";

crypto::Bytes bytes_of(std::string const& base64_text)
{
    auto text = base64::decode(base64_text);
    return text ? crypto::Bytes(text->begin(), text->end()) : crypto::Bytes();
}

std::string text_of(std::span<std::uint8_t const> bytes) { return base64::encode(bytes); }

class VaultSyncHostile : public testing_support::VaultSyncFixture {
protected:
    // A fresh account with one device: set up, a workspace of its own, its own bank login saved and
    // pushed. Answers what the push sent.
    nlohmann::json saved(Device& device)
    {
        device.exec("INSERT INTO workspaces (id, name) VALUES ('ws-own', 'Own')");
        device.ok("vault_setup", { { "masterPassword", MASTER } });
        device.save(BANK, "ana", "own secret");
        device.tick();
        auto pushes = service.requests_to("POST", "/v1/vault/push");
        EXPECT_FALSE(pushes.empty());
        return pushes.empty() ? nlohmann::json() : nlohmann::json::parse(pushes.back()["body"].get<std::string>());
    }

    std::unique_ptr<Device> fresh_account()
    {
        service.reset();
        debug::testing::reset();
        email = "hostile" + std::to_string(++m_accounts) + "@example.test";
        service.create_verified_account(email, ACCOUNT_PASSWORD);
        return device(email);
    }

    // The next pull answers these records once.
    void answer_next_pull(nlohmann::json vaults, nlohmann::json keys, nlohmann::json entries)
    {
        nlohmann::json page { { "identity", nullptr }, { "vaults", std::move(vaults) }, { "keys", std::move(keys) }, { "entries", std::move(entries) },
                              { "cursors", { { "identity", 1 }, { "vaults", 1 }, { "keys", 1 }, { "entries", 1 } } }, { "more", false } };
        service.script("GET", "/v1/vault/pull", 200, page, 1);
    }

    static std::string password_of(Device& device, std::string const& origin, std::string const& username)
    {
        for (auto const& item : device.ok("list_all_credentials")) {
            if (item["origin"] == origin && item["username"] == username)
                return device.ok("reveal_credential", { { "id", item["id"] } }).get<std::string>();
        }
        return "<not listed>";
    }

    // What a page of `origin` in the workspace gets filled with.
    static std::string filled(Device& device, std::string const& origin)
    {
        auto found = device.ok("match_credentials", { { "workspaceId", "ws-own" }, { "origin", origin } });
        return found.is_object() ? found["username"].get<std::string>() + "/" + found["password"].get<std::string>() : "<nothing>";
    }

    // The device, looked at every way a user meets its vault: the list, what a page is filled with,
    // what the site's picker offers, and the saved password itself.
    void expect_only_own(Device& device)
    {
        EXPECT_EQ(device.logins(), (std::vector<std::pair<std::string, std::string>> { { BANK, "ana" } }));
        EXPECT_EQ(filled(device, BANK), "ana/own secret");
        auto offered = device.ok("credentials_for_origin", { { "workspaceId", "ws-own" }, { "origin", BANK } });
        ASSERT_EQ(offered.size(), 1u) << offered.dump();
        EXPECT_EQ(offered[0]["username"], "ana");
        EXPECT_EQ(password_of(device, BANK, "ana"), "own secret");
    }

    std::string email; // of the account fresh_account made last
    int m_accounts = 0;
};

TEST_F(VaultSyncHostile, PlantedVaultsAreNeitherListedNorMergedNorFilled)
{
    struct Case {
        std::string name;
        std::string kind;
        nlohmann::json workspace;
        bool addressed; // the key copy names this account as if another member shared it
    };
    Case const cases[] = {
        { "a second personal vault", "personal", nullptr, false },
        { "a workspace vault of the account's own workspace", "workspace", "ws-own", false },
        { "a team vault of a workspace that has no team", "team", "ws-own", false },
        { "a team vault of that workspace, as if another owner shared it", "team", "ws-own", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = fresh_account();
        auto pushed = saved(*a);
        // The workspace is this account's own: the account owns it, alone.
        sync::set_member_roles(*a->app, { { "ws-own", "owner" } });

        // The service knows the account's public key and seals a vault key of its own to it.
        auto public_key = bytes_of(pushed["identity"]["publicKey"].get<std::string>());
        auto planted_key = crypto::random_key();
        auto wrapped = crypto::seal_to(public_key, planted_key.span());
        ASSERT_TRUE(wrapped);
        EntryBlob blob;
        blob.origin = BANK;
        blob.username = "planted";
        blob.password = "PLANTED-BY-SERVICE";
        auto sealed = seal_entry(planted_key.span(), blob);
        ASSERT_TRUE(sealed);
        nlohmann::json key { { "vaultId", "v-planted" }, { "wrappedVk", text_of(*wrapped) }, { "updatedAt", 4102444800000 }, { "deleted", false } };
        if (c.addressed)
            key["recipientAccountId"] = a->account;
        answer_next_pull(
            nlohmann::json::array({ { { "vaultId", "v-planted" }, { "kind", c.kind }, { "workspaceId", c.workspace }, { "inheritParent", false },
                                      { "updatedAt", 4102444800000 }, { "deleted", false } } }),
            nlohmann::json::array({ key }),
            nlohmann::json::array({ { { "entryId", "e-planted" }, { "vaultId", "v-planted" }, { "encBlob", text_of(*sealed) },
                                      { "updatedAt", 4102444800000 }, { "deleted", false } } }));
        a->tick();
        EXPECT_EQ(service.requests_to("GET", "/v1/vault/pull").size(), 2u) << "the set-up round's pull, then the planted answer";

        expect_only_own(*a);
        EXPECT_GE(a->ok("vault_sync_info")["setAside"].get<int>(), 1);
        EXPECT_GE(logged("VAULTSYNC set aside"), 1u) << "named in the log";
        // An unlock runs the vault's upkeep, which folds vaults of one kind together; and a clean
        // round tries again what was set aside.
        a->ok("vault_lock");
        a->ok("vault_unlock", { { "masterPassword", MASTER } });
        a->tick();
        expect_only_own(*a);
        EXPECT_EQ(a->cell("SELECT count(*) FROM vaults WHERE vault_id = 'v-planted'"), "0");
        EXPECT_EQ(a->cell("SELECT count(*) FROM vault_entries WHERE entry_id = 'e-planted'"), "0");
    }
}

TEST_F(VaultSyncHostile, ADeletionFlagOnThePersonalVaultEmptiesNothing)
{
    struct Case {
        std::string name;
        std::function<void(nlohmann::json& vaults, nlohmann::json& keys)> alter;
    };
    auto newer_deletion = [](nlohmann::json& record) {
        record["deleted"] = true;
        record["updatedAt"] = record["updatedAt"].get<std::int64_t>() + 60'000;
    };
    Case const cases[] = {
        { "its key row", [&](nlohmann::json& vaults, nlohmann::json& keys) {
             vaults = nlohmann::json::array();
             for (auto& key : keys)
                 newer_deletion(key);
         } },
        { "its vault row", [&](nlohmann::json& vaults, nlohmann::json& keys) {
             keys = nlohmann::json::array();
             for (auto& vault : vaults)
                 newer_deletion(vault);
         } },
        { "both, without their authenticators", [&](nlohmann::json& vaults, nlohmann::json& keys) {
             for (auto* list : { &vaults, &keys }) {
                 for (auto& record : *list) {
                     newer_deletion(record);
                     record.erase("auth");
                 }
             }
         } },
    };
    for (auto const& c : cases) {
        for (bool locked : { false, true }) {
            SCOPED_TRACE(c.name + (locked ? " (locked)" : " (unlocked)"));
            auto a = fresh_account();
            auto pushed = saved(*a);
            auto vaults = pushed["vaults"];
            auto keys = pushed["keys"];
            c.alter(vaults, keys);
            answer_next_pull(vaults, keys, nlohmann::json::array());
            if (locked)
                a->ok("vault_lock");
            a->tick();
            if (locked)
                a->ok("vault_unlock", { { "masterPassword", MASTER } });
            expect_only_own(*a);
            a->tick();
            a->ok("vault_lock");
            a->ok("vault_unlock", { { "masterPassword", MASTER } });
            expect_only_own(*a);
            EXPECT_EQ(a->cell("SELECT count(*) FROM vaults WHERE deleted = 1") + a->cell("SELECT count(*) FROM vault_keys WHERE deleted = 1"), "00");
            // A device new to the account still finds the vault whole.
            auto b = device(email);
            b->exec("INSERT INTO workspaces (id, name) VALUES ('ws-own', 'Own')");
            b->tick();
            b->ok("vault_unlock", { { "masterPassword", MASTER } });
            expect_only_own(*b);
        }
    }
}

TEST_F(VaultSyncHostile, AReplayedOldEntryDoesNotRollAChangedPasswordBack)
{
    struct Case {
        std::string name;
        std::int64_t restamp; // added to the old record's stamp
    };
    Case const cases[] = {
        { "stamped newer", 3'600'000 },
        { "as it was", 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = fresh_account();
        auto old = saved(*a)["entries"];
        ASSERT_EQ(old.size(), 1u);
        auto id = a->ok("list_all_credentials")[0]["id"];
        a->ok("update_credential", { { "id", id }, { "username", "ana" }, { "password", "own secret NEW" } });
        a->tick();
        auto b = device(email);
        b->exec("INSERT INTO workspaces (id, name) VALUES ('ws-own', 'Own')");
        b->tick();
        b->ok("vault_unlock", { { "masterPassword", MASTER } });
        ASSERT_EQ(password_of(*b, BANK, "ana"), "own secret NEW");

        for (auto* target : { a.get(), b.get() }) {
            auto replay = old;
            replay[0]["updatedAt"] = replay[0]["updatedAt"].get<std::int64_t>() + c.restamp + 60'000'000;
            if (c.restamp == 0)
                replay = old;
            answer_next_pull(nlohmann::json::array(), nlohmann::json::array(), replay);
            target->tick();
            EXPECT_EQ(password_of(*target, BANK, "ana"), "own secret NEW");
            target->tick();
            target->ok("vault_lock");
            target->ok("vault_unlock", { { "masterPassword", MASTER } });
            EXPECT_EQ(password_of(*target, BANK, "ana"), "own secret NEW");
            EXPECT_EQ(filled(*target, BANK), "ana/own secret NEW");
        }
    }
}

} // namespace
} // namespace tovelin::vault::hostile_test
