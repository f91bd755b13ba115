/*
 * Checks what opening a journal does to its database file: the schema it creates, the steps it
 * repeats on a later open, the older table it widens, and the keys, files and second holders it
 * refuses. The fixture hands each test a journal that is already open. A test that replaces or
 * damages the file calls journal.reset() first and open() afterwards, because a held journal
 * refuses a second one. Stored state is read with plain SQL through raw(), so a check does not
 * depend on the journal's own reading of it. The last test needs no file and runs push_stamp_ms
 * over a table of times.
 */
#include "journal_fixture.h"

#include <fstream>

namespace tovelin::timer_core::testing {
namespace {

using JournalSchema = JournalTest;

TEST_F(JournalSchema, ANewFileHoldsEveryTableIndexTriggerAndPushColumnAndReopensCleanly)
{
    // The inner SELECT sorts by name so that the joined text can be compared whole before and
    // after a reopen. The LIKE filter leaves out SQLite's own objects, such as the automatic index
    // behind a TEXT primary key.
    auto names = [&] {
        return raw().text("SELECT group_concat(type || ':' || name, ' ') FROM (SELECT type, name FROM sqlite_master "
                          "WHERE name NOT LIKE 'sqlite_%' ORDER BY name)");
    };
    auto listed = names();
    // A substring search lets further objects, such as the bound_ triggers, exist without failing
    // this test.
    for (auto expected : { "table:time_segments", "table:deleted_segments", "table:integrity_events", "table:meta", "table:live_inbox",
             "table:provisional_segments", "table:pushed_stamps", "index:idx_segments_open", "index:idx_segments_unsynced",
             "index:idx_integrity_unsynced", "trigger:seg_pusher_insert", "trigger:seg_pusher_dirty" })
        EXPECT_NE(listed.find(expected), std::string::npos) << expected << " in " << listed;
    // Compared as one exact string in cid order, so an added, renamed or moved column fails here.
    // Positions matter to readers too: duration_seconds is index 4, the number a type error
    // reports.
    EXPECT_EQ(raw().text("SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('time_segments') ORDER BY cid)"),
        "id,workspace_id,category_id,started_at_unix,duration_seconds,closed,close_reason,synced,note,account,invoice_id,project_id,"
        "pusher,push_attempts,push_last_unix");
    // WAL mode is stored in the file itself, so plain SQL sees what the journal chose. The frame
    // count and the torn log test below both rely on a -wal file.
    EXPECT_EQ(raw().text("PRAGMA journal_mode"), "wal");

    open(); // the schema steps run again without complaint
    EXPECT_EQ(names(), listed);
}

// Each start opens the journal before the first window draws, and the journal writes durably.
// A journal this build made needs nothing written at all; one whose bounds must be made again (an
// earlier build's, or lost) has its schema steps written as one commit, not one a statement.
TEST_F(JournalSchema, AReopenWritesNothingToACurrentJournalAndOneCommitToOneThatNeedsItsBounds)
{
    // Works out the number of logged pages from the file size alone: a write-ahead log is a
    // 32-byte header, then a 24-byte header plus one page for each frame. With 4096-byte pages, a
    // log of 8272 bytes gives (8272 - 32) / 4120 = 2. An absent or empty log counts as 0.
    auto wal_frames = [&] {
        auto wal = path();
        wal += "-wal";
        std::error_code absent;
        auto size = static_cast<std::int64_t>(std::filesystem::file_size(wal, absent));
        auto page = std::stoll(raw().text("PRAGMA page_size"));
        return absent || size < 32 ? 0 : (size - 32) / (page + 24);
    };
    // SQLite raises this number on each schema change, so an equal value after the reopen shows
    // that no schema statement took effect, even if its frames had already left the log.
    auto version = raw().text("PRAGMA schema_version");
    journal.reset(); // the last connection checkpoints and removes the write-ahead log
    open();
    EXPECT_EQ(wal_frames(), 0);
    EXPECT_EQ(raw().text("PRAGMA schema_version"), version);

    journal.reset();
    auto bounds = raw().count("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'bound_%'");
    ASSERT_GT(bounds, 0);
    {
        // Two kinds of damage: one trigger is gone, the other keeps its name but has a body that
        // checks nothing, which a test for the name alone would miss. The block closes this
        // connection before open(), so its own writes are not counted among the frames of the
        // reopen.
        Raw old(path(), std::string(KEY));
        ASSERT_EQ(old.exec("DROP TRIGGER bound_time_segments_note_insert;"
                           "DROP TRIGGER bound_time_segments_id_update;"
                           "CREATE TRIGGER bound_time_segments_id_update BEFORE UPDATE OF id ON time_segments BEGIN SELECT 1; END"),
            "");
    }
    open();
    auto frames = wal_frames();
    auto pages = std::stoll(raw().text("PRAGMA page_count"));
    // One commit writes each page it changed once; a commit per statement writes the schema's pages again and again.
    EXPECT_GT(frames, 0);
    EXPECT_LE(frames, pages);
    EXPECT_EQ(raw().count("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'bound_%'"), bounds);
    // The count by name above cannot tell the stub from the real trigger, so the stored SQL must
    // hold its RAISE(ABORT again.
    EXPECT_EQ(raw().text("SELECT count(*) FROM sqlite_master WHERE name = 'bound_time_segments_id_update' AND sql LIKE '%RAISE(ABORT%'"), "1");
}

TEST_F(JournalSchema, AFileFromBeforeTheLaterColumnsGainsThemAndKeepsItsRows)
{
    journal.reset();
    std::filesystem::remove(path());
    {
        // Builds the table with only its first eight columns and one finished, synced row. The row
        // is inserted by position, so its values follow that column order.
        Raw old(path(), std::string(KEY));
        ASSERT_EQ(old.exec("CREATE TABLE time_segments (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, category_id TEXT NOT NULL, "
                           "started_at_unix INTEGER NOT NULL, duration_seconds INTEGER NOT NULL DEFAULT 0, closed INTEGER NOT NULL DEFAULT 0, "
                           "close_reason TEXT, synced INTEGER NOT NULL DEFAULT 0);"
                           "INSERT INTO time_segments VALUES ('s1', 'w', 'c', 100, 60, 1, 'user', 1);"),
            "");
    }
    open();
    auto row = j().segment("s1");
    ASSERT_TRUE(row) << row.error();
    ASSERT_TRUE(row->has_value());
    EXPECT_EQ((*row)->duration_seconds, 60);
    EXPECT_FALSE((*row)->note);
    EXPECT_FALSE((*row)->project_id);
    // Columns added to an existing row take their defaults: no push attempts, and no pusher, since
    // nobody is known to have changed the row.
    EXPECT_EQ(raw().text("SELECT push_attempts FROM time_segments WHERE id = 's1'"), "0");
    EXPECT_EQ(raw().text("SELECT pusher FROM time_segments WHERE id = 's1'"), "<null>");
}

TEST_F(JournalSchema, KeysThatDoNotFitTheFileAreRefused)
{
    // Released first, because a held journal answers a further open with its in-use error, which
    // could hide the key errors expected here.
    journal.reset();
    auto plain = dir / "plain.db";
    // Creating a table makes SQLite write the first page; a database with nothing in it would stay
    // a zero-byte file and have no plain header to clash with the key.
    Raw(plain, std::nullopt).exec("CREATE TABLE t (x)");
    struct Case {
        char const* name;
        std::filesystem::path file;
        std::optional<std::string> key;
        std::string error_part;
    };
    // The first three fail when the file is read, because the key and the file disagree. The last
    // two fail on the form of the key: one holds characters that are not hexadecimal, the other is
    // hexadecimal but 62 digits long instead of 64.
    Case const cases[] = {
        { "another key", path(), std::string(64, 'a'), "file is not a database" },
        { "no key for an encrypted file", path(), std::nullopt, "file is not a database" },
        { "a key for a plain file", plain, std::string(KEY), "file is not a database" },
        { "a key that is not 64 hex digits", path(), std::string("00'; ATTACH 'x' AS y; --"), "64 hexadecimal digits" },
        { "a short key", path(), std::string(62, 'a'), "64 hexadecimal digits" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = Journal::open_keyed(c.file, c.key, clock);
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().find(c.error_part), std::string::npos) << opened.error();
    }
    open(); // the right key still opens it
}

TEST_F(JournalSchema, ASecondOpenWhileTheJournalIsHeldIsRefusedUntilItIsReleased)
{
    // The right key does not help while the file is held, and the guard works within one process
    // too.
    auto second = Journal::open_keyed(path(), std::string(KEY), clock);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "the timer journal is in use by another Tovelin process");
    journal.reset();
    auto third = Journal::open_keyed(path(), std::string(KEY), clock);
    EXPECT_TRUE(third) << third.error();
}

TEST_F(JournalSchema, AFileThatIsNotADatabaseFailsTheOpenWithTheDatabaseError)
{
    journal.reset();
    std::filesystem::remove(path());
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the open. The file must not be empty, as SQLite takes an empty file for a new database.
    std::ofstream(path(), std::ios::binary) << std::string(8192, 'x');
    auto opened = Journal::open_keyed(path(), std::string(KEY), clock);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "file is not a database");
}

