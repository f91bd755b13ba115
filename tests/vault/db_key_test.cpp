/*
 * Runs the handling of the database key against real files in temporary folders: making a key on a
 * first start, sealing it into db.key with the device key, reading it back, and encrypting a
 * plaintext database in place. A resolve ends as Key, Locked or NoKey, and the tests check that
 * outcome together with the files left behind and often the log lines that begin with db:. The
 * recurring rule is that a key file may be replaced only when no sealed database depends on it.
 * HookedStore lets a test fail a device key lookup or change the folder in the middle of one,
 * while the killed-start cases keep the device key in a file.
 */
#include "core/debug_log.h"
#include "core/sql.h"
#include "platform/device_key.h"
#include "platform/platform.h"
#include "vault/db_key.h"

#include "support/log_lines.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace tovelin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

using testing::log_lines;

// Passed wherever a pause is asked for, so that a second attempt at a key file follows the first
// without a wait.
constexpr std::chrono::milliseconds NO_PAUSE { 0 };

// A file that cannot be opened reads as an empty string, so a caller that must tell a missing file
// from an empty one has to check for it separately.
std::string read_all(fs::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Opening truncates what was there, and an empty span leaves a file of zero bytes, which some
// killed-start cases need.
void write_all(fs::path const& file, std::span<std::uint8_t const> bytes)
{
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A memory store that can run a hook before each lookup (to fail it, or to race).
class HookedStore final : public platform::DeviceKeyStore {
public:
    std::string name() const override { return "secret store"; }
    // The count goes up before the hook runs, so the hook sees 1 for the first lookup. While a
    // hook runs, in_hook sends nested lookups straight to the inner store; without it, a hook that
    // seals a key through this same store could call itself without end.
    platform::KeyLookup lookup() override
    {
        ++lookups;
        if (before_lookup && !in_hook) {
            in_hook = true;
            bool fail = before_lookup(lookups);
            in_hook = false;
            // A failed lookup never reaches the inner store, so the device key kept there is still
            // available to the next one.
            if (fail)
                return platform::KeyLookup { platform::KeyLookup::Status::Failed, {}, { 1, "locked" } };
        }
        return inner.lookup();
    }
    std::optional<platform::StoreFailure> store(std::span<std::uint8_t const> key) override { return inner.store(key); }

    // Open to the tests, which can make the store itself fail through it, without a hook.
    platform::MemoryDeviceKeyStore inner;
    std::function<bool(int lookup)> before_lookup; // true fails this lookup
    // Includes nested lookups. A test reads it to aim a failure at the next lookup.
    int lookups { 0 };
    bool in_hook { false };
};

class DbKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log is shared by the whole process, so each test starts with it cleared and with a
        // new store that holds no earlier test's device key.
        debug::testing::reset();
        store = std::make_shared<HookedStore>();
    }

public:
    // Public because the case table calls it through a DbKeyTest reference, which protected access
    // from a derived test class does not allow.
    fs::path key_file() const { return dir / "db.key"; }

    // Seals with the store's own device key, so the file does open and only the length of what
    // comes out is wrong.
    void write_sealed_key(std::size_t length)
    {
        std::vector<std::uint8_t> key(length, 0xab);
        auto sealed = platform::dpapi_protect(*store, key);
        ASSERT_TRUE(sealed);
        write_all(key_file(), *sealed);
    }

    // The bytes need not be truly encrypted: a database counts as sealed when it is long enough to
    // judge and does not begin with the plaintext header.
    void write_sealed_database() { write_all(dir / "tovelin-acc1.db", std::vector<std::uint8_t>(4096, 0x9c)); }

    testing::TempDir dir;
    std::shared_ptr<HookedStore> store;
};

