/*
 * Opens account databases in temporary folders and checks encryption, schema, refusals and the
 * copy from tovelin.db. The tests go through open_account_db and then look at the result from
 * another side: an unkeyed connection, the sqlcipher tool, a schema dump or a marker table. The
 * rest covers the last_account.txt helpers, the schema built in memory and triggers that are
 * rewritten only on a change.
 */
#include "core/db_open.h"
#include "core/sync_state.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>

namespace tovelin {
namespace {

using testing::TempDir;

// The core's own tables: no subsystem adds a step to this schema.
Schema const CORE;

// Both keys are 64 hex digits and so well formed; a failure with the second one comes from the
// mismatch, not the format.
constexpr char const* KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr char const* OTHER_KEY = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

// Runs the text through the system shell and returns what it prints. The exit status is dropped
// and a pipe that cannot be opened gives an empty string, so callers must check the output itself.
std::string run_command(std::string const& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return output;
    std::array<char, 512> buffer {};
    while (std::fgets(buffer.data(), buffer.size(), pipe))
        output += buffer.data();
    ::pclose(pipe);
    return output;
}

std::string schema_dump(sql::Connection& connection)
{
    // SQLite stores no SQL text for its automatic indexes, so coalesce turns that null into an
    // empty string. The fixed order makes two dumps comparable as plain text.
    auto statement = connection.prepare("SELECT type || ':' || name || ':' || coalesce(sql, '') FROM sqlite_master ORDER BY type, name");
    std::string dump;
    // A step that fails counts as the end, so an error shortens the dump rather than keeping the
    // loop running.
    while (statement && statement->step().value_or(false))
        dump += statement->column_text(0) + "\n";
    return dump;
}

TEST(DbOpen, CreatesAnEncryptedDatabaseWithTheCoreTables)
{
    TempDir dir;
    {
        auto connection = open_account_db(CORE, dir.path(), "acc1", KEY);
        ASSERT_TRUE(connection) << connection.error();
    }
    auto file = dir / "tovelin-acc1.db";
    ASSERT_TRUE(std::filesystem::exists(file));

    // Without the key the file reads as noise.
    auto unkeyed = sql::Connection::open(file);
    ASSERT_TRUE(unkeyed);
    // SQLite reads the file's content on first use, so opening succeeds even without the key and
    // the error appears with the first query.
    auto plain = unkeyed->query_i64("SELECT count(*) FROM sqlite_master");
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "file is not a database");

    // The sqlcipher tool with the raw key reads it, in WAL mode, with the fifteen core tables.
    auto script = dir / "check.sql";
    std::ofstream(script) << "PRAGMA key=\"x'" << KEY << "'\";\nPRAGMA journal_mode;\n"
                          << "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('workspace_user_prefs','torn_windows',"
                             "'browsing_history','downloads','closed_tabs','zoom_levels','stickies','app_settings','site_permissions',"
                             "'expenses','contact_emails','account_prefs','member_roles','roaming_secrets','chat_outbox');\n";
    auto output = run_command("sqlcipher '" + file.string() + "' < '" + script.string() + "' 2>&1");
    // The journal mode and the table count are printed on consecutive lines. 15 is the number of
    // names listed above, so a missing table gives a lower number and no match.
    EXPECT_NE(output.find("wal\n15"), std::string::npos) << output;
}

TEST(DbOpen, SecondOpenLeavesSchemaAndDataAlone)
{
    TempDir dir;
    std::string first;
    {
        auto connection = open_account_db(CORE, dir.path(), "acc1", KEY);
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->execute("INSERT INTO stickies (id, workspace_id, name, url) VALUES ('s1', 'w1', 'n', 'https://a')"));
        first = schema_dump(*connection);
    }
    auto again = open_account_db(CORE, dir.path(), "acc1", KEY);
    ASSERT_TRUE(again) << again.error();
    // Equal dumps show that the second open left the schema as it was; the row count shows that
    // the table was not dropped and made again.
    EXPECT_EQ(schema_dump(*again), first);
    EXPECT_EQ(again->query_i64("SELECT count(*) FROM stickies")->value_or(-1), 1);
}

