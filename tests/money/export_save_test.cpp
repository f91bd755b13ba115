/*
 * Checks the commands that save an export to disk: two take base64 data for a workbook or a PDF,
 * one takes CSV text. Tests queue what the save dialog will answer on a headless shell, call a
 * command through save() and then look at the answer, the file, the recorded dialogs and alerts,
 * and the log. Answers are used up in the order queued, so they have to be in place before the
 * calls. A failed write is told differently by the two kinds: the workbook command answers false
 * with an alert and a log line, while the CSV command returns an error and shows no alert.
 */
#include "core/app.h"
#include "core/base64.h"
#include "core/build_info.h"
#include "core/debug_log.h"
#include "money/timesheet_export.h"
#include "support/app_teardown.h"
#include "support/command_call.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "support/startup_objects.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tovelin::testing {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
// string, not a failure, so compare the result with content that is not empty.
std::string read_all(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The save commands on the headless shell, whose save dialog answers what a test queues.
class ExportSaveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log checks compare complete lists of lines, so lines from another test would break
        // them.
        debug::testing::reset();
        app = std::make_unique<App>(shell, dir.path(), 1);
        ::tovelin::testing::add_startup_objects(*app);
        money::timesheet::register_export_commands(app->commands());
    }

    void TearDown() override
    {
        // Has to run while the app and the shell both still exist; the members are destroyed only
        // after TearDown.
        stop_app_work(*app, shell);
        debug::testing::reset();
    }

    // The Result keeps two outcomes apart that tests must not mix up: an error means the command
    // refused or failed, while a value of false means it ran and saved nothing.
    Result<nlohmann::json> save(std::string const& command, nlohmann::json const& args)
    {
        return call_command(*app, shell, command, args, std::chrono::seconds(30), AfterAnswer::RunUntilIdle);
    }

    // Members are destroyed in reverse order, so the app goes first, then the shell it refers to,
    // then the folder it was given. Keep this order.
    TempDir dir;
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;
};

// Bytes that are not text, so a decode or write that mangles them shows.
std::string const WORKBOOK_BYTES = std::string("PK\x03\x04\x00\xff\r\n", 8) + "sheet";

TEST_F(ExportSaveTest, WritesTheDecodedBytesWhereTheUserChoseWithTheKindsFilter)
{
    struct Case {
        char const* command;
        char const* filter;
        char const* pattern;
    };
    for (auto const& c : { Case { "save_timesheet_xlsx", "Excel workbook", "*.xlsx" }, Case { "save_timesheet_pdf", "PDF document", "*.pdf" } }) {
        SCOPED_TRACE(c.command);
        auto target = dir / (std::string(c.command) + ".out");
        { std::ofstream(target) << "an older, longer file that must not survive"; }
        // One dialog answer holding one path. An empty inner list, used further down, is a
        // cancelled dialog.
        shell.queue_file_answers({ { target } });
        // The PDF case offers a name ending in .xlsx too: the suggested name must reach the dialog
        // untouched, with no extension corrected.
        auto answer = save(c.command, { { "defaultName", "Acme_Ltd_March_2026.xlsx" }, { "dataBase64", base64::encode(WORKBOOK_BYTES) } });
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, true);
        // The bytes include a zero, 0xff and a CR LF pair, so treating them as text would show.
        // Equality also proves that the longer old file was truncated and not merely overwritten
        // at its start.
        EXPECT_EQ(read_all(target), WORKBOOK_BYTES);
        auto chooser = shell.file_choosers().back().spec;
        EXPECT_EQ(chooser.mode, shell::FileChooserSpec::Mode::Save);
        EXPECT_EQ(chooser.suggested_name, "Acme_Ltd_March_2026.xlsx");
        ASSERT_EQ(chooser.filters.size(), 1u);
        EXPECT_EQ(chooser.filters[0].first, c.filter);
        EXPECT_EQ(chooser.filters[0].second, std::vector<std::string> { c.pattern });
    }
    EXPECT_TRUE(shell.alerts().empty());
}

