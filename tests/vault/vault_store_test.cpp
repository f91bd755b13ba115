/*
 * Checks the vault's tables and the small stores beside them on in-memory databases. The table
 * tests run init_passwords on an empty database, on tables of an earlier shape and on one that
 * makes it fail, then look at the columns, stamps and counters with plain SQL. The others cover
 * the key-value sync state, the clock in milliseconds, the auto-lock timeout read from the
 * settings, and the length rule for the master password. Each test opens its own database, if it
 * needs one, so none depends on another.
 */
#include "core/clock.h"
#include "core/sql.h"
#include "vault/vault_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovelin::vault {
namespace {

// Makes the settings table itself because the settings tests use it without running
// init_passwords. The checks are EXPECT, as the fatal ASSERT forms work only in functions that
// return nothing.
sql::Connection fresh()
{
    auto connection = sql::Connection::open_memory();
    EXPECT_TRUE(connection) << connection.error();
    EXPECT_TRUE(connection->exec("CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
    return std::move(*connection);
}

std::vector<std::string> column_names(sql::Connection& connection, std::string const& table)
{
    std::vector<std::string> names;
    auto statement = connection.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    EXPECT_TRUE(statement);
    EXPECT_TRUE(statement->bind(1, table));
    while (statement->step().value_or(false))
        names.push_back(statement->column_text(0));
    return names;
}

// Returns a single value as text, so numbers are compared as strings such as "2". A failed query
// and a missing row give marked texts, which make the comparison fail with the cause in view.
std::string cell(sql::Connection& connection, std::string const& sql)
{
    auto value = connection.query_text(sql);
    if (!value)
        return "<error: " + value.error() + ">";
    return value->value_or("<none>");
}

TEST(VaultTables, ANewDatabaseGetsEveryTableWithItsColumnsInOrderAndASecondRunChangesNothing)
{
    auto connection = fresh();
    ASSERT_TRUE(init_passwords(connection));
    // Joins the stored SQL of the whole schema, sorted by name, so that a table, index or trigger
    // that the second run adds or alters changes this text.
    auto schema_before = cell(connection, "SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master ORDER BY name)");
    ASSERT_TRUE(init_passwords(connection));
    EXPECT_EQ(cell(connection, "SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master ORDER BY name)"), schema_before);

    struct Case {
        std::string table;
        std::vector<std::string> columns;
    };
    Case const cases[] = {
        { "vault_identity",
          { "user_id", "kdf_salt", "recovery_salt", "enc_usk_master", "enc_usk_recovery", "public_key", "enc_private_key", "created_at",
            "updated_at", "dirty" } },
        { "vaults", { "vault_id", "owner_user_id", "kind", "workspace_id", "inherit_parent", "created_at", "updated_at", "dirty", "deleted", "origin" } },
        { "vault_keys", { "vault_id", "recipient_user_id", "wrapped_vk", "created_at", "updated_at", "dirty", "deleted", "wrap_kind", "generation" } },
        { "vault_entries", { "entry_id", "vault_id", "enc_blob", "updated_at", "dirty", "deleted", "revision" } },
        { "vault_ignored", { "user_id", "workspace_id", "origin" } },
        { "vault_device", { "user_id", "protected_usk" } },
        { "ws_member_counts", { "workspace_id", "member_count", "updated_at" } },
        { "vault_sync_state", { "k", "v" } },
        { "vault_member_pins", { "account_id", "public_key", "pending_key", "label", "pinned_at" } },
        { "pwshare_cards", { "id", "workspace_id", "member_label", "items_json", "created_at", "dismissed" } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(column_names(connection, c.table), c.columns) << c.table;
    EXPECT_EQ(cell(connection, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN ('idx_vault_entries_vault', 'idx_vaults_scope')"),
              "2");
}

TEST(VaultTables, RowsOfAnEarlierSchemaGetTheSyncColumnsAndTheirStamps)
{
    auto connection = fresh();
    // These tables lack the update stamp and the dirty and deleted columns. The two creation times
    // differ, so each row's new stamp can be traced to its own row.
    ASSERT_TRUE(connection.exec(R"sql(
        CREATE TABLE vault_keys (vault_id TEXT NOT NULL, recipient_user_id TEXT NOT NULL, wrapped_vk BLOB NOT NULL,
                                 created_at INTEGER NOT NULL, PRIMARY KEY (vault_id, recipient_user_id));
        INSERT INTO vault_keys VALUES ('v1', 'local', x'00', 1234);
        CREATE TABLE vaults (vault_id TEXT PRIMARY KEY, owner_user_id TEXT NOT NULL, kind TEXT NOT NULL, workspace_id TEXT,
                             inherit_parent INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);
        INSERT INTO vaults VALUES ('v1', 'local', 'personal', NULL, 0, 777);
    )sql"));
    // The missing stamp is taken from the creation time and then raised by one, with the row
    // marked dirty: 1234 becomes 1235 for the key and 777 becomes 778 for the vault.
    ASSERT_TRUE(init_passwords(connection));
    // Written before records carried authenticators: they go up once more, a moment newer, with them.
    EXPECT_EQ(cell(connection, "SELECT wrap_kind || ',' || deleted || ',' || dirty || ',' || updated_at FROM vault_keys"), "usk,0,1,1235");
    EXPECT_EQ(cell(connection, "SELECT origin || ',' || deleted || ',' || dirty || ',' || updated_at FROM vaults"), "mine,0,1,778");

    // A row written later with a zero stamp (a pulled record carrying 0) is repaired at the next open.
    ASSERT_TRUE(connection.exec("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, dirty) "
                                "VALUES ('v2', 'local', x'01', 5555, 0, 0)"));
    ASSERT_TRUE(init_passwords(connection));
    // The repair takes 5555 from the creation time without adding one, and leaves the row clean,
    // so filling in a stamp does not by itself mark it for sending.
    EXPECT_EQ(cell(connection, "SELECT updated_at || ',' || dirty FROM vault_keys WHERE vault_id = 'v2'"), "5555,0");
    // The third opening statement of this kind would give 1236 if the raise were repeated at each
    // run.
    EXPECT_EQ(cell(connection, "SELECT updated_at FROM vault_keys WHERE vault_id = 'v1'"), "1235") << "only once";
}

TEST(VaultTables, EveryLocalChangeCountsOnAndAPulledOrClearedRowDoesNot)
{
    auto connection = fresh();
    ASSERT_TRUE(init_passwords(connection));
    ASSERT_TRUE(connection.exec("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, dirty) VALUES ('e1', 'v1', x'00', 1, 1);"
                                "INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, dirty) "
                                "VALUES ('v1', 'local', x'00', 1, 1, 1)"));
    // One change and both counters after it. The steps act on the same two rows, so each expected
    // value includes what the earlier steps did.
    struct Step {
        char const* change;
        char const* entry; // revision after it
        char const* key; // generation after it
    };
    // An entry's revision grows with a change that leaves it dirty: two edits take it to 2, and
    // clearing the flag keeps it there. A key's generation grows only when the wrapped bytes
    // really change: x'00' to x'01' gives 1, while writing x'01' again, changing the kind or
    // deleting the row leaves it at 1. Rows written clean with a number of their own, 7 and 4,
    // keep that number.
    Step const steps[] = {
        { "UPDATE vault_entries SET enc_blob = x'01', updated_at = 2, dirty = 1", "1", "0" },
        { "UPDATE vault_entries SET deleted = 1, updated_at = 3, dirty = 1", "2", "0" },
        { "UPDATE vault_entries SET dirty = 0 WHERE updated_at = 3", "2", "0" },
        { "UPDATE vault_entries SET enc_blob = x'05', updated_at = 9, dirty = 0, revision = 7", "7", "0" },
        { "UPDATE vault_keys SET wrapped_vk = x'01', updated_at = 2, dirty = 1", "7", "1" },
        { "UPDATE vault_keys SET wrap_kind = 'x25519'", "7", "1" },
        { "UPDATE vault_keys SET wrapped_vk = x'01', updated_at = 3, dirty = 1", "7", "1" },
        { "UPDATE vault_keys SET deleted = 1, updated_at = 4, dirty = 1", "7", "1" },
        { "UPDATE vault_keys SET wrapped_vk = x'02', updated_at = 5, dirty = 0, generation = 4", "7", "4" },
    };
    for (auto const& step : steps) {
        ASSERT_TRUE(connection.exec(step.change)) << step.change;
        EXPECT_EQ(cell(connection, "SELECT revision FROM vault_entries"), step.entry) << step.change;
        EXPECT_EQ(cell(connection, "SELECT generation FROM vault_keys"), step.key) << step.change;
    }
}

TEST(VaultTables, AFailingFirstBatchFailsTheStepBeforeAnythingElseRuns)
{
    auto connection = fresh();
    // A table of that name without the indexed column: the index statement of the batch fails.
    ASSERT_TRUE(connection.exec("CREATE TABLE vault_entries (entry_id TEXT PRIMARY KEY)"));
    auto done = init_passwords(connection);
    ASSERT_FALSE(done);
    // The message has to name the missing column, which shows that the failure is the intended
    // one.
    EXPECT_NE(done.error().find("vault_id"), std::string::npos) << done.error();
    // The absence of another table shows that the step stopped at the failed batch and did not go
    // on.
    EXPECT_FALSE(connection.table_exists("pwshare_cards"));
}

TEST(VaultSyncState, ReadsWritesAndReadsNumbersStrictly)
{
    auto connection = fresh();
    ASSERT_TRUE(init_passwords(connection));
    EXPECT_EQ(vstate(connection, "never"), std::nullopt);
    set_vstate(connection, "k", "one");
    // Writing a key a second time replaces its value and does not add a row or keep the first.
    set_vstate(connection, "k", "two");
    EXPECT_EQ(vstate(connection, "k"), "two");
    del_vstate(connection, "k");
    // Deleting a key that was never set is allowed and changes nothing.
    del_vstate(connection, "missing");
    EXPECT_EQ(vstate(connection, "k"), std::nullopt);

    struct Case {
        std::string stored;
        std::int64_t expected;
    };
    // One leading sign and decimal digits are accepted, and the rest gives 0: stray characters, a
    // lone sign, or a value one past either end of the 64-bit range. A caller therefore cannot
    // tell a stored 0 from a bad or missing value.
    Case const cases[] = {
        { "42", 42 },
        { "+42", 42 },
        { "-42", -42 },
        { "9223372036854775807", 9223372036854775807 },
        { "-9223372036854775808", std::numeric_limits<std::int64_t>::min() },
        { "9223372036854775808", 0 },
        { "-9223372036854775809", 0 },
        { "", 0 },
        { "+", 0 },
        { "-", 0 },
        { "12a", 0 },
        { " 12", 0 },
        { "1.5", 0 },
    };
    for (auto const& c : cases) {
        set_vstate(connection, "n", c.stored);
        EXPECT_EQ(vstate_i64(connection, "n"), c.expected) << "'" << c.stored << "'";
    }
    EXPECT_EQ(vstate_i64(connection, "never"), 0);
}

TEST(VaultSyncState, NowIsUnixMillisecondsAndZeroBefore1970)
{
    ManualClock clock(Clock::Wall(std::chrono::milliseconds(1'700'000'000'123)));
    EXPECT_EQ(now_ms(clock), 1'700'000'000'123);
    // Five seconds before 1970 would be -5000, which is raised to 0 so that stamps are never
    // negative.
    clock.set_wall(Clock::Wall(std::chrono::milliseconds(-5000)));
    EXPECT_EQ(now_ms(clock), 0);
}

TEST(VaultSettings, SettingRowsAndTheAutoLockTimeout)
{
    auto connection = fresh();
    EXPECT_EQ(setting(connection, "vault_autolock_mins"), std::nullopt);
    ASSERT_TRUE(set_setting(connection, "x", "1"));
    ASSERT_TRUE(set_setting(connection, "x", "2"));
    EXPECT_EQ(setting(connection, "x"), "2");

    struct Case {
        std::optional<std::string> lock_by_default;
        std::optional<std::string> minutes;
        std::int64_t seconds;
    };
    // Minutes are held between 1 and 1440 and then turned into seconds, so 0 and -5 both give 60.
    // Text that is not a strict number, or no row at all, means 15 minutes, which is 900 seconds.
    // Only the exact text "1" turns locking on; with anything else the minutes are ignored and the
    // timeout is 3650 days.
    Case const cases[] = {
        { "1", "0", 60 },
        { "1", "-5", 60 },
        { "1", "99999", 86'400 }, // clamped to 1440 minutes * 60
        { "1", "abc", 900 },
        { "1", std::nullopt, 900 },
        { "1", "30", 1'800 },
        { "1", "+20", 1'200 },
        { "1", " 20", 900 },
        { "0", "5", 315'360'000 },
        { "true", "5", 315'360'000 },
        { "11", "5", 315'360'000 },
        { std::nullopt, "5", 315'360'000 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.lock_by_default.value_or("<none>") + " / " + c.minutes.value_or("<none>"));
        // The rows of the previous case are removed, since a case without a value needs the row to
        // be missing and not left over.
        ASSERT_TRUE(connection.exec("DELETE FROM app_settings"));
        if (c.lock_by_default) {
            ASSERT_TRUE(set_setting(connection, SETTING_LOCK_BY_DEFAULT, *c.lock_by_default));
        }
        if (c.minutes) {
            ASSERT_TRUE(set_setting(connection, SETTING_AUTOLOCK_MINS, *c.minutes));
        }
        EXPECT_EQ(autolock_timeout(connection).count(), c.seconds);
    }
}

TEST(VaultSettings, MasterPasswordRuleCountsCodePointsAfterCuttingUnicodeWhiteSpace)
{
    struct Case {
        std::string password;
        bool ok;
    };
    // Only white space at the ends is cut, and what remains is counted in code points, not bytes.
    // Nine umlauts take 18 bytes and still fail, ten key emoji take 40 and count as ten, and "abcd
    // efghi" passes because its inner space is the tenth.
    Case const cases[] = {
        { "abcdefghij", true },
        { "abcdefghi", false },
        { "   abcdefghi   ", false }, // nine letters padded to fifteen
        { " abcdefghij ", true },
        { "abcd efghi", true }, // inner space counts
        { "", false },
        { "          ", false },
        { "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4", true }, // ten a-umlauts, 20 bytes
        { "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4", false }, // nine, 18 bytes
        { "\xe3\x80\x80" "abcdefghi" "\xe3\x80\x80", false }, // ideographic spaces are white space
        { "\xc2\xa0" "abcdefghi" "\xe2\x80\xa8", false }, // no-break space, line separator
        { "\xf0\x9f\x94\x91\xf0\x9f\x94\x91\xf0\x9f\x94\x91\xf0\x9f\x94\x91\xf0\x9f\x94\x91\xf0\x9f\x94\x91\xf0\x9f\x94\x91"
          "\xf0\x9f\x94\x91\xf0\x9f\x94\x91\xf0\x9f\x94\x91",
          true }, // ten key emoji
    };
    for (auto const& c : cases) {
        auto checked = check_master_password(c.password);
        EXPECT_EQ(checked.has_value(), c.ok) << "'" << c.password << "'";
        // Each refusal gives the same message, whether the password is empty, all spaces or one
        // character short.
        if (!checked) {
            EXPECT_EQ(checked.error(), "master password must be at least 10 characters");
        }
    }
}

} // namespace
} // namespace tovelin::vault