TEST_F(JournalSchema, ATornWriteAheadLogOpensWithEveryCommitBeforeTheTear)
{
    std::string kept = closed("w", "c", 100, 60);
    auto wal = dir / "timer-journal.db-wal";
    auto before = std::filesystem::file_size(wal);
    for (int i = 0; i < 5; ++i)
        closed("w", "c", 1000 + i, 10);
    // The log has to have grown, or the cut below would not fall in the frames of these five
    // entries.
    auto after = std::filesystem::file_size(wal);
    ASSERT_GT(after, before);
    // Keep the log of a process that died mid-write: the last commit's frames are cut in half.
    auto copy = dir / "copy";
    std::filesystem::create_directory(copy);
    std::filesystem::copy_file(path(), copy / "timer-journal.db");
    std::filesystem::copy_file(wal, copy / "timer-journal.db-wal");
    // With 4096-byte pages a frame takes 4120 bytes, so losing 2000 leaves the last frame
    // incomplete. SQLite replays the log only up to the last whole commit.
    std::filesystem::resize_file(copy / "timer-journal.db-wal", after - 2000);

    auto opened = Journal::open_keyed(copy / "timer-journal.db", std::string(KEY), clock);
    ASSERT_TRUE(opened) << opened.error();
    auto first = opened->segment(kept);
    ASSERT_TRUE(first && first->has_value());
    auto total = opened->workspace_seconds_since("w", 0);
    ASSERT_TRUE(total);
    // The first entry's 60 seconds must survive and the last 10 must not: four whole later entries
    // would give 100. A remainder of 10 would mean that part of an entry had been counted.
    EXPECT_GE(*total, 60);
    EXPECT_LT(*total, 60 + 5 * 10); // the torn last commit is not half-applied
    EXPECT_EQ(*total % 10, 0);
}

