/*
 * Checks the debug log through both of its outputs: the file that init opens and rotates, and the
 * in-memory ring that debug_dump returns. The log's state is shared by the whole process, so the
 * fixture resets it around each test and gives the test a temporary folder of its own. A test
 * writes lines first, then reads the file or the dump back as text and compares it. What is
 * written before init reaches the ring, and only trace steps are carried into the file later. The
 * last tests cover the tail of the previous session, whose age is set by hand instead of waited
 * for.
 */
#include "core/debug_log.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>
#include <sstream>

namespace tovelin {
namespace {

using testing::TempDir;

// Reads the bytes as they are on disk. A file that cannot be opened gives an empty string and no
// error, so a test that a file is absent has to ask the file system instead.
std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Text without a line break comes back whole, because find then gives npos and substr takes
// everything.
std::string first_line(std::filesystem::path const& path)
{
    auto text = read_file(path);
    return text.substr(0, text.find('\n'));
}

class DebugLog : public ::testing::Test {
protected:
    void SetUp() override { debug::testing::reset(); }
    void TearDown() override { debug::testing::reset(); }
    // Destroyed with the fixture object, after TearDown has reset the log, so the folder is still
    // there while the log lets go of its state.
    TempDir dir;
};

TEST_F(DebugLog, RotationKeepsTheTwoEarlierRuns)
{
    auto file = dir / "tovelin-debug.log";
    // Run 1's file becomes .1 at run 2 and .2 at run 3, and is dropped at run 4. That leaves run 4
    // in the main file, run 3 in .1 and run 2 in .2.
    for (int run = 1; run <= 4; ++run) {
        // Stands in for a new process: the sink is set once, so without the reset the later init
        // calls would not rotate anything.
        debug::testing::reset();
        debug::init(file);
        debug::logf("run {}", run);
    }
    EXPECT_NE(read_file(file).find("run 4"), std::string::npos);
    EXPECT_NE(read_file(dir / "tovelin-debug.log.1").find("run 3"), std::string::npos);
    EXPECT_NE(read_file(dir / "tovelin-debug.log.2").find("run 2"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "tovelin-debug.log.3"));
    auto version = first_line(file);
    EXPECT_TRUE(version.ends_with(" Tovelin 2.1.12 build linux-release-1113-1102")) << version;
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::others_read, std::filesystem::perms::none);
}

TEST_F(DebugLog, APreviousSessionIsNamedOnlyWhenThereWasOne)
{
    auto file = dir / "tovelin-debug.log";
    // Cuts the sink line from its marker to the line's end, which leaves out the clock before it.
    // With no marker it returns an empty string, so the comparison fails instead of substr
    // throwing.
    auto sink_line = [&] {
        auto text = read_file(file);
        auto at = text.find("debug: file sink -> ");
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    debug::init(file);
    EXPECT_EQ(sink_line(), "debug: file sink -> " + file.string());
    EXPECT_FALSE(std::filesystem::exists(dir / "tovelin-debug.log.1"));

    debug::testing::reset();
    debug::init(file);
    EXPECT_EQ(sink_line(), "debug: file sink -> " + file.string() + " (previous session in .log.1)");
}

TEST_F(DebugLog, ControlCharactersAreEscapedSoEachCallIsOneLine)
{
    struct Case {
        std::string message;
        std::string written;
    };
    // The fourth message needs its length, 21, because the zero byte would otherwise end the
    // string after "nul". Its literal is split after \x07, since the "e" of "esc" would be read as
    // another hex digit.
    std::vector<Case> const cases = {
        { "page said: hi\n12:00:00.000 db: FORGED", "page said: hi\\n12:00:00.000 db: FORGED" },
        { "cr\r\nlf", "cr\\r\\nlf" },
        { "tab\there", "tab\\there" },
        { std::string("nul\0bell\x07" "esc\x1b[31mdel\x7f", 21), "nul\\x00bell\\x07esc\\x1b[31mdel\\x7f" },
        { "nel\xC2\x85ls\xE2\x80\xA8ps\xE2\x80\xA9", "nel\\u0085ls\\u2028ps\\u2029" },
        { "plain text, caf\xC3\xA9 and \xE2\x80\x94 dashes \\ kept", "plain text, caf\xC3\xA9 and \xE2\x80\x94 dashes \\ kept" },
    };
    auto file = dir / "tovelin-debug.log";
    debug::init(file);
    // What init itself wrote is measured here, so that only the bytes added by the calls below are
    // compared.
    auto before = read_file(file);
    for (auto const& test : cases) {
        debug::log(test.message);
        debug::debug_note(test.message);
    }
    auto added = read_file(file).substr(before.size());
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; start < added.size(); start = end + 1) {
        end = added.find('\n', start);
        lines.push_back(added.substr(start, end - start).substr(13)); // after "HH:MM:SS.mmm "
    }
    // Two calls for each of the 6 cases make 12 lines, with the log line at 2 * i and its note at
    // 2 * i + 1. A line break left unescaped would raise the count and stop the test before the
    // indexing.
    ASSERT_EQ(lines.size(), cases.size() * 2);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(lines[2 * i], cases[i].written);
        EXPECT_EQ(lines[2 * i + 1], "UI: " + cases[i].written);
    }
    auto dump = debug::debug_dump();
    EXPECT_TRUE(dump.ends_with(" UI: " + cases.back().written)) << dump;
    EXPECT_EQ(dump.find("\n12:00:00.000 db: FORGED"), std::string::npos);
}

