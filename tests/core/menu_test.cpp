/*
 * Checks the application menu by installing it in a test shell, firing its items and reading back
 * what changed: accelerators, enabled flags, focus, alerts, page scripts and log lines. The
 * fixture opens a home window, "main", and a workspace window, "ws_a_b". RecordingRouting answers
 * the menu's questions about tabs and records what the menu hands on, and two flags in the fixture
 * change its answers in the middle of a test. Actions and the syncing of items depend on the
 * window in front, so a test sets the focus first. Work started by an item may be queued, so such
 * tests run the shell until idle before looking at the result.
 */
#include "core/debug_log.h"
#include "core/menu.h"
#include "core_fixture.h"

namespace tovelin {
namespace {

class Menu : public testing::CoreFixture {
protected:
    void SetUp() override
    {
        // The app and the shell come from the base class, so its set-up runs before the windows
        // are created.
        CoreFixture::SetUp();
        // Empties the ring, so that logged() cannot find a line left by an earlier test.
        debug::testing::reset();
        ASSERT_TRUE(shell->create_window({ .label = "main", .title = "Tovelin", .app_page = "index.html" }));
        // The window of group "a-b": its label carries the id with the dash turned into an
        // underscore.
        ASSERT_TRUE(shell->create_window({ .label = "ws_a_b", .title = "Workspace" }));
    }
    // The window layer's routing as the test sets it: two open workspaces, "a-b" showing "t1".
    class RecordingRouting final : public menu::Routing {
    public:
        explicit RecordingRouting(Menu& test)
            : m_test(test)
        {
        }
        // "other" comes first on purpose of the check: a menu that simply took the first open
        // workspace would not reach "a-b" and its tab.
        std::vector<std::string> open_workspaces() override { return { "other", "a-b" }; }
        std::optional<std::string> current_tab(std::string const& group) override
        {
            // Only "a-b" ever has a tab, and it has none while between_tabs is set. The flag is
            // read at each call, so a test can change the answer after install.
            return group == "a-b" && !m_test.between_tabs ? std::optional<std::string>("t1") : std::nullopt;
        }
        bool page_owns_find(std::string const&) override { return m_test.page_owns_find; }
        // Keeps the tab and the key as a pair in call order, so a test can check both the target
        // and that nothing else was sent.
        void dispatch_shortcut(std::string const& tab, std::string const& key) override { m_test.routed.emplace_back(tab, key); }
        void download_current(std::string const& label) override { m_test.downloads.push_back(label); }

    private:
        // A reference back to the fixture that owns this object, so the flags and the recorded
        // calls are shared with the test body.
        Menu& m_test;
    };

    // Fires the event only. Tests that look at which items are enabled call sync_find_shortcut
    // after it, since that is the step that brings the items in line with the window.
    void focus(char const* label) { shell->fire_window_event({ shell::WindowEventKind::Focused, label, {} }); }
    // Searches the whole ring, so a match may come from any step since the last reset. A test that
    // a line is absent has to reset first.
    bool logged(std::string const& text) { return debug::debug_dump().find(text) != std::string::npos; }

