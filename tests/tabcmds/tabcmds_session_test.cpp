#include "tabcmds_fixture.h"

#include "core/debug_log.h"
#include "support/startup_objects.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tovelin::testing {
namespace {

using nlohmann::json;

class TabSession : public TabCommandsFixture { };

// A user opens tabs, switches, navigates, goes back, reloads, closes and reopens, all through the
// dispatcher, with the live views following the rows.
TEST_F(TabSession, BrowsingThroughTheDispatcherKeepsRowsViewsAndEventsInStep)
{
    open_window("ws1");

    auto before = shell.events().size();
    ok_call("create_tab", { { "workspaceId", "ws1" } });
    auto newtab = active_id("ws1");
    EXPECT_EQ(active_url("ws1"), "tovelin://newtab");
    EXPECT_EQ((event_names(before)), (std::vector<std::string> { "tabs-changed-ws1", "url-changed-ws1" }));
    EXPECT_EQ(last_payload("url-changed-ws1"), "\"tovelin://newtab\"");
    EXPECT_TRUE(shown(newtab));

    ok_call("create_tab", { { "workspaceId", "ws1" }, { "url", "https://a.example/" }, { "windowId", nullptr } });
    auto page = active_id("ws1");
    EXPECT_EQ(strip("ws1"), newtab + "@0 " + page + "@1*");
    EXPECT_TRUE(shown(page));
    EXPECT_FALSE(shown(newtab));

    ok_call("switch_tab", { { "workspaceId", "ws1" }, { "tabId", newtab } });
    EXPECT_EQ(active_id("ws1"), newtab);
    EXPECT_TRUE(shown(newtab));
    EXPECT_FALSE(shown(page));
    EXPECT_EQ(tabs::group_info(*app, "ws1")->active_tab, newtab);

    // Typing into the address field of an internal page replaces that tab at its place.
    ok_call("navigate_workspace", { { "workspaceId", "ws1" }, { "url", "b.example" } });
    auto replaced = active_id("ws1");
    EXPECT_NE(replaced, newtab);
    EXPECT_EQ(strip("ws1"), replaced + "@0* " + page + "@1");
    EXPECT_EQ(active_url("ws1"), "https://b.example");
    EXPECT_FALSE(shell.has_webview(tabs::tab_label(newtab)));
    EXPECT_TRUE(shown(replaced));
    EXPECT_EQ(last_payload("url-changed-ws1"), "\"https://b.example\"");

    // An ordinary page is navigated in place: same row, no event.
    before = shell.events().size();
    ok_call("navigate_workspace", { { "workspaceId", "ws1" }, { "url", "c.example" } });
    EXPECT_EQ(shell.webview_url(tabs::tab_label(replaced)), "https://c.example");
    EXPECT_EQ(active_id("ws1"), replaced);
    EXPECT_TRUE(event_names(before).empty());

    ok_call("workspace_go_back", { { "workspaceId", "ws1" } });
    ok_call("workspace_go_forward", { { "workspaceId", "ws1" } });
    ok_call("workspace_reload", { { "workspaceId", "ws1" } });
    EXPECT_EQ(shell.scripts_for(tabs::tab_label(replaced)),
              (std::vector<std::string> { "window.history.back()", "window.history.forward()", "window.location.reload()" }));

    // Closing the active tab shows the last one; reopening brings the address back as a new tab.
    before = shell.events().size();
    ok_call("close_tab", { { "workspaceId", "ws1" }, { "tabId", replaced } });
    EXPECT_EQ(strip("ws1"), page + "@1*");
    EXPECT_FALSE(shell.has_webview(tabs::tab_label(replaced)));
    EXPECT_TRUE(shown(page));
    EXPECT_EQ((event_names(before)), (std::vector<std::string> { "tabs-changed-ws1", "url-changed-ws1" }));
    EXPECT_EQ(last_payload("url-changed-ws1"), "\"https://a.example/\"");

    ok_call("reopen_closed_tab", { { "workspaceId", "ws1" } });
    EXPECT_EQ(active_url("ws1"), "https://b.example");
    EXPECT_EQ(text("SELECT position FROM tabs WHERE is_active <> 0"), "2");
    EXPECT_EQ(text("SELECT COUNT(*) FROM closed_tabs"), "0");

    // Pin the reopened tab and reorder: pinned first, then the given order.
    auto reopened = active_id("ws1");
    ok_call("set_tab_pinned", { { "tabId", reopened }, { "pinned", true } });
    EXPECT_EQ(strip("ws1"), reopened + "@0* " + page + "@1");
    ok_call("reorder_tabs", { { "tabIds", { page, reopened } } });
    EXPECT_EQ(strip("ws1"), page + "@0 " + reopened + "@1*");
    ok_call("set_tab_focused", { { "tabId", page }, { "focused", true } });
    EXPECT_EQ(text("SELECT group_concat(id) FROM tabs WHERE is_focused <> 0"), page);
    EXPECT_NE(last_payload("tabs-changed-ws1").find("\"isFocused\":true"), std::string::npos);
}

TEST_F(TabSession, InternalPagesAreReusedByPageAndOnlyResetTheirListsWithoutAQuery)
{
    open_window("ws1");
    tab("cal", "ws1", 0, 0, "tovelin://calendar?date=x");
    tab("inv", "ws1", 1, 1, "tovelin://invoices?id=1");
    tab("axc", "ws1", 2, 0, "tovelin://axc?q=1");
    tab("fil", "ws1", 3, 0, "tovelin://files/");

    struct Case {
        char const* url;
        char const* reused; // tab that becomes active, "" for a new tab
        char const* reset;  // event sent, "" for none
    };
    Case const cases[] = {
        { "tovelin://calendar", "cal", "" },
        { "tovelin://invoices", "inv", "invoices-reset" },
        { "tovelin://files/", "fil", "cfm-reset" },
        { "tovelin://calendar?date=y", "", "" },
        // The address is no pattern: "_" matches only itself.
        { "tovelin://a_c", "", "" },
        { "tovelin://newtab", "", "" },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.url);
        auto count = text("SELECT COUNT(*) FROM tabs");
        auto before = shell.events().size();
        ok_call("create_tab", { { "workspaceId", "ws1" }, { "url", row.url } });
        auto names = event_names(before);
        if (*row.reused) {
            EXPECT_EQ(active_id("ws1"), row.reused);
            EXPECT_EQ(text("SELECT COUNT(*) FROM tabs"), count);
        } else {
            EXPECT_EQ(std::stoi(text("SELECT COUNT(*) FROM tabs")), std::stoi(count) + 1);
        }
        EXPECT_EQ(active_url("ws1"), row.url);
        bool reset_sent = std::count(names.begin(), names.end(), "invoices-reset") + std::count(names.begin(), names.end(), "cfm-reset") > 0;
        EXPECT_EQ(reset_sent, *row.reset != '\0');
        if (*row.reset) {
            EXPECT_EQ(last_payload(row.reset), R"({"workspaceId":"ws1"})");
        }
    }
}