// A save dialog names what it saves, sits on the window that asked (not loose on the desktop) and
// opens in the user's Downloads folder as the desktop names it, not in the program's working folder.
TEST_F(ExportSaveTest, TheDialogIsTitledOnTheAskingWindowAndOpensInDownloads)
{
    // The environment belongs to the whole process, so the old values are kept for restoring. The
    // optional tells an unset variable from an empty one.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (auto const* name : { "HOME", "XDG_CONFIG_HOME" }) {
        char const* value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    auto home = dir / "home";
    // With XDG_CONFIG_HOME unset, the configuration folder is .config under HOME, so the
    // user-dirs.dirs file written here is the one found.
    fs::create_directories(home / ".config");
    fs::create_directories(home / "Papers");
    // Neither folder has a default name, and both are listed in the file, so a fixed "Downloads"
    // or the wrong entry would be noticed.
    fs::create_directories(home / "Fetched");
    { std::ofstream(home / ".config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n"
                                                            "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"; }
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(shell.create_window({ .label = "main", .title = "Tovelin", .app_page = "index.html" }));

    // Three cancelled dialogs: only what each was asked to show matters here.
    shell.queue_file_answers({ {}, {}, {} });
    auto workbook = save("save_timesheet_xlsx", { { "defaultName", "a.xlsx" }, { "dataBase64", base64::encode("x") } });
    auto csv = save("save_invoice_csv", { { "defaultName", "b.csv" }, { "content", "x" } });
    // Without the folder the desktop names, the dialog opens in the home folder.
    fs::remove(home / "Fetched");
    auto without = save("save_invoice_csv", { { "defaultName", "c.csv" }, { "content", "x" } });
    // Restored before the answers are asserted, because a failing ASSERT leaves the test at once
    // and would skip this loop.
    for (auto const& [name, value] : saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    ASSERT_TRUE(workbook) << workbook.error();
    ASSERT_TRUE(csv) << csv.error();
    ASSERT_TRUE(without) << without.error();
    auto choosers = shell.file_choosers();
    ASSERT_EQ(choosers.size(), 3u);
    EXPECT_EQ(choosers[2].spec.initial_folder, home);
    // The third dialog had the fallback folder; without it, the loop can ask the same folder of
    // the other two.
    choosers.pop_back();
    EXPECT_EQ(choosers[0].spec.title, "Save the timesheet workbook");
    EXPECT_EQ(choosers[1].spec.title, "Save the invoices as CSV");
    for (auto const& chooser : choosers) {
        EXPECT_EQ(chooser.spec.parent, "main");
        EXPECT_EQ(chooser.spec.initial_folder, home / "Fetched");
    }
}

TEST_F(ExportSaveTest, UndecodableDataIsRefusedBeforeAnyDialog)
{
    // Apart from the good text, these have characters outside the alphabet, missing padding, more
    // data after the padding, and a blank in the middle. A lenient decoder would accept some of
    // them.
    for (auto const* data : { "not base64!", "QUJD", "QUI", "QUI=QUI=", "QU I=" }) {
        SCOPED_TRACE(data);
        auto answer = save("save_timesheet_pdf", { { "defaultName", "x.pdf" }, { "dataBase64", data } });
        if (std::string_view(data) == "QUJD") {
            // The one canonical text of the table: it must get as far as the (cancelled) dialog.
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(*answer, false);
            continue;
        }
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with("decode: ")) << answer.error();
    }
    // Five inputs but one dialog, the one for the good text, so the other four were refused before
    // the user was asked anything.
    EXPECT_EQ(shell.file_choosers().size(), 1u);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(ExportSaveTest, ACancelledDialogAnswersFalseWritesNothingAndLogsNothing)
{
    shell.queue_file_answers({ {} });
    auto answer = save("save_timesheet_xlsx", { { "defaultName", "a.xlsx" }, { "dataBase64", base64::encode(WORKBOOK_BYTES) } });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, false);
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // A failed write answers false as well; the empty log and the absence of alerts are what mark
    // this as a cancel.
    EXPECT_TRUE(log_lines("export:").empty());
    EXPECT_TRUE(shell.alerts().empty());
}

TEST_F(ExportSaveTest, AFailedWriteIsLoggedToldInAMessageDialogAndAnswersFalse)
{
    // The parent folder does not exist, so opening the file fails with ENOENT, and the save must
    // not create the folder.
    auto target = dir / "no-such-folder" / "a.xlsx";
    shell.queue_file_answers({ { target } });
    auto answer = save("save_timesheet_xlsx", { { "defaultName", "a.xlsx" }, { "dataBase64", base64::encode(WORKBOOK_BYTES) } });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, false);
    EXPECT_FALSE(fs::exists(target));

    // The system's wording varies between platforms, so it is looked up, not spelled out.
    auto error = std::error_code(ENOENT, std::system_category()).message();
    auto alerts = shell.alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].spec.title, "Couldn't save the file");
    EXPECT_EQ(alerts[0].spec.buttons, std::vector<std::string> { "OK" });
    EXPECT_EQ(alerts[0].spec.text, "Tovelin couldn't save the workbook here: " + error + ". Try a different folder or name.");
    // The full path goes to the log only; the alert speaks of "the workbook" without it.
    EXPECT_EQ(log_lines("export:"), std::vector<std::string> { "export: workbook not saved to " + target.string() + " - " + error });
}

