#include "core/base64.h"
#include "vault/vault_crypto.h"
#include "vault/vault_records.h"
#include "vault/vault_scopes.h"
#include "vault/vault_sync_store.h"
#include "sync/cloud_runtime.h"
#include "vault_sync_fixture.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tovelin::vault {
namespace {

using testing_support::Device;
using testing_support::sign_in;
using ::testing::ElementsAre;
using ::testing::Pair;

constexpr char const* MASTER_A = "account master password";
constexpr char const* MASTER_C = "this device's own master";

class VaultSyncRound : public testing_support::VaultSyncFixture {
protected:
    // The first device: a vault with two credentials, pushed.
    std::unique_ptr<Device> first_device()
    {
        auto a = device();
        a->ok("vault_setup", { { "masterPassword", MASTER_A } });
        a->save("https://mail.example.com", "ana", "mail secret 1");
        a->save("https://bank.example.org", "ana.k", "bank secret 2");
        a->tick();
        return a;
    }
};

TEST_F(VaultSyncRound, TwoInstallationsConverge)
{
    auto a = first_device();
    EXPECT_EQ(logged("VAULTSYNC pushed identity=true vaults=1 keys=1 entries=2"), 1u);
    EXPECT_EQ(a->cell("SELECT (SELECT count(*) FROM vault_entries WHERE dirty = 1) + (SELECT count(*) FROM vaults WHERE dirty = 1) + "
                      "(SELECT count(*) FROM vault_keys WHERE dirty = 1) + (SELECT count(*) FROM vault_identity WHERE dirty = 1)"),
              "0");

    auto b = device();
    EXPECT_EQ(b->ok("vault_status"), "unset");
    EXPECT_EQ(b->ok("vault_sync_info")["lastSyncMs"], nullptr);
    b->tick();
    EXPECT_TRUE(b->ok("vault_sync_info")["lastSyncMs"].is_number_integer());
    EXPECT_EQ(logged("VAULTSYNC adopted account identity (fresh device, identity "), 1u);
    EXPECT_EQ(b->ok("vault_status"), "locked");
    EXPECT_EQ(b->events("vault-changed"), 1u);
    EXPECT_EQ(b->error_of("vault_unlock", { { "masterPassword", "not the master" } }), "wrong password");
    b->ok("vault_unlock", { { "masterPassword", MASTER_A } });
    EXPECT_THAT(b->logins(), ElementsAre(Pair("https://bank.example.org", "ana.k"), Pair("https://mail.example.com", "ana")));

    // B's change travels back to A; A's deletion travels to B.
    b->save("https://shop.example.net", "bo", "shop secret 3");
    b->tick();
    a->tick();
    EXPECT_THAT(a->logins(), ElementsAre(Pair("https://bank.example.org", "ana.k"), Pair("https://mail.example.com", "ana"),
                                         Pair("https://shop.example.net", "bo")));
    std::string bank;
    for (auto const& item : a->ok("list_all_credentials")) {
        if (item["origin"] == "https://bank.example.org")
            bank = item["id"].get<std::string>();
    }
    ASSERT_FALSE(bank.empty());
    a->ok("delete_credential", { { "id", bank } });
    a->tick();
    b->tick();
    EXPECT_THAT(b->logins(), ElementsAre(Pair("https://mail.example.com", "ana"), Pair("https://shop.example.net", "bo")));
    EXPECT_EQ(b->ok("vault_sync_info")["sealedItems"], 2);
}

TEST_F(VaultSyncRound, TheStandInNeverHoldsAPasswordInTheClear)
{
    auto a = device();
    a->ok("vault_setup", { { "masterPassword", MASTER_A } });
    std::string const password = "Zq-Pässwörd-€-7731";
    std::string const notes = "door code 4417 Grüße";
    a->ok("save_credential", { { "scope", "personal" }, { "workspaceId", nullptr }, { "origin", "https://secret-site.example" },
                               { "username", "hidden.user" }, { "password", password }, { "notes", notes } });
    a->tick();
    ASSERT_EQ(logged("VAULTSYNC pushed identity=true vaults=1 keys=1 entries=1"), 1u);

    // What went on the wire: the four parts in order, the entry sealed (nonce, ciphertext, tag).
    auto pushes = service.requests_to("POST", "/v1/vault/push");
    ASSERT_EQ(pushes.size(), 1u);
    auto body = nlohmann::ordered_json::parse(pushes[0]["body"].get<std::string>());
    std::vector<std::string> parts;
    for (auto const& [key, value] : body.items())
        parts.push_back(key);
    EXPECT_EQ(parts, (std::vector<std::string> { "identity", "vaults", "keys", "entries" }));
    auto sealed = base64::decode(body["entries"][0]["encBlob"].get<std::string>());
    ASSERT_TRUE(sealed);
    EXPECT_GE(sealed->size(), 72u);
    EXPECT_EQ(pushes[0]["body"].get<std::string>().find(password), std::string::npos);

    // Every file the stand-in keeps (the database and its journals), byte for byte.
    std::string stored;
    for (auto const& file : std::filesystem::recursive_directory_iterator(service.folder())) {
        if (!file.is_regular_file())
            continue;
        std::ifstream in(file.path(), std::ios::binary);
        stored.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_NE(stored.find("encBlob"), std::string::npos) << "the pushed entry is not in the stand-in's files";
    for (std::string const& secret : { password, notes, std::string(MASTER_A), std::string("hidden.user"), std::string("secret-site.example") })
        EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
}

TEST_F(VaultSyncRound, SplitIdentityAdoptedWithThisDevicesPasswordMergesItsEntries)
{
    auto a = first_device();
    auto c = device();
    c->ok("vault_setup", { { "masterPassword", MASTER_C } });
    c->save("https://own.example.com", "cee", "own secret");
    EXPECT_EQ(c->error_of("vault_adopt_cloud", { { "accountPassword", MASTER_A }, { "localPassword", nullptr } }), "nothing to adopt");
    c->tick();
    c->tick();
    EXPECT_EQ(logged("VAULTSYNC split-brain: cloud identity "), 1u) << "logged once, not at every pull";
    EXPECT_EQ(c->cell("SELECT v FROM vault_sync_state WHERE k = 'merge_pending'"), "1");
    EXPECT_EQ(c->ok("vault_sync_info")["mergePending"], true);
    // The account's identity in the cloud is still A's: C's push did not replace it.
    a->tick();
    EXPECT_EQ(logged("VAULTSYNC split-brain"), 1u);
    // C's vault, pulled onto A where no key opens it, does not stand in for A's own.
    a->save("https://later.example.com", "ana", "later secret");
    EXPECT_EQ(a->logins().size(), 3u);

    EXPECT_EQ(c->error_of("vault_adopt_cloud", { { "accountPassword", "not it at all" }, { "localPassword", MASTER_C } }),
              "wrong account master password");
    EXPECT_EQ(c->error_of("vault_adopt_cloud", { { "accountPassword", MASTER_A }, { "localPassword", "not it at all" } }),
              "wrong password for this device's vault");
    EXPECT_EQ(c->ok("vault_sync_info")["mergePending"], true) << "a refused adoption changes nothing";

    EXPECT_EQ(c->ok("vault_adopt_cloud", { { "accountPassword", MASTER_A }, { "localPassword", MASTER_C } }), 1);
    auto info = c->ok("vault_sync_info");
    EXPECT_EQ(info["mergePending"], false);
    EXPECT_EQ(info["hasBak"], false);
    EXPECT_THAT(c->logins(), ElementsAre(Pair("https://bank.example.org", "ana.k"), Pair("https://mail.example.com", "ana"),
                                         Pair("https://own.example.com", "cee")));
    c->ok("vault_lock");
    EXPECT_EQ(c->error_of("vault_unlock", { { "masterPassword", MASTER_C } }), "wrong password");
    c->ok("vault_unlock", { { "masterPassword", MASTER_A } });

    // The merged entry reaches the first device.
    c->tick();
    a->tick();
    EXPECT_THAT(a->logins(), ElementsAre(Pair("https://bank.example.org", "ana.k"), Pair("https://later.example.com", "ana"),
                                         Pair("https://mail.example.com", "ana"), Pair("https://own.example.com", "cee")));
}

// A vault that keeps an entry which would not open must stay live; when it cannot be brought back,
// nothing of it moves, so no entry ends up in a deleted vault.
TEST_F(VaultSyncRound, AMergedVaultThatCannotStayLiveKeepsAllItsEntries)
{
    auto a = first_device();
    auto c = device();
    c->ok("vault_setup", { { "masterPassword", MASTER_C } });
    c->save("https://own.example.com", "cee", "own secret");
    c->save("https://broken.example.com", "cee", "other secret");
    auto own_vault = c->cell("SELECT vault_id FROM vaults");
    c->tick();
    c->exec("UPDATE vault_entries SET enc_blob = zeroblob(96) WHERE entry_id = (SELECT max(entry_id) FROM vault_entries WHERE vault_id = '"
        + own_vault + "')");
    c->exec("CREATE TRIGGER vault_revive_refused BEFORE UPDATE OF deleted ON vaults WHEN OLD.deleted = 1 AND NEW.deleted = 0 "
            "BEGIN SELECT RAISE(ABORT, 'disk full'); END");

    EXPECT_EQ(c->ok("vault_adopt_cloud", { { "accountPassword", MASTER_A }, { "localPassword", MASTER_C } }), 0);
    EXPECT_EQ(c->cell("SELECT deleted FROM vaults WHERE vault_id = '" + own_vault + "'"), "0");
    EXPECT_EQ(c->cell("SELECT count(*) FROM vault_entries WHERE vault_id = '" + own_vault + "' AND deleted = 0"), "2");
}

TEST_F(VaultSyncRound, AdoptionWithoutThisDevicesPasswordSetsItsVaultAsideForALaterMerge)
{
    auto a = first_device();
    auto c = device();
    c->ok("vault_setup", { { "masterPassword", MASTER_C } });
    c->save("https://own.example.com", "cee", "own secret");
    // This device's own vault, key row and entry, as they are before the adoption.
    auto own_vault = c->cell("SELECT vault_id FROM vaults");
    auto own_rows = [&] {
        return c->cell("SELECT (SELECT group_concat(deleted || dirty) FROM vaults WHERE vault_id = '" + own_vault + "') || '/' || "
                       "(SELECT group_concat(deleted || hex(wrapped_vk)) FROM vault_keys WHERE vault_id = '" + own_vault + "') || '/' || "
                       "(SELECT group_concat(entry_id || deleted || hex(enc_blob)) FROM vault_entries WHERE vault_id = '" + own_vault + "')");
    };
    c->tick();
    auto before = own_rows();

    EXPECT_EQ(c->ok("vault_adopt_cloud", { { "accountPassword", MASTER_A }, { "localPassword", nullptr } }), 0);
    auto info = c->ok("vault_sync_info");
    EXPECT_EQ(info["mergePending"], false);
    EXPECT_EQ(info["hasBak"], true);
    EXPECT_EQ(info["sealedItems"], 3) << "the set-aside entry is still stored";
    EXPECT_THAT(c->logins(), ElementsAre(Pair("https://bank.example.org", "ana.k"), Pair("https://mail.example.com", "ana")));
    EXPECT_EQ(own_rows(), before);

    EXPECT_EQ(c->error_of("vault_merge_bak", { { "oldPassword", "not it at all" } }), "wrong password for the saved vault");
    EXPECT_EQ(c->ok("vault_sync_info")["hasBak"], true);
    EXPECT_EQ(c->ok("vault_merge_bak", { { "oldPassword", MASTER_C } }), 1);
    EXPECT_EQ(c->ok("vault_sync_info")["hasBak"], false);
    EXPECT_EQ(c->error_of("vault_merge_bak", { { "oldPassword", MASTER_C } }), "no saved vault to merge");
    EXPECT_THAT(c->logins(), ElementsAre(Pair("https://bank.example.org", "ana.k"), Pair("https://mail.example.com", "ana"),
                                         Pair("https://own.example.com", "cee")));
    EXPECT_EQ(logged("VAULTSYNC merged saved vault (1 entries)"), 1u);
}

// "Reset vault everywhere" then a new set-up: the service takes the new identity, and another device
// of the account connects to it with the new master password and reads what was saved since.
TEST_F(VaultSyncRound, AResetVaultBecomesTheAccountsAndTheOtherDevicesFollow)
{
    constexpr char const* MASTER_NEW = "the master after the reset";
    auto a = first_device();
    auto b = device();
    b->tick();
    b->ok("vault_unlock", { { "masterPassword", MASTER_A } });
    ASSERT_EQ(b->logins().size(), 2u);

    a->ok("vault_reset");
    a->ok("vault_setup", { { "masterPassword", MASTER_NEW } });
    a->save("https://after.example.com", "ana", "saved after the reset");
    a->tick();
    EXPECT_EQ(logged("VAULTSYNC pushed identity=true vaults=2 keys=2 entries=3"), 1u) << "the deletions and the new vault in one push";
    EXPECT_EQ(a->cell("SELECT count(*) FROM vault_identity WHERE dirty = 1"), "0");

    // The other device learns of the new identity. The reset's deletions are not proven to it by the
    // keys it holds: its vault stays whole until the user takes the new identity with its password.
    b->tick();
    EXPECT_EQ(b->ok("vault_sync_info")["mergePending"], true);
    EXPECT_EQ(b->logins().size(), 2u);
    EXPECT_EQ(b->error_of("vault_adopt_cloud", { { "accountPassword", MASTER_A }, { "localPassword", nullptr } }), "wrong account master password");
    EXPECT_EQ(b->ok("vault_adopt_cloud", { { "accountPassword", MASTER_NEW }, { "localPassword", nullptr } }), 0);
    b->ok("vault_lock");
    EXPECT_EQ(b->error_of("vault_unlock", { { "masterPassword", MASTER_A } }), "wrong password");
    b->ok("vault_unlock", { { "masterPassword", MASTER_NEW } });
    EXPECT_THAT(b->logins(), ElementsAre(Pair("https://after.example.com", "ana")));

    // A device new to the account takes the new identity at once.
    auto c = device();
    c->tick();
    EXPECT_EQ(c->error_of("vault_unlock", { { "masterPassword", MASTER_A } }), "wrong password");
    c->ok("vault_unlock", { { "masterPassword", MASTER_NEW } });
    EXPECT_THAT(c->logins(), ElementsAre(Pair("https://after.example.com", "ana")));
}

// While a key of the account is still live on the service, another identity is refused whole, the
// device says so, and it learns the account's identity even though it pulled that long ago.
TEST_F(VaultSyncRound, AnIdentityIsRefusedWhileTheAccountsKeysLiveAndTheDeviceSeesTheSplit)
{
    constexpr char const* MASTER_NEW = "the master after the reset";
    auto a = first_device();
    auto b = device();
    b->tick();
    b->ok("vault_unlock", { { "masterPassword", MASTER_A } });
    b->ok("vault_reset");
    b->ok("vault_setup", { { "masterPassword", MASTER_NEW } });
    // Meanwhile the first device opens a vault that B never saw, so B's reset does not delete it.
    a->exec("INSERT INTO workspaces (id, name) VALUES ('ws-new', 'New')");
    a->save("https://new.example.com", "ana", "new secret", "ws-new", "workspace");
    a->tick();
    auto pushes_before = logged("VAULTSYNC pushed identity=true");

    b->tick();
    EXPECT_EQ(logged("VAULTSYNC push http 409 Conflict"), 1u);
    EXPECT_EQ(logged("VAULTSYNC pushed identity=true"), pushes_before) << "a refused identity is not reported as pushed";
    EXPECT_EQ(b->cell("SELECT count(*) FROM vault_identity WHERE dirty = 1"), "1");
    EXPECT_EQ(b->ok("vault_sync_info")["mergePending"], true);
    // Nothing of the refused push was kept: a fresh device still meets the first device's vault whole.
    auto c = device();
    c->exec("INSERT INTO workspaces (id, name) VALUES ('ws-new', 'New')"); // as the account's own sync brings it
    c->tick();
    c->ok("vault_unlock", { { "masterPassword", MASTER_A } });
    EXPECT_EQ(c->logins().size(), 3u);

    // A second reset deletes what B now knows of the account too; then its identity is taken.
    b->ok("vault_reset");
    b->ok("vault_setup", { { "masterPassword", MASTER_NEW } });
    b->tick();
    EXPECT_EQ(logged("VAULTSYNC pushed identity=true"), pushes_before + 1);
    c->tick();
    EXPECT_EQ(c->ok("vault_sync_info")["mergePending"], true);
    EXPECT_EQ(c->logins().size(), 3u) << "kept until the user takes the new identity";
}

// Another account cannot give itself a copy of a vault's key: it would read the vault's entries
// and write into it on the service. It may only give up a copy it was given.
TEST_F(VaultSyncRound, AKeyCopyAnotherAccountWritesForItselfOpensNothing)
{
    constexpr char const* OTHER = "other@example.test";
    service.create_verified_account(OTHER, ACCOUNT_PASSWORD);
    auto a = first_device();
    auto vault_id = a->cell("SELECT vault_id FROM vaults");
    auto other = sign_in(service, OTHER, ACCOUNT_PASSWORD);
    auto client = service.admin();
    httplib::Headers token { { "X-Session-Token", other.token } };
    for (bool deleted : { false, true }) {
        nlohmann::json key { { "vaultId", vault_id }, { "wrappedVk", "AAAA" }, { "updatedAt", 4102444800000 }, { "deleted", deleted } };
        nlohmann::json body { { "vaults", nlohmann::json::array() }, { "keys", { key } }, { "entries", nlohmann::json::array() } };
        auto pushed = client.Post("/v1/vault/push", token, body.dump(), "application/json");
        ASSERT_TRUE(pushed && pushed->status == 200);
        auto backfill = client.Get("/v1/vault/team-backfill/" + vault_id + "?since=0", token);
        ASSERT_TRUE(backfill);
        EXPECT_EQ(backfill->status, 404) << deleted;
        auto pulled = nlohmann::json::parse(client.Get("/v1/vault/pull", token)->body);
        EXPECT_TRUE(pulled["entries"].empty() && pulled["keys"].empty() && pulled["vaults"].empty()) << pulled.dump();
    }
}

TEST_F(VaultSyncRound, PullStopsAfterFivePagesAndKeepsTheLastCursors)
{
    auto a = device();
    service.reset();
    nlohmann::json page { { "identity", nullptr }, { "vaults", nlohmann::json::array() }, { "keys", nlohmann::json::array() },
                          { "entries", nlohmann::json::array() },
                          { "cursors", { { "identity", 11 }, { "vaults", 12 }, { "keys", 13 }, { "entries", 14 } } }, { "more", true } };
    service.script("GET", "/v1/vault/pull", 200, page);
    a->tick();
    auto pulls = service.requests_to("GET", "/v1/vault/pull");
    ASSERT_EQ(pulls.size(), 5u);
    EXPECT_EQ(pulls[0]["query"]["entriesSince"], "0");
    EXPECT_EQ(pulls[1]["query"]["identitySince"], "11");
    EXPECT_EQ(pulls[4]["query"]["entriesSince"], "14");
    EXPECT_EQ(a->cell("SELECT group_concat(v, ',') FROM (SELECT v FROM vault_sync_state WHERE k LIKE 'cur%' ORDER BY k)"), "14,11,13,12");
    EXPECT_NE(a->cell("SELECT v FROM vault_sync_state WHERE k = 'last_sync_ms'"), "");
    EXPECT_EQ(a->events("vault-changed"), 0u) << "pages that change nothing announce nothing";
    EXPECT_EQ(logged("VAULTSYNC pulled"), 0u);
}

TEST_F(VaultSyncRound, AFailedPullEndsTheRoundWithItsLineAndMovesNoCursor)
{
    struct Case {
        int status;
        std::string body;
        std::string line; // empty: nothing logged
    };
    Case const cases[] = {
        { 404, "{}", "" },
        { 500, "{}", "VAULTSYNC pull http 500 Internal Server Error" },
        { 200, "not json", "VAULTSYNC pull decode failed - error decoding response body" },
        { 200, R"({"vaults":[],"keys":[],"entries":[]})", "VAULTSYNC pull decode failed - error decoding response body: missing field `cursors`" },
        { 200, R"({"vaults":[],"keys":[],"entries":[],"cursors":{"identity":1,"vaults":1,"keys":1,"entries":1},"more":null})",
          "VAULTSYNC pull decode failed - error decoding response body: invalid type: null, expected a boolean" },
    };
    auto a = device();
    for (auto const& c : cases) {
        debug::testing::reset();
        service.reset();
        service.script_text("GET", "/v1/vault/pull", c.status, c.body);
        a->tick();
        EXPECT_EQ(service.requests_to("GET", "/v1/vault/pull").size(), 1u) << c.body;
        EXPECT_TRUE(service.requests_to("GET", "/v1/vault/team-members/w").empty());
        EXPECT_EQ(logged("VAULTSYNC pull"), c.line.empty() ? 0u : 1u) << c.body;
        if (!c.line.empty()) {
            EXPECT_EQ(logged(c.line), 1u) << c.line;
        }
        EXPECT_EQ(a->cell("SELECT count(*) FROM vault_sync_state WHERE k LIKE 'cur%' OR k = 'last_sync_ms'"), "0") << c.body;
    }
}

TEST_F(VaultSyncRound, ARefusedPushKeepsEveryRowDirtyForTheNextRound)
{
    auto a = device();
    a->ok("vault_setup", { { "masterPassword", MASTER_A } });
    a->save("https://mail.example.com", "ana", "mail secret 1");
    service.reset();
    service.script_text("POST", "/v1/vault/push", 503, "{}", 1);
    a->tick();
    EXPECT_EQ(logged("VAULTSYNC push http 503 Service Unavailable"), 1u);
    EXPECT_EQ(a->cell("SELECT count(*) FROM vault_entries WHERE dirty = 1"), "1");
    a->tick();
    EXPECT_EQ(logged("VAULTSYNC pushed identity=true vaults=1 keys=1 entries=1"), 1u);
    EXPECT_EQ(a->cell("SELECT count(*) FROM vault_entries WHERE dirty = 1"), "0");
    a->tick();
    EXPECT_EQ(service.requests_to("POST", "/v1/vault/push").size(), 2u) << "nothing dirty, nothing sent";
}

TEST_F(VaultSyncRound, APageThatFailsMidRoundKeepsTheEarlierPagesApplied)
{
    auto a = device();
    service.reset();
    // A fresh device takes the account's identity as it comes.
    auto bytes = [](std::size_t length) { return base64::encode(std::vector<std::uint8_t>(length, 3)); };
    nlohmann::json identity { { "kdfSalt", bytes(16) }, { "recoverySalt", bytes(16) }, { "encUskMaster", bytes(72) }, { "encUskRecovery", bytes(72) },
                              { "publicKey", bytes(32) }, { "encPrivateKey", bytes(72) }, { "updatedAt", 5 } };
    nlohmann::json page { { "identity", identity }, { "vaults", nlohmann::json::array() },
                          { "keys", nlohmann::json::array() }, { "entries", nlohmann::json::array() },
                          { "cursors", { { "identity", 0 }, { "vaults", 7 }, { "keys", 0 }, { "entries", 0 } } }, { "more", true } };
    service.script("GET", "/v1/vault/pull", 200, page, 1);
    service.script_text("GET", "/v1/vault/pull", 502, "", 1);
    a->tick();
    EXPECT_EQ(service.requests_to("GET", "/v1/vault/pull").size(), 2u);
    EXPECT_EQ(logged("VAULTSYNC pull http 502 Bad Gateway"), 1u);
    EXPECT_EQ(a->cell("SELECT updated_at || ',' || dirty FROM vault_identity"), "5,0");
    EXPECT_EQ(a->cell("SELECT v FROM vault_sync_state WHERE k = 'cur_vaults'"), "7");
    EXPECT_EQ(a->events("vault-changed"), 1u);
    // The next round goes on from the stored position.
    a->tick();
    auto pulls = service.requests_to("GET", "/v1/vault/pull");
    ASSERT_EQ(pulls.size(), 3u);
    EXPECT_EQ(pulls[2]["query"]["vaultsSince"], "7");
}

TEST_F(VaultSyncRound, BackfillsEndByTheirOwnRulesThreeVaultsARound)
{
    auto a = device();
    auto mark = [&](std::string const& id) { a->exec("INSERT OR REPLACE INTO vault_sync_state (k, v) VALUES ('backfill_" + id + "', '1')"); };
    auto marker = [&](std::string const& id) { return a->cell("SELECT v FROM vault_sync_state WHERE k = 'backfill_" + id + "'"); };
    auto page = [](bool more, int next) {
        return nlohmann::json { { "vault", { { "vaultId", "v-loop" }, { "kind", "team" }, { "inheritParent", false }, { "updatedAt", 1 }, { "deleted", false } } },
                                { "entries", nlohmann::json::array() }, { "more", more }, { "nextSince", next } };
    };
    struct Case {
        int status;
        nlohmann::json body;
        std::string marker;
        std::size_t requests;
    };
    Case const cases[] = {
        { 404, nlohmann::json::object(), "0", 1 },
        { 500, nlohmann::json::object(), "1", 1 },
        { 200, nlohmann::json { { "entries", nlohmann::json::array() } }, "1", 1 }, // not a page
        { 200, page(false, 3), "0", 1 },
        { 200, page(true, 0), "1", 1 }, // announces more but never moves on
    };
    for (auto const& c : cases) {
        service.reset();
        mark("v-loop");
        service.script("GET", "/v1/vault/team-backfill/v-loop", c.status, c.body);
        a->tick();
        EXPECT_EQ(marker("v-loop"), c.marker) << c.status << " " << c.body.dump();
        EXPECT_EQ(service.requests_to("GET", "/v1/vault/team-backfill/v-loop").size(), c.requests) << c.body.dump();
    }
    EXPECT_EQ(logged("PWSHARE backfill of a team vault stopped: the service kept announcing more pages"), 1u);

    // Four marked vaults the stand-in holds nothing for: three this round, the last one next round.
    service.reset();
    for (auto const* id : { "v-1", "v-2", "v-3", "v-4" })
        mark(id);
    a->tick();
    EXPECT_EQ(marker("v-1") + marker("v-2") + marker("v-3") + marker("v-4"), "0001");
    a->tick();
    EXPECT_EQ(marker("v-4"), "0");
}

// Start-up's neighbours, with password sharing's turn played by the test: it re-seals one entry
// (a dirty row) and reports how many rows it changed.
class SharingTurn final : public Neighbours {
public:
    explicit SharingTurn(Device*& device)
        : m_device(device)
    {
    }
    std::optional<std::string> member_role_of(std::string_view) override { return std::nullopt; }
    std::optional<std::string> session_token() override { return m_device->token; }
    std::expected<http::Response, http::TransportError> send_product_api(std::string const& path, http::Request request) override
    {
        return m_device->app->state<startup::VaultUpward>().send_product_api(path, std::move(request));
    }
    std::size_t reconcile_team_vaults() override
    {
        ++turns;
        if (changes > 0) {
            auto guard = m_device->app->state<DbState>().db.lock_or_error();
            (void)guard->connection().exec("UPDATE vault_entries SET dirty = 1, updated_at = updated_at + 1");
        }
        return changes;
    }
    std::size_t changes { 0 };
    int turns { 0 };

private:
    Device*& m_device;
};

TEST_F(VaultSyncRound, SharingHasItsTurnAfterAPullAndWhatItChangedLeavesInTheSameRound)
{
    Device* raw = nullptr;
    SharingTurn sharing(raw);
    auto a = device(EMAIL, &sharing);
    raw = a.get();
    a->ok("vault_setup", { { "masterPassword", MASTER_A } });
    a->save("https://mail.example.com", "ana", "mail secret 1");
    a->tick();
    EXPECT_EQ(sharing.turns, 1);
    EXPECT_EQ(service.requests_to("POST", "/v1/vault/push").size(), 1u) << "nothing changed: no second push";

    sharing.changes = 2;
    a->tick();
    EXPECT_EQ(sharing.turns, 2);
    EXPECT_EQ(service.requests_to("POST", "/v1/vault/push").size(), 2u);
    EXPECT_EQ(logged("VAULTSYNC pushed identity=false vaults=0 keys=0 entries=1"), 1u);
    EXPECT_EQ(a->cell("SELECT count(*) FROM vault_entries WHERE dirty = 1"), "0");

    // A round that ends at the pull leaves sharing out.
    service.script_text("GET", "/v1/vault/pull", 404, "{}", 1);
    a->tick();
    EXPECT_EQ(sharing.turns, 2);
}

// A team vault's owner wraps its key for a member (by hand here: that is the sharing side's
// work); the member's rounds fetch the vault, learn it is another member's and fill from it.
TEST_F(VaultSyncRound, AMemberReceivesATeamVaultSharedWithIt)
{
    constexpr char const* MEMBER_EMAIL = "member@example.test";
    service.create_verified_account(MEMBER_EMAIL, ACCOUNT_PASSWORD);
    auto set_role = [&](char const* email, char const* role) {
        nlohmann::json body { { "email", email }, { "memberships", { { { "workspaceId", "ws-team" }, { "role", role }, { "permissions", nullptr } } } } };
        auto answer = service.admin().Post("/__test/memberships", body.dump(), "application/json");
        ASSERT_TRUE(answer && answer->status == 200);
    };
    set_role(EMAIL, "owner");
    set_role(MEMBER_EMAIL, "member");

    auto owner = device();
    owner->exec("INSERT INTO workspaces (id, name) VALUES ('ws-team', 'Team')");
    owner->ok("vault_setup", { { "masterPassword", MASTER_A } });
    owner->save("https://team.example.com", "shared.login", "team secret", "ws-team", "team");
    auto member = device(MEMBER_EMAIL);
    member->exec("INSERT INTO workspaces (id, name) VALUES ('ws-team', 'Team')"); // as the account's own sync brought it
    sync::set_member_roles(*member->app, { { "ws-team", "member" } }); // and its team roles
    member->ok("vault_setup", { { "masterPassword", MASTER_C } });
    owner->tick();
    // The member's own vault goes up after the owner's: its pull positions are past the team
    // vault's rows, which only the backfill brings.
    member->save("https://own.example.com", "mem", "own secret");
    member->tick();

    auto team_vault = owner->cell("SELECT vault_id FROM vaults WHERE kind = 'team'");
    auto member_key = member->cell("SELECT hex(public_key) FROM vault_identity");
    crypto::Bytes public_key;
    for (std::size_t at = 0; at < member_key.size(); at += 2)
        public_key.push_back(static_cast<std::uint8_t>(std::stoi(member_key.substr(at, 2), nullptr, 16)));
    auto wrapped = with_unlocked(owner->app->state<Vault>(), [&](sql::Connection&, Unlocked& keys) -> Result<crypto::Bytes> {
        return crypto::seal_to(public_key, keys.vault_keys.at(team_vault).span());
    });
    ASSERT_TRUE(wrapped) << wrapped.error();
    {
        auto guard = owner->app->state<DbState>().db.lock_or_error();
        auto& connection = guard->connection();
        auto insert = connection.prepare("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, wrap_kind, created_at, updated_at) "
                                         "VALUES (?1, ?2, ?3, 'x25519', 1, 1)");
        ASSERT_TRUE(insert && insert->bind(1, team_vault) && insert->bind(2, member->account) && insert->bind_blob(3, *wrapped) && insert->step());
    }
    owner->tick();
    owner->tick();
    EXPECT_EQ(logged("PWSHARE team vault resolved as"), 0u) << "the owner's own vault is never in doubt";

    member->tick();
    EXPECT_EQ(member->cell("SELECT v FROM vault_sync_state WHERE k = 'backfill_" + team_vault + "'"), "0");
    EXPECT_EQ(logged("PWSHARE backfill complete (1 entries this page)"), 1u);
    EXPECT_EQ(member->cell("SELECT origin || ':' || wrap_kind FROM vaults JOIN vault_keys USING (vault_id) WHERE vault_id = '" + team_vault + "'"),
              ":x25519");
    member->tick();
    EXPECT_EQ(logged("PWSHARE team vault resolved as shared"), 1u);
    EXPECT_EQ(member->cell("SELECT origin FROM vaults WHERE vault_id = '" + team_vault + "'"), "shared");
    EXPECT_THAT(member->logins(), ElementsAre(Pair("https://own.example.com", "mem"), Pair("https://team.example.com", "shared.login")));
    // The member's rounds never push the owner's vault back.
    auto pushes = service.requests_to("POST", "/v1/vault/push");
    for (auto const& push : pushes) {
        auto body = nlohmann::json::parse(push["body"].get<std::string>());
        for (auto const& vault : body["vaults"])
            EXPECT_TRUE(vault["vaultId"] != team_vault || push["headers"]["x-session-token"] == owner->token);
    }
}

// The account's other device has saved credentials in two workspaces this device does not hold
// yet. Their vaults and keys arrive as they come; their entries wait, listed nowhere, and one goes
// in once its workspace arrives; the other is dropped after the rounds with a line in the log.
TEST_F(VaultSyncRound, AnEntryWaitsForItsWorkspaceAndIsDroppedWhenItNeverComes)
{
    auto a = first_device();
    a->exec("INSERT INTO workspaces (id, name) VALUES ('w-late', 'Late'), ('w-never', 'Never')");
    a->save("https://late.example.com", "lu", "late secret", "w-late", "workspace");
    a->save("https://never.example.com", "nu", "never secret", "w-never", "workspace");
    a->tick();

    auto b = device();
    b->tick();
    b->ok("vault_unlock", { { "masterPassword", MASTER_A } });
    EXPECT_THAT(b->logins(), ElementsAre(Pair("https://bank.example.org", "ana.k"), Pair("https://mail.example.com", "ana")));
    EXPECT_EQ(b->cell("SELECT count(*) FROM vault_entries"), "2") << "no orphan row for either";
    EXPECT_EQ(b->cell("SELECT group_concat(workspace_id) FROM (SELECT workspace_id FROM vaults JOIN vault_keys USING (vault_id) "
                      "WHERE workspace_id IS NOT NULL ORDER BY workspace_id)"),
              "w-late,w-never")
        << "the vaults and their keys are kept";
    EXPECT_EQ(logged("VAULTSYNC holding 2 pulled entries until their workspace arrives on this device"), 1u);
    EXPECT_EQ(b->cell("SELECT count(*) FROM vault_sync_state WHERE substr(k, 1, 11) = 'wait_entry_'"), "2");

    // The workspace arrives through the account's own sync: the next round lets its entry in.
    b->exec("INSERT INTO workspaces (id, name) VALUES ('w-late', 'Late')");
    auto changed_before = b->events("vault-changed");
    b->tick();
    EXPECT_THAT(b->logins(), ElementsAre(Pair("https://bank.example.org", "ana.k"), Pair("https://late.example.com", "lu"),
                                         Pair("https://mail.example.com", "ana")));
    EXPECT_EQ(b->events("vault-changed"), changed_before + 1);
    auto late = b->ok("list_credentials", { { "workspaceId", "w-late" } });
    ASSERT_EQ(late.size(), 1u) << late.dump();
    EXPECT_EQ(late[0]["username"], "lu");

    // The other began to wait at the unlock, which proved it, and has waited one round since; it goes
    // on the tenth, the vault and its key stay.
    for (int round = 2; round < vault::WORKSPACE_WAIT_ROUNDS; ++round)
        b->tick();
    EXPECT_EQ(b->cell("SELECT count(*) FROM vault_sync_state WHERE substr(k, 1, 11) = 'wait_entry_'"), "1");
    EXPECT_EQ(logged("never arrived on this device"), 0u);
    b->tick();
    EXPECT_EQ(b->cell("SELECT count(*) FROM vault_sync_state WHERE substr(k, 1, 11) = 'wait_entry_'"), "0");
    EXPECT_EQ(logged("after 10 rounds - its workspace w-never never arrived on this device"), 1u);
    EXPECT_EQ(b->cell("SELECT count(*) FROM vault_entries"), "3");
    EXPECT_EQ(b->cell("SELECT count(*) FROM vaults JOIN vault_keys USING (vault_id) WHERE workspace_id = 'w-never' AND vault_keys.deleted = 0"), "1");
}

} // namespace
} // namespace tovelin::vault