    bool page_owns_find { false };
    bool between_tabs { false }; // the workspace window has closed its tab and not yet shown the next
    std::vector<std::pair<std::string, std::string>> routed;
    std::vector<std::string> downloads;
    RecordingRouting routing { *this };
};

TEST_F(Menu, ModelHasTheMenusInOrderWithLinuxAccelerators)
{
    auto model = menu::build_model(*app);
    std::vector<std::string> titles;
    for (auto const& submenu : model)
        titles.push_back(submenu.title);
    EXPECT_EQ(titles, (std::vector<std::string> { "Tovelin", "File", "Edit", "View", "History", "Tabs", "Window", "Help" }));

    // Cmd becomes <Primary> while Ctrl becomes <Control>, and the modifiers keep their written
    // order. Letters turn to lower case and signs get their key names, so "Cmd+[" gives
    // "<Primary>bracketleft"; Tab and digits stay as they are.
    struct Case {
        char const* mac;
        char const* gtk;
    } cases[] = { { "Cmd+T", "<Primary>t" }, { "Shift+Cmd+T", "<Shift><Primary>t" }, { "Cmd+=", "<Primary>equal" },
        { "Cmd+-", "<Primary>minus" }, { "Cmd+[", "<Primary>bracketleft" }, { "Alt+Cmd+L", "<Alt><Primary>l" },
        { "Ctrl+Shift+Tab", "<Control><Shift>Tab" }, { "Cmd+9", "<Primary>9" } };
    for (auto const& c : cases)
        EXPECT_EQ(menu::accelerator(c.mac), c.gtk) << c.mac;
}

TEST_F(Menu, BackForwardReloadAndHistoryAlsoTakeTheKeysOfLinuxBrowsers)
{
    ASSERT_TRUE(menu::install(*app, &routing, nullptr));
    struct Case {
        char const* id;
        char const* shown;
        // Keys that work besides the one shown. The rows with an empty list check that no extra
        // key has slipped onto items that should have just one.
        std::vector<std::string> more;
    } const cases[] = {
        { "back", "<Primary>bracketleft", { "<Alt>Left" } },
        { "forward", "<Primary>bracketright", { "<Alt>Right" } },
        { "reload", "<Primary>r", { "F5" } },
        { "history", "<Primary>y", { "<Primary>h" } },
        { "hard-reload", "<Shift><Primary>r", {} },
        { "next-tab", "<Control>Tab", {} },
    };
    for (auto const& c : cases) {
        auto item = shell->menu_item(c.id);
        ASSERT_TRUE(item) << c.id;
        EXPECT_EQ(item->accelerator, c.shown) << c.id;
        EXPECT_EQ(item->more_accelerators, c.more) << c.id;
    }
}

TEST_F(Menu, ItemsOfModulesNotBuiltAreDisabled)
{
    // With both pointers null, the items for tabs and for updates have nothing behind them and are
    // off. Reporting a problem needs neither, so it stays on.
    ASSERT_TRUE(menu::install(*app, nullptr, nullptr));
    EXPECT_FALSE(shell->menu_item("new-tab")->enabled);
    EXPECT_FALSE(shell->menu_item("check-updates")->enabled);
    EXPECT_TRUE(shell->menu_item("report-problem")->enabled);
    EXPECT_TRUE(logged("engine(linux): menu bar installed"));

    // Installing again on the same app refreshes the items, and new-tab comes on now that there is
    // a routing.
    ASSERT_TRUE(menu::install(*app, &routing, nullptr));
    EXPECT_TRUE(shell->menu_item("new-tab")->enabled);
    EXPECT_EQ(shell->menu_item("new-tab")->accelerator, "<Primary>t");
    EXPECT_TRUE(shell->menu_item("download-page")->enabled);
}

TEST_F(Menu, ActionsRouteToTheFocusedWorkspaceTab)
{
    ASSERT_TRUE(menu::install(*app, &routing, nullptr));
    // Home belongs to no group, so the action is logged with None for both and nothing is
    // dispatched.
    focus("main");
    menu::on_action(*app, "new-tab");
    EXPECT_TRUE(logged("menu: new-tab group=None tab=None"));
    EXPECT_TRUE(routed.empty());

    focus("ws_a_b");
    menu::on_action(*app, "new-tab");
    EXPECT_TRUE(logged("menu: new-tab group=Some(\"a-b\") tab=Some(\"t1\")"));
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0], std::make_pair(std::string("t1"), std::string("new-tab")));

    menu::on_action(*app, "download-page");
    // A download is addressed by label, not by tab id: "t1" arrives as "tabwv_t1".
    EXPECT_EQ(downloads, std::vector<std::string> { "tabwv_t1" });

    page_owns_find = true;
    menu::on_action(*app, "find");
    EXPECT_TRUE(logged("menu: find fired on a page that owns it (tab=t1) - the key was swallowed by the menu"));
    // Still only the new-tab from above: the find was logged and not dispatched.
    EXPECT_EQ(routed.size(), 1u);
}

// F11 hides a workspace window's chrome through its tab's routing; the home window, which shows no
// tabs, goes fullscreen itself and back.
TEST_F(Menu, FullScreenFillsTheScreenWithThePageOrTheHomeWindow)
{
    ASSERT_TRUE(menu::install(*app, &routing, nullptr));
    auto item = shell->menu_item("fullscreen");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->accelerator, "F11");
    EXPECT_TRUE(item->enabled);
    focus("ws_a_b");
    menu::on_action(*app, "fullscreen");
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0], std::make_pair(std::string("t1"), std::string("fullscreen")));
    // The fallback is the opposite of the expected value, so a shell that gives no answer fails
    // the check. The checks on the home window below do the same.
    EXPECT_FALSE(shell->is_window_fullscreen("ws_a_b").value_or(true)) << "the group's toggle, not the window's own";

    focus("main");
    menu::on_action(*app, "fullscreen");
    EXPECT_TRUE(shell->is_window_fullscreen("main").value_or(false));
    menu::on_action(*app, "fullscreen");
    EXPECT_FALSE(shell->is_window_fullscreen("main").value_or(true));
    // Both toggles of the home window went past the routing, so the workspace's one entry is still
    // alone.
    EXPECT_EQ(routed.size(), 1u);
}

