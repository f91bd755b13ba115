/*
 * Exercises the downloads commands and the functions that write download rows, against the
 * fixture's database and a shell that records what reaches the opener. Rows get in by plain INSERT
 * or through record_download and finish_download_row, and commands answer through the dispatcher
 * with a success flag and a text, "null" where there is nothing to return. SetUp empties the
 * table, so tests can compare whole lists and counts. Where a test takes the database guard, an
 * inner block ends it before the next query or command.
 */
#include "web_fixture.h"

#include "core/commands.h"
#include "web/downloads_list.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace {

using namespace tovelin;
using tovelin::testing::TempDir;
using tovelin::testing::WebFixture;

class DownloadsList : public WebFixture {
protected:
    void SetUp() override
    {
        WebFixture::SetUp();
        exec("DELETE FROM downloads");
        web::downloads::register_commands(app().commands());
    }

    // Calls the command as the front end would and runs the loop until it is answered.
    std::pair<bool, std::string> call(std::string const& command, std::string const& args)
    {
        std::optional<std::pair<bool, std::string>> answer;
        shell::Invocation invocation { command, args, "main", [&](bool ok, std::string text) { answer.emplace(ok, text); } };
        EXPECT_TRUE(commands::dispatch(app(), std::move(invocation)));
        EXPECT_TRUE(shell().run_until([&] { return answer.has_value(); }, std::chrono::seconds(10)));
        // EXPECT_TRUE does not leave the function, so a command without an answer after ten
        // seconds still gets here; the placeholder then fails the caller's comparison readably.
        return answer.value_or(std::make_pair(false, std::string("<no answer>")));
    }

    // The id also makes the file name and path: "a" gives a.pdf and /dl/a.pdf. Values go into the
    // SQL text unescaped, so they must not contain a single quote.
    void row(std::string const& id, std::string const& workspace, std::int64_t started, std::string const& state = "completed")
    {
        exec(fmt::format("INSERT INTO downloads (id, user_id, workspace_id, url, filename, path, total_bytes, received_bytes, state, started_at) "
                         "VALUES ('{0}', 'local', '{1}', 'https://a.test/{0}', '{0}.pdf', '/dl/{0}.pdf', 10, 10, '{2}', {3})",
            id, workspace, state, started));
    }

    std::string count(std::string const& where) { return text("SELECT count(*) FROM downloads WHERE " + where); }

    TempDir dir;
};

TEST_F(DownloadsList, ListsTheNewest500OfTheWorkspaceNewestFirst)
{
    // One transaction for all 601 inserts; without it SQLite would commit each of them by itself.
    exec("BEGIN");
    // 7919 leaves 119 modulo 600, which shares no factor with 600, so the start times are 1000 to
    // 1599 without a repeat: 1000, 1119, 1238 and so on. A repeat would break the strict
    // comparison below.
    for (int i = 0; i < 600; ++i)
        row(fmt::format("r{:03}", i), "w1", 1000 + (i * 7919) % 600); // inserted out of time order
    row("other", "w2", 999999);
    exec("COMMIT");
    auto [ok, text] = call("list_downloads", R"({"workspaceId":"w1"})");
    ASSERT_TRUE(ok) << text;
    auto list = nlohmann::json::parse(text);
    ASSERT_EQ(list.size(), 500u);
    // Of the 600 distinct times, the oldest hundred, 1000 to 1099, fall away.
    EXPECT_EQ(list.front()["startedAt"], 1599);
    EXPECT_EQ(list.back()["startedAt"], 1100);
    for (std::size_t i = 1; i < list.size(); ++i)
        ASSERT_GT(list[i - 1]["startedAt"].get<std::int64_t>(), list[i]["startedAt"].get<std::int64_t>());
    // One entry's text keeps the keys in the order the front end's record lists them.
    web::downloads::DownloadEntry entry { "i", "u", "f", "p", 1, 2, "completed", 3 };
    // Compared as text, because nlohmann::json sorts object keys by default and a parsed
    // comparison could not see their order.
    EXPECT_EQ(web::downloads::entry_json(entry),
        R"({"id":"i","url":"u","filename":"f","path":"p","totalBytes":1,"receivedBytes":2,"state":"completed","startedAt":3})");
}

