#include "core/base64.h"
#include "vault/vault_crypto.h"
#include "vault/vault_sync_store.h"
#include "vault/vault_sync_wire.h"

#include "credential_fixture.h"

#include <gmock/gmock.h>

namespace tovelin::vault {
namespace {

using testing_support::CredentialFixture;

std::string b64(std::size_t bytes, std::uint8_t fill = 7) { return base64::encode(std::vector<std::uint8_t>(bytes, fill)); }

wire::Entry entry(std::string id, std::string vault, std::int64_t at, std::string blob = b64(48), bool deleted = false)
{
    return { std::move(id), std::move(vault), std::move(blob), at, deleted };
}

class VaultSyncStore : public CredentialFixture {
protected:
    template<typename Work>
    auto on_db(Work&& work)
    {
        auto guard = db().db.lock_or_error();
        return work(guard->connection());
    }
    std::optional<VaultDirty> collect() { return on_db([](sql::Connection& c) { return vault_collect_dirty(c); }); }
    std::uint32_t apply(wire::PullResp const& page, std::optional<std::string> account = std::nullopt)
    {
        return on_db([&](sql::Connection& c) { return vault_apply_pull(c, clock, page, account); });
    }
    void clear_all_dirty()
    {
        exec("UPDATE vault_identity SET dirty = 0");
        exec("UPDATE vaults SET dirty = 0");
        exec("UPDATE vault_keys SET dirty = 0");
        exec("UPDATE vault_entries SET dirty = 0");
    }
    void put_entry(std::string const& id, std::string const& vault, std::int64_t at, std::size_t blob_bytes = 48, int dirty = 1)
    {
        exec("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, deleted, dirty) VALUES ('" + id + "', '" + vault +
             "', zeroblob(" + std::to_string(blob_bytes) + "), " + std::to_string(at) + ", 0, " + std::to_string(dirty) + ")");
    }
};

TEST_F(VaultSyncStore, APushTakesTheDirtyRowsAndClearsOnlyWhatDidNotChangeSince)
{
    save("personal", nullptr, "https://a.example", "u", "p");
    auto dirty = collect();
    ASSERT_TRUE(dirty);
    ASSERT_TRUE(dirty->body.identity);
    EXPECT_EQ(dirty->body.vaults.size(), 1u);
    EXPECT_EQ(dirty->body.keys.size(), 1u);
    ASSERT_EQ(dirty->body.entries.size(), 1u);
    EXPECT_FALSE(dirty->body.keys[0].recipient_account_id) << "the account's own copy names no recipient";
    EXPECT_EQ(dirty->body.vaults[0].workspace_id, std::nullopt);

    // An edit while the request is away keeps its row dirty.
    exec("UPDATE vault_entries SET updated_at = updated_at + 1");
    on_db([&](sql::Connection& c) { vault_clear_dirty(c, *dirty); });
    EXPECT_EQ(cell("SELECT count(*) FROM vault_entries WHERE dirty = 1"), "1");
    EXPECT_EQ(cell("SELECT dirty FROM vaults") + cell("SELECT dirty FROM vault_keys") + cell("SELECT dirty FROM vault_identity"), "000");
    auto again = collect();
    ASSERT_TRUE(again);
    EXPECT_EQ(wire::write_push_body(again->body).substr(0, 30), R"({"vaults":[],"keys":[],"entrie)");
    on_db([&](sql::Connection& c) { vault_clear_dirty(c, *again); });
    EXPECT_FALSE(collect()) << "nothing dirty, nothing to send";
}

TEST_F(VaultSyncStore, APendingSplitHoldsTheIdentityBackButNotTheRows)
{
    save("personal", nullptr, "https://a.example", "u", "p");
    exec("INSERT INTO vault_sync_state (k, v) VALUES ('merge_pending', '1')");
    auto dirty = collect();
    ASSERT_TRUE(dirty);
    EXPECT_FALSE(dirty->body.identity);
    EXPECT_EQ(dirty->body.entries.size(), 1u);
    on_db([&](sql::Connection& c) { vault_clear_dirty(c, *dirty); });
    EXPECT_EQ(cell("SELECT dirty FROM vault_identity"), "1");
}

TEST_F(VaultSyncStore, SharedVaultsStayHomeWhileTheirKeysAndEntriesTravel)
{
    clear_all_dirty();
    exec("INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at, updated_at, dirty, origin) VALUES "
         "('v-shared', 'local', 'team', 'w1', 1, 1, 1, 'shared'), ('v-unknown', 'local', 'team', 'w2', 1, 1, 1, '')");
    exec("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, dirty) VALUES "
         "('v-shared', 'local', x'01', 1, 5, 1), ('v-shared', 'acct-member', x'02', 1, 6, 1)");
    put_entry("e-shared", "v-shared", 9);
    auto dirty = collect();
    ASSERT_TRUE(dirty);
    EXPECT_TRUE(dirty->body.vaults.empty());
    ASSERT_EQ(dirty->body.keys.size(), 2u);
    EXPECT_EQ(dirty->body.entries.size(), 1u);
    auto text = wire::write_push_body(dirty->body);
    EXPECT_NE(text.find(R"({"vaultId":"v-shared","wrappedVk":"AQ==","updatedAt":5,"deleted":false})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"({"vaultId":"v-shared","recipientAccountId":"acct-member","wrappedVk":"Ag==","updatedAt":6,"deleted":false})"),
              std::string::npos)
        << text;
    on_db([&](sql::Connection& c) { vault_clear_dirty(c, *dirty); });
    EXPECT_EQ(cell("SELECT group_concat(recipient_user_id || dirty) FROM (SELECT * FROM vault_keys WHERE vault_id = 'v-shared' ORDER BY recipient_user_id)"),
              "acct-member0,local0");
}

TEST_F(VaultSyncStore, EntriesTooLargeForThePushStayDirtyAndAreLoggedEachTime)
{
    clear_all_dirty();
    auto vault = cell("SELECT vault_id FROM vaults");
    // 12288 bytes are 16384 base64 characters; 12289 bytes are 16388.
    put_entry("e-fits", vault, 1, 12288);
    put_entry("e-big", vault, 1, 12289);
    for (int push = 1; push <= 2; ++push) {
        auto dirty = collect();
        ASSERT_TRUE(dirty);
        ASSERT_EQ(dirty->body.entries.size(), 1u) << "e-fits, then the entry added after the first push";
        on_db([&](sql::Connection& c) { vault_clear_dirty(c, *dirty); });
        EXPECT_EQ(testing::log_lines("VAULTSYNC entry").size(), static_cast<std::size_t>(push));
        if (push == 1)
            put_entry("e-next", vault, 1, 10);
    }
    EXPECT_THAT(testing::log_lines("VAULTSYNC entry"), ::testing::Each(::testing::HasSubstr("VAULTSYNC entry e-big oversize (16388) - skipped")));
    EXPECT_EQ(cell("SELECT group_concat(entry_id) FROM vault_entries WHERE dirty = 1 AND entry_id LIKE 'e-%'"), "e-big");
}

TEST_F(VaultSyncStore, FiveHundredRowsGoInOnePushAndTheRestInTheNext)
{
    clear_all_dirty();
    auto vault = cell("SELECT vault_id FROM vaults");
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501) "
         "INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, deleted, dirty) SELECT 'e' || i, '" + vault + "', x'00', 1, 0, 1 FROM n");
    auto first = collect();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body.entries.size(), 500u);
    on_db([&](sql::Connection& c) { vault_clear_dirty(c, *first); });
    auto second = collect();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body.entries.size(), 1u);
}

