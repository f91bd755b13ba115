/*
 * Tests a line-based JSON driver, partly in process and partly by launching the built program
 * through the shell. In process, text goes straight to the member finder, the line splitter and
 * the driver, or through a pipe to the driver's reader thread. The launched runs take prepared
 * input on standard input, answer on standard output and log to standard error; answers are then
 * matched to requests by id, because events and refused lines are mixed in with them. State passes
 * between two runs only where one test starts the program twice on the same data folder.
 */
#include "startup/headless_driver.h"
#include "support/temp_dir.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

namespace tovelin::startup {
namespace {

TEST(HeadlessDriverRawMember, FindsTheMemberTextAsWritten)
{
    struct Case {
        std::string text;
        // Empty when the text has no such member at the top level, or is no object at all.
        std::optional<std::string> args;
    };
    Case const cases[] = {
        { R"({"id":1,"args":{"a":1,"a":2},"cmd":"x"})", R"({"a":1,"a":2})" },
        { R"({ "args" : { "s" : "}{\"" } })", R"({ "s" : "}{\"" })" },
        { R"({"cmd":"x","id":[1,{"args":3}],"args":{}})", "{}" },
        { R"({"ar\u0067s":{"k":[1,2]}})", R"({"k":[1,2]})" },
        { R"({"args":5,"args":{"b":true}})", R"({"b":true})" },
        { R"({"cmd":"x"})", std::nullopt },
        { R"([1,2])", std::nullopt },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.text);
        auto found = raw_member(test_case.text, "args");
        // The result is copied into an optional string so that a missing member and a found text
        // go through one comparison.
        EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, test_case.args);
    }
}

TEST(HeadlessDriverLines, SplitsChunksIntoLinesAndRefusesLongOnesOnce)
{
    using Line = LineSplitter::Line;
    struct Case {
        char const* name;
        std::vector<std::string> chunks;
        std::vector<Line> lines; // the last one from finish() when the input ends without a break
    };
    // The splitter's limit here is 8 bytes, not counting the line break: "12345678" passes and
    // "123456789" is refused. In the many-chunks case the line reaches 12 bytes at the third chunk
    // and 15 at its end, yet it gives just one refused line with empty text, and the "ok" after it
    // is read normally.
    Case const cases[] = {
        { "lines across chunks", { "ab", "c\nde", "f\n\ng" }, { { "abc" }, { "def" }, { "" }, { "g" } } },
        { "exactly the limit", { "12345678\n" }, { { "12345678" } } },
        { "one byte past it", { "123456789\nok\n" }, { { "", true }, { "ok" } } },
        { "past it over many chunks", { "1234", "5678", "9abc", "def\n", "ok\n" }, { { "", true }, { "ok" } } },
        { "a long last line", { "ok\n", "123456789" }, { { "ok" }, { "", true } } },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        LineSplitter splitter(8);
        std::vector<Line> lines;
        for (auto const& chunk : test_case.chunks)
            std::ranges::move(splitter.feed(chunk), std::back_inserter(lines));
        // Returns a line only when text is left after the last break, so input ending in "\n"
        // gives no extra empty line.
        if (auto last = splitter.finish())
            lines.push_back(std::move(*last));
        // Must stop the test on a mismatch, since the loop below indexes both vectors with the
        // same i.
        ASSERT_EQ(lines.size(), test_case.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].text, test_case.lines[i].text) << i;
            EXPECT_EQ(lines[i].too_long, test_case.lines[i].too_long) << i;
        }
    }
}

