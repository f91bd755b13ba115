/*
 * Covers the naming of downloads and the judging of print reports from pages. The naming tests are
 * plain tables that pass an address, file name or content type to a function and compare the
 * answer. The print tests build an App for each case, feed JSON reports to print_ask and check
 * both the decision and the log line it leaves. The echo test first marks a preview as shown, then
 * moves the clock across the two-second limit.
 */
#include "tabs_fixture.h"

#include "workspaces/download_names.h"
#include "support/startup_objects.h"
#include "support/workspaces_object.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace tovelin::testing {
namespace {

using nlohmann::json;
using workspaces::PrintDecision;
using namespace std::chrono_literals;

// The name is what follows the last slash once query and fragment are cut, trimmed but not
// percent-decoded, so "%20%20" survives as a name while an empty rest becomes "download". Without
// a path, the last slash is the one before the host, hence "x.example". For data addresses the
// content type gives the extension, with bin as the fallback; only a lower-case "data:" is
// recognised, so "DATA:image/png,x" is cut at its slash to "png,x".
TEST(DownloadNames, ProposedNames)
{
    struct Case {
        char const* address;
        char const* name;
    } cases[] = {
        { "https://x.example/files/report.pdf?a=1#p", "report.pdf" },
        { "https://x.example/files/report%20final.pdf", "report%20final.pdf" },
        { "https://x.example/", "download" },
        { "https://x.example/dir/", "download" },
        { "https://x.example", "x.example" },
        { "https://x.example/a/%20%20", "%20%20" },
        { "https://x.example/a/ name.txt ", "name.txt" },
        { "https://x.example/?file=a.pdf", "download" },
        { "", "download" },
        { "data:image/png;base64,AAAA", "image.png" },
        { "data:image/svg+xml,<svg/>", "image.svg" },
        { "data:application/json,{}", "image.json" },
        { "data:text/csv,a,b", "image.csv" },
        { "data:application/octet-stream;base64,AA", "image.bin" },
        { "data:,hello", "image.bin" },
        { "data:", "image.bin" },
        { "data:IMAGE/JPEG;base64,AA", "image.jpg" },
        { "DATA:image/png,x", "png,x" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(workspaces::suggested_download_name(c.address), c.name);
    }
}

TEST(DownloadNames, ExtensionsOfNamesAndContentTypes)
{
    // Only the part after the last dot counts, and it is lower-cased. Four characters pass
    // ("jpeg") and five do not ("12345"); an empty part, a hyphen or a non-ASCII byte gives no
    // extension.
    struct Name {
        char const* name;
        std::optional<std::string> extension;
    } names[] = {
        { "archive.tar.gz", "gz" }, { "Photo.JPEG", "jpeg" }, { "a.mp4", "mp4" },   { ".profile", std::nullopt },
        { "name.12345", std::nullopt }, { "name.longer", std::nullopt }, { "name.", std::nullopt }, { "file-without-dot", std::nullopt },
        { "a.b-c", std::nullopt }, { "a.\xC3\xA9", std::nullopt },
    };
    for (auto const& c : names) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(workspaces::file_extension_of(c.name), c.extension);
    }

    // Parameters after the semicolon and surrounding blanks are dropped and case is ignored before
    // the lookup. A type that is empty before its semicolon yields nothing, even when a known type
    // follows.
    struct Type {
        char const* type;
        std::optional<std::string> extension;
    } types[] = {
        { "Image/PNG; charset=binary", "png" }, { "  text/html  ", "html" }, { "image/pjpeg", "jpg" },
        { "image/vnd.microsoft.icon", "ico" },  { "application/json;", "json" }, { "image/x-png", std::nullopt },
        { "", std::nullopt },                   { " ; text/html", std::nullopt },
    };
    for (auto const& c : types) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(workspaces::extension_for_content_type(c.type), c.extension);
    }
}

// An App on a clock of its own: the echo window is measured on it.
class PrintAsk : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clearing the log first lets a test count its own lines from zero.
        debug::testing::reset();
        add_workspaces(app);
    }

    // Declaration order matters: app is built from dir, shell and clock, so they must come before
    // it and, as members are destroyed in reverse, they also outlive it.
    TempDir dir;
    headless::HeadlessShell shell;
    ManualClock clock;
    App app { shell, dir.path(), 1, &clock };
    ::tovelin::testing::WithStartupObjects objects { app };
};

