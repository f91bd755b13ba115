#include "support/gtk_run.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/settings_store.h"
#include "tabs/tabs_records.h"
#include "web/downloads_flow.h"
#include "web/web_engine.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "support/web_subsystem.h"
#include "web/web.h"
#include "support/startup_objects.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <httplib.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

// A tab view on a real WebKitGTK downloads an attachment from a loopback server: the file lands
// in the download folder under a free name and the workspace's list records it from start to end.
namespace {

using namespace tovelin;

constexpr char const* BODY = "%PDF-1.4\nhello\n%%EOF\n";

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Downloaded {
    int status { -1 };
    std::string row; // "filename|state|received|total" once the download ended
};

// How the download begins: the tab opens an attachment, or shows a page and the menu's "Download
// Page" saves it.
enum class Start { Attachment, PageMenu };

// A tab view downloads an attachment named `file_name` from a loopback server into `folder`.
Downloaded download_attachment(std::string const& file_name, std::filesystem::path const& root, std::filesystem::path const& folder,
    Start how = Start::Attachment)
{
    tovelin::testing::LoopbackServer loopback;
    auto& server = loopback.server;
    server.Get("/report", [file_name](httplib::Request const&, httplib::Response& response) {
        response.set_header("Content-Disposition", "attachment; filename=\"" + file_name + "\"");
        response.set_content(BODY, "application/pdf");
    });
    server.Get("/page", [](httplib::Request const&, httplib::Response& response) { response.set_content(BODY, "text/plain"); });
    loopback.start();
    std::string url = loopback.url(how == Start::Attachment ? "/report" : "/page");
    auto data_dir = root / "data";

    Schema schema;
    schema.add_step(SchemaSlot::Tabs, tabs::init_tabs_table);
    auto connection = sql::Connection::open_memory();
    EXPECT_TRUE(connection);
    EXPECT_TRUE(connection->exec("CREATE TABLE IF NOT EXISTS workspaces (id TEXT PRIMARY KEY, search_engine TEXT);"));
    EXPECT_TRUE(init_all_tables(schema, *connection));
    EXPECT_TRUE(connection->execute("INSERT INTO tabs (id, workspace_id, window_id, url, title, position) VALUES ('t1', 'w1', 'w1', ?1, '', 0)",
        std::string("about:blank")));
    EXPECT_TRUE(settings::put_setting(*connection, "download_dir", folder.string()));

    std::unique_ptr<App> app;
    int announcements = 0;
    Downloaded result;
    result.status = tovelin::testing::run_gtk("downloads", [&](shell::Shell& s) -> shell::Expected<void> {
        app = std::make_unique<App>(s, data_dir, 1);
        ::tovelin::testing::add_startup_objects(*app);
        app->schema() = schema;
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*app);
        tovelin::testing::add_tabs_and_workspaces(*app);
        tovelin::testing::make_web(*app, tovelin::testing::no_window_layer(), tovelin::testing::no_timer()).connect_engine();
        // The list is announced when the download starts and again when it ends.
        s.listen("downloads-changed-w1", [&](std::string const&, std::string const&) {
            if (++announcements < 2)
                return;
            auto db = app->state<DbState>().db.lock_or_error();
            if (db) {
                auto text = (*db)->query_text("SELECT filename || '|' || state || '|' || received_bytes || '|' || total_bytes FROM downloads");
                result.row = text && *text ? **text : "<none>";
            }
            s.exit(0);
        });
        if (auto made = s.create_window({ .label = "ws_w1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        auto label = tabs::tab_label("t1");
        web::register_tab_webview(*app, label, "t1", "w1");
        if (auto made = s.create_webview({ .label = label, .window = "ws_w1", .kind = shell::ViewKind::Tab, .url = url, .bounds = { 0, 0, 800, 600 } });
            !made)
            return made;
        if (how == Start::PageMenu)
            web::download_current(*app, label);
        return {};
    }, data_dir, [&] { if (app) app->scheduler().shutdown(); });
    if (app)
        app->pool().shutdown();
    return result;
}

TEST(WebGtkDownloads, AnAttachmentLandsUnderAFreeNameAndIsListed)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    std::filesystem::path root = ::testing::TempDir() + "web-gtk-downloads-" + std::to_string(getpid());
    auto folder = root / "dl";
    std::filesystem::create_directories(folder);
    { std::ofstream(folder / "report.pdf") << "older"; }

    auto done = download_attachment("report.pdf", root, folder);
    ASSERT_EQ(done.status, 0) << "the download did not finish";
    auto expected_size = std::to_string(std::string(BODY).size());
    EXPECT_EQ(done.row, "report (2).pdf|completed|" + expected_size + "|" + expected_size);
    EXPECT_EQ(read_file(folder / "report (2).pdf"), BODY);
    EXPECT_EQ(read_file(folder / "report.pdf"), "older");
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

// The menu's "Download Page" goes the road of every download: a free name in the folder, and the
// workspace's list (which the toolbar's Downloads button shows) hears it start and end.
TEST(WebGtkDownloads, DownloadingThePageIsListedLikeAnyDownload)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    std::filesystem::path root = ::testing::TempDir() + "web-gtk-downloads-page-" + std::to_string(getpid());
    auto folder = root / "dl";
    std::filesystem::create_directories(folder);

    auto done = download_attachment("", root, folder, Start::PageMenu);
    ASSERT_EQ(done.status, 0) << "the page's download did not finish";
    auto expected_size = std::to_string(std::string(BODY).size());
    EXPECT_EQ(done.row, "page|completed|" + expected_size + "|" + expected_size);
    EXPECT_EQ(read_file(folder / "page"), BODY);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

TEST(WebGtkDownloads, ANameNearTheFileSystemLimitCompletes)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    std::filesystem::path root = ::testing::TempDir() + "web-gtk-downloads-long-" + std::to_string(getpid());
    auto folder = root / "dl";
    std::filesystem::create_directories(folder);

    // 246 + 4 = 250 bytes: a name the file system takes, but not with the engine's suffix on it.
    auto done = download_attachment(std::string(246, 'r') + ".pdf", root, folder);
    ASSERT_EQ(done.status, 0) << "the download did not finish";
    auto expected_size = std::to_string(std::string(BODY).size());
    // Cut to 239 bytes: the stem keeps 239 - 4 = 235.
    auto kept = std::string(235, 'r') + ".pdf";
    EXPECT_EQ(done.row, kept + "|completed|" + expected_size + "|" + expected_size);
    EXPECT_EQ(read_file(folder / kept), BODY);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

} // namespace