// Balanced arrays, one inside the other: nested(2) is "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A refused line should still be answered under its own id so that the sender can match it. The id
// is found whether the deep part is in the arguments or the payload, and even when the line is
// never closed; only when the id itself is the deep part does the answer carry null. The unclosed
// case also shows that the depth error is reported rather than a syntax error.
TEST(HeadlessDriverLines, DeepLinesAreRefusedWithTheirIdBeforeTheyAreParsed)
{
    headless::HeadlessShell shell;
    std::vector<nlohmann::json> written;
    // Parsing without exceptions turns bad output into a discarded value, which then fails the
    // comparison below instead of ending the test with a throw.
    HeadlessDriver driver(shell, [&](std::string const& line) { written.push_back(nlohmann::json::parse(line, nullptr, false)); });
    auto const too_deep = fmt::format("malformed line: nested deeper than {} levels", shell::MAX_JSON_DEPTH);
    struct Case {
        char const* name;
        std::string line;
        nlohmann::json id;
    };
    Case const cases[] = {
        { "deep arguments", R"({"id":1,"cmd":"core_version","args":{"x":)" + nested(90'000) + "}}", 1 },
        { "deep payload", R"({"id":"e","ctl":"emit","event":"x","payload":)" + nested(90'000) + "}", "e" },
        { "deep id", R"({"id":)" + nested(90'000) + R"(,"cmd":"core_version"})", nullptr },
        { "deep and unclosed", R"({"id":4,"cmd":"core_version","args":)" + std::string(90'000, '{'), 4 },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        // The vector is shared by all cases; clearing it makes the size check count only this
        // line's answers.
        written.clear();
        driver.handle_line(test_case.line);
        ASSERT_EQ(written.size(), 1u);
        // Compares the whole object, so an additional member in the answer fails too.
        EXPECT_EQ(written[0], (nlohmann::json { { "id", test_case.id }, { "err", too_deep } }));
    }
    written.clear();
    // Called directly because the driver gets no text for an overlong line: the splitter has
    // already dropped it and only flags it.
    driver.refuse_long_line();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]["err"], fmt::format("malformed line: longer than {} bytes", MAX_LINE_BYTES));
}

#ifdef TOVELIN_PROGRAM

// What one finished run of the program left behind.
struct Run {
    // Stays -1 when the shell did not exit normally, a value no exit code can have.
    int status { -1 };
    // One entry for each output line, in order; a line that is not JSON is kept as a discarded
    // value so that tests can detect it.
    std::vector<nlohmann::json> lines;
    std::string log;
    // Wall time of the whole command, start-up and shutdown included, so it suits lower bounds
    // only.
    std::chrono::milliseconds elapsed { 0 };
};

// Runs `tovelin --headless` (the built program, or a copy of it) on a data folder with these input
// lines; `environment` ("NAME='value' ...") is given to the program's start.
Run run_program(std::filesystem::path const& data_dir, std::vector<std::string> const& input, testing::TempDir const& work,
                std::filesystem::path const& program = tovelin::testing::built_path(TOVELIN_PROGRAM), std::string const& environment = "")
{
    {
        // The enclosing block closes the stream, which flushes the file before the shell opens it
        // as input.
        std::ofstream in(work / "in.txt");
        for (auto const& line : input)
            in << line << '\n';
    }
    // The environment text comes first because the shell reads NAME='value' words ahead of a
    // command as settings for that command alone.
    auto command = fmt::format("{} '{}' --headless --data-dir '{}' < '{}' > '{}' 2> '{}'", environment, program.string(), data_dir.string(),
                               (work / "in.txt").string(), (work / "out.txt").string(), (work / "err.txt").string());
    Run run;
    auto started = std::chrono::steady_clock::now();
    int raw = std::system(command.c_str());
    run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // std::system gives a wait status, not an exit code: on Linux exit code 3 arrives as 768 and
    // has to be decoded.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream out(work / "out.txt");
    std::string line;
    while (std::getline(out, line))
        run.lines.push_back(nlohmann::json::parse(line, nullptr, false));
    std::ifstream err(work / "err.txt");
    std::stringstream log;
    log << err.rdbuf();
    run.log = log.str();
    return run;
}

// Keeps only lines with an integer id, which leaves out events and refusals with a null id. If an
// id is answered twice, the later line replaces the earlier one. Callers index the map with [],
// which yields a null value for an id that got no answer, so comparing it with an expected text
// fails.
std::map<int, nlohmann::json> answers_by_id(Run const& run)
{
    std::map<int, nlohmann::json> answers;
    for (auto const& line : run.lines) {
        // The contains check has to come first: indexing a const JSON object with an absent key is
        // undefined.
        if (line.contains("id") && line["id"].is_number_integer())
            answers[line["id"].get<int>()] = line;
    }
    return answers;
}

// The driver's reader thread as the kernel counts it: its id, and how many times it has run.
std::optional<std::string> reader_thread()
{
    for (auto const& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread may exit between the listing and this read; the read then fails and the entry
        // is passed over.
        if (std::getline(comm, name) && name == "driver-input")
            return task.path().filename().string();
    }
    return std::nullopt;
}

// Reads the third number of the kernel's per-thread schedstat, the count of time slices run. If
// the file cannot be read, the result is 0.
std::uint64_t times_run(std::string const& thread)
{
    std::ifstream in(fmt::format("/proc/self/task/{}/schedstat", thread));
    std::uint64_t on_cpu = 0, waited = 0, runs = 0;
    in >> on_cpu >> waited >> runs;
    return runs;
}

TEST(HeadlessDriverInput, TheReaderSleepsUntilALineComesAndEndsWhenReleased)
{
    headless::HeadlessShell shell;
    // A pipe lets the test decide when input arrives: while the write end is open and nothing is
    // written, the reader sees neither data nor end of input.
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    char* text = nullptr;
    std::size_t size = 0;
    // The stream updates text and size only when it is flushed or closed, and the buffer is the
    // caller's to free after closing.
    std::FILE* output = open_memstream(&text, &size);
    ASSERT_NE(output, nullptr);
    std::unique_ptr<App> app;
    auto session = start_driver(shell, shell, input[0], output, app);
    std::optional<std::string> reader;
    // The thread is found by name, which may not be set yet when start_driver returns, so the
    // lookup is repeated for up to ten seconds.
    ASSERT_TRUE(shell.run_until([&] { return (reader = reader_thread()).has_value(); }, std::chrono::seconds(10)));

    // Nothing is written for a while: a reader that looked in slices would have run several times
    // by now; one that sleeps until there is something to read runs at most once more (to reach
    // its wait).
    auto before = times_run(*reader);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_LE(times_run(*reader) - before, 1u) << "the reader woke with nothing to read";

    std::string const line = "{\"id\":1,\"ctl\":\"rewind\"}\n";
    ASSERT_EQ(::write(input[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    EXPECT_TRUE(shell.run_until([&] {
        // Without this flush, text and size could be stale, and the buffer may have moved since
        // the last look.
        std::fflush(output);
        return std::string_view(text, size).find("unknown ctl: rewind") != std::string_view::npos;
    }, std::chrono::seconds(10)));

    // Released with its input still open: the reader ends. A joined thread can still be listed by
    // the kernel for a moment after it exited, so the list is waited on, not read once.
    session.reset();
    EXPECT_TRUE(shell.run_until([&] { return !reader_thread().has_value(); }, std::chrono::seconds(10)));
    // Closed only after the session is gone, since the driver writes to this stream; the buffer is
    // freed after that because closing still touches it.
    std::fclose(output);
    std::free(text);
    ::close(input[0]);
    ::close(input[1]);
}

// Help that was asked for ends with 0 even beside --headless. A --data-dir without its value, or
// --headless together with --drive, ends with 2 and puts the same usage text on standard error.
TEST(ProgramCommandLine, HelpGoesToStandardOutputAndIsNoErrorWhileABadCommandLineIs)
{
    struct Case {
        char const* arguments;
        int status;
        bool usage_on_stdout;
    };
    Case const cases[] = {
        { "--help", 0, true },
        { "-h", 0, true },
        { "--headless --help", 0, true },
        { "--data-dir", 2, false },
        { "--headless --drive", 2, false },
    };
    testing::TempDir work;
    for (auto const& test : cases) {
        SCOPED_TRACE(test.arguments);
        auto out = work / "out.txt";
        auto err = work / "err.txt";
        // Standard input is empty, so a run that wrongly got past its arguments would meet end of
        // input instead of waiting on a terminal.
        auto command = fmt::format("'{}' {} < /dev/null > '{}' 2> '{}'", tovelin::testing::built_path(TOVELIN_PROGRAM), test.arguments, out.string(), err.string());
        int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), test.status);
        auto read = [](std::filesystem::path const& file) {
            std::ifstream in(file);
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        };
        std::string usage = "usage: tovelin [--headless | --drive] [--data-dir DIR]\n";
        // Both streams are compared in full, so usage text on the wrong one, or any extra output,
        // fails.
        EXPECT_EQ(read(out), test.usage_on_stdout ? usage : "");
        EXPECT_EQ(read(err), test.usage_on_stdout ? "" : usage);
    }
}

// Each test gets fresh folders; the input and output files are kept apart from the program's data
// folder so that neither disturbs the other.
class HeadlessProgram : public ::testing::Test {
protected:
    testing::TempDir work;
    testing::TempDir data;
};

TEST_F(HeadlessProgram, AnswersCallsControlLinesAndPrintsEvents)
{
    auto run = run_program(data.path(),
                           {
                               R"({"id":1,"cmd":"core_version","args":{"x":1}})",
                               R"({"id":2,"cmd":"Get_tabs"})",
                               "not json",
                               R"({"id":3,"cmd":"debug_note","args":{"line":5}})",
                               R"({"id":4,"ctl":"emit","event":"theme-changed","payload":true})",
                               R"({"id":5,"cmd":"set_app_settings","args":{"settings":{"graceSeconds":1,"graceSeconds":2}}})",
                               R"({"id":6,"cmd":"extcal_set_busy_time","from":"main"})",
                               R"({"id":7,"ctl":"rewind"})",
                               R"({"id":8,"cmd":"get_app_settings"})",
                               R"({"id":9,"ctl":"close","label":"nowhere"})",
                               R"({"id":11,"ctl":"eval","label":"main","script":"void 0"})",
                               R"({"id":12,"ctl":"eval","label":"nowhere","script":"void 0"})",
                               R"({"id":13,"ctl":"eval","label":"main","script":5})",
                               R"({"id":10,"ctl":"quit"})",
                           },
                           work);
    ASSERT_EQ(run.status, 0) << run.log;
    // Checked before the searches below, which look up members in these lines.
    for (auto const& line : run.lines)
        ASSERT_FALSE(line.is_discarded()) << "every output line is one JSON object";

    auto answers = answers_by_id(run);
    EXPECT_EQ(answers[1]["ok"], "2.1.12 \u00b7 linux-release-1113-1102");
    EXPECT_EQ(answers[2]["err"], "Command Get_tabs not found");
    // Only the start is fixed; the rest of the message is left open.
    EXPECT_TRUE(answers[3]["err"].get<std::string>().starts_with("invalid args `line` for command `debug_note`: "));
    // The repeated key can be reported only because the arguments reach the command as written,
    // not as a parsed object that has already merged them.
    EXPECT_EQ(answers[5]["err"], "invalid args `settings` for command `set_app_settings`: duplicate field `graceSeconds`");
    // A name the command table does not hold, sent from a window.
    EXPECT_EQ(answers[6]["err"], "Command extcal_set_busy_time not found");
    EXPECT_EQ(answers[7]["err"], "unknown ctl: rewind");
    // Neither 1 nor 2 from the refused request 5 was stored.
    EXPECT_EQ(answers[8]["ok"]["graceSeconds"], 10);
    EXPECT_EQ(answers[9]["err"], "no window labelled nowhere");
    EXPECT_TRUE(answers[10].contains("ok"));
    // Compared as a whole because a missing "ok" would also read as null when indexed.
    EXPECT_EQ(answers[11], (nlohmann::json { { "id", 11 }, { "ok", nullptr } }));
    EXPECT_EQ(answers[12]["err"], "no view labelled nowhere");
    EXPECT_EQ(answers[13]["err"], "\"label\" and \"script\" must be strings");

    // The answer to "not json", whose id could not be read. The "err" test comes first so that
    // events, which may have no id, are not indexed.
    auto malformed = std::ranges::find_if(run.lines, [](nlohmann::json const& line) { return line.contains("err") && line["id"].is_null(); });
    EXPECT_NE(malformed, run.lines.end());
    auto theme = std::ranges::find_if(run.lines, [](nlohmann::json const& line) { return line.value("event", "") == "theme-changed"; });
    ASSERT_NE(theme, run.lines.end());
    EXPECT_EQ((*theme)["target"], "*");
    EXPECT_EQ((*theme)["payload"], true);
    // The emitted event also reached the program's own handling: its payload true became
    // dark=true.
    EXPECT_NE(run.log.find("theme-changed -> native dark=true"), std::string::npos);
}

TEST_F(HeadlessProgram, ARunFromATemporaryFolderAsksNothingAboutWhereItLives)
{
    // A checkout cloned under /tmp builds the program in a temporary folder; a driven run must
    // start the same as anywhere else.
    auto program = work / "build" / "tovelin";
    std::filesystem::create_directories(program.parent_path());
    std::error_code copied;
    std::filesystem::copy_file(tovelin::testing::built_path(TOVELIN_PROGRAM), program, copied);
    ASSERT_FALSE(copied) << copied.message();
    auto run = run_program(data.path(), { R"({"id":1,"cmd":"core_version"})", R"({"id":2,"ctl":"quit"})" }, work, program);
    ASSERT_EQ(run.status, 0) << run.log;
    // If the program does not see its folder as temporary, the checks below would prove nothing,
    // so the test is skipped rather than passed.
    if (run.log.find("place=temporary") == std::string::npos)
        GTEST_SKIP() << "the system temporary folder is not under /tmp";
    EXPECT_EQ(answers_by_id(run)[1]["ok"], "2.1.12 \u00b7 linux-release-1113-1102");
    EXPECT_EQ(run.log.find("install: offering to move"), std::string::npos) << run.log;
    // Shows that the question of moving was reached and declined, not merely that no offer was
    // logged.
    EXPECT_NE(run.log.find("install: no move offer - nobody answers questions in this run"), std::string::npos);
}

TEST_F(HeadlessProgram, DeepAndOverlongLinesAreAnsweredAndReadingGoesOn)
{
    // About 180,000 bytes, which has to stay under MAX_LINE_BYTES, or the two deep lines would be
    // refused for length instead of depth.
    auto deep = std::string(90'000, '[') + std::string(90'000, ']');
    auto run = run_program(data.path(),
                           {
                               R"({"id":1,"cmd":"core_version","args":{"x":)" + deep + "}}",
                               R"({"id":2,"ctl":"emit","event":"x","payload":)" + deep + "}",
                               R"({"id":3,"cmd":"core_version","args":{"x":")" + std::string(MAX_LINE_BYTES, 'a') + "\"}}",
                               R"({"id":4,"cmd":"core_version"})",
                               R"({"id":5,"ctl":"quit"})",
                           },
                           work);
    ASSERT_EQ(run.status, 0) << run.log;
    auto answers = answers_by_id(run);
    auto const too_deep = fmt::format("malformed line: nested deeper than {} levels", shell::MAX_JSON_DEPTH);
    EXPECT_EQ(answers[1]["err"], too_deep);
    EXPECT_EQ(answers[2]["err"], too_deep);
    // Request 3 is over the limit by its JSON wrapping alone. It is dropped before its id is read,
    // so its refusal carries a null id.
    auto too_long = std::ranges::find_if(run.lines, [](nlohmann::json const& line) { return line.contains("err") && line["id"].is_null(); });
    ASSERT_NE(too_long, run.lines.end());
    EXPECT_EQ((*too_long)["err"], fmt::format("malformed line: longer than {} bytes", MAX_LINE_BYTES));
    // Uses count because indexing with [] would insert an entry for 3.
    EXPECT_EQ(answers.count(3), 0u);
    EXPECT_EQ(answers[4]["ok"], "2.1.12 \u00b7 linux-release-1113-1102");
    EXPECT_TRUE(answers[5].contains("ok"));
}

// No quit line is sent: the end of the input file alone must start the quit, and the task still in
// progress must be answered before the program exits.
TEST_F(HeadlessProgram, EndOfInputQuitsThroughTheGrace)
{
    // A task command's answer comes from the worker pool while the grace runs.
    auto run = run_program(data.path(), { R"({"id":1,"ctl":"close","label":"main"})", R"({"id":2,"cmd":"cfm_list"})" }, work);
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_EQ(answers_by_id(run)[1]["ok"], false); // the first close is refused
    EXPECT_EQ(answers_by_id(run)[2]["err"], "not signed in");
    auto first = run.log.find("quit: grace - snapshotting sessions, then closing workspace windows");
    auto last = run.log.find("quit: grace elapsed - exiting");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(last, std::string::npos);
    EXPECT_LT(first, last);
    // Only a lower bound, so a slow machine cannot fail it, while a quit that skipped its wait
    // would.
    EXPECT_GE(run.elapsed, std::chrono::milliseconds(1250));
}

TEST_F(HeadlessProgram, ALockedKeyEndsWithStatusThree)
{
    {
        // A database file already exists in a folder where no key was ever stored, so start-up has
        // to stop with key-missing instead of making a new key.
        std::ofstream sealed(data / "tovelin-acc1.db", std::ios::binary);
        sealed << std::string(64, '\x5a');
    }
    auto run = run_program(data.path(), {}, work);
    EXPECT_EQ(run.status, 3) << run.log;
    // The reason goes to the log; standard output stays reserved for JSON lines.
    EXPECT_TRUE(run.lines.empty());
    EXPECT_NE(run.log.find("db: startup stopped - the local data cannot be unlocked on this device (key-missing)"), std::string::npos);
}

TEST_F(HeadlessProgram, AnUnreadableTimerJournalEndsStartUpWithItsErrorAndIsLeftAsItWas)
{
    // A first run makes the database key and the journal; then the journal is damaged.
    auto first = run_program(data.path(), {}, work);
    ASSERT_EQ(first.status, 0) << first.log;
    // Makes sure that the test damages a journal the program really made, under the name it uses.
    ASSERT_TRUE(std::filesystem::exists(data / "timer-journal.db"));
    std::string const damaged(8192, '\x7f');
    {
        std::ofstream journal(data / "timer-journal.db", std::ios::binary | std::ios::trunc);
        journal << damaged;
    }
    // These are SQLite's side files. A leftover write-ahead log could supply pages in place of the
    // damaged ones and hide the damage.
    std::filesystem::remove(data / "timer-journal.db-wal");
    std::filesystem::remove(data / "timer-journal.db-shm");
    auto run = run_program(data.path(), {}, work);
    // A failed set-up ends with 1, unlike the 3 of data that cannot be unlocked.
    EXPECT_EQ(run.status, 1) << run.log;
    EXPECT_NE(run.log.find("PANIC: setup failed: open timer journal: file is not a database"), std::string::npos) << run.log;
    std::ifstream kept(data / "timer-journal.db", std::ios::binary);
    // Byte-for-byte equality shows that the file was neither repaired nor replaced by an empty
    // journal.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), damaged);
}

TEST_F(HeadlessProgram, WithoutItsNetworkLibraryTheProgramStartsAndANetworkCallSaysWhy)
{
    // The loader finds this file first by the library's name: it is no library at all.
    auto folder = work / "lib";
    std::filesystem::create_directories(folder);
    {
        // The run below puts this folder in the loader's search path. It also points both service
        // addresses at the local machine, so the sign-in would not leave it even if a real library
        // were loaded.
        std::ofstream broken(folder / "libcurl.so.4");
        broken << "not a library\n";
    }
    // Input ends after the sign-in: its answer comes from the worker pool while the grace runs.
    auto run = run_program(data.path(),
                           {
                               R"({"id":1,"cmd":"core_version"})",
                               R"({"id":2,"cmd":"sync_sign_in","args":{"email":"a@example.test","password":"pw","remember":false}})",
                           },
                           work, tovelin::testing::built_path(TOVELIN_PROGRAM),
                           fmt::format("LD_LIBRARY_PATH='{}' TOVELIN_API_URL=http://127.0.0.1:9 TOVELIN_IDENTITY_URL=http://127.0.0.1:9", folder.string()));
    // Starting at all means the library is loaded on demand; a link-time dependency on the broken
    // file would stop the loader before the program ran.
    ASSERT_EQ(run.status, 0) << run.log;
    auto answers = answers_by_id(run);
    EXPECT_EQ(answers[1]["ok"], "2.1.12 \u00b7 linux-release-1113-1102");
    // The caller gets a general connection message, while the library's name and the loading error
    // appear in the log.
    EXPECT_EQ(answers[2]["err"], "Couldn't reach Tovelin's sign-in service while signing you in. Check your internet connection, then try again.");
    EXPECT_NE(run.log.find("while signing you in: the network library libcurl.so.4 could not be loaded: "), std::string::npos) << run.log;
}

#endif

} // namespace
} // namespace tovelin::startup
