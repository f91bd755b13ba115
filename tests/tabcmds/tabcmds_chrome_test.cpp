#include "tabcmds_fixture.h"

#include "core/clock.h"
#include "tabs/tabs_addresses.h"
#include "tabs/tabs_fullscreen.h"
#include "tabs/tabs_placement.h"
#include "tabs/tabs_shortcuts.h"
#include "tabs/tabs_snapshot.h"

#include <gtest/gtest.h>

#include <thread>

namespace tovelin::testing {
namespace {

// The tab pages' printer as the tests see it: it keeps the view labels it was asked to print.
struct RecordedPrints final : tovelin::tabs::PagePrinter {
    void print(tovelin::App&, std::string const& view_label) override { labels.push_back(view_label); }
    std::vector<std::string> labels;
};

// Fullscreen, shortcut routing and the active-tab snapshot on the headless shell, with the App's
// clock moved by hand.
class WindowChrome : public TabCommandsFixture {
protected:
    WindowChrome() { app_clock = &clock; }

    // A workspace window "ws_<id with _>" of 1280x800 with its toolbar and rail, registered as
    // the workspace's group; or a torn-off window with its toolbar.
    void open_chrome_window(std::string const& window_id, std::string const& workspace = "ws1")
    {
        bool torn = window_id.starts_with("torn_");
        std::string safe = window_id;
        std::replace(safe.begin(), safe.end(), '-', '_');
        auto label = torn ? window_id : "ws_" + safe;
        shell::WindowSpec spec;
        spec.label = label;
        spec.width = 1280;
        spec.height = 800;
        ASSERT_TRUE(shell.create_window(spec));
        auto chrome = [&](std::string view) {
            shell::WebViewSpec view_spec;
            view_spec.label = std::move(view);
            view_spec.window = label;
            view_spec.url = "index.html?view=toolbar";
            ASSERT_TRUE(shell.create_webview(view_spec));
        };
        if (torn) {
            chrome("torntoolbar_" + window_id);
        } else {
            chrome("toolbar_" + safe);
            chrome("rail_" + safe);
        }
        tabs::register_group(*app, window_id, workspace, label, torn, std::nullopt);
    }

    bool visible(std::string const& view) { return shell.webview(view) && shell.webview(view)->visible; }
    bool native_fullscreen(std::string const& window) { return shell.is_window_fullscreen(window).value_or(false); }
    shell::Rect bounds_of(std::string const& tab) { return shell.webview(tabs::tab_label(tab))->bounds; }

    void advance(std::chrono::milliseconds span)
    {
        clock.advance(span);
        ASSERT_TRUE(app->scheduler().wait_idle());
        shell.run_until_idle();
    }