TEST_F(DebugLog, LinesBeforeInitReachTheRingOnly)
{
    debug::log("early line");
    EXPECT_EQ(debug::debug_log_path(), "");
    auto dump = debug::debug_dump();
    EXPECT_TRUE(dump.starts_with("=== Tovelin 2.1.12 build linux-release-1113-1102 | full log: (no file sink) ===\n")) << dump;
    EXPECT_NE(dump.find("early line"), std::string::npos);
    debug::init(dir / "tovelin-debug.log");
    // A plain line logged before init stays out of the file, unlike a trace step.
    EXPECT_EQ(read_file(dir / "tovelin-debug.log").find("early line"), std::string::npos);
    EXPECT_EQ(debug::debug_log_path(), (dir / "tovelin-debug.log").string());
}

// The start-up trace begins before the data folder (and so the log file) is known: its steps
// reach the file at init, after the version line, in order and with their clock; later steps
// are written once.
TEST_F(DebugLog, TraceStepsBeforeInitReachTheFileOnceInOrder)
{
    debug::log("early line");
    debug::trace("first step");
    debug::trace("second step");
    debug::init(dir / "tovelin-debug.log");
    debug::trace("after init");
    std::vector<std::string> lines;
    std::istringstream text(read_file(dir / "tovelin-debug.log"));
    // Drops the clock up to the first blank. A line without a blank stays whole, because npos + 1
    // wraps to 0.
    for (std::string line; std::getline(text, line);)
        lines.push_back(line.substr(line.find(' ') + 1));
    // The version line, the three steps and init's own file sink line make five.
    ASSERT_GE(lines.size(), 5U);
    EXPECT_TRUE(lines[0].starts_with("Tovelin ")) << lines[0];
    std::vector<std::string> steps;
    for (auto const& line : lines) {
        // The step's name lies between the 7 characters of "trace: " and the " +" that opens its
        // timing.
        if (line.starts_with("trace: "))
            steps.push_back(line.substr(7, line.find(" +") - 7));
        EXPECT_EQ(line.find("early line"), std::string::npos) << "only trace steps are carried over";
    }
    EXPECT_EQ(steps, (std::vector<std::string> { "first step", "second step", "after init" }));
    // Each step carries the time since the first step and the system-wide monotonic instant.
    EXPECT_NE(lines[1].find(" ms (monotonic "), std::string::npos) << lines[1];
    // A second init (the sink is set once) writes nothing again.
    debug::init(dir / "tovelin-debug.log");
    std::istringstream again(read_file(dir / "tovelin-debug.log"));
    int count = 0;
    for (std::string line; std::getline(again, line);)
        count += line.find("trace: first step") != std::string::npos;
    EXPECT_EQ(count, 1);
}