TEST_F(VaultSyncStore, APulledRowWinsOnlyWhenStrictlyNewer)
{
    struct Case {
        std::int64_t pulled_at;
        std::uint32_t count;
        std::string after; // updated_at, dirty, blob
    };
    Case const cases[] = {
        { 99, 0, "100|1|00" },
        { 100, 0, "100|1|00" },
        { 101, 1, "101|0|AB" },
    };
    auto vault = cell("SELECT vault_id FROM vaults");
    for (auto const& c : cases) {
        exec("DELETE FROM vault_entries");
        exec("DELETE FROM vault_sync_state WHERE k = 'maintenance_pending'");
        exec("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, deleted, dirty) VALUES ('e1', '" + vault + "', x'00', 100, 0, 1)");
        wire::PullResp page;
        page.entries.push_back(entry("e1", vault, c.pulled_at, "qw=="));
        EXPECT_EQ(apply(page), c.count) << c.pulled_at;
        EXPECT_EQ(cell("SELECT updated_at || '|' || dirty || '|' || hex(enc_blob) FROM vault_entries"), c.after) << c.pulled_at;
        EXPECT_EQ(cell("SELECT count(*) FROM vault_sync_state WHERE k = 'maintenance_pending' AND v = '1'"), c.count ? "1" : "0");
    }
}

