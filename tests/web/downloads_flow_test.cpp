/*
 * Drives a browser's downloads end to end, through engine downloads, data handed over by a page,
 * and saving a link from the context menu. Each fixture test gets a temporary home folder, a
 * cleared downloads table and one open tab, then plays the engine and the user: it starts and ends
 * downloads, writes the files itself and queues the answers of the save panel. Results are read
 * back from the downloads table, the log, the shell's events and the disk. Answers must be queued
 * before the download that asks for them. The link tests add a loopback HTTP server on its own
 * thread, so they wait on the event loop for the outcome.
 */
#include "web_fixture.h"

#include "core/settings_store.h"
#include "web/downloads_flow.h"
#include "web/web_bridge.h"
#include "tabs/tabs_loading.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace tovelin;
using tovelin::testing::TempDir;
using tovelin::testing::WebFixture;
namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // An empty value means the variable is unset for the scope, which is not the same as setting
    // it to an empty string.
    ScopedEnv(char const* name, std::optional<std::string> const& value)
        : m_name(name)
    {
        if (char const* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // A variable that did not exist before is removed again, so later tests do not find it set to
    // an empty string.
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    // A copy would put the old value back a second time, possibly after other code had changed the
    // variable.
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
    // Holds the caller's pointer and not a copy, so the name must outlive the object; the tests
    // pass string literals.
    char const* m_name;
    std::optional<std::string> m_old;
};

// A file that cannot be opened reads as an empty string, so comparing with non-empty content also
// proves that the file exists.
std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// content can be read or measured on the next line. A failed write is not reported; tests that
// depend on it check with fs::exists.
void write_file(fs::path const& path, std::string const& content) { std::ofstream(path, std::ios::binary) << content; }

// The members are built before SetUp runs, so HOME and the XDG variables already point at the
// temporary folder, or are unset, when the base fixture sets up the program.
class DownloadsFlow : public WebFixture {
protected:
    void SetUp() override
    {
        WebFixture::SetUp();
        // Clears the rows and the settings download_dir, download_ask and download_last_dir, so
        // counts and unfiltered queries see nothing from an earlier test.
        exec("DELETE FROM downloads; DELETE FROM app_settings WHERE key LIKE 'download%';");
        // The folder has to exist before it is used as the setting: a missing one makes the
        // planner fall back to Downloads under HOME.
        fs::create_directories(downloads);
        setting("download_dir", downloads.string());
        label = tab("t1", "https://a.test/page");
        // Taken last, so that events sent while the tab was opened are not counted by changes().
        events_from = shell().events().size();
    }

    // A failed ASSERT leaves this helper but not the calling test, which goes on marked as failed.
    // The database guard is released on return, before the code under test needs the database.
    void setting(std::string const& key, std::string const& value)
    {
        auto guard = app().state<DbState>().db.lock_or_error();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(settings::put_setting(**guard, key, value));
    }

    // Counts from the end of SetUp and is never reset, so a test with two steps expects the
    // running total.
    int changes() { return event_count("downloads-changed-w1", events_from); }

    // Starts an engine download and runs the loop until the hooks answered.
    std::pair<std::uint64_t, std::optional<fs::path>> start(std::string const& url, std::string const& suggested, std::string const& view = "")
    {
        // An empty view stands for the fixture's own tab; another label lets a test download from
        // a view that is not a tab.
        auto id = shell().begin_download(view.empty() ? label : view, url, suggested);
        EXPECT_TRUE(shell().run_until([&] { return shell().download_answer(id).has_value(); }, std::chrono::seconds(10)));
        // The outer optional says whether the hooks answered, the inner one whether they gave a
        // path. Both empty cases come back as an empty path, so the EXPECT above is what tells a
        // timeout from a refusal.
        return { id, shell().download_answer(id).value_or(std::nullopt) };
    }

    // Both arguments go into the SQL text as they are. The default condition "1" matches every
    // row, which suits tests that expect a single row; the others select by filename, path or url.
    std::string row(std::string const& columns, std::string const& where = "1")
    {
        return text("SELECT " + columns + " FROM downloads WHERE " + where);
    }

    // Declared before the members whose initialisers use it, and so destroyed after them: the
    // environment is restored before the folder goes away.
    TempDir home;
    fs::path downloads = home / "dl";
    ScopedEnv home_env { "HOME", home.path().string() };
    ScopedEnv config_env { "XDG_CONFIG_HOME", (home / "config").string() };
    // Left unset so that the Trash is looked for under HOME, in .local/share/Trash, where the
    // tests prepare and inspect it.
    ScopedEnv data_env { "XDG_DATA_HOME", std::nullopt };
    std::string label;
    std::size_t events_from { 0 };
};

TEST_F(DownloadsFlow, AnEngineDownloadGetsAFreeNameARowAndItsEnd)
{
    // With the plain name and number 2 both taken, the first free name is "report (3).pdf".
    write_file(downloads / "report.pdf", "old");
    write_file(downloads / "report (2).pdf", "old");
    auto [id, path] = start("https://a.test/report.pdf?sig=SECRET", "report.pdf");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, downloads / "report (3).pdf");
    // Both sizes are 0 while the download runs. The row keeps the whole address with its query,
    // unlike the log lines checked below.
    EXPECT_EQ(row("filename || '|' || state || '|' || total_bytes || '|' || received_bytes || '|' || url"),
        "report (3).pdf|in_progress|0|0|https://a.test/report.pdf?sig=SECRET");
    EXPECT_EQ(changes(), 1);
    EXPECT_EQ(log_count("DOWNLOAD start https://a.test/report.pdf"), 1);
    EXPECT_EQ(log_count("SECRET"), 0) << "the query stays out of the log";
    EXPECT_EQ(log_count("DOWNLOAD dest -> " + path->string()), 1);

    // The test takes the engine's part and puts 5 bytes at the answered path before reporting the
    // end. The end carries no size, so the 5|5 in the row has to come from the file.
    write_file(*path, "12345");
    shell().end_download(id, true);
    EXPECT_EQ(row("state || '|' || total_bytes || '|' || received_bytes || '|' || path"), "completed|5|5|" + path->string());
    EXPECT_EQ(log_count("DOWNLOAD completed bytes=5 -> " + path->string()), 1);
    // One event for the start and one for the end.
    EXPECT_EQ(changes(), 2);
}