TEST_F(DownloadsList, AFailedRowWriteIsReportedToTheCaller)
{
    {
        auto guard = app().state<DbState>().db.lock_or_error();
        ASSERT_TRUE(guard);
        auto& db = **guard;
        // Written and finished before the triggers exist, so that the refused update has a good
        // row to leave unchanged.
        ASSERT_TRUE(web::downloads::record_download(db, "d1", "w1", "https://a.test/x.zip", "x.zip", "/dl/x.zip", 0, 42));
        ASSERT_TRUE(web::downloads::finish_download_row(db, "d1", web::downloads::COMPLETED, 7, "/dl/x (1).zip"));
        ASSERT_TRUE(db.exec("CREATE TRIGGER refuse_rows BEFORE INSERT ON downloads BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
                            "CREATE TRIGGER refuse_ends BEFORE UPDATE ON downloads BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
        // Both calls run while the list is built, before the loop body. One meets the insert
        // trigger, the other the update trigger; RAISE(ABORT) undoes the statement and gives its
        // text as the error.
        for (auto const& written : { web::downloads::record_download(db, "d2", "w1", "https://a.test/y.zip", "y.zip", "/dl/y.zip", 0, 43),
                 web::downloads::finish_download_row(db, "d1", web::downloads::INTERRUPTED, 0, "/dl/x.zip") }) {
            ASSERT_FALSE(written);
            EXPECT_NE(written.error().find("disk full"), std::string::npos) << written.error();
        }
    }
    EXPECT_EQ(text("SELECT state || ' ' || received_bytes || ' ' || path FROM downloads"), "completed 7 /dl/x (1).zip");
}

TEST_F(DownloadsList, ARunningDownloadListsInProgressWithNoBytes)
{
    {
        auto guard = app().state<DbState>().db.lock_or_error();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(web::downloads::record_download(**guard, "d1", "w1", "https://a.test/x.zip", "x.zip", "/dl/x.zip", 0, 42));
    }
    EXPECT_EQ(nlohmann::json::parse(call("list_downloads", R"({"workspaceId":"w1"})").second),
        nlohmann::json::parse(
            R"([{"id":"d1","url":"https://a.test/x.zip","filename":"x.zip","path":"/dl/x.zip","totalBytes":0,"receivedBytes":0,"state":"in_progress","startedAt":42}])"));
}

TEST_F(DownloadsList, AnUnreadableRowFailsTheList)
{
    row("good", "w1", 1);
    // SQLite can keep text in a number column, so 'many' gets in and fails when it is read. The
    // good row beside it shows that one bad row fails the whole answer.
    exec("INSERT INTO downloads (id, user_id, workspace_id, url, filename, path, total_bytes, received_bytes, state, started_at) "
         "VALUES ('bad', 'local', 'w1', 'u', 'f', 'p', 'many', 0, 'completed', 2)");
    auto [ok, text] = call("list_downloads", R"({"workspaceId":"w1"})");
    EXPECT_FALSE(ok);
    EXPECT_NE(text.find("Invalid column type"), std::string::npos) << text;
}

TEST_F(DownloadsList, ClearAndDeleteRemoveRowsOnly)
{
    row("a", "w1", 1);
    row("b", "w1", 2);
    row("c", "w2", 3);
    EXPECT_EQ(call("delete_download", R"({"id":"nope"})"), std::make_pair(true, std::string("null")));
    // The condition 1 is true for every row, so this is the size of the table.
    EXPECT_EQ(count("1"), "3");
    EXPECT_EQ(call("delete_download", R"({"id":"a"})"), std::make_pair(true, std::string("null")));
    EXPECT_EQ(count("id = 'a'"), "0");
    EXPECT_EQ(call("clear_downloads", R"({"workspaceId":"w1"})"), std::make_pair(true, std::string("null")));
    EXPECT_EQ(count("workspace_id = 'w1'"), "0");
    EXPECT_EQ(count("workspace_id = 'w2'"), "1");
}

TEST_F(DownloadsList, ArgumentsAreRequired)
{
    struct Case {
        char const* command;
        char const* args;
        char const* error;
    };
    // Covers a missing argument, one of the wrong type and a null. The message may go on after the
    // compared start.
    Case const cases[] = {
        { "list_downloads", "{}", "invalid args `workspaceId` for command `list_downloads`" },
        { "clear_downloads", R"({"workspaceId":7})", "invalid args `workspaceId` for command `clear_downloads`" },
        { "delete_download", "{}", "invalid args `id` for command `delete_download`" },
        { "open_download", "{}", "invalid args `path` for command `open_download`" },
        { "reveal_download", R"({"path":null})", "invalid args `path` for command `reveal_download`" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        auto [ok, text] = call(c.command, c.args);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(text.starts_with(c.error)) << text;
    }
}

TEST_F(DownloadsList, OpeningHandsOnlyExistingNonProgramFilesToTheOpener)
{
    auto write = [&](std::string const& name, std::filesystem::perms perms = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write) {
        auto path = dir.path() / name;
        // The stream is a temporary that closes at the end of the statement, before the
        // permissions change.
        std::ofstream(path) << "x";
        std::filesystem::permissions(path, perms);
        return path;
    };
    auto report = write("my report #1.pdf");
    // The script has the execute bit. app.desktop gets the default read and write bits, so its
    // refusal cannot come from its permissions.
    auto script = write("run.sh", std::filesystem::perms::owner_all);
    auto entry = write("app.desktop");
    auto args = [](std::filesystem::path const& path) { return nlohmann::json { { "path", path.string() } }.dump(); };

    auto opened_before = shell().opened_uris().size();
    EXPECT_EQ(call("open_download", args(report)), std::make_pair(true, std::string("null")));
    auto opened = shell().opened_uris();
    ASSERT_EQ(opened.size(), opened_before + 1);
    // The blanks become %20 and the # becomes %23; a bare # would start the URI's fragment and cut
    // the name short.
    EXPECT_EQ(opened.back(), "file://" + dir.path().string() + "/my%20report%20%231.pdf");

    for (auto const& program : std::vector<std::filesystem::path> { script, entry }) {
        auto [ok, text] = call("open_download", args(program));
        EXPECT_FALSE(ok) << program;
        EXPECT_EQ(text, "Not opened: " + program.filename().string() + " is a program");
    }
    auto gone = dir.path() / "gone.pdf";
    EXPECT_EQ(call("open_download", args(gone)), std::make_pair(false, "No such file or directory: " + gone.string()));
    EXPECT_EQ(shell().opened_uris().size(), opened_before + 1) << "nothing else reached the opener";

    // Revealing accepts the same script that opening refused, and hands on the plain path, not a
    // file URI.
    EXPECT_EQ(call("reveal_download", args(script)), std::make_pair(true, std::string("null")));
    EXPECT_EQ(shell().revealed_files().back(), script);
    EXPECT_EQ(call("reveal_download", args(gone)), std::make_pair(false, "No such file or directory: " + gone.string()));
}

} // namespace
