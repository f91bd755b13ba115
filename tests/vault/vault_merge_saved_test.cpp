#include "vault/credential_fixture.h"

#include "vault/vault_crypto.h"
#include "vault/vault_held_reads.h"
#include "vault/vault_sync_store.h"

#include <gmock/gmock.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace tovelin::vault {
namespace {

using namespace testing_support;

constexpr char const* OLD_MASTER = "an older horse battery";

// A vault whose own entries were set aside by an adoption: its vaults' keys wrapped with an earlier
// identity's account key (which OLD_MASTER opens); the current identity holds a personal vault of
// its own (`home`), as the adopted one brings, and no workspace vault. The
// merge runs on a thread of its own, as the worker pool runs the command, and can be held after
// its preparing step: the lock-free part, right before the write is tried.
class MergeMeanwhile : public CredentialFixture {
protected:
    void SetUp() override
    {
        CredentialFixture::SetUp();
        add_workspace("W", "W");
        save("personal", nullptr, "https://mail.example", "ann", "pw-mail");
        save("personal", nullptr, "https://shop.example.jp", "田中", "東京-パス");
        save("workspace", "W", "https://work.example", "ann", "pw-work");
        with_keys([&](sql::Connection& connection, Unlocked& keys) {
            for (int i = 0; i < more_personal_logins(); ++i) {
                EntryBlob entry;
                entry.origin = "https://site" + std::to_string(i) + ".example";
                entry.username = "ann";
                entry.password = "pw-" + std::to_string(i);
                ASSERT_TRUE(put_credential(connection, keys, clock, KIND_PERSONAL, std::nullopt, entry));
            }
        });
        with_keys([&](sql::Connection& connection, Unlocked& keys) {
            auto old_account_key = crypto::random_key();
            auto salt = crypto::random_salt();
            auto derived = crypto::derive_key(std::string_view(OLD_MASTER), salt);
            ASSERT_TRUE(derived);
            auto sealed_account_key = crypto::seal(derived->span(), old_account_key.span());
            ASSERT_TRUE(sealed_account_key);
            for (auto const& [vault_id, key] : keys.vault_keys) {
                auto wrapped = crypto::seal(old_account_key.span(), key.span());
                auto statement = connection.prepare("UPDATE vault_keys SET wrapped_vk = ?2 WHERE vault_id = ?1");
                ASSERT_TRUE(wrapped && statement && statement->bind(1, vault_id) && statement->bind_blob(2, *wrapped) && statement->step());
            }
            keys.vault_keys.clear();
            auto identity = read_identity_wire(connection);
            ASSERT_TRUE(identity);
            identity->kdf_salt = base64::encode(std::span<std::uint8_t const>(salt));
            identity->enc_usk_master = base64::encode(std::span<std::uint8_t const>(*sealed_account_key));
            set_vstate(connection, "bak_identity", wire::write_identity(*identity));
            auto made = create_vault(connection, keys, clock, KIND_PERSONAL, std::nullopt, crypto::random_key());
            ASSERT_TRUE(made) << made.error();
            home = *made;
        });
    }
    void TearDown() override
    {
        worker = {};
        CredentialFixture::TearDown();
    }
    // Saved in the personal vault before it is set aside, beside the three logins.
    virtual int more_personal_logins() const { return 0; }

    // Starts the merge; `meanwhile` runs on its thread at the first pause (no lock held), once.
    void start(std::function<void()> meanwhile = {})
    {
        pauses_seen = 0;
        result.reset();
        worker = std::jthread([this, meanwhile = std::move(meanwhile)] {
            StepPauses pauses;
            pauses.prepared = [&] {
                if (++pauses_seen == 1 && meanwhile)
                    meanwhile();
            };
            auto answer = vault().merge_bak(OLD_MASTER, pauses);
            std::lock_guard lock(mutex);
            result = std::move(answer);
        });
    }
    // The merge's answer, waited for with the loop turning.
    Result<std::uint32_t> finish()
    {
        shell.run_until([&] {
            std::lock_guard lock(mutex);
            return result.has_value();
        }, std::chrono::seconds(30));
        worker = {};
        if (!result)
            return fail("the merge never answered");
        return std::move(*result);
    }