    ManualClock clock;
};

TEST_F(WindowChrome, GroupFullscreenHidesTheChromeAndGivesThePageTheWholeWindowUntilToggledBack)
{
    open_chrome_window("w-1", "w-1");
    ok_call("create_tab", { { "workspaceId", "w-1" }, { "url", "https://a.example/" } });
    auto tab_id = active_id("w-1");
    auto before = bounds_of(tab_id);
    EXPECT_EQ(before, (shell::Rect { 56, 156, 1224, 644 }));

    ok_call("tab_group_fullscreen_toggle", { { "group", "w-1" } });
    // The set holds the window label; the chrome views are found under the key with "_".
    EXPECT_TRUE(tabs::window_is_fullscreen(*app, "ws_w_1"));
    EXPECT_TRUE(native_fullscreen("ws_w_1"));
    EXPECT_FALSE(visible("toolbar_w_1"));
    EXPECT_FALSE(visible("rail_w_1"));
    EXPECT_EQ(bounds_of(tab_id), (shell::Rect { 0, 0, 1280, 800 }));
    EXPECT_EQ(log_lines_with("fullscreen ENTER group=w-1"), 1);

    // The window manager grows the window after the request; the second fit 180 ms later follows.
    ASSERT_TRUE(shell.set_window_bounds("ws_w_1", { 0, 0, 1920, 1080 }));
    advance(tabs::FULLSCREEN_REFIT_DELAY - std::chrono::milliseconds(1));
    EXPECT_EQ(bounds_of(tab_id), (shell::Rect { 0, 0, 1280, 800 }));
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(bounds_of(tab_id), (shell::Rect { 0, 0, 1920, 1080 }));

    ok_call("tab_group_fullscreen_toggle", { { "group", "w-1" } });
    ASSERT_TRUE(shell.set_window_bounds("ws_w_1", { 0, 0, 1280, 800 }));
    advance(tabs::FULLSCREEN_REFIT_DELAY);
    EXPECT_FALSE(tabs::window_is_fullscreen(*app, "ws_w_1"));
    EXPECT_FALSE(native_fullscreen("ws_w_1"));
    EXPECT_TRUE(visible("toolbar_w_1"));
    EXPECT_TRUE(visible("rail_w_1"));
    EXPECT_EQ(bounds_of(tab_id), before);
    EXPECT_EQ(log_lines_with("fullscreen EXIT group=w-1"), 1);
}

TEST_F(WindowChrome, TornGroupFullscreenHidesOnlyItsOwnToolbar)
{
    open_chrome_window("torn_abc");
    // A view named like a workspace window's chrome must not be taken for the torn window's.
    shell::WebViewSpec decoy;
    decoy.label = "toolbar_torn_abc";
    decoy.window = "torn_abc";
    ASSERT_TRUE(shell.create_webview(decoy));

    ok_call("tab_group_fullscreen_toggle", { { "group", "torn_abc" } });
    EXPECT_FALSE(visible("torntoolbar_torn_abc"));
    EXPECT_TRUE(visible("toolbar_torn_abc"));
    EXPECT_TRUE(tabs::window_is_fullscreen(*app, "torn_abc"));
}

TEST_F(WindowChrome, WindowFullscreenChangesOnlyTheNativeStateOfTheCallersWindow)
{
    open_chrome_window("ws1");
    ok_call("window_fullscreen_toggle", nlohmann::json::object(), "toolbar_ws1");
    EXPECT_TRUE(native_fullscreen("ws_ws1"));
    EXPECT_FALSE(tabs::window_is_fullscreen(*app, "ws_ws1"));
    EXPECT_TRUE(visible("toolbar_ws1"));

    // In group fullscreen, the window toggle leaves the set and the hidden chrome alone; the next
    // group toggle then leaves group fullscreen.
    ok_call("window_fullscreen_toggle", nlohmann::json::object(), "toolbar_ws1");
    ok_call("tab_group_fullscreen_toggle", { { "group", "ws1" } });
    ok_call("window_fullscreen_toggle", nlohmann::json::object(), "rail_ws1");
    EXPECT_FALSE(native_fullscreen("ws_ws1"));
    EXPECT_TRUE(tabs::window_is_fullscreen(*app, "ws_ws1"));
    EXPECT_FALSE(visible("toolbar_ws1"));
    ok_call("tab_group_fullscreen_toggle", { { "group", "ws1" } });
    EXPECT_FALSE(tabs::window_is_fullscreen(*app, "ws_ws1"));
    EXPECT_FALSE(native_fullscreen("ws_ws1"));
    EXPECT_TRUE(visible("toolbar_ws1"));
}

TEST_F(WindowChrome, FullscreenOfAnUnknownGroupOrAClosedWindowAnswersNullAndChangesNothing)
{
    open_chrome_window("ws1");
    open_chrome_window("gone", "gone");
    ASSERT_TRUE(shell.destroy_window("ws_gone"));
    struct Case {
        char const* command;
        nlohmann::json args;
        char const* from;
    } const cases[] = {
        { "tab_group_fullscreen_toggle", { { "group", "nope" } }, "toolbar_ws1" },
        { "tab_group_fullscreen_toggle", { { "group", "gone" } }, "toolbar_ws1" },
        { "tab_group_fullscreen_toggle", { { "group", "" } }, "toolbar_ws1" },
        { "window_fullscreen_toggle", nlohmann::json::object(), "toolbar_gone" },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.command + (" " + row.args.dump()));
        auto events = shell.events().size();
        auto answer = ok_call(row.command, row.args, row.from);
        EXPECT_EQ(answer.text, "null");
        EXPECT_EQ(shell.events().size(), events);
        EXPECT_FALSE(tabs::window_is_fullscreen(*app, "ws_gone"));
        EXPECT_FALSE(tabs::window_is_fullscreen(*app, "ws_ws1"));
        EXPECT_FALSE(native_fullscreen("ws_ws1"));
        EXPECT_TRUE(visible("toolbar_ws1"));
        EXPECT_EQ(shell.window_labels().size(), 1u);
    }
    advance(tabs::FULLSCREEN_REFIT_DELAY);
    EXPECT_EQ(log_lines_with("fullscreen "), 0);
    auto missing = call("tab_group_fullscreen_toggle", nlohmann::json::object());
    EXPECT_FALSE(missing.ok);
}

// Where each action goes: the event name and payload, the scripts run in the torn toolbar, the
// focused view and the prints.
TEST_F(WindowChrome, ShortcutsReachTheirWindowsChromeTheFindBarOrThePrinter)
{
    open_chrome_window("w-1", "w-1");
    open_chrome_window("torn_abc", "w-1");
    tab("main-tab", "w-1", 0, 1, "https://a.example/", 0, "w-1");
    tab("torn-tab", "torn_abc", 0, 1, "https://b.example/", 0, "w-1");
    RecordedPrints printer;
    auto& printed = printer.labels;

    struct Case {
        char const* tab;
        char const* action;
        char const* event;           // "" when none
        char const* payload;
        char const* script;          // "" when none
        char const* focused;         // "" when no view is focused
        char const* print;           // "" when nothing prints
    } const cases[] = {
        { "main-tab", "new-tab", "shortcut-w-1", "\"new-tab\"", "", "", "" },
        { "main-tab", "find", "find-open-w-1", "null", "", "toolbar_w_1", "" },
        { "torn-tab", "find", "find-open-torn_abc", "null", "", "torntoolbar_torn_abc", "" },
        { "main-tab", "focus-address", "shortcut-w-1", "\"focus-address\"", "", "toolbar_w_1", "" },
        { "main-tab", "print", "", "", "", "", "tabwv_main_tab" },
        { "torn-tab", "switch-3", "shortcut-torn_abc", "\"switch-3\"",
          "window.__tovelinShortcut&&window.__tovelinShortcut(\"switch-3\")", "", "" },
        { "torn-tab", "print", "", "", "", "", "tabwv_torn_tab" },
        { "no-such-tab", "new-tab", "", "", "", "", "" },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(std::string(row.tab) + " " + row.action);
        auto events = shell.events().size();
        auto scripts = shell.scripts().size();
        printed.clear();
        debug::testing::reset();
        for (auto const& label : { "toolbar_w_1", "torntoolbar_torn_abc" })
            (void)shell.set_webview_visible(label, true);
        tabs::dispatch_shortcut(*app, row.tab, row.action, printer);
        shell.run_until_idle();

        auto all = shell.events();
        std::vector<headless::EmittedEvent> emitted(all.begin() + static_cast<std::ptrdiff_t>(events), all.end());
        if (*row.event) {
            ASSERT_EQ(emitted.size(), 1u);
            EXPECT_EQ(emitted[0].name, row.event);
            EXPECT_EQ(emitted[0].payload.empty() ? "null" : emitted[0].payload, row.payload);
        } else {
            EXPECT_TRUE(emitted.empty());
        }
        auto ran = shell.scripts();
        if (*row.script) {
            ASSERT_EQ(ran.size(), scripts + 1);
            EXPECT_EQ(ran.back().label, "torntoolbar_torn_abc");
            EXPECT_EQ(ran.back().script, row.script);
        } else {
            EXPECT_EQ(ran.size(), scripts);
        }
        if (*row.focused) {
            EXPECT_EQ(shell.focused_webview(), row.focused);
        }
        EXPECT_EQ(printed, *row.print ? std::vector<std::string> { row.print } : std::vector<std::string> {});
        bool known = std::string(row.tab) != "no-such-tab";
        EXPECT_EQ(log_lines_with(std::string("shortcut ") + row.action + " group="), known ? 1 : 0);
    }

    // The fullscreen key toggles the tab's group itself, even while its toolbar is hidden.
    tabs::dispatch_shortcut(*app, "main-tab", "fullscreen", printer);
    EXPECT_TRUE(tabs::window_is_fullscreen(*app, "ws_w_1"));
    EXPECT_FALSE(visible("toolbar_w_1"));
    tabs::dispatch_shortcut(*app, "main-tab", "fullscreen", printer);
    EXPECT_FALSE(tabs::window_is_fullscreen(*app, "ws_w_1"));
    EXPECT_TRUE(visible("toolbar_w_1"));
}

// A shown tab takes the keyboard, and again once the switch's clicks have settled; Ctrl+L (or
// find) pressed meanwhile keeps it in the window's chrome, where the person is typing.
TEST_F(WindowChrome, TheSwitchsSecondFocusLeavesTheKeyboardWhereCtrlLSentIt)
{
    open_chrome_window("w-1", "w-1");
    RecordedPrints printer;
    auto const settle = std::chrono::milliseconds(120);
    for (auto const* action : { "focus-address", "find" }) {
        ok_call("create_tab", { { "workspaceId", "w-1" }, { "url", "https://a.example/" } });
        auto tab = active_id("w-1");
        EXPECT_EQ(shell.focused_webview_label(), tabs::tab_label(tab));
        tabs::dispatch_shortcut(*app, tab, action, printer);
        shell.run_until_idle();
        EXPECT_EQ(shell.focused_webview_label(), "toolbar_w_1") << action;
        advance(settle);
        EXPECT_EQ(shell.focused_webview_label(), "toolbar_w_1") << action << ": the page took the keyboard back";
    }
    // Without it, the second focus is the page's even where a click left the keyboard in the chrome.
    ok_call("create_tab", { { "workspaceId", "w-1" }, { "url", "https://b.example/" } });
    auto tab = active_id("w-1");
    ASSERT_TRUE(shell.focus_webview("toolbar_w_1"));
    advance(settle);
    EXPECT_EQ(shell.focused_webview_label(), tabs::tab_label(tab));
}

TEST_F(WindowChrome, EditorPagesOwnFindByTheirBareHost)
{
    struct Case {
        char const* url;
        bool owns;
    } const cases[] = {
        { "https://docs.google.com/spreadsheets/d/1/edit", true },
        { "https://DOCS.Google.COM/document/d/1", true },
        { "https://user:pw@docs.google.com:443/x", true },
        { "https://x.notion.so/page", true },
        { "https://www.notion.so", true },
        { "https://excel.officeapps.live.com/x/_layouts/xlviewerinternal.aspx", true },
        { "https://notion.site?x=1", true },
        { "docs.google.com", true },
        { "https://docs.google.com.evil.example/", false },
        { "https://mydocs.google.com/", false },
        { "https://notion.so.example/", false },
        { "https://example.com/?u=https://docs.google.com/", false },
        { "https://example.com/#docs.google.com", false },
        { "tovelin://calendar", false },
        { "", false },
    };
    for (auto const& row : cases)
        EXPECT_EQ(tabs::url_owns_find(row.url), row.owns) << row.url;

    tab("sheet", "ws1", 0, 1, "https://docs.google.com/spreadsheets/d/1");
    EXPECT_TRUE(tabs::tab_page_owns_find(*app, "sheet"));
    EXPECT_FALSE(tabs::tab_page_owns_find(*app, "missing"));
}

TEST_F(WindowChrome, FindOwnershipNeverWaitsForABusyDatabase)
{
    tab("sheet", "ws1", 0, 1, "https://docs.google.com/spreadsheets/d/1");
    auto guard = state().db.lock_or_error();
    ASSERT_TRUE(guard);
    bool answer = true;
    // Another thread asks while this one holds the lock: false at once, not a wait.
    std::thread asking([&] { answer = tabs::tab_page_owns_find(*app, "sheet"); });
    asking.join();
    EXPECT_FALSE(answer);
}

TEST_F(WindowChrome, SnapshotReportsTheRowUnlessTheLiveViewMovedToAnotherWebAddress)
{
    open_chrome_window("ws1");
    tab("a", "ws1", 0, 0, "https://a.example/");
    tab("b", "ws1", 1, 1, "https://b.example/");
    exec("UPDATE tabs SET title = 'B' WHERE id = 'b'");
    auto snapshot = [&](nlohmann::json args) { return nlohmann::json::parse(ok_call("active_tab_snapshot", args).text); };

    // No group's active tab yet: the row flagged active; no live view.
    EXPECT_EQ(snapshot({ { "workspaceId", "ws1" } }), (nlohmann::json { { "id", "b" }, { "url", "https://b.example/" }, { "title", "B" } }));

    ok_call("switch_tab", { { "workspaceId", "ws1" }, { "tabId", "a" } });
    EXPECT_EQ(snapshot({ { "workspaceId", "ws1" } })["id"], "a");
    EXPECT_EQ(snapshot({ { "workspaceId", "ws1" } })["title"], nullptr);

    // The page moved on within its site: the live address, no title, one log line.
    ASSERT_TRUE(shell.navigate(tabs::tab_label("a"), "https://a.example/next"));
    exec("UPDATE tabs SET title = 'A' WHERE id = 'a'");
    debug::testing::reset();
    EXPECT_EQ(snapshot({ { "workspaceId", "ws1" } }), (nlohmann::json { { "id", "a" }, { "url", "https://a.example/next" }, { "title", nullptr } }));
    EXPECT_EQ(log_lines_with("STICKY-SNAP a: live url differs from row (row=https://a.example/, live=https://a.example/next)"), 1);

    // An internal page's live address is not a web address: the row stands.
    exec("UPDATE tabs SET url = 'tovelin://calendar', title = 'Calendar' WHERE id = 'a'");
    ASSERT_TRUE(shell.navigate(tabs::tab_label("a"), "tovelin-app://localhost/index.html?view=calendar"));
    EXPECT_EQ(snapshot({ { "workspaceId", "ws1" } }), (nlohmann::json { { "id", "a" }, { "url", "tovelin://calendar" }, { "title", "Calendar" } }));

    // The group's active tab without a row: null, no fall-back to the other rows.
    exec("DELETE FROM tabs WHERE id = 'a'");
    EXPECT_EQ(ok_call("active_tab_snapshot", { { "workspaceId", "ws1" } }).text, "null");

    // A window without a group answers from its rows: the lowest position when none is active.
    tab("t2", "torn_x", 2, 0, "https://t2.example/");
    tab("t1", "torn_x", 1, 0, "https://t1.example/");
    EXPECT_EQ(snapshot({ { "workspaceId", "ws1" }, { "windowId", "torn_x" } })["id"], "t1");
    EXPECT_EQ(ok_call("active_tab_snapshot", { { "workspaceId", "ws1" }, { "windowId", "torn_none" } }).text, "null");
}

} // namespace
} // namespace tovelin::testing