TEST_F(PrintAsk, DecisionsBySource)
{
    // The html "<p>hi</p>" is 9 bytes long, which is the size logged. A src that is missing or not
    // a string is taken as a page call. A dt that is missing, fractional or, like
    // 18446744073709551615, too large for a signed 64-bit integer is logged as -1.
    struct Case {
        char const* report;
        PrintDecision decision;
        char const* log;
    } cases[] = {
        { R"({"src":"frame","via":"iframe","html":"<p>hi</p>","callers":"c1"})", PrintDecision::FrameDocument,
          "print: judge-1 a frame asked to print (iframe, 9 bytes), from: c1" },
        { R"({"src":"script","callers":"c2"})", PrintDecision::ScriptBeforePrint, "print: judge-1 beforeprint from a script caller: c2" },
        { R"({"src":"browser"})", PrintDecision::Ignore, "print: judge-1 beforeprint, browser-started - left to the browser" },
        { R"({"src":"call-other","callers":"c3"})", PrintDecision::OtherWindow, "print: judge-1 print() aimed at another window, from: c3" },
        { R"({"src":"frame-dropped","callers":"c4"})", PrintDecision::Ignore,
          "print: judge-1 print message from a foreign-origin frame dropped (c4)" },
        { R"({"src":"call","callers":"c5"})", PrintDecision::PageCall, "print: judge-1 page called print(), from: c5" },
        { R"({"callers":"c6"})", PrintDecision::PageCall, "print: judge-1 page called print(), from: c6" },
        { R"({"src":7,"callers":"c7"})", PrintDecision::PageCall, "print: judge-1 page called print(), from: c7" },
        { R"({"src":"after","dt":120})", PrintDecision::Ignore, "print: judge-1 afterprint 120 ms after beforeprint" },
        { R"({"src":"after","dt":1.5})", PrintDecision::Ignore, "print: judge-1 afterprint -1 ms after beforeprint" },
        { R"({"src":"after","dt":18446744073709551615})", PrintDecision::Ignore, "print: judge-1 afterprint -1 ms after beforeprint" },
        { R"({"src":"after"})", PrintDecision::Ignore, "print: judge-1 afterprint -1 ms after beforeprint" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.report);
        // Several cases produce the same "-1 ms" line, so the check is for one more line than
        // before, not for a total of one.
        int before = log_lines_with(c.log);
        EXPECT_EQ(workspaces::print_ask(app, "judge-1", json::parse(c.report)), c.decision);
        EXPECT_EQ(log_lines_with(c.log), before + 1);
    }
}

TEST_F(PrintAsk, OurOwnPrintIsEchoedForTwoSeconds)
{
    // The two seconds start here, at the clock's current time.
    workspaces::print_mark_shown(app, "echo-tab");
    auto script = json::parse(R"({"src":"script","callers":"x"})");

    int echoes = log_lines_with("print: script within 2s of our own preview echo-tab - echo, ignored");
    clock.advance(1500ms);
    EXPECT_EQ(workspaces::print_ask(app, "echo-tab", script), PrintDecision::Ignore);
    EXPECT_EQ(log_lines_with("print: script within 2s of our own preview echo-tab - echo, ignored"), echoes + 1);
    // "after" is judged before the echo test.
    EXPECT_EQ(workspaces::print_ask(app, "echo-tab", json::parse(R"({"src":"after","dt":5})")), PrintDecision::Ignore);
    EXPECT_EQ(log_lines_with("print: echo-tab afterprint 5 ms after beforeprint"), 1);
    // Other keys, other Apps and later reports are judged normally.
    EXPECT_EQ(workspaces::print_ask(app, "popup:echo-tab", script), PrintDecision::ScriptBeforePrint);
    // This App shares the shell, directory and clock with the first, so only the App differs: the
    // mark belongs to the App it was made on.
    App other(shell, dir.path(), 1, &clock);
    ::tovelin::testing::add_startup_objects(other);
    ::tovelin::testing::add_workspaces(other);
    EXPECT_EQ(workspaces::print_ask(other, "echo-tab", script), PrintDecision::ScriptBeforePrint);
    // 1500 ms and 500 ms make exactly 2000 ms, which is already outside the window.
    clock.advance(500ms);
    EXPECT_EQ(workspaces::print_ask(app, "echo-tab", script), PrintDecision::ScriptBeforePrint);
}

} // namespace
} // namespace tovelin::testing