TEST_F(VaultSyncStore, UndecodableRecordsAreSkippedAndTheRestOfThePageApplied)
{
    auto vault = cell("SELECT vault_id FROM vaults");
    wire::PullResp page;
    page.entries = { entry("e-nopad", vault, 5, "qw"), entry("e-stray", vault, 5, "qx=="), entry("e-space", vault, 5, "qw== "),
                     entry("e-good", vault, 5, "qw==") };
    page.keys = { { "v-other", std::nullopt, "not base64!", 5, false } };
    EXPECT_EQ(apply(page), 1u);
    EXPECT_EQ(cell("SELECT group_concat(entry_id) FROM vault_entries WHERE updated_at = 5"), "e-good");
    EXPECT_EQ(cell("SELECT count(*) FROM vault_keys WHERE vault_id = 'v-other'"), "0");
}

TEST_F(VaultSyncStore, KeyGrantsMarkBackfillsAndRevocationsDropOnlySharedCopies)
{
    exec("INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at, updated_at, dirty, origin) VALUES "
         "('v-shared', 'local', 'team', 'w1', 1, 1, 0, 'shared'), ('v-mine', 'local', 'team', 'w2', 1, 1, 0, 'mine'), "
         "('v-tree', 'local', 'tree', 'w3', 1, 1, 0, 'mine')");
    exec("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, deleted, dirty) VALUES "
         "('v-shared', 'local', x'01', 1, 1, 0, 0), ('v-mine', 'local', x'01', 1, 1, 0, 0)");
    put_entry("e-shared", "v-shared", 1, 48, 0);
    put_entry("e-mine", "v-mine", 1, 48, 0);
    wire::PullResp page;
    page.keys = {
        { "v-unknown", std::nullopt, "AQ==", 2, false },
        { "v-tree", std::nullopt, "AQ==", 2, false },
        { "v-shared", std::nullopt, "AQ==", 2, true },
        { "v-mine", std::nullopt, "AQ==", 2, true },
        { "v-foreign", std::string("acct-somebody-else"), "AQ==", 2, false },
        { "v-addressed", std::string("acct-me"), "AQ==", 2, false },
    };
    EXPECT_EQ(apply(page, std::string("acct-me")), 5u);
    EXPECT_EQ(cell("SELECT group_concat(k) FROM (SELECT k FROM vault_sync_state WHERE k LIKE 'backfill%' AND v = '1' ORDER BY k)"),
              "backfill_v-addressed,backfill_v-unknown");
    EXPECT_EQ(cell("SELECT count(*) FROM vault_keys WHERE vault_id = 'v-foreign'"), "0") << "another account's copy is not this account's";
    EXPECT_EQ(cell("SELECT group_concat(vault_id || deleted || dirty) FROM (SELECT * FROM vaults WHERE vault_id IN ('v-shared', 'v-mine') ORDER BY vault_id)"),
              "v-mine00,v-shared10");
    EXPECT_EQ(cell("SELECT group_concat(entry_id || deleted || dirty) FROM (SELECT * FROM vault_entries WHERE entry_id LIKE 'e-%' ORDER BY entry_id)"),
              "e-mine00,e-shared10");
    EXPECT_EQ(testing::log_lines("PWSHARE grant revoked - dropped the local copy of a team vault").size(), 1u);
}

TEST_F(VaultSyncStore, PulledTeamVaultsStartWithoutOriginAndKeepTheOneTheyGet)
{
    wire::PullResp page;
    page.vaults = { { "v-team", "team", std::string("w1"), false, 5, false }, { "v-tree", "tree", std::string("w1"), true, 5, false } };
    EXPECT_EQ(apply(page), 2u);
    EXPECT_EQ(cell("SELECT group_concat(vault_id || ':' || origin || ':' || dirty || inherit_parent) FROM (SELECT * FROM vaults WHERE vault_id LIKE 'v-t%' ORDER BY vault_id)"),
              "v-team::00,v-tree:mine:01");
    exec("UPDATE vaults SET origin = 'shared' WHERE vault_id = 'v-team'");
    page.vaults = { { "v-team", "team", std::string("w2"), false, 6, false } };
    EXPECT_EQ(apply(page), 1u);
    EXPECT_EQ(cell("SELECT workspace_id || ':' || origin FROM vaults WHERE vault_id = 'v-team'"), "w2:shared");
}

TEST_F(VaultSyncStore, TheSameIdentityRewrappedElsewhereReplacesItsWrappingsButNeverItsKey)
{
    auto identity = on_db([](sql::Connection& c) { return read_identity_wire(c); });
    ASSERT_TRUE(identity);
    auto newer = *identity;
    newer.updated_at += 10;
    newer.kdf_salt = b64(16, 9);
    newer.enc_usk_master = b64(72, 9);

    auto short_salt = newer;
    short_salt.kdf_salt = b64(15, 9);
    wire::PullResp page;
    page.identity = short_salt;
    EXPECT_EQ(apply(page), 0u) << "a salt no derivation takes";
    page.identity = *identity;
    EXPECT_EQ(apply(page), 0u) << "not newer";
    page.identity = newer;
    EXPECT_EQ(apply(page), 1u);
    auto now = on_db([](sql::Connection& c) { return read_identity_wire(c); });
    EXPECT_EQ(now->kdf_salt, newer.kdf_salt);
    EXPECT_EQ(now->enc_usk_master, newer.enc_usk_master);
    EXPECT_EQ(now->public_key, identity->public_key);
    EXPECT_EQ(cell("SELECT dirty FROM vault_identity"), "0");
    EXPECT_EQ(testing::log_lines("VAULTSYNC identity re-wrap applied").size(), 1u);
}