TEST_F(TabSession, PrivateTabsNeverReachTheCloudQueue)
{
    open_window("ws1");
    ok_call("create_tab", { { "workspaceId", "ws1" }, { "incognito", true } });
    auto secret = active_id("ws1");
    EXPECT_EQ(active_url("ws1"), "tovelin://newtab?private=1");
    ok_call("create_tab", { { "workspaceId", "ws1" }, { "url", "https://shared.example/" } });
    ok_call("switch_tab", { { "workspaceId", "ws1" }, { "tabId", secret } });

    // From its private new-tab page the user opens a site: the replacement stays private.
    ok_call("open_url_here", { { "workspaceId", "ws1" }, { "url", "example.com" } }, tabs::tab_label(secret));
    auto replaced = active_id("ws1");
    EXPECT_EQ(text("SELECT is_incognito || ' ' || position || ' ' || url FROM tabs WHERE id = '" + replaced + "'"), "1 0 https://example.com");
    ok_call("set_tab_pinned", { { "tabId", replaced }, { "pinned", true } });
    ok_call("close_tab", { { "workspaceId", "ws1" }, { "tabId", replaced } });

    EXPECT_EQ(text("SELECT COUNT(*) FROM test_outbox WHERE row_id IN ('" + secret + "', '" + replaced + "')"), "0");
    EXPECT_NE(text("SELECT COUNT(*) FROM test_outbox"), "0"); // the shared tab is queued as usual
    EXPECT_EQ(text("SELECT COUNT(*) FROM closed_tabs"), "0");
    EXPECT_EQ(text("SELECT applying FROM sync_ctl"), "0");
}

TEST_F(TabSession, ConcurrentCreatesTakeTurnsAndGetDistinctPositions)
{
    open_window("ws1");
    auto answers = std::make_shared<std::vector<Answer>>();
    for (int i = 0; i < 4; ++i) {
        shell.invoke("toolbar_ws1", "create_tab", json { { "workspaceId", "ws1" }, { "url", "https://p" + std::to_string(i) + ".example/" } }.dump(),
                     [answers](bool ok, std::string text) { answers->push_back(Answer { ok, std::move(text) }); });
    }
    ASSERT_TRUE(shell.run_until([&] { return answers->size() == 4; }, std::chrono::seconds(10)));
    for (auto const& answer : *answers)
        EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(text("SELECT COUNT(DISTINCT position) || ' ' || MIN(position) || ' ' || MAX(position) FROM tabs"), "4 0 3");
    EXPECT_EQ(text("SELECT COUNT(*) FROM tabs WHERE is_active <> 0"), "1");
}

