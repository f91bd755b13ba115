/*
 * Sends page messages and tab commands to an open workspace window and follows what becomes of
 * them in the tabs table, the log and the events. A page message returns no answer to the test, so
 * outcomes are polled with a deadline while the shell keeps running. The helpers are fixed to
 * workspace w, which a test has to add and open before it uses them.
 */
#include "windows/windows_fixture.h"

#include "tabs/tabs_commands.h"
#include "tabs/tabs_records.h"
#include "web/web_bridge.h"
#include "web/web_media.h"

// Pages of a workspace window ask for tabs through their page messages: links and window.open,
// the page's context menu. The tabs land in the window of the asking tab.
namespace {

using namespace tovelin;

class PageTabs : public tovelin::testing::WindowsFixture {
protected:
    void SetUp() override
    {
        // The base setup has to run first, because the next line already uses the app's command
        // table.
        WindowsFixture::SetUp();
        tabs::register_tab_commands(app->commands());
    }

    // The condition is appended after an AND, so one that contains OR needs its own parentheses to
    // stay within the workspace. The count comes back as text.
    std::string count(std::string const& where) { return text("SELECT COUNT(*) FROM tabs WHERE workspace_id = 'w' AND " + where); }

    void post(std::string const& tab, std::string const& body)
    {
        web::on_page_message(*app, "w", tab, body, false, web::Frame::Main);
    }

    bool wait_for(std::string const& where, std::string const& expected)
    {
        // Gives false once ten seconds pass without the expected count, so a lost message fails
        // the test and does not hang it.
        return shell.run_until([&] { return count(where) == expected; }, std::chrono::seconds(10));
    }
};

TEST_F(PageTabs, LinksAndTheContextMenuOpenTabsInTheAskingWindow)
{
    add_workspace("w", "W");
    ASSERT_TRUE(call("open_workspace", { { "id", "w" } }));
    // Read once, before any message is posted: new tabs become active, so the same query would
    // later name another tab.
    auto source = text("SELECT id FROM tabs WHERE workspace_id = 'w' AND is_active = 1");
    ASSERT_NE(source, "<none>");

    post(source, R"({"t":"newtab","url":"https://b.example/page"})");
    ASSERT_TRUE(wait_for("url = 'https://b.example/page'", "1"));
    EXPECT_EQ(text("SELECT window_id FROM tabs WHERE url = 'https://b.example/page'"), "w");
    EXPECT_EQ(text("SELECT is_active FROM tabs WHERE url = 'https://b.example/page'"), "1");

    // The same page again is focused, not opened twice.
    post(source, R"({"t":"ctx","action":"opentab","url":"https://B.example/page/#x"})");
    // A duplicate changes no row that could be waited for, so the log line is the signal. The
    // address differs from the open one in host case, trailing slash and fragment, and still
    // counts as the same page.
    ASSERT_TRUE(shell.run_until([&] { return logged("newtab dedupe: https://B.example/page/#x already open"); }, std::chrono::seconds(10)));
    EXPECT_EQ(count("url LIKE 'https://%b.example/page%'"), "1");

    post(source, R"({"t":"ctx","action":"openprivate","url":"https://c.example/"})");
    ASSERT_TRUE(wait_for("url = 'https://c.example/' AND is_incognito = 1", "1"));

    // The message carries no address; it is taken from the asking tab, which still shows the home
    // page.
    post(source, R"({"t":"ctx","action":"viewsource"})");
    ASSERT_TRUE(wait_for("url = 'view-source:https://home.example/'", "1"));
    // Its view asks the engine for the source view itself, not for a blank page.
    auto source_view = tabs::tab_label(text("SELECT id FROM tabs WHERE url = 'view-source:https://home.example/'"));
    EXPECT_TRUE(shell.run_until([&] { return shell.webview_url(source_view) == "view-source:https://home.example/"; }, std::chrono::seconds(10)))
        << shell.webview_url(source_view).value_or("<no view>");

    post(source, R"({"t":"ctx","action":"search","text":"  tovelin tabs  "})");
    // The wildcards leave open how the space between the words is encoded in the search address.
    ASSERT_TRUE(wait_for("url LIKE '%tovelin%tabs%' AND url NOT LIKE 'view-source:%'", "1"));

    post(source, R"({"t":"newtab"})");
    post(source, R"({"t":"ctx","action":"opentab","url":7})");
    shell.run_until_idle();
    // The five are the home tab, b.example, c.example, the source view and the search. The last
    // two messages, one without an address and one with a number, add none.
    EXPECT_EQ(count("1 = 1"), "5") << "messages without an address open nothing";
}

TEST_F(PageTabs, ClosingACapturingTabOrItsWindowUpdatesTheLiveCaptures)
{
    add_workspace("w", "W");
    ASSERT_TRUE(call("open_workspace", { { "id", "w" } }));
    auto first = text("SELECT id FROM tabs WHERE workspace_id = 'w' AND is_active = 1");
    ASSERT_TRUE(call("create_tab", { { "workspaceId", "w" }, { "url", "https://meet.example/" } }));
    auto second = text("SELECT id FROM tabs WHERE workspace_id = 'w' AND url = 'https://meet.example/'");
    web::media::on_capture_changed(*app, tabs::tab_label(second), { .camera = true, .microphone = true });
    ASSERT_TRUE(web::media::any_capturing(*app));

    auto before = events_named("media-capture-changed").size();
    ASSERT_TRUE(call("close_tab", { { "workspaceId", "w" }, { "tabId", second } }));
    auto changed = events_named("media-capture-changed");
    // Closing the tab announces the list exactly once, and it is empty because no other tab was
    // capturing.
    ASSERT_EQ(changed.size(), before + 1);
    EXPECT_EQ(changed.back().payload, "[]");
    EXPECT_FALSE(web::media::any_capturing(*app));

    // A window that closes with a live capture announces the list again.
    web::media::on_capture_changed(*app, tabs::tab_label(first), { .microphone = true });
    // Counted again at this point, since reporting the capture may itself have sent an event.
    before = events_named("media-capture-changed").size();
    ASSERT_TRUE(shell.close_window("ws_w"));
    EXPECT_GT(events_named("media-capture-changed").size(), before);
}

} // namespace