TEST_F(VaultSyncStore, ReceivedKeysAreOpenedRelabelledAndReplacedAfterARotation)
{
    auto vault_key = crypto::random_key();
    with_keys([&](sql::Connection& connection, Unlocked& keys) {
        auto own_public = crypto::public_key_of(keys.secret_key.span());
        ASSERT_TRUE(own_public);
        auto boxed = crypto::seal_to(*own_public, vault_key.span());
        ASSERT_TRUE(boxed);
        auto insert = connection.prepare("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, dirty) "
                                         "VALUES ('v-boxed', 'local', ?1, 1, 1, 0)");
        ASSERT_TRUE(insert && insert->bind_blob(1, *boxed) && insert->step());
        ASSERT_TRUE(connection.exec("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, dirty) "
                                    "VALUES ('v-junk', 'local', x'0102', 1, 1, 0)"));
    });
    on_db([&](sql::Connection& c) { vault().absorb_new_keys(c); });
    EXPECT_EQ(cell("SELECT group_concat(vault_id || ':' || wrap_kind) FROM (SELECT * FROM vault_keys WHERE vault_id LIKE 'v-%' ORDER BY vault_id)"),
              "v-boxed:x25519,v-junk:usk");
    with_keys([&](sql::Connection&, Unlocked& keys) {
        ASSERT_TRUE(keys.vault_keys.contains("v-boxed"));
        EXPECT_TRUE(std::ranges::equal(keys.vault_keys.at("v-boxed").span(), vault_key.span()));
        EXPECT_FALSE(keys.vault_keys.contains("v-junk"));
    });

    // The row rotated to a new key: the held key is replaced.
    auto rotated = crypto::random_key();
    with_keys([&](sql::Connection& connection, Unlocked& keys) {
        auto own_public = crypto::public_key_of(keys.secret_key.span());
        auto boxed = crypto::seal_to(*own_public, rotated.span());
        ASSERT_TRUE(boxed);
        auto update = connection.prepare("UPDATE vault_keys SET wrapped_vk = ?1 WHERE vault_id = 'v-boxed'");
        ASSERT_TRUE(update && update->bind_blob(1, *boxed) && update->step());
    });
    on_db([&](sql::Connection& c) { vault().absorb_new_keys(c); });
    with_keys([&](sql::Connection&, Unlocked& keys) { EXPECT_TRUE(std::ranges::equal(keys.vault_keys.at("v-boxed").span(), rotated.span())); });

    vault().lock();
    exec("UPDATE vault_keys SET wrap_kind = 'usk'");
    on_db([&](sql::Connection& c) { vault().absorb_new_keys(c); });
    EXPECT_EQ(cell("SELECT wrap_kind FROM vault_keys WHERE vault_id = 'v-boxed'"), "usk") << "nothing opens while locked";
}

TEST_F(VaultSyncStore, ABackfillPageReachesOnlyIntoItsOwnVault)
{
    auto own = cell("SELECT vault_id FROM vaults");
    put_entry("e-own", own, 10, 48, 0);
    wire::BackfillResp page;
    page.vault = { "v-team", "team", std::string("w1"), false, 5, false };
    page.entries = { entry("e-own", "v-team", 99), entry("e-elsewhere", own, 99), entry("e-team", "v-team", 5) };
    auto changed = on_db([&](sql::Connection& c) { return vault_apply_backfill(c, clock, "v-team", page); });
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(cell("SELECT vault_id || ':' || updated_at FROM vault_entries WHERE entry_id = 'e-own'"), own + ":10");
    EXPECT_EQ(cell("SELECT count(*) FROM vault_entries WHERE entry_id = 'e-elsewhere'"), "0");
    EXPECT_EQ(cell("SELECT origin FROM vaults WHERE vault_id = 'v-team'"), "");
    auto other = on_db([&](sql::Connection& c) { return vault_apply_backfill(c, clock, "v-asked", page); });
    EXPECT_EQ(other, 0u) << "a page of another vault than the one asked for";
}

} // namespace
} // namespace tovelin::vault
