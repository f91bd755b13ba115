/*
 * Runs the backup step on temporary folders and checks what lands under backups. A snapshot is
 * made when the timer journal or tovelin.db exists; account databases neither trigger one nor are
 * copied. Afterwards the folders there are cut down to ten by name.
 */
#include "core/backups.h"
#include "core/debug_log.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

namespace tovelin {
namespace {

using testing::TempDir;

// Returns the names in sorted order and skips plain files, so begin() on the result is the lowest
// folder name.
std::set<std::string> folders_in(std::filesystem::path const& dir)
{
    std::set<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_directory())
            names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(Backups, NothingToCopyCreatesNothing)
{
    TempDir dir;
    debug::testing::reset();
    // The unnamed stream closes at the end of the statement, so the bytes are on disk before the
    // backup looks at the folder.
    std::ofstream(dir / "tovelin-acc1.db") << "account data";
    backups::run(dir.path());
    EXPECT_FALSE(std::filesystem::exists(dir / "backups"));
    EXPECT_EQ(debug::debug_dump().find("backup:"), std::string::npos);
}

TEST(Backups, TheJournalAloneIsSnapshottedWithoutTheAccountDatabases)
{
    TempDir dir;
    debug::testing::reset();
    std::ofstream(dir / "timer-journal.db") << "journal";
    std::ofstream(dir / "timer-journal.db-wal") << "wal";
    std::ofstream(dir / "tovelin-acc1.db") << "account";
    backups::run(dir.path());
    auto snapshots = folders_in(dir / "backups");
    ASSERT_EQ(snapshots.size(), 1u);
    auto snapshot = dir / "backups" / *snapshots.begin();
    std::set<std::string> copied;
    for (auto const& entry : std::filesystem::directory_iterator(snapshot))
        copied.insert(entry.path().filename().string());
    // Comparing the whole set also catches extra files in the snapshot, such as the account
    // database.
    EXPECT_EQ(copied, (std::set<std::string> { "timer-journal.db", "timer-journal.db-wal" }));
    std::ifstream journal(snapshot / "timer-journal.db");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(journal), {}), "journal");
    EXPECT_NE(debug::debug_dump().find("backup: snapshot -> " + snapshot.string()), std::string::npos);
}

TEST(Backups, AnEarlierLayoutDatabaseIsSnapshottedWithTheJournal)
{
    TempDir dir;
    std::ofstream(dir / "tovelin.db") << "earlier";
    std::ofstream(dir / "timer-journal.db") << "journal";
    std::ofstream(dir / "timer-journal.db-wal") << "wal";
    std::ofstream(dir / "tovelin-acc1.db") << "account";
    backups::run(dir.path());
    auto snapshots = folders_in(dir / "backups");
    ASSERT_EQ(snapshots.size(), 1u);
    auto snapshot = dir / "backups" / *snapshots.begin();
    EXPECT_TRUE(std::filesystem::exists(snapshot / "tovelin.db"));
    EXPECT_TRUE(std::filesystem::exists(snapshot / "timer-journal.db"));
    EXPECT_TRUE(std::filesystem::exists(snapshot / "timer-journal.db-wal"));
    // No such file was created here; a missing companion file is skipped and leaves no empty copy.
    EXPECT_FALSE(std::filesystem::exists(snapshot / "timer-journal.db-shm"));
    EXPECT_FALSE(std::filesystem::exists(snapshot / "tovelin-acc1.db"));
    // Checks only the length: 8 digits, a dash and 6 digits make 15 characters.
    EXPECT_EQ(snapshots.begin()->size(), std::string("20261216-120000").size());
}

TEST(Backups, KeepsTheTenNewestFoldersByName)
{
    TempDir dir;
    debug::testing::reset();
    std::ofstream(dir / "tovelin.db") << "db";
    // i % 10 keeps the day to one digit: 1 gives 20200101-000001, 10 gives 20200100-000010 and 11
    // gives 20200101-000011, so the eleven names all differ.
    for (int i = 1; i <= 11; ++i)
        std::filesystem::create_directories(dir / "backups" / fmt::format("2020010{}-0000{:02}", i % 10, i));
    std::filesystem::create_directories(dir / "backups" / "0-oldest-by-name");
    std::filesystem::create_directories(dir / "backups" / "zz-sorts-last");
    std::ofstream(dir / "backups" / "a-file") << "kept";
    backups::run(dir.path());
    auto remaining = folders_in(dir / "backups");
    // Eleven dated folders, two odd names and the new snapshot make 14, so four are removed. The
    // plain file a-file is not counted; if it were, it would take one of the ten places.
    EXPECT_EQ(remaining.size(), 10u);
    EXPECT_FALSE(remaining.contains("0-oldest-by-name"));
    EXPECT_TRUE(remaining.contains("zz-sorts-last"));
    EXPECT_TRUE(std::filesystem::exists(dir / "backups" / "a-file"));
    EXPECT_NE(debug::debug_dump().find("backup: snapshot -> " + (dir / "backups").string()), std::string::npos);
}

} // namespace
} // namespace tovelin