// The link's navigation never finishes once it is a download, so the download itself ends the
// tab's loading state, whether the file is saved at once, asked for, or the dialog is cancelled.
TEST_F(DownloadsFlow, ALinkThatBecomesADownloadEndsItsTabsLoading)
{
    struct Case {
        char const* name;
        bool ask;
        std::vector<std::vector<fs::path>> answers;
    };
    Case const cases[] = {
        { "saved at once", false, {} },
        { "asked and saved", true, { { downloads / "chosen.pdf" } } },
        { "asked and cancelled", true, { {} } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        setting("download_ask", c.ask ? "true" : "false");
        // An empty list queues nothing, for the case without a panel. A list holding one empty
        // answer is a panel closed without a choice.
        shell().queue_file_answers(c.answers);
        tabs::emit_tab_loading(app(), "t1", true); // the link's navigation started
        // Taken after the loading event sent above, so that only what the download itself causes
        // is collected.
        auto from = shell().events().size();
        (void)start("https://a.test/link.pdf", "link.pdf");
        // Lets work still queued run, so that a late second loading event would be caught too.
        shell().run_until_idle();
        std::vector<nlohmann::json> loading;
        auto events = shell().events();
        for (std::size_t i = from; i < events.size(); ++i)
            if (events[i].name == "tab-loading-w1")
                loading.push_back(nlohmann::json::parse(events[i].payload));
        // Exactly one event is expected, with loading false; a repeat or a new "true" would fail
        // the comparison.
        std::vector<nlohmann::json> const ended { nlohmann::json { { "tabId", "t1" }, { "loading", false } } };
        EXPECT_EQ(loading, ended);
    }
}

TEST_F(DownloadsFlow, FailedDownloadsKeepWhatReachedTheDisk)
{
    auto [partial_id, partial] = start("https://a.test/big.iso", "big.iso");
    auto [empty_id, empty] = start("https://a.test/other.iso", "other.iso");
    ASSERT_TRUE(partial && empty);
    // Three bytes reach the disk for big.iso and no file is written for other.iso. After a failure
    // both sizes follow the disk, giving 3|3 and 0|0, so a missing file counts as empty.
    write_file(*partial, "abc");
    shell().end_download(partial_id, false);
    shell().end_download(empty_id, false);
    EXPECT_EQ(row("state || '|' || received_bytes || '|' || total_bytes", "filename = 'big.iso'"), "interrupted|3|3");
    EXPECT_EQ(row("state || '|' || received_bytes || '|' || total_bytes", "filename = 'other.iso'"), "interrupted|0|0");
}

TEST_F(DownloadsFlow, TwoDownloadsOfOneAddressEachFinishTheirOwnRow)
{
    auto [first, first_path] = start("https://a.test/a.pdf", "a.pdf");
    auto [second, second_path] = start("https://a.test/a.pdf", "a.pdf");
    ASSERT_TRUE(first_path && second_path);
    // The test has written neither file when the second download starts, so the two paths must
    // differ before any content arrives.
    EXPECT_NE(*first_path, *second_path);
    // The files differ in size, 1 and 2 bytes, and the downloads end in reverse order with
    // different results. Matching an end by its address or by its order would therefore show up in
    // the rows.
    write_file(*first_path, "1");
    write_file(*second_path, "22");
    shell().end_download(second, true);
    shell().end_download(first, false);
    EXPECT_EQ(row("state || '|' || received_bytes", "path = '" + first_path->string() + "'"), "interrupted|1");
    EXPECT_EQ(row("state || '|' || received_bytes", "path = '" + second_path->string() + "'"), "completed|2");
    EXPECT_EQ(log_count("(untracked)"), 0);
}

TEST_F(DownloadsFlow, AnEndNeverStartedIsOnlyLogged)
{
    // Calls the hook directly with an id that no start handed out. There is no row to finish, so
    // the log line is the only trace, and its address loses the query.
    web::on_download_ended(app(), shell::DownloadEnd { 987654, label, "https://a.test/x.pdf?t=1", downloads / "x.pdf", true });
    EXPECT_EQ(log_count("DOWNLOAD finished (untracked) success=true https://a.test/x.pdf"), 1);
    EXPECT_EQ(log_count("t=1"), 0);
    EXPECT_EQ(changes(), 0);
    EXPECT_EQ(row("count(*)"), "0");
}

TEST_F(DownloadsFlow, ViewsThatAreNotTabsDoNotDownload)
{
    // The view has the kind of a tab but was made straight in the shell and not through tab(), so
    // its kind alone must not be enough to allow a download.
    ASSERT_TRUE(shell().create_webview(shell::WebViewSpec { .label = "popup_1", .window = "ws_w1", .kind = shell::ViewKind::Tab }));
    auto [id, path] = start("https://a.test/a.pdf", "a.pdf", "popup_1");
    // An empty path is how the hooks refuse a download.
    EXPECT_FALSE(path);
    EXPECT_EQ(row("count(*)"), "0");
    EXPECT_EQ(changes(), 0);
    (void)shell().close_webview("popup_1");
}

TEST_F(DownloadsFlow, PlannedNamesAreNumberedFromTwoAtTheLastDot)
{
    struct Case {
        char const* name;
        char const* planned;
    };
    // The number goes before the last dot, so "report.tar.gz" is split into "report.tar" and
    // ".gz". A leading dot starts no extension, and leading folders are dropped before the number
    // is added.
    Case const cases[] = {
        { "README", "README (2)" },
        { ".profile", ".profile (2)" },
        { "report.tar.gz", "report.tar (2).gz" },
        { "../../etc/passwd", "passwd (2)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the last component is used here, so the "../../etc/passwd" case occupies "passwd"
        // inside the test folder and writes nothing outside it.
        write_file(downloads / fs::path(c.name).filename(), "taken");
        EXPECT_EQ(web::plan_download_path(app(), c.name), downloads / c.planned);
    }
    // ".." leaves no usable file name, so the fallback "download" is planned; nothing has taken
    // that name, so it gets no number.
    EXPECT_EQ(web::plan_download_path(app(), ".."), downloads / "download");
}

// The count is in repetitions, not bytes: 150 times "é" makes 300 bytes.
std::string repeated(std::string_view text, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += text;
    return out;
}

TEST_F(DownloadsFlow, LongNamesAreCutToWhatTheFileSystemTakes)
{
    // Names of 255 bytes at most; cuts fall between UTF-8 characters (2, 3 and 4 bytes here).
    struct Case {
        char const* name;
        std::string given;
        std::string planned;
        std::string numbered; // when the planned name is taken
    };
    // First case: 255 bytes less 4 for ".pdf" leave 251, which hold 125 whole "é" (250 bytes); "
    // (2)" takes 4 more, and 247 hold 123. In the fourth case the extension is dropped and the
    // stem fills all 255 bytes. The last name has 254 bytes and fits as it is, but numbered it can
    // no longer keep its long extension: 2 + 249 + 4 = 255.
    Case const cases[] = {
        { "two-byte characters", repeated("é", 150) + ".pdf", repeated("é", 125) + ".pdf", repeated("é", 123) + " (2).pdf" },
        { "three-byte characters", repeated("€", 100) + ".html", repeated("€", 83) + ".html", repeated("€", 82) + " (2).html" },
        { "four-byte characters, no extension", repeated("😀", 80), repeated("😀", 63), repeated("😀", 62) + " (2)" },
        { "an extension too long to keep", std::string(300, 'a') + ".extension", std::string(255, 'a'), std::string(251, 'a') + " (2)" },
        { "a long extension numbered", "a." + std::string(252, 'x'), "a." + std::string(252, 'x'), "a." + std::string(249, 'x') + " (2)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto planned = web::plan_download_path(app(), c.given);
        EXPECT_EQ(planned, downloads / c.planned);
        // Taking the planned name makes the second call with the same input go on to a number.
        write_file(planned, "taken");
        // The write above reports no error, so this check is what proves that the name is not too
        // long for the disk.
        ASSERT_TRUE(fs::exists(planned)) << "the file system takes the name";
        auto numbered = web::plan_download_path(app(), c.given);
        EXPECT_EQ(numbered, downloads / c.numbered);
        write_file(numbered, "taken");
        EXPECT_TRUE(fs::exists(numbered));
    }

    // Handed-over data under such a name is written, not left interrupted.
    fs::remove(downloads / (repeated("é", 125) + ".pdf"));
    // The removal just above frees the unnumbered name, so the handed-over data must land there
    // and not under a number.
    shell().fire_save_data(label, { 'P' }, repeated("é", 150) + ".pdf", "application/pdf", "https://a.test/doc");
    EXPECT_EQ(read_file(downloads / (repeated("é", 125) + ".pdf")), "P");
    EXPECT_EQ(row("state"), "completed");
}

TEST_F(DownloadsFlow, EngineDownloadNamesLeaveRoomForThePartialFile)
{
    // The engine writes "<name>.wkdownload" first: a destination name of up to 239 bytes keeps
    // that within the 255 bytes a file name may have.
    struct Case {
        char const* name;
        std::string given;
        // ".wkdownload" adds 11 bytes, so 239 become 250.
        std::string planned; // 239 bytes at most
        std::string numbered; // when the planned name is taken
    };
    // The third name is exactly 235 + 4 = 239 bytes and stays whole. Its numbered form gives up 4
    // more bytes for " (2)", leaving a stem of 231.
    Case const cases[] = {
        // 250 + 4 bytes: the stem keeps 239 - 4 = 235.
        { "ASCII", std::string(250, 'a') + ".pdf", std::string(235, 'a') + ".pdf", std::string(231, 'a') + " (2).pdf" },
        // 2-byte characters: 235 bytes hold 117 of them (234 bytes); numbered, 231 hold 115.
        { "two-byte characters", repeated("é", 125) + ".pdf", repeated("é", 117) + ".pdf", repeated("é", 115) + " (2).pdf" },
        { "short enough already", std::string(239 - 4, 'c') + ".zip", std::string(235, 'c') + ".zip", std::string(231, 'c') + " (2).zip" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto [id, path] = start("https://a.test/file", c.given);
        ASSERT_TRUE(path);
        EXPECT_EQ(*path, downloads / c.planned);
        // Puts a file at the answered path, so that the next start with the same name has to
        // number it. Each case uses its own letter and does not meet the files of the others.
        write_file(*path, "taken");
        auto [next_id, next] = start("https://a.test/file", c.given);
        ASSERT_TRUE(next);
        EXPECT_EQ(*next, downloads / c.numbered);
        write_file(*next, "taken");
        write_file(next->string() + ".wkdownload", "partial");
        EXPECT_TRUE(fs::exists(next->string() + ".wkdownload")) << "the file system takes the partial name";
    }

    // A name typed into the save panel is cut the same way and replaces nothing.
    setting("download_ask", "true");
    auto typed = downloads / (std::string(250, 'b') + ".zip");
    // The typed name has 254 bytes and is cut to 235 + 4 = 239, which is the name of this older
    // file. The user never picked that shorter name, so the file must neither be replaced nor go
    // to the Trash; the new one becomes number 2, with a stem of 231.
    write_file(downloads / (std::string(235, 'b') + ".zip"), "older");
    shell().queue_file_answers({ { typed } });
    auto [chosen_id, chosen] = start("https://a.test/file.zip", "file.zip");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, downloads / (std::string(231, 'b') + " (2).zip"));
    EXPECT_EQ(read_file(downloads / (std::string(235, 'b') + ".zip")), "older");
}

TEST_F(DownloadsFlow, TheDownloadFolderSettingIsTrimmedAndMustExist)
{
    // Blanks and tabs around the folder must not make it count as missing.
    setting("download_dir", "  " + downloads.string() + "\t");
    EXPECT_EQ(web::plan_download_path(app(), "a.pdf"), downloads / "a.pdf");
    setting("download_dir", (home / "missing").string());
    // A configured folder that does not exist is not created. The plan falls back to Downloads
    // under HOME, and that folder is created while planning, as the next check shows.
    EXPECT_EQ(web::plan_download_path(app(), "a.pdf"), home / "Downloads" / "a.pdf");
    EXPECT_TRUE(fs::is_directory(home / "Downloads"));
}

TEST_F(DownloadsFlow, AskingCancelsWithoutARow)
{
    setting("download_ask", "true");
    // One answer without a file, which is how the panel reports a cancel.
    shell().queue_file_answers({ {} });
    auto [id, path] = start("https://a.test/a.pdf", "a.pdf");
    EXPECT_FALSE(path);
    EXPECT_EQ(log_count("DOWNLOAD cancelled at the save dialog"), 1);
    EXPECT_EQ(row("count(*)"), "0");
    EXPECT_EQ(changes(), 0);
    // The panel's offer is checked after the cancel because the shell keeps the request. It opens
    // in the download folder, as SetUp removed any folder remembered from before, and its first
    // filter follows the extension of the offered name.
    auto chooser = shell().file_choosers().back().spec;
    EXPECT_EQ(chooser.title, "Save download as");
    EXPECT_EQ(chooser.suggested_name, "a.pdf");
    EXPECT_EQ(chooser.initial_folder, downloads);
    ASSERT_EQ(chooser.filters.size(), 2u);
    EXPECT_EQ(chooser.filters[0].first, "PDF file");
    EXPECT_EQ(chooser.filters[1].first, "All files");
}

TEST_F(DownloadsFlow, ChoosingAnExistingFileSendsTheOlderOneToTheTrash)
{
    setting("download_ask", "true");
    auto folder = home / "chosen";
    auto trash = home / ".local" / "share" / "Trash";
    fs::create_directories(folder);
    // The info folder is left out on purpose of the preparation, so the program has to cope with a
    // Trash that has only "files".
    fs::create_directories(trash / "files");
    // Takes the name "a.pdf" in the Trash, so the older file must go in as "a (2).pdf" and its
    // info file must carry the same number.
    write_file(trash / "files" / "a.pdf", "trashed before");
    write_file(folder / "a.pdf", "older");
    shell().queue_file_answers({ { folder / "a.pdf" } });
    auto [id, path] = start("https://a.test/a.pdf", "a.pdf");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, folder / "a.pdf");
    // The chosen path is free by the time the hooks answer: the older file has moved and the new
    // one has not been written yet.
    EXPECT_FALSE(fs::exists(folder / "a.pdf"));
    EXPECT_EQ(read_file(trash / "files" / "a (2).pdf"), "older");
    auto info = read_file(trash / "info" / "a (2).pdf.trashinfo");
    // The Path entry holds where the file came from, which a file manager needs to put it back.
    EXPECT_NE(info.find("Path=" + (folder / "a.pdf").string()), std::string::npos) << info;
    EXPECT_EQ(log_count("DOWNLOAD replace: the older file went to the Trash"), 1);
    EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'download_last_dir'"), folder.string());
    EXPECT_EQ(row("path"), (folder / "a.pdf").string());

    // The next panel starts in the folder chosen last.
    shell().queue_file_answers({ {} });
    (void)start("https://a.test/b.pdf", "b.pdf");
    // This panel was cancelled as well, but its request still shows the folder it would have
    // started in.
    EXPECT_EQ(shell().file_choosers().back().spec.initial_folder, folder);
}

// Uses the plain TEST macro because chosen_file needs neither the program nor its database, just a
// real folder to look at.
TEST(ChosenFile, AFolderMeansItsFolderUnderTheOfferedName)
{
    TempDir dir;
    auto folder = dir.path() / "docs";
    fs::create_directories(folder);
    struct Case {
        fs::path chosen;
        std::string offered;
        fs::path expected;
    };
    // A path counts as a folder if it exists as one or ends in a slash, even when nothing is there
    // yet. The offered name is then added, cut to its last component, or "download" when it is
    // empty. Any other path is the user's own file name and stays as it is, with or without an
    // extension.
    Case const cases[] = {
        { folder, "a.txt", folder / "a.txt" },
        { fs::path(folder.string() + "/"), "a.txt", folder / "a.txt" },
        { dir.path() / "not-yet/", "a.txt", dir.path() / "not-yet" / "a.txt" },
        { folder / ".", "a.txt", folder / "." / "a.txt" },
        { folder, "../../escape.txt", folder / "escape.txt" },
        { folder, "", folder / "download" },
        { folder / "mine", "a.txt", folder / "mine" },
        { folder / "mine.pdf", "a.txt", folder / "mine.pdf" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(web::chosen_file(c.chosen, c.offered), c.expected) << c.chosen << " + " << c.offered;
}

TEST_F(DownloadsFlow, ChoosingAFolderSavesIntoItAndKeepsIt)
{
    setting("download_ask", "true");
    auto folder = home / "chosen";
    fs::create_directories(folder);
    // A file inside the folder shows whether the folder itself was moved away as if it were the
    // older file.
    write_file(folder / "kept.txt", "mine");
    shell().queue_file_answers({ { folder } });
    auto [id, path] = start("https://a.test/a.pdf", "a.pdf");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, folder / "a.pdf");
    EXPECT_EQ(read_file(folder / "kept.txt"), "mine") << "the folder was not sent to the Trash";
    // The folder itself is remembered, not its parent, because the check for a folder comes before
    // the last folder is stored.
    EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'download_last_dir'"), folder.string());

    // A folder named like a file is still a folder; one where the file would go is never replaced.
    fs::create_directories(folder / "b.pdf" / "b.pdf");
    shell().queue_file_answers({ { folder / "b.pdf" } });
    auto [second, beside] = start("https://a.test/b.pdf", "b.pdf");
    ASSERT_TRUE(beside);
    // The chosen "b.pdf" is a folder, so the target becomes "b.pdf/b.pdf". That is a folder too,
    // and instead of going to the Trash it makes the file take number 2.
    EXPECT_EQ(*beside, folder / "b.pdf" / "b (2).pdf");
    EXPECT_TRUE(fs::is_directory(folder / "b.pdf" / "b.pdf"));
}

TEST_F(DownloadsFlow, WithoutATrashTheNewFileGoesBesideTheOlder)
{
    setting("download_ask", "true");
    write_file(downloads / "a.pdf", "older");
    write_file(downloads / "a (2).pdf", "older too");
    shell().queue_file_answers({ { downloads / "a.pdf" } });
    // Hides HOME on top of the fixture's own value; with XDG_DATA_HOME unset as well, no place for
    // a Trash is left. It goes out of scope before the fixture's members, so the values are
    // restored in the right order.
    ScopedEnv no_home("HOME", std::nullopt);
    auto [id, path] = start("https://a.test/a.pdf", "a.pdf");
    ASSERT_TRUE(path);
    // "a.pdf" could not be moved and "a (2).pdf" is taken, so the next free number is 3; neither
    // older file is overwritten.
    EXPECT_EQ(*path, downloads / "a (3).pdf");
    EXPECT_EQ(read_file(downloads / "a.pdf"), "older");
    EXPECT_EQ(log_count("DOWNLOAD replace: the older file could not go to the Trash - saving beside it"), 1);
}

TEST_F(DownloadsFlow, HandedOverDataIsSavedUnderItsLastNameComponent)
{
    std::vector<std::uint8_t> data { 'P', 'D', 'F' };
    shell().fire_save_data(label, data, "a/b/c.pdf", "application/pdf", "https://a.test/doc?k=1");
    EXPECT_EQ(read_file(downloads / "c.pdf"), "PDF");
    EXPECT_EQ(row("filename || '|' || state || '|' || total_bytes || '|' || received_bytes"), "c.pdf|completed|3|3");
    EXPECT_EQ(log_count("SAVEDATA application/pdf 3 bytes -> " + (downloads / "c.pdf").string() + " (from https://a.test/doc)"), 1);
    // The data arrives complete, so the row is listed as finished at once and one event is enough,
    // where an engine download sends two.
    EXPECT_EQ(changes(), 1);

    // Joining a folder with an absolute path yields the absolute path alone, so without cutting
    // the name first this would aim at /etc.
    shell().fire_save_data(label, data, "/etc/d.pdf", "application/pdf", "https://a.test/doc");
    EXPECT_EQ(read_file(downloads / "d.pdf"), "PDF");
    // A name of blanks counts as none, and the last part of the address is used instead.
    shell().fire_save_data(label, data, "  ", "application/pdf", "https://a.test/files/named.pdf");
    EXPECT_EQ(read_file(downloads / "named.pdf"), "PDF");

    // Data from a view that is no registered tab is dropped: no file is written, and the log keeps
    // the name and size.
    shell().fire_save_data("not_a_tab", data, "e.pdf", "application/pdf", "https://a.test/doc");
    EXPECT_FALSE(fs::exists(downloads / "e.pdf"));
    EXPECT_EQ(log_count("SAVEDATA from an unregistered webview (popup?) - ignored (e.pdf, 3 bytes)"), 1);
}

TEST_F(DownloadsFlow, HandedOverDataThatCannotBeWrittenIsInterrupted)
{
    // Nobody, root included, may create files in /proc.
    setting("download_dir", "/proc");
    // /proc exists, so it passes as a download folder and the failure comes from the write itself.
    shell().fire_save_data(label, { 1, 2 }, "x.bin", "application/octet-stream", "https://a.test/x");
    // Matches just the fixed start of the line, since the text after it depends on the failure.
    EXPECT_EQ(log_count("SAVEDATA write failed: "), 1);
    // The size is that of the data handed over, 2 bytes, although nothing reached the disk.
    EXPECT_EQ(row("state || '|' || total_bytes"), "interrupted|2");
    EXPECT_EQ(changes(), 1);
}

TEST_F(DownloadsFlow, DownloadingThePageAsksTheEngineForItsAddress)
{
    web::download_current(app(), label);
    auto asked = shell().uri_downloads();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), label + " https://a.test/page");
    EXPECT_EQ(log_count("download page " + label + ": https://a.test/page"), 1);
    EXPECT_EQ(log_count("download page: delegate adopted=true"), 1);
    // An unknown view has no address to ask for, so the number of requests stays what it was in
    // the copy taken above.
    web::download_current(app(), "no_such_view");
    EXPECT_EQ(shell().uri_downloads().size(), asked.size());
}

// "Save Link As…" against a loopback server.
class SaveLinkAs : public DownloadsFlow {
protected:
    void SetUp() override
    {
        // Comes first because the tab, the settings and the temporary folders are needed by what
        // follows.
        DownloadsFlow::SetUp();
        // httplib answers HEAD through the Get handlers too, so the recorded method is what tells
        // a probe from the real fetch.
        server.Get("/file", [this](httplib::Request const& request, httplib::Response& response) {
            {
                // Handlers run on the server's threads while the test reads the list. The inner
                // block ends the lock before the response is built.
                std::lock_guard lock(mutex);
                seen.push_back(request.method + " " + request.path + " referer=" + request.get_header_value("Referer"));
            }
            response.set_content("%PDF-body", "application/pdf");
        });
        server.Get("/missing.pdf", [this](httplib::Request const& request, httplib::Response& response) {
            {
                std::lock_guard lock(mutex);
                seen.push_back(request.method + " " + request.path);
            }
            response.status = 404;
            response.set_content("not here", "text/plain");
        });
        // Any free port will do, so parallel runs do not clash; base() builds the addresses from
        // it.
        port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        // listen_after_bind blocks until the server is stopped, so it needs a thread of its own.
        serving = std::jthread([this] { server.listen_after_bind(); });
        // A stop before the loop runs would be lost and the join would hang.
        while (!server.is_running())
            std::this_thread::yield();
        fs::create_directories(target);
    }

    void TearDown() override
    {
        // The thread's destructor joins it, and the listen loop ends only when the server is
        // stopped; without this line the join would wait for ever.
        server.stop();
        DownloadsFlow::TearDown();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    // Returns a copy made under the lock, so the caller can compare it while the server is still
    // running.
    std::vector<std::string> requests()
    {
        std::lock_guard lock(mutex);
        return seen;
    }

    // Looks for the temporary names in the target folder itself, not in its subfolders. Tests also
    // wait on it, since a failed save has no finished file to wait for.
    bool no_partial_files()
    {
        for (auto const& entry : fs::directory_iterator(target)) {
            if (entry.path().filename().string().starts_with(".tovelin-save-"))
                return false;
        }
        return true;
    }

    // Sends the same kind of message a page's context menu would, from the main frame of tab t1 in
    // window w1, so the tests cover the message handling as well as the save.
    void ctx_saveas(std::string const& url)
    {
        web::on_page_message(app(), "w1", "t1", nlohmann::json { { "t", "ctx" }, { "action", "saveas" }, { "url", url } }.dump(), false,
            web::Frame::Main);
    }

    // Declared before the thread that uses it, so the thread is joined before the server is
    // destroyed.
    httplib::Server server;
    int port { 0 };
    std::jthread serving;
    std::mutex mutex; // guards seen
    std::vector<std::string> seen;
    fs::path target = home / "saved";
};

TEST_F(SaveLinkAs, ALinkIsProbedAskedForFetchedAndListed)
{
    // Typed without an extension, so the name gets ".pdf" from the content type.
    shell().queue_file_answers({ { target / "mine" } });
    ctx_saveas(base() + "/file");
    // Waits for the file and the event together, because the row checked below is not certain to
    // be there when the file appears.
    ASSERT_TRUE(shell().run_until([&] { return fs::exists(target / "mine.pdf") && changes() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(read_file(target / "mine.pdf"), "%PDF-body");
    auto chooser = shell().file_choosers().back().spec;
    EXPECT_EQ(chooser.suggested_name, "file.pdf") << "the probe's type named the file";
    EXPECT_EQ(chooser.initial_folder, downloads);
    ASSERT_EQ(chooser.filters.size(), 2u);
    EXPECT_EQ(chooser.filters[0].first, "PDF file");
    // "/file" has no extension, so a HEAD asks for the type before the panel opens. Both requests
    // name the tab's page as referer.
    EXPECT_EQ(requests(), (std::vector<std::string> { "HEAD /file referer=https://a.test/page", "GET /file referer=https://a.test/page" }));
    EXPECT_EQ(row("filename || '|' || state || '|' || total_bytes || '|' || url"), "mine.pdf|completed|9|" + base() + "/file");
    EXPECT_TRUE(no_partial_files());
}

TEST_F(SaveLinkAs, AMissingTargetWritesNothingAndIsListedAsFailed)
{
    shell().queue_file_answers({ { target / "missing.pdf" } });
    ctx_saveas(base() + "/missing.pdf");
    ASSERT_TRUE(shell().run_until([&] { return changes() == 1 && no_partial_files(); }, std::chrono::seconds(20)));
    EXPECT_EQ(requests(), (std::vector<std::string> { "GET /missing.pdf" })) << "a name with an extension needs no probe";
    EXPECT_FALSE(fs::exists(target / "missing.pdf"));
    // The 404 answer has a body, but it is not saved and does not count towards the size.
    EXPECT_EQ(row("filename || '|' || state || '|' || total_bytes"), "missing.pdf|interrupted|0") << "the window says the save failed";
}

// A saved data: address is listed under its media type, never its whole text; one the program
// cannot decode is listed as failed, so neither save goes by without a word in the window.
TEST_F(SaveLinkAs, DataAddressesAreDecodedAndListed)
{
    // The pool has one worker, so the plain address is handled before the PNG is written. A PNG's
    // first bytes are enough: only the decoding and the name matter here.
    shell().queue_file_answers({ { target / "plain" }, { target / "picture" } });
    // This address is not marked as base64 and is the one listed as failed below, under the chosen
    // name and with 0 bytes.
    ctx_saveas("data:text/plain,hello");
    ctx_saveas("data:image/png;base64,iVBORw0KGgo=");
    ASSERT_TRUE(shell().run_until([&] { return fs::exists(target / "picture.png") && changes() == 2; }, std::chrono::seconds(20)));
    // Neither the chosen name nor the one with the type's extension may be left behind.
    EXPECT_FALSE(fs::exists(target / "plain"));
    EXPECT_FALSE(fs::exists(target / "plain.txt"));
    // The 12 base64 characters with one "=" decode to 8 bytes, the size the row shows as well.
    EXPECT_EQ(read_file(target / "picture.png"), std::string("\x89PNG\r\n\x1a\n", 8));
    // Sorting by filename and joining the rows into one string makes the check independent of the
    // order in which the saves were listed.
    EXPECT_EQ(text("SELECT group_concat(listed, ' ; ') FROM (SELECT filename || '|' || state || '|' || total_bytes || '|' || url AS listed "
                   "FROM downloads ORDER BY filename)"),
        "picture.png|completed|8|data:image/png ; plain|interrupted|0|data:text/plain");
    EXPECT_EQ(shell().file_choosers().back().spec.suggested_name, "image.png");
}

TEST_F(SaveLinkAs, AnExtensionFromTheTypeNeverReplacesAFile)
{
    // The user chose "mine" and "picture"; the names that get the type's extension are taken.
    write_file(target / "mine.pdf", "older pdf");
    write_file(target / "picture.png", "older png");
    // The answers are used in the order of the two saves that follow.
    shell().queue_file_answers({ { target / "mine" }, { target / "picture" } });
    ctx_saveas(base() + "/file");
    ctx_saveas("data:image/png;base64,iVBORw0KGgo=");
    ASSERT_TRUE(shell().run_until(
        [&] { return fs::exists(target / "mine (2).pdf") && fs::exists(target / "picture (2).png") && changes() == 2; },
        std::chrono::seconds(20)));
    // The user picked "mine", not "mine.pdf", and so never agreed to replace this file; the new
    // one is numbered instead.
    EXPECT_EQ(read_file(target / "mine.pdf"), "older pdf");
    EXPECT_EQ(read_file(target / "picture.png"), "older png");
    EXPECT_EQ(read_file(target / "mine (2).pdf"), "%PDF-body");
    EXPECT_EQ(read_file(target / "picture (2).png"), std::string("\x89PNG\r\n\x1a\n", 8));
    // The rows are told apart by address, as the web save and the data save may finish in either
    // order.
    EXPECT_EQ(row("filename || '|' || state", "url NOT LIKE 'data:%'"), "mine (2).pdf|completed");
    EXPECT_EQ(row("filename || '|' || state", "url LIKE 'data:%'"), "picture (2).png|completed");
    EXPECT_TRUE(no_partial_files());
}

TEST_F(SaveLinkAs, AChosenFolderTakesTheOfferedNameNotAHiddenExtension)
{
    // "aGVsbG8=" is "hello"; the address names no file, so the panel offers "download.txt".
    shell().queue_file_answers({ { target }, { fs::path(target.string() + "/") } });
    ctx_saveas("data:text/plain;base64,aGVsbG8=");
    ctx_saveas(base() + "/file");
    ASSERT_TRUE(shell().run_until([&] { return changes() == 2 && no_partial_files(); }, std::chrono::seconds(20)));
    // The text was asked for first, so its panel is the last but one. Its offered name is read
    // from the request and used to find the file.
    auto offered_text = *shell().file_choosers().at(shell().file_choosers().size() - 2).spec.suggested_name;
    EXPECT_EQ(read_file(target / offered_text), "hello");
    EXPECT_EQ(read_file(target / "file.pdf"), "%PDF-body");
    // Adding the extension to a path ending in a slash would give a hidden ".txt" or ".pdf" inside
    // the folder; adding it to the bare folder path would give "saved.txt" beside it.
    EXPECT_FALSE(fs::exists(target / ".txt"));
    EXPECT_FALSE(fs::exists(target / ".pdf"));
    EXPECT_FALSE(fs::exists(home / "saved.txt"));
}

TEST_F(SaveLinkAs, OnlyHttpAndDataAddressesAreSaved)
{
    // Counted beforehand so that the check after the loop has run idle proves that no panel
    // opened: the address is refused before the user is asked.
    auto choosers = shell().file_choosers().size();
    ctx_saveas("file:///etc/passwd");
    shell().run_until_idle();
    EXPECT_EQ(shell().file_choosers().size(), choosers);
    EXPECT_EQ(log_count("SAVEAS refused: only http, https and data: addresses are saved"), 1);
}

} // namespace
