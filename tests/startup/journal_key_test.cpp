#include "journal.h"
#include "support/temp_dir.h"
#include "support/build_paths.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tovelin::testing {
namespace {

#ifdef TOVELIN_PROGRAM

std::string read_file(std::filesystem::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct Exit {
    int status { -1 };
    std::string log;
};

// `tovelin --headless` on the data folder, told to quit as soon as it is up.
Exit run_program(std::filesystem::path const& data_dir, TempDir const& work)
{
    {
        std::ofstream in(work / "in.txt");
        in << R"({"id":1,"ctl":"quit"})" << '\n';
    }
    auto command = fmt::format("'{}' --headless --data-dir '{}' < '{}' > /dev/null 2> '{}'", tovelin::testing::built_path(TOVELIN_PROGRAM), data_dir.string(),
        (work / "in.txt").string(), (work / "err.txt").string());
    int raw = std::system(command.c_str());
    return Exit { WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(work / "err.txt") };
}

// The journal was written under another key than the one this installation holds (copied from
// another machine, or the key file was replaced): start-up stops with the database's error and
// a failure status, and the journal is left exactly as it was, so the right key still opens it.
TEST(JournalKeyAtStart, AJournalUnderAnotherKeyStopsTheStartAndStaysUntouched)
{
    TempDir data;
    TempDir work;
    auto first = run_program(data.path(), work);
    ASSERT_EQ(first.status, 0) << first.log; // the installation now has its key and a journal

    auto journal_path = data / "timer-journal.db";
    for (auto const* suffix : { "", "-wal", "-shm" })
        std::filesystem::remove(journal_path.string() + suffix);
    std::string const other_key(64, 'c');
    {
        auto other = timer_core::Journal::open_keyed(journal_path, other_key, timer_core::system_clock());
        ASSERT_TRUE(other) << other.error();
        ASSERT_TRUE(other->add_closed_segment("ws", "cat", 1'700'000'000, 600, std::nullopt, std::nullopt, std::nullopt, "user"));
    }
    auto before = read_file(journal_path);
    ASSERT_FALSE(before.empty());

    auto second = run_program(data.path(), work);
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.log.find("PANIC: setup failed: open timer journal: file is not a database"), std::string::npos) << second.log;
    EXPECT_EQ(read_file(journal_path), before);
    EXPECT_FALSE(std::filesystem::exists(journal_path.string() + "-wal"));

    auto reopened = timer_core::Journal::open_keyed(journal_path, other_key, timer_core::system_clock());
    ASSERT_TRUE(reopened) << reopened.error();
    auto seconds = reopened->own_seconds_within(0, 2'000'000'000, std::nullopt);
    ASSERT_TRUE(seconds) << seconds.error();
    EXPECT_EQ(*seconds, 600);
}

#endif

} // namespace
} // namespace tovelin::testing