TEST_F(JournalSchema, TheTriggersStampThePusherWithTheAccountSignedInAtTheLastChange)
{
    auto id = closed("w", "c", 100, 60);
    EXPECT_EQ(raw().text("SELECT pusher FROM time_segments WHERE id = '" + id + "'"), "<null>");
    ASSERT_TRUE(j().set_current_account(std::string("A")));
    // Plain SQL goes around the journal's own methods, so only a trigger can have set the pusher.
    EXPECT_EQ(raw().exec("UPDATE time_segments SET synced = 0 WHERE id = '" + id + "'"), "");
    EXPECT_EQ(raw().text("SELECT pusher FROM time_segments WHERE id = '" + id + "'"), "A");
    ASSERT_TRUE(j().set_current_account(std::string("B")));
    // Already unsynced: setting it again re-stamps the pusher.
    EXPECT_EQ(raw().exec("UPDATE time_segments SET synced = 0 WHERE id = '" + id + "'"), "");
    EXPECT_EQ(raw().text("SELECT pusher FROM time_segments WHERE id = '" + id + "'"), "B");
    ASSERT_TRUE(j().set_current_account(std::nullopt));
    // Signing out removes the row instead of storing an empty value, and the next new entry then
    // gets no pusher.
    EXPECT_EQ(raw().text("SELECT COUNT(*) FROM meta WHERE key = 'current_account'"), "0");
    auto other = closed("w", "c", 200, 60);
    EXPECT_EQ(raw().text("SELECT pusher FROM time_segments WHERE id = '" + other + "'"), "<null>");
}

TEST_F(JournalSchema, TheDeviceIdIsMadeOnceAndKeptAcrossOpens)
{
    auto first = j().device_id();
    ASSERT_TRUE(first) << first.error();
    // The text form of a UUID is 32 hexadecimal digits and four hyphens. Index 14 is the first
    // character of the third group, which holds the version.
    EXPECT_EQ(first->size(), 36u);
    EXPECT_EQ((*first)[14], '4');
    EXPECT_EQ(j().device_id().value_or(""), *first);
    open();
    EXPECT_EQ(j().device_id().value_or(""), *first);
}

TEST(PushStamp, IsNeverBelowTheStartAndStrictlyAboveTheAcceptedStamp)
{
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    std::int64_t const now = 1'700'000'000'000;
    struct Case {
        char const* name;
        std::int64_t start;
        std::optional<std::int64_t> accepted;
        std::int64_t expected;
    };
    // The result is the largest of now, the start in milliseconds and the accepted stamp plus one.
    // A start of 1,700,000,060 s becomes 1,700,000,060,000 ms, which is above now. At the top of
    // the range it saturates: 9.3e15 s would be 9.3e18 ms, beyond the limit of about 9.22e18, and
    // an accepted stamp at the limit is returned unchanged, the one case that is not strictly
    // above.
    Case const cases[] = {
        { "start in the past", 1'600'000'000, std::nullopt, now },
        { "start 60 s ahead", 1'700'000'060, std::nullopt, 1'700'000'060'000 },
        { "accepted at now", 1'600'000'000, now, now + 1 },
        { "accepted above now", 1'600'000'000, now + 5000, now + 5001 },
        { "accepted at the largest stamp", 1'600'000'000, max, max },
        { "a start that overflows milliseconds", 9'300'000'000'000'000, std::nullopt, max },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(push_stamp_ms(c.start, now, c.accepted), c.expected);
    }
}

} // namespace
} // namespace tovelin::timer_core::testing