TEST(DbOpen, RefusesUnsafeAccountIdsBeforeTouchingFiles)
{
    TempDir dir;
    // The id becomes part of the file name, as in tovelin-acc1.db. Separators and dots that could
    // lead out of the folder are refused, and so are an empty id and one with a space.
    for (auto const* id : { "a/b", "../up", "..", "", "a\\b", "a b" }) {
        SCOPED_TRACE(id);
        auto connection = open_account_db(CORE, dir.path(), id, KEY);
        EXPECT_FALSE(connection);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(DbOpen, WrongKeyFailsWithTheDatabaseText)
{
    TempDir dir;
    ASSERT_TRUE(open_account_db(CORE, dir.path(), "acc1", KEY));
    auto wrong = open_account_db(CORE, dir.path(), "acc1", OTHER_KEY);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "file is not a database");
    auto malformed = open_account_db(CORE, dir.path(), "acc1", std::string("x'; DROP TABLE"));
    EXPECT_FALSE(malformed);
}

TEST(DbOpen, WithoutAKeyOnlyAnExistingPlaintextDatabaseOpens)
{
    TempDir dir;
    auto refused = open_account_db(CORE, dir.path(), "acc1", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the account database cannot be created: there is no database encryption key on this device");
    EXPECT_FALSE(std::filesystem::exists(dir / "tovelin-acc1.db"));

    {
        // Made directly and without a key, so the next call finds a readable file and has nothing
        // to create.
        auto plain = sql::Connection::open(dir / "tovelin-acc1.db");
        ASSERT_TRUE(plain);
        ASSERT_TRUE(plain->exec("CREATE TABLE marker (v TEXT);"));
    }
    auto existing = open_account_db(CORE, dir.path(), "acc1", std::nullopt);
    ASSERT_TRUE(existing) << existing.error();
    EXPECT_TRUE(existing->table_exists("marker"));
}

class LegacyCopy : public ::testing::Test {
protected:
    // Writes tovelin.db with a marker table and, if given, the account it belongs to. A null key
    // leaves it plaintext. The connection closes on return, so the file is complete before
    // open_account_db looks at it.
    void make_legacy(std::optional<std::string> account, char const* key)
    {
        auto legacy = sql::Connection::open(dir / "tovelin.db");
        ASSERT_TRUE(legacy);
        if (key) {
            // SQLCipher needs the key before the first read or write, so this comes ahead of the
            // tables.
            ASSERT_TRUE(apply_key(*legacy, key));
        }
        ASSERT_TRUE(sync_state::init_sync_state(*legacy));
        ASSERT_TRUE(legacy->exec("CREATE TABLE marker (v TEXT); INSERT INTO marker VALUES ('legacy');"));
        if (account) {
            ASSERT_TRUE(sync_state::set_state(*legacy, "account_id", *account));
        }
    }
    bool has_marker(sql::Connection& connection) { return connection.table_exists("marker"); }
    TempDir dir;
};

TEST_F(LegacyCopy, CopiesOnlyForTheAccountItBelongsTo)
{
    make_legacy("acc1", KEY);
    {
        auto mine = open_account_db(CORE, dir.path(), "acc1", KEY);
        ASSERT_TRUE(mine) << mine.error();
        EXPECT_TRUE(has_marker(*mine));
    }
    auto other = open_account_db(CORE, dir.path(), "acc2", KEY);
    ASSERT_TRUE(other);
    EXPECT_FALSE(has_marker(*other));
    // The earlier file is copied, not moved: it is still there afterwards.
    EXPECT_TRUE(std::filesystem::exists(dir / "tovelin.db"));
}

TEST_F(LegacyCopy, UnreadableEarlierFileIsNotCopied)
{
    // The account matches but the key does not, so the owner cannot be read from the file. The
    // open still succeeds, with a new database instead of a copy.
    make_legacy("acc1", OTHER_KEY);
    auto mine = open_account_db(CORE, dir.path(), "acc1", KEY);
    ASSERT_TRUE(mine) << mine.error();
    EXPECT_FALSE(has_marker(*mine));
}

TEST_F(LegacyCopy, ExistingAccountFileIsNeverReplaced)
{
    // The account file is made before the earlier one, so the later open finds it present and
    // copies nothing.
    ASSERT_TRUE(open_account_db(CORE, dir.path(), "acc1", KEY));
    make_legacy("acc1", KEY);
    auto mine = open_account_db(CORE, dir.path(), "acc1", KEY);
    ASSERT_TRUE(mine);
    EXPECT_FALSE(has_marker(*mine));
}

TEST(LastAccount, IsTrimmedAndClearable)
{
    TempDir dir;
    EXPECT_EQ(read_last_account(dir.path()), "");
    std::ofstream(dir / "last_account.txt") << "  acc1\n";
    EXPECT_EQ(read_last_account(dir.path()), "acc1");
    std::ofstream(dir / "last_account.txt") << " \n\t ";
    EXPECT_EQ(read_last_account(dir.path()), "");
    set_last_account(dir.path(), "acc2");
    EXPECT_EQ(read_last_account(dir.path()), "acc2");
    clear_last_account(dir.path());
    // The second call finds no file, which must not fail.
    clear_last_account(dir.path());
    EXPECT_FALSE(std::filesystem::exists(dir / "last_account.txt"));
}

TEST(LastAccount, IsReplacedWholeNeverRewrittenInPlace)
{
    // A second name for the file as it was: a write into that same file (which a kill can cut
    // short, leaving it empty) shows through it; a new file moved over the name does not.
    TempDir dir;
    set_last_account(dir.path(), "acc1");
    std::filesystem::create_hard_link(dir / "last_account.txt", dir / "witness");
    set_last_account(dir.path(), "acc2");
    EXPECT_EQ(read_last_account(dir.path()), "acc2");
    std::ifstream witness(dir / "witness");
    std::string before((std::istreambuf_iterator<char>(witness)), std::istreambuf_iterator<char>());
    EXPECT_EQ(before, "acc1");
    // Nothing but the file and the witness is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

TEST(InitAllTables, BuildsTheSchemaInMemoryWithoutKey)
{
    auto memory = sql::Connection::open_memory();
    ASSERT_TRUE(memory);
    ASSERT_TRUE(init_all_tables(CORE, *memory));
    for (auto const* table : { "app_settings", "account_prefs", "chat_outbox", "sync_state", "roaming_secrets" })
        EXPECT_TRUE(memory->table_exists(table)) << table;
    EXPECT_EQ(memory->query_i64("SELECT count(*) FROM account_prefs")->value_or(-1), 0);
}

// A trigger is made only where the database does not hold it as written; the text compared is
// the statement as the schema keeps it (no closing semicolon), so a trailing one changes nothing.
TEST(EnsureTrigger, MakesATriggerOnlyWhereTheStoredOneDiffers)
{
    // The trigger's name contains a space and quotes, which SQL writes doubled, so the lookup must
    // match the plain name and not its quoted form. The two texts differ in the limit alone.
    constexpr char const* MADE = "CREATE TRIGGER \"t \"\"x\"\"\" BEFORE INSERT ON items WHEN NEW.n > 1 BEGIN SELECT RAISE(ABORT, 'too big'); END";
    constexpr char const* OTHER = "CREATE TRIGGER \"t \"\"x\"\"\" BEFORE INSERT ON items WHEN NEW.n > 2 BEGIN SELECT RAISE(ABORT, 'too big'); END";
    struct Case {
        char const* name;
        std::string second; // what the second call asks for
        bool rewrites;
    };
    Case const cases[] = {
        { "the same text", MADE, false },
        { "the same text and a semicolon", std::string(MADE) + ";\n", false },
        { "another text", OTHER, true },
    };
    for (bool batch : { false, true }) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (batch ? ", read once" : ", looked up"));
            auto db = sql::Connection::open_memory();
            ASSERT_TRUE(db);
            ASSERT_TRUE(db->exec("CREATE TABLE items (n INTEGER)"));
            auto ensure = [&](std::string const& text) -> Result<void> {
                if (!batch)
                    return db->ensure_trigger("t \"x\"", text);
                // Read anew for each call, so the second one sees the trigger the first one made.
                auto triggers = TV_TRY(sql::StoredTriggers::read(*db));
                return triggers.ensure(*db, "t \"x\"", text);
            };
            ASSERT_TRUE(ensure(MADE));
            // SQLite changes schema_version with a schema change, so an equal number shows that
            // the trigger was not dropped and made again.
            auto version = db->query_i64("PRAGMA schema_version")->value_or(-1);
            ASSERT_TRUE(ensure(c.second));
            EXPECT_EQ(db->query_i64("PRAGMA schema_version")->value_or(-1) != version, c.rewrites);
            EXPECT_EQ(db->query_i64("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'")->value_or(-1), 1);
            // The trigger in force is the one asked for last.
            EXPECT_FALSE(db->exec(fmt::format("INSERT INTO items VALUES ({})", c.rewrites ? 3 : 2)));
            // After a rewrite the limit is 2, so 3 is refused and 2 goes in, which the first
            // trigger would refuse. Without one the limit stays 1: 2 is refused and 1 goes in.
            EXPECT_TRUE(db->exec(fmt::format("INSERT INTO items VALUES ({})", c.rewrites ? 2 : 1)));
        }
    }
}

} // namespace
} // namespace tovelin