TEST_F(DebugLog, RingKeepsTheLastFiveThousandLines)
{
    // One line more than the ring holds, so exactly the first one must have been pushed out.
    for (int i = 1; i <= 5001; ++i)
        debug::logf("line {}", i);
    auto dump = debug::debug_dump();
    auto body = dump.substr(dump.find('\n') + 1);
    // The dump's last line has no line break after it, hence the + 1. The header line was cut off
    // above.
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n') + 1, 5000);
    EXPECT_EQ(body.find(" line 1\n"), std::string::npos);
    EXPECT_NE(body.find(" line 2\n"), std::string::npos);
    EXPECT_TRUE(body.ends_with(" line 5001"));
}

TEST_F(DebugLog, UnwritableLogFileIsReportedAndThePathStillSet)
{
    // The parent folder is never created, so opening the file fails.
    auto file = dir / "missing-folder" / "tovelin-debug.log";
    debug::init(file);
    auto dump = debug::debug_dump();
    auto failed = dump.find("debug: file sink init FAILED at " + file.string());
    // Searched from the failure message on, so the version line has to come after it.
    auto version = dump.find("Tovelin 2.1.12 build linux-release-1113-1102", failed);
    EXPECT_NE(failed, std::string::npos);
    EXPECT_NE(version, std::string::npos);
    EXPECT_EQ(debug::debug_log_path(), file.string());
}

TEST_F(DebugLog, NotesAreCutByCharacters)
{
    std::string ascii(1000, 'a');
    debug::debug_note(ascii);
    std::string accented;
    for (int i = 0; i < 500; ++i)
        accented += "\xC3\xA9"; // é
    debug::debug_note(accented);
    auto dump = debug::debug_dump();
    EXPECT_NE(dump.find(" UI: " + std::string(400, 'a') + "\n"), std::string::npos);
    std::string cut;
    // The limit of 400 counts characters: 400 of these take 800 bytes, and a cut by bytes would
    // keep only 200.
    for (int i = 0; i < 400; ++i)
        cut += "\xC3\xA9";
    EXPECT_TRUE(dump.ends_with(" UI: " + cut));
    EXPECT_EQ(debug::truncate_utf8("ab\xF0\x9F\x98\x80" "cd", 3), "ab\xF0\x9F\x98\x80");
}

TEST_F(DebugLog, PreviousRunIsOfferedForTwentyMinutesAsWholeLines)
{
    auto file = dir / "tovelin-debug.log";
    EXPECT_EQ(debug::debug_dump_previous(), std::nullopt);

    // A previous run of more than 100,000 bytes: the tail starts after the first line break.
    std::string previous = "first line\n" + std::string(99'995, 'x') + "\nlast";
    // The file has 11 + 99,995 + 5 = 100,011 bytes, so its last 100,000 begin at the first x.
    // Skipping to the next line break leaves "last". The temporary stream closes at the end of
    // this statement, so the text is on disk before init.
    std::ofstream(file, std::ios::binary) << previous;
    debug::init(file);
    auto offered = debug::debug_dump_previous();
    ASSERT_TRUE(offered);
    EXPECT_TRUE(offered->starts_with("=== PREVIOUS session (" + (dir / "tovelin-debug.log.1").string() + ") - this app started "));
    auto tail = offered->substr(offered->find("===\n") + 4);
    EXPECT_EQ(tail, "last");

    // One second past the twenty minutes.
    debug::testing::set_started_ago(std::chrono::seconds(1201));
    EXPECT_EQ(debug::debug_dump_previous(), std::nullopt);
}

TEST_F(DebugLog, PreviousRunOfExactlyTheLimitIsWholeAndEmptyIsNone)
{
    auto file = dir / "tovelin-debug.log";
    // 99,999 bytes and the line break make exactly 100,000. Were this treated as too long, the
    // tail would start after the only break and be empty.
    std::ofstream(file, std::ios::binary) << std::string(99'999, 'y') << "\n";
    debug::init(file);
    auto offered = debug::debug_dump_previous();
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->substr(offered->find("===\n") + 4).size(), 100'000u);

    debug::testing::reset();
    // Both files go, so that the empty one written next is the only earlier run init can find.
    std::filesystem::remove(dir / "tovelin-debug.log.1");
    std::filesystem::remove(file);
    std::ofstream(file, std::ios::binary) << "";
    debug::init(file);
    EXPECT_EQ(debug::debug_dump_previous(), std::nullopt);
}

} // namespace
} // namespace tovelin