// A screen and a web page are views of two kinds, so an address typed into a screen's tab gives
// the tab a new view without the screen in its history. Back and Forward still walk between them.
TEST_F(TabSession, BackAndForwardWalkBetweenAScreenAndThePageTypedIntoIt)
{
    open_window("ws1");
    ok_call("create_tab", { { "workspaceId", "ws1" }, { "url", "https://other.example/" } });
    auto other = active_id("ws1");
    ok_call("create_tab", { { "workspaceId", "ws1" }, { "url", "tovelin://calendar" } });
    auto screen = active_id("ws1");
    ok_call("navigate_workspace", { { "workspaceId", "ws1" }, { "url", "127.0.0.1:8765/" } });
    auto page = active_id("ws1");
    auto page_url = active_url("ws1");
    ASSERT_NE(page, screen);
    ASSERT_EQ(page_url.rfind("http://127.0.0.1:8765", 0), 0u) << page_url;

    // Each step swaps the tab at its place for one of the other kind, shown, the old view gone.
    auto step = [&](char const* command, std::string const& from, std::string const& url) {
        SCOPED_TRACE(command);
        ok_call(command, { { "workspaceId", "ws1" } });
        // The address is announced last.
        auto announced = nlohmann::json(url).dump();
        EXPECT_TRUE(shell.run_until([&] { return active_id("ws1") != from && last_payload("url-changed-ws1") == announced; },
                                    std::chrono::seconds(10)))
            << active_url("ws1");
        shell.run_until_idle();
        auto now = active_id("ws1");
        EXPECT_EQ(strip("ws1"), other + "@0 " + now + "@1*");
        EXPECT_TRUE(shown(now));
        EXPECT_EQ(active_url("ws1"), url);
        EXPECT_FALSE(shell.has_webview(tabs::tab_label(from)));
        return now;
    };
    auto back = step("workspace_go_back", page, "tovelin://calendar");
    auto forward = step("workspace_go_forward", back, page_url);
    auto again = step("workspace_go_back", forward, "tovelin://calendar");

    // The screen has nothing before it: Back leaves it alone, and no script ran anywhere.
    ok_call("workspace_go_back", { { "workspaceId", "ws1" } });
    ASSERT_TRUE(app->pool().wait_idle());
    shell.run_until_idle();
    EXPECT_EQ(active_id("ws1"), again);
    for (auto const& id : { screen, page, back, forward, again })
        EXPECT_TRUE(shell.scripts_for(tabs::tab_label(id)).empty()) << id;

    // The page's own entries come first: after a load in place, Back is the page's.
    auto last = step("workspace_go_forward", again, page_url);
    ok_call("navigate_workspace", { { "workspaceId", "ws1" }, { "url", "c.example" } });
    ok_call("workspace_go_back", { { "workspaceId", "ws1" } });
    ASSERT_TRUE(app->pool().wait_idle());
    shell.run_until_idle();
    EXPECT_EQ(active_id("ws1"), last);
    EXPECT_EQ(shell.scripts_for(tabs::tab_label(last)), (std::vector<std::string> { "window.history.back()" }));
}

// Reload of a screen whose view went blank loads the screen's page, not its tovelin:// address,
// which a view cannot show.
TEST_F(TabSession, ReloadOfABlankScreenLoadsTheScreensPage)
{
    open_window("ws1");
    ok_call("create_tab", { { "workspaceId", "ws1" }, { "url", "tovelin://calendar?date=2026-12-21" } });
    auto label = tabs::tab_label(active_id("ws1"));
    ASSERT_TRUE(shell.navigate(label, "about:blank"));
    ok_call("workspace_reload", { { "workspaceId", "ws1" } });
    EXPECT_EQ(shell.webview_url(label), "index.html?view=calendar&ws=ws1&date=2026-12-21");
    EXPECT_TRUE(shell.scripts_for(label).empty());
}