namespace tovelin::testing {
namespace {

// Odd text typed into the address field goes to the active tab as a web address or a search,
// never as a script, file or data address, and opens nothing else; shortcuts for a tab without a
// row do nothing, and one for a sleeping tab reaches its window's chrome without waking the tab.
TEST_F(WindowChrome, BadAddressesAndShortcutsOpenNothingElse)
{
    open_chrome_window("ws1");
    ok_call("create_tab", { { "workspaceId", "ws1" }, { "url", "https://a.example/" } });
    auto tab_id = active_id("ws1");
    auto label = tabs::tab_label(tab_id);
    tab("sleeping", "ws1", 5, 0, "https://sleep.example/");

    enum class Goes { Search, Navigate, Script };
    struct Case {
        std::string text;
        Goes goes;
        std::string address; // Navigate and Script: what the page is sent to
    };
    std::string const long_word(100000, 'a');
    std::string const long_path = "a.example/" + std::string(20000, 'x');
    Case const cases[] = {
        { "hello world", Goes::Search, "" },
        { "javascript:alert(1)", Goes::Search, "" },
        { "javascript:alert(document.cookie)", Goes::Script, "https://javascript:alert(document.cookie)" },
        { "file:///etc/passwd", Goes::Search, "" },
        { "file:///etc/hosts.allow", Goes::Navigate, "https://file:///etc/hosts.allow" },
        { "data:text/html,<script>alert(1)</script>", Goes::Search, "" },
        { "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88", Goes::Search, "" },
        { "b\xc3\xbc" "cher.example", Goes::Navigate, "https://b\xc3\xbc" "cher.example" },
        { "\"quoted\";alert(1)//.x", Goes::Script, "https://\"quoted\";alert(1)//.x" },
        { long_word, Goes::Search, "" },
        { long_path, Goes::Navigate, "https://" + long_path },
    };
    auto rows = [&] { return text("SELECT group_concat(id || ',' || url || ',' || position || ',' || is_active, ';') FROM tabs ORDER BY id"); };
    for (auto const* command : { "navigate_workspace", "open_url_here" }) {
        for (auto const& row : cases) {
            SCOPED_TRACE(std::string(command) + " " + row.text.substr(0, 60));
            auto before = rows();
            auto scripts = shell.scripts().size();
            auto answer = ok_call(command, { { "workspaceId", "ws1" }, { "url", row.text } }, label);
            EXPECT_EQ(answer.text, "null");
            if (row.goes == Goes::Script) {
                auto ran = shell.scripts();
                ASSERT_EQ(ran.size(), scripts + 1);
                EXPECT_EQ(ran.back().label, label);
                EXPECT_EQ(ran.back().script, "window.location.href = " + nlohmann::json(row.address).dump() + ";");
            } else {
                EXPECT_EQ(shell.scripts().size(), scripts);
                auto expected = row.goes == Goes::Search ? tabs::search_url("google", row.text) : row.address;
                EXPECT_EQ(shell.webview_url(label), expected);
            }
            auto now = shell.webview_url(label).value_or("");
            EXPECT_TRUE(now.starts_with("https://")) << now.substr(0, 80);
            EXPECT_EQ(rows(), before);
            EXPECT_EQ(shell.window_labels(), std::vector<std::string> { "ws_ws1" });
            EXPECT_EQ(shell.webviews_of("ws_ws1").size(), 3u);
        }
    }

    auto events = shell.events().size();
    RecordedPrints printer;
    tabs::dispatch_shortcut(*app, "no-such-tab", "reload", printer);
    tabs::dispatch_shortcut(*app, "", "close-tab", printer);
    EXPECT_EQ(shell.events().size(), events);
    tabs::dispatch_shortcut(*app, "sleeping", "reload", printer);
    EXPECT_EQ(last_payload("shortcut-ws1"), "\"reload\"");
    EXPECT_FALSE(shell.has_webview(tabs::tab_label("sleeping")));
    EXPECT_EQ(active_id("ws1"), tab_id);
}

} // namespace
} // namespace tovelin::testing