    // Every login the unlocked vault lists: "origin user password".
    std::multiset<std::string> logins()
    {
        std::multiset<std::string> out;
        with_keys([&](sql::Connection& connection, Unlocked& keys) {
            auto statement = connection.prepare("SELECT vault_id, enc_blob FROM vault_entries WHERE deleted = 0");
            ASSERT_TRUE(statement);
            while (statement->step().value_or(false)) {
                auto key = keys.vault_keys.find(statement->column_text(0));
                if (key == keys.vault_keys.end())
                    continue;
                auto entry = open_entry(key->second.span(), statement->column_blob(1));
                ASSERT_TRUE(entry) << entry.error();
                out.insert(entry->origin + " " + entry->username + " " + entry->password);
            }
        });
        return out;
    }
    // What the merge writes, row by row.
    std::string rows()
    {
        return cell("SELECT (SELECT group_concat(vault_id || kind || deleted || dirty, ',') FROM vaults) || '/' "
                    "|| (SELECT group_concat(vault_id || deleted || hex(wrapped_vk), ',') FROM vault_keys) || '/' "
                    "|| (SELECT group_concat(entry_id || vault_id || deleted || hex(enc_blob), ',') FROM vault_entries) || '/' "
                    "|| (SELECT count(*) FROM vault_sync_state WHERE k = 'bak_identity')");
    }

    // Writes a login into the current identity's personal vault, as a save or a pull does.
    void put_into_home(std::string const& origin, std::string const& username, std::string const& password)
    {
        put_login(home, origin, username, password);
    }

    std::string home;
    std::atomic<int> pauses_seen { 0 };
    std::mutex mutex;
    std::optional<Result<std::uint32_t>> result;
    std::jthread worker;
};

TEST_F(MergeMeanwhile, OtherCommandsAnswerWhileTheMergePrepares)
{
    HeldGate gate;
    start([&] { gate.hold(); });
    ASSERT_TRUE(shell.run_until([&] { return gate.reached(); }, std::chrono::seconds(30)));
    auto status = call("vault_status");
    auto info = call("vault_sync_info");
    gate.let_go();
    auto moved = finish();
    EXPECT_FALSE(gate.held_to_the_end()) << "the other commands waited for the merge";
    EXPECT_EQ(status.value_or(nullptr), "unlocked");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ((*info)["hasBak"], true) << "nothing of the merge shows before it lands";
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, 3u);
    EXPECT_EQ(logins(), (std::multiset<std::string> { "https://mail.example ann pw-mail", "https://shop.example.jp 田中 東京-パス",
                                                      "https://work.example ann pw-work" }));
    EXPECT_EQ(entries_of(home).size(), 2u) << "the personal entries went to the current identity's vault";
    EXPECT_EQ(ok("vault_sync_info")["hasBak"], false);
}

TEST_F(MergeMeanwhile, AVaultWriteBeforeTheMergeLandsIsNeitherLostNorDoubled)
{
    start([&] {
        // Written meanwhile: a login into the home of the saved personal entries, and (as a pull
        // deletes) the saved workspace entry.
        put_into_home("https://new.example", "ann", "pw-new");
        exec("UPDATE vault_entries SET deleted = 1 WHERE entry_id = (SELECT entry_id FROM vault_entries e JOIN vaults v "
             "ON v.vault_id = e.vault_id WHERE v.kind = 'workspace')");
    });
    auto moved = finish();
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, 2u);
    EXPECT_EQ(logins(), (std::multiset<std::string> { "https://mail.example ann pw-mail", "https://shop.example.jp 田中 東京-パス",
                                                      "https://new.example ann pw-new" }));
    EXPECT_EQ(entries_of(home).size(), 3u);
    EXPECT_EQ(cell("SELECT count(*) FROM vault_entries WHERE deleted = 0"), "3") << "the deleted entry stays deleted";
}