TEST_F(TabSession, ReloadRebuildsAVanishedViewAndLoadsABlankOne)
{
    open_window("ws1");
    ok_call("create_tab", { { "workspaceId", "ws1" }, { "url", "https://a.example/" } });
    auto id = active_id("ws1");
    auto label = tabs::tab_label(id);

    // The page went blank: the stored address is loaded, not the blank page reloaded.
    ASSERT_TRUE(shell.navigate(label, "about:blank"));
    ok_call("workspace_reload", { { "workspaceId", "ws1" } });
    EXPECT_EQ(shell.webview_url(label), "https://a.example/");
    EXPECT_TRUE(shell.scripts_for(label).empty());
    EXPECT_EQ(log_lines_with("reload ws1: webview is blank - navigating to https://a.example/"), 1);

    // The view vanished behind the live set's back: it is built again and shown.
    ASSERT_TRUE(shell.close_webview(label));
    ok_call("workspace_reload", { { "workspaceId", "ws1" } });
    EXPECT_TRUE(shell.has_webview(label));
    EXPECT_TRUE(shown(id));
    EXPECT_EQ(log_lines_with("reload ws1: active webview gone - rebuilding " + id), 1);

    // torn_reload never rebuilds.
    ASSERT_TRUE(shell.close_webview(label));
    auto answer = call("torn_reload", { { "windowId", "ws1" } });
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "active tab webview not found");
    EXPECT_FALSE(shell.has_webview(label));
}

TEST_F(TabSession, ATornOffWindowNavigatesItsOwnActiveTab)
{
    open_window("ws1");
    open_window("torn_x");
    ok_call("create_tab", { { "workspaceId", "ws1" }, { "url", "https://main.example/" } });
    auto main_tab = active_id("ws1");
    ok_call("create_tab", { { "workspaceId", "ws1" }, { "windowId", "torn_x" } });
    auto torn_tab = active_id("torn_x");

    // The torn-off window's new-tab page is replaced in that window, not in the main one.
    auto before = shell.events().size();
    ok_call("torn_navigate", { { "windowId", "torn_x" }, { "url", "t.example" } }, "torntoolbar_torn_x");
    auto replaced = active_id("torn_x");
    EXPECT_NE(replaced, torn_tab);
    EXPECT_EQ(active_url("torn_x"), "https://t.example");
    EXPECT_EQ((event_names(before)), (std::vector<std::string> { "tabs-changed-torn_x", "url-changed-torn_x" }));
    EXPECT_EQ(active_id("ws1"), main_tab);

    // An ordinary page is navigated in place; a window id that is not torn-off means the main window.
    ok_call("open_url_here", { { "workspaceId", "ws1" }, { "url", "u.example" }, { "windowId", "torn_x" } }, "toolbar_ws1");
    EXPECT_EQ(shell.webview_url(tabs::tab_label(replaced)), "https://u.example");
    ok_call("open_url_here", { { "workspaceId", "ws1" }, { "url", "v.example" }, { "windowId", "elsewhere" } }, "toolbar_ws1");
    EXPECT_EQ(shell.webview_url(tabs::tab_label(main_tab)), "https://v.example");
    EXPECT_EQ(shell.webview_url(tabs::tab_label(replaced)), "https://u.example");
}

TEST(NavigateWebview, AbsoluteUrlsLoadAndOtherTextSetsTheLocation)
{
    struct Case {
        char const* text;
        bool absolute;
    };
    Case const cases[] = {
        { "https://example.com/x?y", true }, { "mailto:a@b.c", true },      { "about:blank", true },        { "view-source:https://a.b/", true },
        { "HTTP://EXAMPLE.COM", true },      { "http://", false },         { "https://exa mple.com", false }, { "/relative/path", false },
        { "example.com", false },            { "1http://a.b", false },     { "https://a.b:80x/", false },   { "", false },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(tabs::is_absolute_url(row.text), row.absolute);
    }

    headless::HeadlessShell shell;
    TempDir dir;
    App app(shell, dir.path(), 1);
    ::tovelin::testing::add_startup_objects(app);
    ASSERT_TRUE(shell.create_window(shell::WindowSpec { .label = "w" }));
    ASSERT_TRUE(shell.create_webview(shell::WebViewSpec { .label = "v", .window = "w", .kind = shell::ViewKind::Tab, .url = "https://a.b/" }));
    ASSERT_TRUE(tabs::navigate_webview(app, "v", "path/\"quoted\"\\x"));
    EXPECT_EQ(shell.scripts_for("v"), (std::vector<std::string> { R"(window.location.href = "path/\"quoted\"\\x";)" }));
    EXPECT_EQ(shell.webview_url("v"), "https://a.b/");
    ASSERT_TRUE(tabs::navigate_webview(app, "v", "https://c.d/"));
    EXPECT_EQ(shell.webview_url("v"), "https://c.d/");
    EXPECT_EQ(tabs::navigate_webview(app, "gone", "https://c.d/").has_value(), false);
    app.pool().shutdown();
}

} // namespace
} // namespace tovelin::testing