TEST(ExportFailureText, ABusyFileGetsTheCloseItThereAdviceAndAnythingElseTheError)
{
    auto busy = std::error_code(build_info::FILE_BUSY_ERROR, std::system_category());
    EXPECT_EQ(money::timesheet::write_failure_text("report", busy),
        "Tovelin couldn't save the report because that file is open in another program (probably Excel or a PDF viewer). "
        "Close it there and export again, or choose a different name.");
    // A denied file must not be taken for a busy one: closing a program would not help, so it gets
    // the general advice.
    auto denied = std::error_code(EACCES, std::system_category());
    EXPECT_EQ(money::timesheet::write_failure_text("report", denied),
        "Tovelin couldn't save the report here: " + denied.message() + ". Try a different folder or name.");
}

TEST_F(ExportSaveTest, InvoiceCsvIsWrittenAsGivenOrRejectedWithTheWriteError)
{
    // The CR LF, the quoted comma and the missing final newline must all survive, so the text
    // cannot be reformatted on its way to disk.
    std::string const csv = "Invoice Number,Client\r\nINV-1,\"Acme, Ltd\"";
    auto target = dir / "tovelin-invoices-2026.csv";
    // One answer for each of the three saves below: a file, a cancel, and a folder in place of a
    // file.
    shell.queue_file_answers({ { target }, {}, { dir.path() } });

    auto written = save("save_invoice_csv", { { "defaultName", "tovelin-invoices-2026.csv" }, { "content", csv } });
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, true);
    EXPECT_EQ(read_all(target), csv);
    auto chooser = shell.file_choosers().back().spec;
    EXPECT_EQ(chooser.suggested_name, "tovelin-invoices-2026.csv");
    ASSERT_EQ(chooser.filters.size(), 1u);
    EXPECT_EQ(chooser.filters[0].first, "CSV (comma-separated)");
    EXPECT_EQ(chooser.filters[0].second, std::vector<std::string> { "*.csv" });

    auto cancelled = save("save_invoice_csv", { { "defaultName", "x.csv" }, { "content", "other" } });
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(*cancelled, false);

    // A folder cannot be opened as a file: the system's text comes back, and no dialog is shown.
    auto failed = save("save_invoice_csv", { { "defaultName", "x.csv" }, { "content", "other" } });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "write: " + std::error_code(EISDIR, std::system_category()).message());
    EXPECT_TRUE(shell.alerts().empty());
    // The first file is unchanged after the cancelled and the failed save.
    EXPECT_EQ(read_all(target), csv);
}

} // namespace
} // namespace tovelin::testing