TEST_F(Menu, ReportProblemBringsHomeForward)
{
    ASSERT_TRUE(menu::install(*app, nullptr, nullptr));
    focus("ws_a_b");
    EXPECT_TRUE(shell->activate_menu_item("report-problem"));
    // Focus and the page event are read only after the queued work has run.
    shell->run_until_idle();
    EXPECT_EQ(shell->focused_window(), "main");
    EXPECT_EQ(events_named("open-report-problem").size(), 1u);
}

// The desktop lists no windows under the Window menu, so Home has an item there that any window
// reaches, with its key.
TEST_F(Menu, WindowMenuBringsHomeForwardFromAWorkspace)
{
    ASSERT_TRUE(menu::install(*app, nullptr, nullptr));
    auto home = shell->menu_item("show-home");
    ASSERT_TRUE(home);
    EXPECT_TRUE(home->enabled);
    EXPECT_EQ(home->accelerator, "<Shift><Primary>h");
    focus("ws_a_b");
    EXPECT_TRUE(shell->activate_menu_item("show-home"));
    shell->run_until_idle();
    EXPECT_EQ(shell->focused_window(), "main");
    // Shares the step of raising home with report-problem, but must not open the report.
    EXPECT_TRUE(events_named("open-report-problem").empty());
}

TEST_F(Menu, FindFollowsThePageOnlyWhenItChanges)
{
    ASSERT_TRUE(menu::install(*app, &routing, nullptr));
    focus("ws_a_b");
    page_owns_find = true;
    // Changing the flag alone does nothing to the item; this call asks the routing and applies the
    // answer.
    menu::sync_find_shortcut(*app);
    EXPECT_FALSE(shell->menu_item("find")->enabled);
    // The key is taken off as well as the item being disabled, so that the menu no longer claims
    // Ctrl+F.
    EXPECT_EQ(shell->menu_item("find")->accelerator, std::nullopt);
    EXPECT_TRUE(logged("menu: Ctrl+F left to the page"));

    // Clears the first message, so that a second sync with the same answer can be seen to log
    // nothing. The text searched for below is the start of both messages.
    debug::testing::reset();
    menu::sync_find_shortcut(*app);
    EXPECT_FALSE(logged("menu: Ctrl+F"));

    page_owns_find = false;
    menu::sync_find_shortcut(*app);
    EXPECT_TRUE(shell->menu_item("find")->enabled);
    EXPECT_EQ(shell->menu_item("find")->accelerator, "<Primary>f");
    EXPECT_TRUE(logged("menu: Ctrl+F ours"));
}

// Home and the other windows without tabs give these items nothing to act on: they are not offered
// there, and come back with a window that shows a tab.
TEST_F(Menu, ItemsThatActOnATabAreOfferedOnlyWhileAWindowWithOneIsInFront)
{
    ASSERT_TRUE(menu::install(*app, &routing, nullptr));
    char const* on_tab[] = { "history", "downloads", "back", "bookmarks", "new-tab", "reload", "find", "switch-1", "download-page", "print" };
    char const* everywhere[] = { "fullscreen", "show-home", "report-problem" };
    // An id the menu does not have counts as not offered. A misspelt id would pass the first loop,
    // but the same list is checked for true further down.
    auto offered = [&](char const* id) { return shell->menu_item(id) && shell->menu_item(id)->enabled; };

    focus("main");
    menu::sync_find_shortcut(*app);
    for (auto const* id : on_tab)
        EXPECT_FALSE(offered(id)) << id;
    for (auto const* id : everywhere)
        EXPECT_TRUE(offered(id)) << id;
    // A disabled item refuses to fire, which the count of one routed call further down also relies
    // on.
    EXPECT_FALSE(shell->activate_menu_item("history"));
    // Applying the items again keeps them as the window in front has them.
    menu::update_items(*app);
    EXPECT_FALSE(offered("downloads"));

    focus("ws_a_b");
    menu::sync_find_shortcut(*app);
    for (auto const* id : on_tab)
        EXPECT_TRUE(offered(id)) << id;
    EXPECT_TRUE(shell->activate_menu_item("history"));
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0], std::make_pair(std::string("t1"), std::string("history")));
    // Closing a tab leaves the window a moment without one; its keys stay, for the next tab.
    between_tabs = true;
    menu::sync_find_shortcut(*app);
    between_tabs = false;
    menu::sync_find_shortcut(*app);
    EXPECT_TRUE(offered("reopen-tab"));
    // The same gap again, this time looked at while no tab is shown: the items must still be on.
    between_tabs = true;
    menu::sync_find_shortcut(*app);
    EXPECT_TRUE(offered("new-tab"));
    between_tabs = false;

    // A page that keeps Ctrl+F leaves Find off when the tab's window comes back to the front.
    page_owns_find = true;
    // Going to home turns the tab items off and coming back turns them on, so Find has to be
    // decided afresh from the page and not simply restored with the rest.
    focus("main");
    menu::sync_find_shortcut(*app);
    focus("ws_a_b");
    menu::sync_find_shortcut(*app);
    EXPECT_TRUE(offered("history"));
    EXPECT_FALSE(offered("find"));
    EXPECT_EQ(shell->menu_item("find")->accelerator, std::nullopt);
}

