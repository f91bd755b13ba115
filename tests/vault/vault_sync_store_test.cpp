/*
 * Checks how dirty vault rows are gathered for a push and how pulled pages are merged, by running
 * the sync functions on an account database and comparing its rows, the log and the returned
 * counts. A push goes from `vault_collect_dirty` to `vault_clear_dirty`, which takes the collected
 * value back so that it can tell which rows were sent. A pulled page goes to `vault_apply_pull`
 * with the unlocked keys or with a null pointer, and a record that cannot be proven is stored in
 * `vault_sync_state` under an `aside_` name. The database and the keys are shared state behind a
 * lock, so the fixture's helpers take turns and are not nested. Several tests lock the vault or
 * switch rows by hand halfway, so the order of their steps matters.
 */
#include "core/base64.h"
#include "vault/vault_crypto.h"
#include "vault/vault_sync_store.h"
#include "vault/vault_sync_wire.h"

#include "credential_fixture.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <functional>
#include <map>
#include <set>

namespace tovelin::vault {
namespace {

using testing_support::CredentialFixture;
using testing_support::sign_entry;
using testing_support::sign_key;
using testing_support::sign_vault;

// Repeats one byte, so the result is well-formed base64 but not something a vault key sealed.
// Tests use it where only the length or the encoding counts, or where a record must fail to open.
std::string b64(std::size_t bytes, std::uint8_t fill = 7) { return base64::encode(std::vector<std::uint8_t>(bytes, fill)); }

// The parameter order differs from the record's: `at` comes before `blob` here, so that blob and
// deletion flag can be left out. Fields not named, such as `revision`, keep their defaults, and
// the record has no authenticator until it is signed.
wire::Entry entry(std::string id, std::string vault, std::int64_t at, std::string blob = b64(48), bool deleted = false)
{
    return { std::move(id), std::move(vault), std::move(blob), at, deleted };
}

class VaultSyncStore : public CredentialFixture {
protected:
    // Runs `work` with the database lock held until it returns. `work` must not call `cell`,
    // `exec` or `with_keys`, which need the same database. The plain `auto` return type hands the
    // result back by value, so no reference into the guarded connection gets out this way.
    template<typename Work>
    auto on_db(Work&& work)
    {
        auto guard = db().db.lock_or_error();
        return work(guard->connection());
    }
    // As the sync round gathers a push while unlocked.
    std::optional<VaultDirty> collect()
    {
        std::optional<VaultDirty> dirty;
        // The result is passed out through a captured variable. It stays empty when there is
        // nothing to send, which the tests tell apart from a push whose lists are empty.
        with_keys([&](sql::Connection& c, Unlocked& keys) { dirty = vault_collect_dirty(c, &keys); });
        return dirty;
    }
    // As the sync round applies a page while the vault is locked.
    std::uint32_t apply(wire::PullResp const& page, std::optional<std::string> account = std::nullopt)
    {
        // The null pointer stands for the locked state: with no keys nothing can be proven. The
        // returned count covers applied records only, so a record that is put aside adds nothing
        // to it.
        return on_db([&](sql::Connection& c) { return vault_apply_pull(c, clock, page, account, nullptr); });
    }
    // As it applies one while unlocked, with the keys held and the team roles in `roles`.
    std::uint32_t apply_unlocked(wire::PullResp const& page, std::optional<std::string> account = std::nullopt)
    {
        std::uint32_t changed = 0;
        // A workspace that is missing from `roles` yields no role at all, not an empty one. The
        // map is read during the call, so a test can change `roles` between two pages.
        RoleOf role_of = [this](std::string const& workspace) {
            auto found = roles.find(workspace);
            return found == roles.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        with_keys([&](sql::Connection& c, Unlocked& keys) { changed = vault_apply_pull(c, clock, page, account, &keys, role_of); });
        return changed;
    }
    // Records as the account's other devices send them, authenticated with the keys held here.
    wire::Entry signed_entry(wire::Entry pulled)
    {
        // `at` throws if the key of the record's vault is not held, so the vault must exist and be
        // unlocked. Sign last: the tests fill in each field, `revision` included, before they call
        // this.
        with_keys([&](sql::Connection&, Unlocked& keys) { sign_entry(keys.vault_keys.at(pulled.vault_id).span(), pulled); });
        return pulled;
    }
    wire::Key signed_key(wire::Key pulled)
    {
        // Unlike an entry, a key record is signed with the account's own keys and not with a vault
        // key, so it may name a vault this device has not seen.
        with_keys([&](sql::Connection&, Unlocked& keys) { sign_key(keys, pulled); });
        return pulled;
    }
    wire::Vault signed_vault(wire::Vault pulled)
    {
        with_keys([&](sql::Connection&, Unlocked& keys) { sign_vault(keys, pulled); });
        return pulled;
    }
    // Records as another account that owns a team sends them, signed with its signing key.
    wire::Vault owner_vault(wire::Vault pulled)
    {
        testing_support::owner_sign_vault(owner, pulled);
        return pulled;
    }
    wire::Key owner_key(wire::Key pulled)
    {
        testing_support::owner_sign_key(owner, pulled);
        return pulled;
    }
    // Fixed bytes give the same signing key in each test, so the vaults and key grants of one test
    // come from one and the same owner.
    auth::SigningKey owner = *auth::signing_key(std::vector<std::uint8_t>(32, 0x42));
    // Workspace id to role, as `apply_unlocked` reports it. A test that pulls another owner's team
    // records fills this in first.
    std::map<std::string, std::string> roles;
    // A record sealed with the vault's key, in wire form.
    std::string sealed_with(std::string const& vault_id, std::string const& origin)
    {
        // The text is filled from inside the lambda because the `ASSERT_` macros return from the
        // function they stand in and need it to return void. When one fails, the caller gets an
        // empty string and the test is already marked as failed.
        std::string text;
        with_keys([&](sql::Connection&, Unlocked& keys) {
            ASSERT_TRUE(keys.vault_keys.contains(vault_id)) << vault_id;
            EntryBlob blob;
            blob.origin = origin;
            blob.username = "u";
            blob.password = "p from elsewhere";
            auto sealed = seal_entry(keys.vault_keys.at(vault_id).span(), blob);
            ASSERT_TRUE(sealed);
            text = base64::encode(std::span<std::uint8_t const>(*sealed));
        });
        return text;
    }
    // The names of what waits aside.
    std::set<std::string> aside()
    {
        std::set<std::string> names;
        on_db([&](sql::Connection& c) {
            // Compares the first six characters instead of using LIKE, where the underscore would
            // match any single character. A failing step ends the loop just as the last row does.
            auto rows = c.prepare("SELECT k FROM vault_sync_state WHERE substr(k, 1, 6) = 'aside_'");
            while (rows && rows->step().value_or(false))
                names.insert(rows->column_text(0));
        });
        return names;
    }
    // A freshly set up vault starts with a dirty identity, vault and key. Tests that count what a
    // push takes call this first, so that only the rows they add themselves are collected.
    void clear_all_dirty()
    {
        exec("UPDATE vault_identity SET dirty = 0");
        exec("UPDATE vaults SET dirty = 0");
        exec("UPDATE vault_keys SET dirty = 0");
        exec("UPDATE vault_entries SET dirty = 0");
    }
    // Writes straight to the table with a blob of zeros, past sealing and signing. That serves
    // tests that look at flags, times and sizes, not at content. The ids are pasted into the SQL
    // text, so they must not contain a quote.
    void put_entry(std::string const& id, std::string const& vault, std::int64_t at, std::size_t blob_bytes = 48, int dirty = 1)
    {
        exec("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, deleted, dirty) VALUES ('" + id + "', '" + vault +
             "', zeroblob(" + std::to_string(blob_bytes) + "), " + std::to_string(at) + ", 0, " + std::to_string(dirty) + ")");
    }
};

// Follows one edit through two pushes. The identity, the vault and its key are unchanged after the
// first collection and get cleared; the entry is edited in between and has to be sent again.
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
    // `dirty` still holds the time the entry had when it was collected, while the row is now one
    // later. Clearing by id alone would lose the edit, since no later push would pick it up.
    on_db([&](sql::Connection& c) { vault_clear_dirty(c, *dirty); });
    EXPECT_EQ(cell("SELECT count(*) FROM vault_entries WHERE dirty = 1"), "1");
    // Each query reads a single row, so the three flags join into three characters, one per table.
    EXPECT_EQ(cell("SELECT dirty FROM vaults") + cell("SELECT dirty FROM vault_keys") + cell("SELECT dirty FROM vault_identity"), "000");
    auto again = collect();
    ASSERT_TRUE(again);
    // The 30 characters end just inside the name of the entries list. They show that vaults and
    // keys are empty and that no identity is written ahead of them.
    EXPECT_EQ(wire::write_push_body(again->body).substr(0, 30), R"({"vaults":[],"keys":[],"entrie)");
    on_db([&](sql::Connection& c) { vault_clear_dirty(c, *again); });
    EXPECT_FALSE(collect()) << "nothing dirty, nothing to send";
}

TEST_F(VaultSyncStore, APendingSplitHoldsTheIdentityBackButNotTheRows)
{
    save("personal", nullptr, "https://a.example", "u", "p");
    // This row in the sync state is all that marks the split as pending; the identity itself stays
    // dirty and otherwise unchanged.
    exec("INSERT INTO vault_sync_state (k, v) VALUES ('merge_pending', '1')");
    auto dirty = collect();
    ASSERT_TRUE(dirty);
    EXPECT_FALSE(dirty->body.identity);
    EXPECT_EQ(dirty->body.entries.size(), 1u);
    on_db([&](sql::Connection& c) { vault_clear_dirty(c, *dirty); });
    // Clearing touches only what was collected. The identity was held back, so it keeps its flag
    // and is still due to be sent.
    EXPECT_EQ(cell("SELECT dirty FROM vault_identity"), "1");
}

// A vault row is withheld both when its origin is 'shared' and when its origin is still empty,
// although both rows are dirty. The key copies and the entry go out regardless of that.
TEST_F(VaultSyncStore, SharedVaultsStayHomeWhileTheirKeysAndEntriesTravel)
{
    clear_all_dirty();
    exec("INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at, updated_at, dirty, origin) VALUES "
         "('v-shared', 'local', 'team', 'w1', 1, 1, 1, 'shared'), ('v-unknown', 'local', 'team', 'w2', 1, 1, 1, '')");
    // The recipient 'local' is the account's own copy and 'acct-member' one made for somebody
    // else. The one-byte wrappings make the two easy to find in the text below: x'01' becomes AQ==
    // and x'02' becomes Ag==.
    exec("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, dirty) VALUES "
         "('v-shared', 'local', x'01', 1, 5, 1), ('v-shared', 'acct-member', x'02', 1, 6, 1)");
    put_entry("e-shared", "v-shared", 9);
    auto dirty = collect();
    ASSERT_TRUE(dirty);
    EXPECT_TRUE(dirty->body.vaults.empty());
    ASSERT_EQ(dirty->body.keys.size(), 2u);
    EXPECT_EQ(dirty->body.entries.size(), 1u);
    auto text = wire::write_push_body(dirty->body);
    // The account's own copy carries its authenticator; a member's copy the owner's signature.
    EXPECT_NE(text.find(R"({"vaultId":"v-shared","wrappedVk":"AQ==","updatedAt":5,"deleted":false,"generation":0,"auth":")"), std::string::npos) << text;
    // The search text stops at the opening quote of the signature, whose value is not fixed here.
    // The recipient's id is written for this copy, while the account's own copy above goes without
    // one.
    EXPECT_NE(text.find(R"({"vaultId":"v-shared","recipientAccountId":"acct-member","wrappedVk":"Ag==","updatedAt":6,"deleted":false,"generation":0,"sig":")"),
              std::string::npos)
        << text;
    on_db([&](sql::Connection& c) { vault_clear_dirty(c, *dirty); });
    // Each recipient is joined to its dirty flag. Both end in 0, so the two copies are cleared
    // separately although they share a vault id.
    EXPECT_EQ(cell("SELECT group_concat(recipient_user_id || dirty) FROM (SELECT * FROM vault_keys WHERE vault_id = 'v-shared' ORDER BY recipient_user_id)"),
              "acct-member0,local0");
}

// The limit applies to the base64 text, not to the stored bytes. 12288 bytes are 4096 groups of
// three and give 16384 characters, which still fits; one more byte starts another group of four
// and gives 16388, which does not.
TEST_F(VaultSyncStore, EntriesTooLargeForThePushStayDirtyAndAreLoggedEachTime)
{
    clear_all_dirty();
    auto vault = cell("SELECT vault_id FROM vaults");
    // 12288 bytes are 16384 base64 characters; 12289 bytes are 16388.
    put_entry("e-fits", vault, 1, 12288);
    put_entry("e-big", vault, 1, 12289);
    // The oversize entry is met on both rounds, since it stays dirty. `e-next` is added after the
    // first round so that the second one has something it can send.
    for (int push = 1; push <= 2; ++push) {
        auto dirty = collect();
        ASSERT_TRUE(dirty);
        ASSERT_EQ(dirty->body.entries.size(), 1u) << "e-fits, then the entry added after the first push";
        on_db([&](sql::Connection& c) { vault_clear_dirty(c, *dirty); });
        // The log grows by one line per push, 1 and then 2. An entry that cannot be sent is
        // reported again each time and not just once.
        EXPECT_EQ(testing::log_lines("VAULTSYNC entry").size(), static_cast<std::size_t>(push));
        if (push == 1)
            put_entry("e-next", vault, 1, 10);
    }
    // `Each` would also hold for an empty list; the count checked in the loop has already shown
    // that there are two lines.
    EXPECT_THAT(testing::log_lines("VAULTSYNC entry"), ::testing::Each(::testing::HasSubstr("VAULTSYNC entry e-big oversize (16388) - skipped")));
    EXPECT_EQ(cell("SELECT group_concat(entry_id) FROM vault_entries WHERE dirty = 1 AND entry_id LIKE 'e-%'"), "e-big");
}

// With 501 dirty rows the first push stops at 500. The second gets the one left over only because
// the first 500 were cleared in between; otherwise they would still be dirty and compete for the
// same places.
TEST_F(VaultSyncStore, FiveHundredRowsGoInOnePushAndTheRestInTheNext)
{
    clear_all_dirty();
    auto vault = cell("SELECT vault_id FROM vaults");
    // The recursion starts at 1 and adds a row while the last number is below 501, so it yields e1
    // to e501.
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

// The account database in a file, as on a device, to see what a step writes to its log.
class VaultSyncStoreOnDisk : public VaultSyncStore {
protected:
    // Write-ahead logging needs a database in a file. With it each commit appends the pages it
    // changed to a separate log, whose size then tells how much was written.
    Result<sql::Connection> connection_to_use() override
    {
        auto connection = TV_TRY(sql::Connection::open(dir / "account.db"));
        TV_TRY_VOID(connection.exec("PRAGMA journal_mode = WAL"));
        return connection;
    }
};

// Marking a push's rows sent is one commit: one durable write per row held the database for most
// of a second after a push of 500 entries.
TEST_F(VaultSyncStoreOnDisk, APushsRowsAreMarkedSentInOneCommit)
{
    clear_all_dirty();
    auto vault = cell("SELECT vault_id FROM vaults");
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
         "INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, deleted, dirty) SELECT 'e' || i, '" + vault + "', x'00', 1, 0, 1 FROM n");
    auto dirty = collect();
    ASSERT_TRUE(dirty);
    ASSERT_EQ(dirty->entry_marks.size(), 500u);
    // Moves the log's content into the database and cuts the log to zero bytes. What is in it
    // after the next step was therefore written by `vault_clear_dirty` and not by the inserts
    // above.
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
    auto wal = dir / "account.db-wal";
    ASSERT_EQ(std::filesystem::file_size(wal), 0u);
    on_db([&](sql::Connection& c) { vault_clear_dirty(c, *dirty); });
    EXPECT_EQ(cell("SELECT count(*) FROM vault_entries WHERE dirty = 1"), "0");
    auto page = std::stoll(cell("PRAGMA page_size"));
    auto pages = std::stoll(cell("PRAGMA page_count"));
    // A write-ahead log has a header of 32 bytes and then, for each page written, a frame of 24
    // bytes plus the page. With pages of 4096 bytes, a log of 12392 bytes holds (12392 - 32) /
    // 4120 = 3 frames.
    auto frames = (static_cast<std::int64_t>(std::filesystem::file_size(wal)) - 32) / (page + 24);
    // One commit writes each page it changed once; a commit per row writes its page again each time.
    EXPECT_GT(frames, 0);
    // Within one commit a page appears at most once here, so the frames cannot outnumber the
    // database's pages. 500 separate commits would append at least 500 frames.
    EXPECT_LE(frames, pages);
}

// The local row has time 100 and is dirty. Versions from 99 and 100 leave it alone, so a tie keeps
// the local edit; the one from 101 replaces the blob and clears the flag, and the local edit is
// gone.
TEST_F(VaultSyncStore, APulledRowWinsOnlyWhenStrictlyNewer)
{
    struct Case {
        std::int64_t pulled_at;
        std::uint32_t count;
        std::string after; // updated_at, dirty, whether the blob is the pulled one
    };
    // The middle case guards the comparison itself: with "not older" in place of "newer" it would
    // replace a row of the same age and drop its unsent change.
    Case const cases[] = {
        { 99, 0, "100|1|0" },
        { 100, 0, "100|1|0" },
        { 101, 1, "101|0|1" },
    };
    save("personal", nullptr, "https://a.example", "u", "p");
    auto vault = cell("SELECT vault_id FROM vaults");
    auto pulled = sealed_with(vault, "https://b.example");
    std::string pulled_hex;
    auto pulled_bytes = base64::decode(pulled);
    ASSERT_TRUE(pulled_bytes);
    // Upper case with two digits per byte, because SQLite's `hex` writes it that way and the
    // strings are compared as they are. Without the padding a byte below 16 would give one digit
    // and shift the rest.
    for (auto byte : *pulled_bytes)
        pulled_hex += fmt::format("{:02X}", static_cast<unsigned>(static_cast<std::uint8_t>(byte)));
    for (auto const& c : cases) {
        // Each case starts from the same row and without the maintenance mark. A mark left by an
        // earlier case would hide whether this page set it.
        exec("DELETE FROM vault_entries");
        exec("DELETE FROM vault_sync_state WHERE k = 'maintenance_pending'");
        exec("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, deleted, dirty) VALUES ('e1', '" + vault + "', x'00', 100, 0, 1)");
        wire::PullResp page;
        // The authenticator is made for each time separately, so all three versions are genuine
        // and only their age decides.
        page.entries.push_back(signed_entry(entry("e1", vault, c.pulled_at, pulled)));
        EXPECT_EQ(apply_unlocked(page), c.count) << c.pulled_at;
        EXPECT_EQ(cell("SELECT updated_at || '|' || dirty || '|' || (hex(enc_blob) = '" + pulled_hex + "') FROM vault_entries"), c.after) << c.pulled_at;
        // The mark for later maintenance is set only by a page that changed something.
        EXPECT_EQ(cell("SELECT count(*) FROM vault_sync_state WHERE k = 'maintenance_pending' AND v = '1'"), c.count ? "1" : "0");
    }
}

// Decoding is strict. "qw" lacks its padding and "qw== " has a trailing space. In "qx==" the last
// letter stands for 49, or 110001, whose low four bits belong to no byte and must be zero; "w"
// stands for 48, or 110000, so "qw==" is accepted.
TEST_F(VaultSyncStore, UndecodableRecordsAreSkippedAndTheRestOfThePageApplied)
{
    auto vault = cell("SELECT vault_id FROM vaults");
    wire::PullResp page;
    page.entries = { entry("e-nopad", vault, 5, "qw"), entry("e-stray", vault, 5, "qx=="), entry("e-space", vault, 5, "qw== "),
                     entry("e-good", vault, 5, "qw==") };
    page.keys = { { "v-other", std::nullopt, "not base64!", 5, false } };
    // `this->` is needed because the local string `vault` hides the fixture's method of the same
    // name.
    this->vault().lock();
    // Nothing counts as applied: the four undecodable records are dropped for good, and the
    // readable entry is only put aside.
    EXPECT_EQ(apply(page), 0u);
    EXPECT_EQ(aside(), (std::set<std::string> { "aside_entry_e-good" })) << "the one that reads waits for the unlock to prove it";
    EXPECT_EQ(cell("SELECT count(*) FROM vault_entries WHERE updated_at = 5"), "0");
    EXPECT_EQ(cell("SELECT count(*) FROM vault_keys WHERE vault_id = 'v-other'"), "0");
}

// The page mixes grants and revocations, with one copy meant for another account. What happens
// depends on whether the vault is known here, where it came from and whom the copy names.
TEST_F(VaultSyncStore, KeyGrantsMarkBackfillsAndRevocationsDropOnlySharedCopies)
{
    // The origin decides what a revocation does: 'shared' means the vault belongs to somebody
    // else, 'mine' that it is the account's own.
    exec("INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at, updated_at, dirty, origin) VALUES "
         "('v-shared', 'local', 'team', 'w1', 1, 1, 0, 'shared'), ('v-mine', 'local', 'team', 'w2', 1, 1, 0, 'mine'), "
         "('v-tree', 'local', 'tree', 'w3', 1, 1, 0, 'mine')");
    exec("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, deleted, dirty) VALUES "
         "('v-shared', 'local', x'01', 1, 1, 0, 0), ('v-mine', 'local', x'01', 1, 1, 0, 0)");
    put_entry("e-shared", "v-shared", 1, 48, 0);
    put_entry("e-mine", "v-mine", 1, 48, 0);
    roles["w1"] = "member";
    wire::PullResp page;
    page.keys = {
        signed_key({ "v-unknown", std::nullopt, "AQ==", 2, false }),
        signed_key({ "v-tree", std::nullopt, "AQ==", 2, false }),
        owner_key({ "v-shared", std::string("acct-me"), "AQ==", 2, true }),
        signed_key({ "v-mine", std::nullopt, "AQ==", 2, true }),
        owner_key({ "v-foreign", std::string("acct-somebody-else"), "AQ==", 2, false }),
        // A vault shared after its rows went by: the copy waits for the backfill to bring the vault.
        owner_key({ "v-addressed", std::string("acct-me"), "AQ==", 2, false }),
    };
    // Of the six records, the copy for another account is skipped and the one for `v-addressed` is
    // put aside, which leaves four to count.
    EXPECT_EQ(apply_unlocked(page, std::string("acct-me")), 4u);
    EXPECT_EQ(aside(), (std::set<std::string> { "aside_key_v-addressed" }));
    // Both vaults marked for a backfill are unknown on this device. `v-tree` also receives a key,
    // but its vault is already here as the account's own, so no backfill is asked for.
    EXPECT_EQ(cell("SELECT group_concat(k) FROM (SELECT k FROM vault_sync_state WHERE k LIKE 'backfill%' AND v = '1' ORDER BY k)"),
              "backfill_v-addressed,backfill_v-unknown");
    EXPECT_EQ(cell("SELECT count(*) FROM vault_keys WHERE vault_id = 'v-foreign'"), "0") << "another account's copy is not this account's";
    // Each id is followed by its deleted and dirty flags. `v-shared10` is deleted but not dirty,
    // so dropping the local copy is not pushed back as a deletion; `v-mine00` survives the loss of
    // its key copy.
    EXPECT_EQ(cell("SELECT group_concat(vault_id || deleted || dirty) FROM (SELECT * FROM vaults WHERE vault_id IN ('v-shared', 'v-mine') ORDER BY vault_id)"),
              "v-mine00,v-shared10");
    EXPECT_EQ(cell("SELECT group_concat(entry_id || deleted || dirty) FROM (SELECT * FROM vault_entries WHERE entry_id LIKE 'e-%' ORDER BY entry_id)"),
              "e-mine00,e-shared10");
    EXPECT_EQ(testing::log_lines("PWSHARE grant revoked - dropped the local copy of a team vault").size(), 1u);
}

// A team vault signed by another owner arrives with an empty origin, while one signed with this
// account's keys is marked 'mine' at once.
TEST_F(VaultSyncStore, PulledTeamVaultsStartWithoutOriginAndKeepTheOneTheyGet)
{
    roles = { { "w1", "member" }, { "w2", "admin" } };
    wire::PullResp page;
    page.vaults = { owner_vault({ "v-team", "team", std::string("w1"), false, 5, false }), signed_vault({ "v-tree", "tree", std::string("w1"), true, 5, false }) };
    EXPECT_EQ(apply_unlocked(page), 2u);
    // Reads as id, origin, then the dirty and inherit flags. The two colons in `v-team::00`
    // enclose the empty origin, and the final 1 of `v-tree:mine:01` is the inherit flag taken from
    // the record.
    EXPECT_EQ(cell("SELECT group_concat(vault_id || ':' || origin || ':' || dirty || inherit_parent) FROM (SELECT * FROM vaults WHERE vault_id LIKE 'v-t%' ORDER BY vault_id)"),
              "v-team::00,v-tree:mine:01");
    exec("UPDATE vaults SET origin = 'shared' WHERE vault_id = 'v-team'");
    // Time 6 is newer than 5, so the move from w1 to w2 is applied. The record carries no origin,
    // so the update must leave that column as it is, or the vault would fall back to unknown.
    page.vaults = { owner_vault({ "v-team", "team", std::string("w2"), false, 6, false }) };
    EXPECT_EQ(apply_unlocked(page), 1u);
    EXPECT_EQ(cell("SELECT workspace_id || ':' || origin FROM vaults WHERE vault_id = 'v-team'"), "w2:shared");
}

// Only the salt, the master wrapping and the time differ from the local identity. The public key
// and the wrapped private key are the ones held here, which makes this the same identity under a
// new wrapping.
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
    EXPECT_EQ(apply_unlocked(page), 0u) << "a salt no derivation takes";
    page.identity = *identity;
    EXPECT_EQ(apply_unlocked(page), 0u) << "not newer";
    // Neither refused page is kept for later: a salt of 15 bytes instead of 16 cannot become
    // valid, and an identity of the same age brings nothing new.
    EXPECT_TRUE(aside().empty());
    page.identity = newer;
    EXPECT_EQ(apply_unlocked(page), 1u);
    auto now = on_db([](sql::Connection& c) { return read_identity_wire(c); });
    EXPECT_EQ(now->kdf_salt, newer.kdf_salt);
    EXPECT_EQ(now->enc_usk_master, newer.enc_usk_master);
    EXPECT_EQ(now->public_key, identity->public_key);
    // A wrapping taken from another device is already on the server, so it must not be marked for
    // sending.
    EXPECT_EQ(cell("SELECT dirty FROM vault_identity"), "0");
    EXPECT_EQ(testing::log_lines("VAULTSYNC identity re-wrap applied").size(), 1u);
}

// Legitimate changes from the account's other devices apply; what does not open with this
// device's keys waits aside and the local copy stays. One vault, its entries and key, in order.
TEST_F(VaultSyncStore, WhatOpensAppliesAndWhatDoesNotWaitsAsideWithTheLocalCopyKept)
{
    save("personal", nullptr, "https://one.example", "u", "p1");
    save("personal", nullptr, "https://two.example", "u", "p2");
    auto vault_id = cell("SELECT vault_id FROM vaults");
    auto const& vault = vault_id;
    // The row ids follow the order of the two saves, so the lowest is the first entry and the
    // highest the second.
    auto first = cell("SELECT entry_id FROM vault_entries WHERE rowid = (SELECT min(rowid) FROM vault_entries)");
    auto second = cell("SELECT entry_id FROM vault_entries WHERE rowid = (SELECT max(rowid) FROM vault_entries)");
    // A time 1000 later than the stored one passes the age check. When such a record is refused,
    // the reason is therefore its content and not its age.
    auto late = [&](std::string const& sql) { return std::stoll(cell(sql)) + 1000; };
    auto blob_of = [&](std::string const& id) { return cell("SELECT hex(enc_blob) FROM vault_entries WHERE entry_id = '" + id + "'"); };
    auto identity = on_db([](sql::Connection& c) { return read_identity_wire(c); });
    ASSERT_TRUE(identity);
    crypto::Bytes own_public;
    with_keys([&](sql::Connection&, Unlocked& keys) { own_public = *crypto::public_key_of(keys.secret_key.span()); });
    std::string new_blob;

    struct Case {
        std::string name;
        // The page is built by a function and not stored ready-made, because it reads times and
        // rows that the earlier cases have changed by then.
        std::function<wire::PullResp()> page;
        std::uint32_t changed;
        // The whole set, not just what this case adds. `aside_entry_` of the first entry, for
        // example, appears in the second case and stays to the end.
        std::set<std::string> aside; // what waits aside afterwards
        std::function<void()> check { [] {} };
    };
    // The first case replaces this value with the blob it applied, so the later refusals are
    // compared with the newest accepted bytes and not with the saved ones.
    std::string first_before = blob_of(first);
    std::string key_before = cell("SELECT hex(wrapped_vk) FROM vault_keys");
    auto rotated = crypto::random_key();
    Case const cases[] = {
        { "an entry changed on another device",
          [&] {
              // Sealed with the vault key and signed, so it proves itself on both counts and
              // replaces the local copy.
              auto changed = entry(first, vault, late("SELECT updated_at FROM vault_entries WHERE entry_id = '" + first + "'"), sealed_with(vault, "https://one.example/changed"));
              changed.revision = 5;
              return wire::PullResp { {}, {}, {}, { signed_entry(changed) } };
          },
          1, {}, [&] {
              EXPECT_NE(blob_of(first), first_before);
              first_before = blob_of(first);
          } },
        { "an entry replaced by bytes that do not open",
          [&] { return wire::PullResp { {}, {}, {}, { entry(first, vault, late("SELECT updated_at FROM vault_entries WHERE entry_id = '" + first + "'"), b64(90, 3)) } }; },
          0, { "aside_entry_" + first }, [&] { EXPECT_EQ(blob_of(first), first_before); } },
        { "a new entry from another device", [&] { return wire::PullResp { {}, {}, {}, { signed_entry(entry("e-new", vault, 5, sealed_with(vault, "https://new.example"))) } }; },
          1, { "aside_entry_" + first }, [&] {
              // There is no local row to be newer than, so time 5 is enough. The bytes are kept
              // for the deletion further down, which has to leave them unchanged.
              EXPECT_EQ(cell("SELECT deleted FROM vault_entries WHERE entry_id = 'e-new'"), "0");
              new_blob = blob_of("e-new");
          } },
        { "a new entry without an authenticator is not taken",
          [&] { return wire::PullResp { {}, {}, {}, { entry("e-junk", vault, 5, b64(90, 4)) } }; }, 0, { "aside_entry_" + first, "aside_entry_e-junk" },
          [&] { EXPECT_EQ(cell("SELECT count(*) FROM vault_entries WHERE entry_id = 'e-junk'"), "0"); } },
        { "a deletion without an authenticator deletes nothing",
          [&] { return wire::PullResp { {}, {}, {}, { entry("e-new", vault, 6, b64(90, 5), true) } }; }, 0,
          { "aside_entry_" + first, "aside_entry_e-junk", "aside_entry_e-new" },
          [&] { EXPECT_EQ(cell("SELECT deleted FROM vault_entries WHERE entry_id = 'e-new'"), "0"); } },
        { "a deletion keeps the sealed bytes it deletes",
          [&] { return wire::PullResp { {}, {}, {}, { signed_entry(entry("e-new", vault, 7, b64(90, 5), true)) } }; }, 1,
          { "aside_entry_" + first, "aside_entry_e-junk" },
          [&] {
              // The signed deletion at time 7 also removes the unsigned one from time 6 that was
              // waiting aside. The filler bytes it carries are not stored, so the row is marked as
              // deleted but keeps its former content.
              EXPECT_EQ(cell("SELECT deleted FROM vault_entries WHERE entry_id = 'e-new'"), "1");
              EXPECT_EQ(blob_of("e-new"), new_blob);
          } },
        { "the vault's key row replaced by bytes that do not open",
          [&] { return wire::PullResp { {}, {}, { { vault, std::nullopt, b64(72, 6), late("SELECT updated_at FROM vault_keys"), false } }, {} }; }, 0,
          { "aside_entry_" + first, "aside_entry_e-junk", "aside_key_" + vault }, [&] { EXPECT_EQ(cell("SELECT hex(wrapped_vk) FROM vault_keys"), key_before); } },
        { "a key rotation with an entry re-sealed under the new key",
          [&] {
              wire::PullResp page;
              // Read before the keys are held: the database lock is taken once.
              auto key_at = late("SELECT updated_at FROM vault_keys");
              auto entry_at = late("SELECT updated_at FROM vault_entries WHERE entry_id = '" + second + "'");
              with_keys([&](sql::Connection&, Unlocked& keys) {
                  // A rotation wraps a new vault key with the account key. It replaces the local
                  // row and also ends the wait of the unreadable key row from the case before.
                  auto wrapped = crypto::seal(keys.account_key.span(), rotated.span());
                  wire::Key key { vault, std::nullopt, base64::encode(std::span<std::uint8_t const>(*wrapped)), key_at, false };
                  // Key rows start at generation 0, so the new key counts as the first rotation.
                  key.generation = 1;
                  sign_key(keys, key);
                  page.keys = { key };
                  EntryBlob blob;
                  blob.origin = "https://two.example";
                  blob.username = "u";
                  blob.password = "p2";
                  // The entry can only be checked with the key that comes in the same page, so the
                  // page's keys have to be taken in before its entries. Both records then count,
                  // which gives 2.
                  auto sealed = seal_entry(rotated.span(), blob);
                  auto resealed = entry(second, vault, entry_at, base64::encode(std::span<std::uint8_t const>(*sealed)));
                  resealed.revision = 5;
                  sign_entry(rotated.span(), resealed); // under the key that arrives beside it
                  page.entries = { resealed };
              });
              return page;
          },
          2, { "aside_entry_" + first, "aside_entry_e-junk" } },
        { "a team vault's key shared to this account",
          [&] {
              wire::PullResp page;
              auto team_key = crypto::random_key();
              // Sealed to this account's public key, as a member who knows nothing but that key
              // would do it. It opens with the identity's secret key, not with the account key.
              auto boxed = crypto::seal_to(own_public, team_key.span());
              page.keys = { owner_key({ "v-team", std::string("acct-me"), base64::encode(std::span<std::uint8_t const>(*boxed)), 5, false }) };
              // Another member's team vault, of a team this account is a member of.
              exec("INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at, updated_at, dirty, origin) VALUES "
                   "('v-team', 'local', 'team', 'w-team', 1, 1, 0, '')");
              roles["w-team"] = "member";
              return page;
          },
          1, { "aside_entry_" + first, "aside_entry_e-junk" },
          [&] {
              // Taken in as the round does: the box opens with this identity's secret and is labelled so.
              on_db([&](sql::Connection& c) { this->vault().absorb_new_keys(c); });
              // Joins the wrap kind 'x25519' and the backfill mark '1' into one string. The vault
              // row was here already, but a first key for another member's vault still calls for
              // its entries.
              EXPECT_EQ(cell("SELECT wrap_kind || (SELECT v FROM vault_sync_state WHERE k = 'backfill_v-team') FROM vault_keys WHERE vault_id = 'v-team'"), "x255191");
          } },
        { "an identity re-wrap whose private key does not open",
          [&] {
              auto forged = *identity;
              // Newer than the local identity, so that age is no reason to refuse it; only the
              // private key that does not open is.
              forged.updated_at += 100;
              forged.kdf_salt = b64(16, 7);
              forged.enc_private_key = b64(72, 7);
              return wire::PullResp { forged };
          },
          0, { "aside_entry_" + first, "aside_entry_e-junk", "aside_identity" },
          [&] { EXPECT_EQ(on_db([](sql::Connection& c) { return read_identity_wire(c); })->kdf_salt, identity->kdf_salt); } },
    };
    // The cases share one vault and must run in this order: each expects the rows and the records
    // aside that the ones before it left behind.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(apply_unlocked(c.page()), c.changed);
        EXPECT_EQ(aside(), c.aside);
        c.check();
    }
    // The entry re-sealed with the rotation opens with the rotated key once it is taken in.
    on_db([&](sql::Connection& c) { this->vault().absorb_new_keys(c); });
    std::vector<std::string> origins;
    for (auto const& item : ok("list_all_credentials"))
        origins.push_back(item["origin"].get<std::string>());
    EXPECT_THAT(origins, ::testing::Contains("https://two.example"));
}

// While locked nothing can be checked: replacements and new rows wait for the unlock, which applies
// what proves itself and keeps the rest aside.
TEST_F(VaultSyncStore, WhileLockedReplacementsWaitForTheUnlockToProveThem)
{
    save("personal", nullptr, "https://one.example", "u", "p1");
    save("personal", nullptr, "https://two.example", "u", "p2");
    auto vault_id = cell("SELECT vault_id FROM vaults");
    auto first = cell("SELECT entry_id FROM vault_entries WHERE rowid = (SELECT min(rowid) FROM vault_entries)");
    auto second = cell("SELECT entry_id FROM vault_entries WHERE rowid = (SELECT max(rowid) FROM vault_entries)");
    // Has to be sealed and signed before the vault is locked, since both need its key. The large
    // time makes it newer than the saved entry.
    auto changed = signed_entry(entry(first, vault_id, 1'000'000'000'000'000, sealed_with(vault_id, "https://one.example/changed")));
    auto identity = on_db([](sql::Connection& c) { return read_identity_wire(c); });
    ASSERT_TRUE(identity);
    auto forged = *identity;
    forged.updated_at += 100;
    forged.enc_usk_master = b64(72, 7);
    forged.enc_private_key = b64(72, 7);
    auto before_second = cell("SELECT hex(enc_blob) FROM vault_entries WHERE entry_id = '" + second + "'");
    vault().lock();

    wire::PullResp page;
    page.identity = forged;
    // One proven replacement, one that does not open and one new entry. Without the keys they look
    // alike, so all of them wait, as does the identity.
    page.entries = { changed, entry(second, vault_id, 1'000'000'000'000'000, b64(90, 3)), entry("e-new", vault_id, 5, b64(90, 4)) };
    EXPECT_EQ(apply(page), 0u);
    EXPECT_EQ(aside(), (std::set<std::string> { "aside_entry_" + first, "aside_entry_" + second, "aside_entry_e-new", "aside_identity" }));
    EXPECT_EQ(testing::log_lines("VAULTSYNC holding 4 pulled records until this device unlocks - the local copies stay").size(), 1u);

    EXPECT_EQ(error_of("vault_unlock", { { "masterPassword", "not the master password" } }), "wrong password");
    ok("vault_unlock", { { "masterPassword", testing_support::MASTER } });
    // The unlock takes in the signed change to the first entry and removes its record. The other
    // three were checked with the keys now, failed and stay.
    EXPECT_EQ(aside(), (std::set<std::string> { "aside_entry_" + second, "aside_entry_e-new", "aside_identity" }));
    auto info = ok("vault_sync_info");
    EXPECT_EQ(info["setAside"], 3);
    std::set<std::string> listed;
    // Joins kind, id and reason into one line to compare. An identity has no id of its own, which
    // leaves the space before the colon in the expected text.
    for (auto const& item : info["asideItems"])
        listed.insert(item["what"].get<std::string>() + " " + item["id"].get<std::string>() + ": " + item["why"].get<std::string>());
    EXPECT_EQ(listed, (std::set<std::string> { "entry e-new: " + std::string(WHY_UNAUTHENTICATED), "entry " + second + ": " + WHY_UNAUTHENTICATED,
                                               "identity : a new wrapping of the vault identity that does not open with this device's keys" }));
    EXPECT_EQ(cell("SELECT hex(enc_blob) FROM vault_entries WHERE entry_id = '" + second + "'"), before_second);
    EXPECT_EQ(on_db([](sql::Connection& c) { return read_identity_wire(c); })->enc_usk_master, identity->enc_usk_master);
    std::vector<std::string> origins;
    for (auto const& item : ok("list_all_credentials"))
        origins.push_back(item["origin"].get<std::string>());
    // Sorted because the order of the list is not what is checked here. The first entry shows the
    // change from the other device, the second its saved content.
    std::ranges::sort(origins);
    EXPECT_EQ(origins, (std::vector<std::string> { "https://one.example/changed", "https://two.example" }));
    // A second unlock meets the records that already failed once and must still succeed with them
    // in place.
    vault().lock();
    ok("vault_unlock", { { "masterPassword", testing_support::MASTER } });

    // What waited aside belonged to the identity a reset replaces: the new vault starts clean.
    ok("vault_reset");
    ok("vault_setup", { { "masterPassword", testing_support::MASTER } });
    EXPECT_TRUE(aside().empty());
}

// `absorb_new_keys` turns stored key rows into held keys. The test takes it through a box that
// opens, a row that does not, a changed row and a locked vault.
TEST_F(VaultSyncStore, ReceivedKeysAreOpenedRelabelledAndReplacedAfterARotation)
{
    auto vault_key = crypto::random_key();
    with_keys([&](sql::Connection& connection, Unlocked& keys) {
        auto own_public = crypto::public_key_of(keys.secret_key.span());
        ASSERT_TRUE(own_public);
        auto boxed = crypto::seal_to(*own_public, vault_key.span());
        ASSERT_TRUE(boxed);
        // No wrap kind is given, so the row starts with the column's default, 'usk', although its
        // content is a sealed box. The label is thus wrong until the box has been opened.
        auto insert = connection.prepare("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, dirty) "
                                         "VALUES ('v-boxed', 'local', ?1, 1, 1, 0)");
        ASSERT_TRUE(insert && insert->bind_blob(1, *boxed) && insert->step());
        ASSERT_TRUE(connection.exec("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, dirty) "
                                    "VALUES ('v-junk', 'local', x'0102', 1, 1, 0)"));
    });
    on_db([&](sql::Connection& c) { vault().absorb_new_keys(c); });
    // Only the row that opened gets the new label. The two bytes of `v-junk` open with nothing, so
    // the row keeps its default and no key is held for it.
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
        // Only the wrapped key changes; the time stays at 1. The held key must therefore be
        // replaced because the row's content is different, without a newer time to announce it.
        auto update = connection.prepare("UPDATE vault_keys SET wrapped_vk = ?1 WHERE vault_id = 'v-boxed'");
        ASSERT_TRUE(update && update->bind_blob(1, *boxed) && update->step());
    });
    on_db([&](sql::Connection& c) { vault().absorb_new_keys(c); });
    with_keys([&](sql::Connection&, Unlocked& keys) { EXPECT_TRUE(std::ranges::equal(keys.vault_keys.at("v-boxed").span(), rotated.span())); });

    vault().lock();
    // Puts the default label back, so that a relabelling would show. With the vault locked there
    // is no secret key to open the box, and the row stays as it is.
    exec("UPDATE vault_keys SET wrap_kind = 'usk'");
    on_db([&](sql::Connection& c) { vault().absorb_new_keys(c); });
    EXPECT_EQ(cell("SELECT wrap_kind FROM vault_keys WHERE vault_id = 'v-boxed'"), "usk") << "nothing opens while locked";
}

// The answer to a backfill may only bring entries of the vault it was asked for, however new they
// claim to be.
TEST_F(VaultSyncStore, ABackfillPageReachesOnlyIntoItsOwnVault)
{
    auto own = cell("SELECT vault_id FROM vaults");
    add_workspace("w1", "Team");
    put_entry("e-own", own, 10, 48, 0);
    wire::BackfillResp page;
    page.vault = owner_vault({ "v-team", "team", std::string("w1"), false, 5, false });
    // `e-own` exists here in another vault and must not be moved, although 99 is newer than 10.
    // `e-elsewhere` names a vault other than the page's and is dropped. Only `e-team` belongs, and
    // it waits because no keys are given.
    page.entries = { entry("e-own", "v-team", 99), entry("e-elsewhere", own, 99), entry("e-team", "v-team", 5) };
    RoleOf member = [](std::string const& workspace) { return workspace == "w1" ? std::optional<std::string>("member") : std::nullopt; };
    auto changed = on_db([&](sql::Connection& c) { return vault_apply_backfill(c, clock, "v-team", page, nullptr, member); });
    EXPECT_EQ(changed, 0u);
    EXPECT_EQ(aside(), (std::set<std::string> { "aside_entry_e-team" })) << "the team vault's own entry waits for the unlock to prove it";
    EXPECT_EQ(cell("SELECT vault_id || ':' || updated_at FROM vault_entries WHERE entry_id = 'e-own'"), own + ":10");
    EXPECT_EQ(cell("SELECT count(*) FROM vault_entries WHERE entry_id = 'e-elsewhere'"), "0");
    EXPECT_EQ(cell("SELECT origin FROM vaults WHERE vault_id = 'v-team'"), "");
    // The same page is offered as the answer for `v-asked`, while its vault is `v-team`. It is
    // refused as a whole.
    auto other = on_db([&](sql::Connection& c) { return vault_apply_backfill(c, clock, "v-asked", page, nullptr); });
    EXPECT_EQ(other, 0u) << "a page of another vault than the one asked for";
}

// What waits for its workspace is the newest pulled version: an older one does not replace it, a
// pulled deletion ends the wait, and the retry lets it in once the workspace is here.
TEST_F(VaultSyncStore, AnEntryWaitingForItsWorkspaceKeepsOnlyItsNewestVersion)
{
    // The vault and its key are here, but the workspace it belongs to is not. That is why signed
    // entries end up under a `wait` name and not under an `aside_` one.
    auto v_ws = make_vault("workspace", std::string("w-later"));
    // Gives each waiting name with the time of the version stored. When nothing waits,
    // `group_concat` is NULL, which the fixture prints as "<null>".
    auto waiting = [&] { return cell("SELECT group_concat(k || '@' || json_extract(v, '$.updatedAt')) FROM vault_sync_state WHERE k LIKE 'wait%'"); };
    wire::PullResp page;
    page.entries = { signed_entry(entry("e1", v_ws, 20)), signed_entry(entry("e2", v_ws, 20)) };
    EXPECT_EQ(apply_unlocked(page), 0u);
    // Against the waiting versions from 20, the first entry is older and the second a newer
    // deletion. The deletion needs no workspace: it is written at once, which is the 1 counted
    // below, and its wait ends.
    page.entries = { signed_entry(entry("e1", v_ws, 10)), signed_entry(entry("e2", v_ws, 30, b64(48), true)) };
    EXPECT_EQ(apply_unlocked(page), 1u);
    EXPECT_EQ(waiting(), "wait_entry_e1@20");
    EXPECT_EQ(cell("SELECT group_concat(entry_id || ':' || deleted) FROM vault_entries WHERE vault_id = '" + v_ws + "'"), "e2:1");

    auto retry = [&] {
        std::uint32_t changed = 0;
        with_keys([&](sql::Connection& c, Unlocked& keys) { changed = vault_retry_waiting(c, &keys); });
        return changed;
    };
    EXPECT_EQ(retry(), 0u);
    // A retry that finds no workspace is not without effect: it raises the count of rounds kept
    // beside the record.
    EXPECT_EQ(cell("SELECT json_extract(v, '$.rounds') FROM vault_sync_state WHERE k = 'wait_entry_e1'"), "1");
    add_workspace("w-later", "Later");
    EXPECT_EQ(retry(), 1u);
    EXPECT_EQ(waiting(), "<null>");
    // The entry comes in with the pulled time 20, not deleted and not dirty. The older version
    // from 10 left no trace, and nothing is pushed back.
    EXPECT_EQ(cell("SELECT updated_at || ':' || deleted || ':' || dirty FROM vault_entries WHERE entry_id = 'e1'"), "20:0:0");
}

} // namespace
} // namespace tovelin::vault