TEST_F(MergeMeanwhile, ALockOrAKeyChangeMeanwhileFailsTheMergeWithNothingWritten)
{
    put_into_home("https://own.example", "ann", "pw-own");
    auto const cases = lock_or_key_changes("the home vault's key replaced", home, "The vault was locked while the saved vault was merged - nothing was merged.",
                                           "The vault's keys changed while the saved vault was merged - nothing was merged.");
    auto before = rows();
    for (auto const& c : cases) {
        start(c.meanwhile);
        auto moved = finish();
        ASSERT_FALSE(moved) << c.name;
        EXPECT_EQ(moved.error(), c.error) << c.name;
        EXPECT_EQ(rows(), before) << c.name;
        vault().lock();
        ASSERT_TRUE(vault().unlock(MASTER)) << c.name;
        with_keys([&](sql::Connection&, Unlocked& keys) { EXPECT_EQ(keys.vault_keys.size(), 1u) << c.name << ": no key of a vault not made"; });
    }
}

// Hundreds of saved entries: each moves home once, and counts one change of its own, whatever it
// had counted before.
class MergeOfMany : public MergeMeanwhile {
protected:
    int more_personal_logins() const override { return 600; }
    // Each entry's revision and whether it is marked to go up, by id.
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> counters()
    {
        std::map<std::string, std::pair<std::int64_t, std::int64_t>> out;
        auto guard = db().db.lock_or_error();
        EXPECT_TRUE(guard);
        auto statement = guard->connection().prepare("SELECT entry_id, revision, dirty FROM vault_entries");
        EXPECT_TRUE(statement);
        while (statement && statement->step().value_or(false))
            out[statement->column_text(0)] = { statement->column_i64(1), statement->column_i64(2) };
        return out;
    }
};

TEST_F(MergeOfMany, EveryEntryMovesHomeOnceAndCountsOneChange)
{
    exec("UPDATE vault_entries SET revision = rowid % 7, dirty = 0");
    auto before = counters();
    start();
    auto moved = finish();
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, 603u);
    EXPECT_EQ(entries_of(home).size(), 602u);
    EXPECT_EQ(logins().size(), 603u);
    EXPECT_EQ(cell("SELECT count(*) FROM vault_entries e JOIN vaults v ON v.vault_id = e.vault_id WHERE v.deleted = 1"), "0")
        << "nothing left in the saved vaults";
    auto after = counters();
    ASSERT_EQ(after.size(), before.size());
    for (auto const& [id, counted] : after) {
        EXPECT_EQ(counted.first, before[id].first + 1) << id;
        EXPECT_EQ(counted.second, 1) << id;
    }
}

// A move the database refuses: whatever did not move stays, unchanged, in its saved vault, which
// stays live; the count answers what moved.
TEST_F(MergeOfMany, AnEntryTheDatabaseWillNotMoveStaysInItsSavedVaultStillLive)
{
    auto refused = cell("SELECT entry_id FROM vault_entries WHERE vault_id != '" + home + "' ORDER BY rowid LIMIT 1 OFFSET 300");
    auto saved_vault = cell("SELECT vault_id FROM vault_entries WHERE entry_id = '" + refused + "'");
    exec("CREATE TABLE sealed_before AS SELECT entry_id, enc_blob FROM vault_entries");
    exec("CREATE TRIGGER refuse_move BEFORE UPDATE OF vault_id ON vault_entries WHEN OLD.entry_id = '" + refused
         + "' BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    start();
    auto moved = finish();
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_LT(*moved, 603u);
    EXPECT_EQ(cell("SELECT vault_id FROM vault_entries WHERE entry_id = '" + refused + "'"), saved_vault);
    EXPECT_EQ(cell("SELECT deleted FROM vaults WHERE vault_id = '" + saved_vault + "'"), "0");
    EXPECT_EQ(cell("SELECT count(*) FROM vault_entries e JOIN vaults v ON v.vault_id = e.vault_id WHERE v.deleted = 1"), "0")
        << "nothing left in a deleted vault";
    EXPECT_EQ(cell("SELECT count(*) FROM vault_entries WHERE vault_id != '" + saved_vault + "'"), std::to_string(*moved))
        << "what moved is what the answer counts";
    EXPECT_EQ(cell("SELECT count(*) FROM vault_entries e JOIN sealed_before b USING (entry_id) WHERE e.vault_id = '" + saved_vault
                   + "' AND e.enc_blob IS NOT b.enc_blob"),
              "0")
        << "what stayed is as it was";
    EXPECT_EQ(logins().size(), *moved);
}

} // namespace
} // namespace tovelin::vault