TEST_F(Menu, UpdateCheckAnswersWithAnAlertOrThePageEvent)
{
    struct Case {
        char const* name;
        // Three shapes of answer: an error, success with no value when nothing newer exists, and
        // success with the update's JSON. The error about a missing feed gets a text of its own,
        // and the other failure gets the advice to try again.
        Result<std::optional<std::string>> outcome;
        // Empty where the page event is expected and no alert may appear.
        std::optional<std::string> alert;
    } cases[] = {
        { "failed", fail("feed down"), "Couldn't check just now - try again in a minute." },
        { "no feed in this build", fail("no update feed is configured"), "This build has no update feed configured, so it cannot check for updates." },
        { "up to date", std::optional<std::string> {}, "You're on the latest version (2.1.12)." },
        { "found", std::optional<std::string>(R"({"notes":"","version":"2.1.13"})"), std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // An update check that answers this case's outcome.
        struct FixedCheck final : menu::UpdateCheck {
            Result<std::optional<std::string>> outcome;
            Result<std::optional<std::string>> check_for_updates() override { return outcome; }
        } check;
        check.outcome = c.outcome;
        // Alerts pile up over the cases in one shell, so each case compares with the count before
        // it.
        auto alerts_before = shell->alerts().size();
        menu::help_action(*app, check);
        shell->run_until_idle();
        if (c.alert) {
            ASSERT_EQ(shell->alerts().size(), alerts_before + 1);
            EXPECT_EQ(shell->alerts().back().spec.title, "Check for Updates");
            EXPECT_EQ(shell->alerts().back().spec.text, *c.alert);
        } else {
            EXPECT_EQ(shell->alerts().size(), alerts_before);
            auto scripts = shell->scripts_for("main");
            ASSERT_FALSE(scripts.empty());
            // The JSON goes into the script as an object literal, not as a quoted string, so the
            // page receives its fields directly.
            EXPECT_EQ(scripts.back(),
                      R"(window.dispatchEvent(new CustomEvent('tovelin:update-check-found',{detail:{"notes":"","version":"2.1.13"}})))");
        }
    }
    EXPECT_TRUE(logged("menu: check-updates failed: feed down"));
}

} // namespace
} // namespace tovelin

namespace tovelin {
namespace {

TEST_F(Menu, StandardQuitGoesThroughTheHomeWindowsCloseAndAboutShowsTheVersion)
{
    ASSERT_TRUE(menu::install(*app, nullptr, nullptr));
    int close_requests = 0;
    // Counts the close requests and refuses each one. Quit has to ask through this handler, so the
    // window must still exist afterwards.
    shell->set_window_event_handler("main", [&](shell::WindowEvent const& event) {
        if (event.kind == shell::WindowEventKind::CloseRequested)
            ++close_requests;
        return shell::CloseDecision::Prevent;
    });
    // True says that the item fired, not that the application has quit.
    EXPECT_TRUE(shell->activate_menu_item("std:quit"));
    EXPECT_EQ(close_requests, 1);
    EXPECT_TRUE(shell->has_window("main"));

    EXPECT_TRUE(shell->activate_menu_item("std:about"));
    ASSERT_FALSE(shell->alerts().empty());
    EXPECT_EQ(shell->alerts().back().spec.text, "Tovelin 2.1.12 build linux-release-1113-1102");
}

} // namespace
} // namespace tovelin