// The second start must give the same hex, log nothing and leave the file's bytes as they were,
// which shows that it read the key and neither made nor resealed one.
TEST_F(DbKeyTest, FirstStartMakesAPrivate72ByteKeyFileAndLaterStartsReadIt)
{
    auto first = vault::db_key::resolve(*store, dir.path(), NO_PAUSE);
    ASSERT_TRUE(std::holds_alternative<vault::db_key::Key>(first));
    auto hex = std::get<vault::db_key::Key>(first).hex;
    EXPECT_TRUE(vault::db_key::is_key_hex(hex));
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    struct stat info { };
    ASSERT_EQ(::stat(key_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 72);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_THAT(log_lines("db:"), ElementsAre("db: created a new encryption key (first run on this device)"));

    // Drops the creation line, so that the empty log below speaks for the second start alone.
    debug::testing::reset();
    auto contents = read_all(key_file());
    auto second = vault::db_key::resolve(*store, dir.path(), NO_PAUSE);
    ASSERT_TRUE(std::holds_alternative<vault::db_key::Key>(second));
    EXPECT_EQ(std::get<vault::db_key::Key>(second).hex, hex);
    EXPECT_THAT(log_lines("db:"), IsEmpty());
    EXPECT_EQ(read_all(key_file()), contents);
}

// The three cases fail at different stages: reading the file, unwrapping it, and checking the
// length of the key inside. Each must end as Locked with its own reason.
TEST_F(DbKeyTest, UnreadableKeyFilesWithASealedDatabaseBehindThemLockAndAreLeftAsTheyAre)
{
    write_sealed_database();
    struct Case {
        char const* name;
        std::function<void(DbKeyTest&)> prepare;
        char const* reason;
        std::vector<std::string> lines;
    };
    // The folder's read error is expected twice because the file is tried a second time before
    // giving up. A wrong length is logged once, without the closing line about a file that cannot
    // be unlocked.
    std::vector<Case> const cases = {
        { "opens to 31 bytes", [](DbKeyTest& t) { t.write_sealed_key(31); }, "wrong-length",
          { "db: key file unwrapped to 31 bytes, not 32" } },
        { "never opens", [](DbKeyTest& t) { write_all(t.key_file(), std::vector<std::uint8_t>(72, 0x11)); }, "unwrap-failed",
          { "db: KEY FILE PRESENT BUT NOT UNLOCKABLE (unwrap-failed) - opening nothing, the file is left as it is" } },
        { "a folder in its place", [](DbKeyTest& t) { fs::create_directory(t.key_file()); }, "read-failed",
          { "db: key file could not be read - Is a directory", "db: key file could not be read - Is a directory",
            "db: KEY FILE PRESENT BUT NOT UNLOCKABLE (read-failed) - opening nothing, the file is left as it is" } },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        // Clears the previous case's key file, and would take a folder too. The sealed database
        // stays in place for all the cases.
        fs::remove_all(key_file());
        test.prepare(*this);
        // A folder has no bytes to compare, so the check that the file was left alone applies to
        // regular files only.
        auto before = fs::is_regular_file(key_file()) ? read_all(key_file()) : std::string();
        // Comes after the preparation, so that only lines written by resolve are compared.
        debug::testing::reset();
        auto outcome = vault::db_key::resolve(*store, dir.path(), NO_PAUSE);
        ASSERT_TRUE(std::holds_alternative<vault::db_key::Locked>(outcome));
        EXPECT_EQ(std::get<vault::db_key::Locked>(outcome).reason, test.reason);
        EXPECT_EQ(log_lines("db:"), test.lines);
        if (fs::is_regular_file(key_file())) {
            EXPECT_EQ(read_all(key_file()), before);
        }
    }
}

// The process id of a process that has ended: a temporary file of that writer is a leftover.
pid_t ended_process()
{
    // The child leaves through _exit, which skips the exit handlers and buffered output it
    // inherited from the test process.
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    // Waiting reaps the child. Until then it would remain as a zombie whose id still looks like
    // that of an existing process.
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// What a start killed at some point of its first run leaves in the data folder, with the device
// key in a key file there.
struct KilledStart {
    char const* name;
    std::function<void(fs::path const& dir)> leave;
};

std::vector<KilledStart> killed_starts()
{
    // Seals a 32-byte key with a device key file in the same folder and writes the first keep
    // bytes of the result: 72 is the whole blob, 40 a write that was cut short. keep must not
    // exceed the sealed length.
    auto sealed_blob = [](fs::path const& dir, std::size_t keep) {
        std::vector<std::uint8_t> key(32, 0x5a);
        auto store = platform::make_key_file_store(dir / "device.key");
        auto sealed = platform::dpapi_protect(*store, key);
        ASSERT_TRUE(sealed);
        write_all(dir / "db.key", std::span(*sealed).first(keep));
    };
    // The cases run after this function has returned, so those that use sealed_blob capture it by
    // copy; a reference would dangle.
    return {
        { "empty device key", [](fs::path const& dir) { write_all(dir / "device.key", {}); } },
        { "device key cut short", [](fs::path const& dir) { write_all(dir / "device.key", std::vector<std::uint8_t>(7, 0x31)); } },
        { "empty database key", [](fs::path const& dir) { write_all(dir / "db.key", {}); } },
        { "database key cut short", [=](fs::path const& dir) { sealed_blob(dir, 40); } },
        { "both keys empty",
          [](fs::path const& dir) {
              write_all(dir / "device.key", {});
              write_all(dir / "db.key", {});
          } },
        { "temporary database key left over",
          [=](fs::path const& dir) {
              // The blob is complete but still has its temporary name, as when the start ended
              // just before the rename. The id in the name belongs to an ended process, so no
              // running start can own the file.
              sealed_blob(dir, 72);
              fs::rename(dir / "db.key", dir / fmt::format("db.key.tmp.{}.00ff00ff00ff00ff", ended_process()));
          } },
    };
}

// No database exists in these folders, so nothing depends on the damaged keys and they may be
// replaced. Each case has its own folder and file store, so damage does not carry over to the
// next.
TEST_F(DbKeyTest, AStartKilledWhileWritingTheKeysIsFollowedByOneThatMakesAWorkingKey)
{
    for (auto const& killed : killed_starts()) {
        SCOPED_TRACE(killed.name);
        testing::TempDir data;
        auto file_store = platform::make_key_file_store(data / "device.key");
        killed.leave(data.path());

        auto outcome = vault::db_key::resolve(*file_store, data.path(), NO_PAUSE);
        ASSERT_TRUE(std::holds_alternative<vault::db_key::Key>(outcome));
        for (auto const* name : { "device.key", "db.key" }) {
            struct stat info { };
            ASSERT_EQ(::stat((data / name).c_str(), &info), 0) << name;
            // The database key is stored sealed, 72 bytes, and the device key has 32.
            EXPECT_EQ(info.st_size, std::string(name) == "db.key" ? 72 : 32) << name;
            EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
        }
        // Nothing but the two keys is left in the folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(data.path()), fs::directory_iterator()), 2);

        // A second start has to arrive at the same key, which shows that the files just written
        // belong together and can be opened.
        auto again = vault::db_key::resolve(*file_store, data.path(), NO_PAUSE);
        ASSERT_TRUE(std::holds_alternative<vault::db_key::Key>(again));
        EXPECT_EQ(std::get<vault::db_key::Key>(again).hex, std::get<vault::db_key::Key>(outcome).hex);
    }
}

// The same leftovers as in the previous test, but a new key could not open the database, so the
// start must stop at Locked. It may not even tidy up the empty files or the temporary one.
TEST_F(DbKeyTest, AKilledStartsKeysWithASealedDatabaseBehindThemStayLockedAndUntouched)
{
    for (auto const& killed : killed_starts()) {
        SCOPED_TRACE(killed.name);
        testing::TempDir data;
        auto file_store = platform::make_key_file_store(data / "device.key");
        killed.leave(data.path());
        write_all(data / "tovelin-acc1.db", std::vector<std::uint8_t>(4096, 0x9c));
        // Comparing the whole map of names to contents catches files that were added or removed as
        // well as changed ones.
        std::map<std::string, std::string> before;
        for (auto const& entry : fs::directory_iterator(data.path()))
            before[entry.path().filename().string()] = read_all(entry.path());

        auto outcome = vault::db_key::resolve(*file_store, data.path(), NO_PAUSE);
        EXPECT_TRUE(std::holds_alternative<vault::db_key::Locked>(outcome));
        std::map<std::string, std::string> after;
        for (auto const& entry : fs::directory_iterator(data.path()))
            after[entry.path().filename().string()] = read_all(entry.path());
        EXPECT_EQ(after, before);
    }
}

TEST_F(DbKeyTest, AKeyFileThatOpensOnTheSecondAttemptIsUsed)
{
    auto made = vault::db_key::resolve(*store, dir.path(), NO_PAUSE);
    ASSERT_TRUE(std::holds_alternative<vault::db_key::Key>(made));
    debug::testing::reset();
    // Making the key has already used some lookups, so the target is counted on from there: after
    // 2 lookups, number 3 fails and number 4 goes through to the inner store.
    int first_lookup = store->lookups + 1;
    store->before_lookup = [&](int lookup) { return lookup == first_lookup; };
    auto outcome = vault::db_key::resolve(*store, dir.path(), NO_PAUSE);
    ASSERT_TRUE(std::holds_alternative<vault::db_key::Key>(outcome));
    EXPECT_EQ(std::get<vault::db_key::Key>(outcome).hex, std::get<vault::db_key::Key>(made).hex);
    EXPECT_THAT(log_lines("db:"), ElementsAre("db: key file unlocked on the retry"));
}

TEST_F(DbKeyTest, AKeyFileDeletedBetweenTheAttemptsCountsAsNone)
{
    write_all(key_file(), std::vector<std::uint8_t>(72, 0x22));
    // Removes the file during the first attempt and fails that attempt, so the second finds no
    // file. Removing a file that is already gone is no error, so further calls of the hook do no
    // harm.
    store->before_lookup = [&](int) {
        fs::remove(key_file());
        return true;
    };
    // Called directly, because resolve would answer a missing file by making a new key and hide
    // the empty result.
    auto outcome = vault::db_key::read_existing(*store, key_file(), NO_PAUSE);
    EXPECT_FALSE(outcome);
}

// A new key could not open the existing database, so the outcome is Locked with key-missing, and
// no key file may appear.
TEST_F(DbKeyTest, ASealedDatabaseWithoutKeyFileIsNeverGivenANewKey)
{
    std::vector<std::uint8_t> sealed_page(4096, 0x9c);
    write_all(dir / "tovelin.db", sealed_page);
    auto outcome = vault::db_key::resolve(*store, dir.path(), NO_PAUSE);
    ASSERT_TRUE(std::holds_alternative<vault::db_key::Locked>(outcome));
    EXPECT_EQ(std::get<vault::db_key::Locked>(outcome).reason, "key-missing");
    EXPECT_FALSE(fs::exists(key_file()));
    EXPECT_THAT(log_lines("db:"), ElementsAre("db: no key file, but tovelin.db is sealed - not making a new key"));
}

// Each of the three files falls short of a sealed database in its own way: the first begins with
// the plaintext header, the second is too short to judge, and the third lacks the .db ending.
TEST_F(DbKeyTest, PlaintextAndShortDatabasesDoNotBlockANewKey)
{
    write_all(dir / "timer-journal.db", vault::db_key::PLAINTEXT_HEADER);
    write_all(dir / "tiny.db", std::vector<std::uint8_t>(10, 0x9c));
    write_all(dir / "notes.DB", std::vector<std::uint8_t>(64, 0x9c)); // the ending is case-sensitive
    auto outcome = vault::db_key::resolve(*store, dir.path(), NO_PAUSE);
    EXPECT_TRUE(std::holds_alternative<vault::db_key::Key>(outcome));
    EXPECT_TRUE(fs::exists(key_file()));
}

TEST_F(DbKeyTest, WithoutADeviceKeyThereIsNoKeyAndNoKeyFileIsWrittenOrReplaced)
{
    // Fails the store itself, so a new key could not be sealed. The outcome is NoKey, kept apart
    // from Locked, and nothing is logged.
    store->inner.fail_with(platform::StoreFailure { 3, "refused" });
    auto outcome = vault::db_key::resolve(*store, dir.path(), NO_PAUSE);
    EXPECT_TRUE(std::holds_alternative<vault::db_key::NoKey>(outcome));
    EXPECT_FALSE(fs::exists(key_file()));
    EXPECT_THAT(log_lines("db:"), IsEmpty());

    // A key file that does not open now (the secret store may only be locked) stays as it is.
    write_all(key_file(), std::vector<std::uint8_t>(72, 0x11));
    // No sealed database stands behind this file, yet it is kept: while the device key cannot be
    // had, a good key file looks the same as a damaged one.
    outcome = vault::db_key::resolve(*store, dir.path(), NO_PAUSE);
    EXPECT_TRUE(std::holds_alternative<vault::db_key::NoKey>(outcome));
    EXPECT_EQ(read_all(key_file()), std::string(72, '\x11'));
}

TEST_F(DbKeyTest, TwoStartsRacingForTheKeyFileAgreeOnTheWinnersKey)
{
    std::string winner_hex;
    // While this start seals its new key, another one writes its key file first.
    store->before_lookup = [&](int) {
        // Only the first lookup finds no file and plays the rival start; later ones see the
        // rival's file and pass straight through.
        if (fs::exists(key_file()))
            return false;
        std::vector<std::uint8_t> winner(32, 0x42);
        winner_hex = vault::db_key::to_hex(winner);
        // Sealed through the same store, so that the losing start is able to open the winner's
        // file.
        auto sealed = platform::dpapi_protect(*store, winner);
        EXPECT_TRUE(sealed);
        write_all(key_file(), *sealed);
        // Returning false lets this start's own sealing go on. It must then notice the file
        // already there, drop its own key and take the rival's.
        return false;
    };
    auto outcome = vault::db_key::resolve(*store, dir.path(), NO_PAUSE);
    ASSERT_TRUE(std::holds_alternative<vault::db_key::Key>(outcome));
    EXPECT_EQ(std::get<vault::db_key::Key>(outcome).hex, winner_hex);
}

// Small bytes keep their leading zero, so 0x00 0x0f 0xa0 0xff becomes 000fa0ff and 32 bytes always
// give 64 digits.
TEST(DbKeyHex, IsLowerCaseTwoDigitsPerByte)
{
    std::vector<std::uint8_t> bytes = { 0x00, 0x0f, 0xa0, 0xff };
    EXPECT_EQ(vault::db_key::to_hex(bytes), "000fa0ff");
    EXPECT_TRUE(vault::db_key::is_key_hex(std::string(64, 'a')));
    EXPECT_FALSE(vault::db_key::is_key_hex(std::string(63, 'a')));
    EXPECT_FALSE(vault::db_key::is_key_hex(std::string(62, 'a') + "'\""));
}

class DbKeyMigrationTest : public ::testing::Test {
protected:
    fs::path database() const { return dir / "tovelin.db"; }
    fs::path temporary() const { return dir / "tovelin.encrypting"; }

    // WAL mode is recorded in the database file, so later connections use it too and the migration
    // has to cope with the -wal and -shm files. The connection closes on return, before the
    // migration starts.
    void make_plaintext_database()
    {
        auto connection = sql::Connection::open(database());
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->exec("PRAGMA journal_mode=WAL; CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES ('kept');"));
    }

    testing::TempDir dir;
    // 64 characters, all of them hex digits, so it passes as a key.
    std::string key = std::string(32, 'c') + std::string(32, '7');
};

TEST_F(DbKeyMigrationTest, PlaintextDatabaseIsReplacedByAnEncryptedCopyThatOpensWithTheKey)
{
    make_plaintext_database();
    write_all(temporary(), std::vector<std::uint8_t>(100, 0x33)); // left over from a failed attempt
    auto migrated = vault::db_key::migrate_if_plaintext(database(), key);
    ASSERT_TRUE(migrated) << migrated.error();

    auto first_bytes = vault::db_key::header(database());
    ASSERT_TRUE(first_bytes);
    EXPECT_NE(*first_bytes, vault::db_key::PLAINTEXT_HEADER);
    EXPECT_FALSE(fs::exists(temporary()));
    // A write-ahead log left behind would belong to the plaintext file, so neither side file may
    // remain next to the encrypted one.
    EXPECT_FALSE(fs::exists(dir / "tovelin.db-wal"));
    EXPECT_FALSE(fs::exists(dir / "tovelin.db-shm"));

    auto connection = sql::Connection::open(database());
    ASSERT_TRUE(connection);
    // The key has to be given before the first read of the file. The x'...' form passes the 64
    // digits as 32 raw bytes and not as a passphrase.
    ASSERT_TRUE(connection->exec(fmt::format("PRAGMA key = \"x'{}'\";", key)));
    auto text = connection->query_text("SELECT text FROM notes");
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "kept");
}

TEST_F(DbKeyMigrationTest, MissingEncryptedAndBadKeyLeaveFilesAlone)
{
    // A missing database counts as success and must stay missing; opening it with SQLite would
    // have created an empty file.
    EXPECT_TRUE(vault::db_key::migrate_if_plaintext(database(), key));
    EXPECT_FALSE(fs::exists(database()));

    write_all(database(), std::vector<std::uint8_t>(4096, 0x9c));
    auto sealed = read_all(database());
    // Without the plaintext header the file is taken as already encrypted, so a repeated migration
    // succeeds and changes nothing.
    EXPECT_TRUE(vault::db_key::migrate_if_plaintext(database(), key));
    EXPECT_EQ(read_all(database()), sealed);

    fs::remove(database());
    make_plaintext_database();
    auto plain = read_all(database());
    // Tried on a plaintext database because that is where the key is needed; the two cases above
    // succeed without using it. The refusal must leave the database bytes as they were.
    auto refused = vault::db_key::migrate_if_plaintext(database(), "'; DROP TABLE notes; --");
    ASSERT_FALSE(refused);
    EXPECT_EQ(read_all(database()), plain);
}

} // namespace
} // namespace tovelin
