/*
 * Runs the commands that create, close and reopen tabs through the dispatcher, then compares the
 * tab rows, the remembered closed tabs, the emitted events and the views in the headless shell. A
 * close removes a row, may store its address per window, and leaves the window with another active
 * tab, a start page or, for a torn-off window, no window at all. Reopening reads those stored
 * addresses back, newest first. Tests open the window before creating tabs in it, and one leaves
 * it closed to get the refusal.
 */
#include "tabcmds_fixture.h"

#include <gtest/gtest.h>

namespace tovelin::testing {
namespace {

class CloseTabs : public TabCommandsFixture {
protected:
    // The workspace sent is always ws1, and windowId goes along only for another window, so plain
    // calls also cover the command's default window.
    void close(std::string const& tab, std::string const& window = "ws1")
    {
        nlohmann::json args = { { "workspaceId", "ws1" }, { "tabId", tab } };
        if (window != "ws1")
            args["windowId"] = window;
        ok_call("close_tab", args);
    }
};

TEST_F(CloseTabs, TheLastTabFollowsAnActiveCloseAndABackgroundCloseChangesNothingShown)
{
    open_window("ws1");
    for (int i = 0; i < 4; ++i)
        ok_call("create_tab", { { "workspaceId", "ws1" }, { "url", "https://t" + std::to_string(i) + ".example/" } });
    auto ids = text("SELECT group_concat(id) FROM (SELECT id FROM tabs ORDER BY position)");
    // Cuts the i-th id out of the comma-joined list: 36 characters plus a comma make a stride of
    // 37, so t(2) starts at character 74. The list is read once, before any close, so t(i) keeps
    // meaning the tab first created at that place.
    auto t = [&](int i) { return ids.substr(static_cast<std::size_t>(i) * 37, 36); };
    ok_call("switch_tab", { { "workspaceId", "ws1" }, { "tabId", t(1) } });

    close(t(1));
    // The active mark jumps to the last tab, t(3), not to the neighbour t(2), and positions are
    // not renumbered: the gap at 1 stays.
    EXPECT_EQ(strip("ws1"), t(0) + "@0 " + t(2) + "@2 " + t(3) + "@3*");
    EXPECT_TRUE(shown(t(3)));
    EXPECT_EQ(last_payload("url-changed-ws1"), "\"https://t3.example/\"");

    auto before = shell.events().size();
    close(t(0));
    EXPECT_EQ((event_names(before)), (std::vector<std::string> { "tabs-changed-ws1" }));
    EXPECT_EQ(active_id("ws1"), t(3));
    // The active tab is held both as a flag on the row and in the window's group, and the two must
    // agree after a close.
    EXPECT_EQ(tabs::group_info(*app, "ws1")->active_tab, t(3));
}

TEST_F(CloseTabs, AnEmptiedMainWindowGetsTheStartPageAndAnEmptiedTornWindowIsAskedToClose)
{
    open_window("ws1");
    ok_call("create_tab", { { "workspaceId", "ws1" }, { "url", "https://only.example/" } });
    auto only = active_id("ws1");
    close(only);
    EXPECT_EQ(text("SELECT url || ' ' || position || ' ' || is_active FROM tabs WHERE window_id = 'ws1'"),
              std::string(tabs::DEFAULT_START_PAGE) + " 0 1");
    EXPECT_TRUE(shown(active_id("ws1")));
    EXPECT_EQ(last_payload("url-changed-ws1"), "\"" + std::string(tabs::DEFAULT_START_PAGE) + "\"");

    open_window("torn_x");
    ok_call("create_tab", { { "workspaceId", "ws1" }, { "windowId", "torn_x" } });
    auto torn_tab = active_id("torn_x");
    auto before = shell.events().size();
    close(torn_tab, "torn_x");
    EXPECT_FALSE(shell.has_window("torn_x"));
    EXPECT_EQ(text("SELECT COUNT(*) FROM tabs WHERE window_id = 'torn_x'"), "0");
    // The torn-off window goes without a start page row and without a tabs-changed event.
    EXPECT_TRUE(event_names(before).empty());
}

TEST_F(CloseTabs, OnlySharedWebAddressesAreRememberedAndTheNewestTwentyFivePerWindowKept)
{
    open_window("ws1");
    struct Case {
        char const* url;
        int incognito;
        bool remembered;
    };
    // The entries "htt" and "" are shorter than a web scheme, so they also try the address check
    // on input that ends too early.
    Case const cases[] = {
        { "https://kept.example/", 0, true }, { "http://plain.example/", 0, true }, { "tovelin://calendar", 0, false },
        { "htt", 0, false },                  { "", 0, false },                     { "https://secret.example/", 1, false },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.url);
        tab("c", "ws1", 0, 0, row.url, row.incognito);
        close("c");
        EXPECT_EQ(text("SELECT COUNT(*) FROM closed_tabs WHERE url = '" + std::string(row.url) + "'"), row.remembered ? "1" : "0");
    }

    // Another window's entries are not trimmed by this window's closes.
    tab("elsewhere", "ws2", 0, 1, "https://other.example/", 0, "ws2");
    // With closed_at 1 this is the oldest entry of all, so a trim that ignored group_key would
    // drop it first.
    exec("INSERT INTO closed_tabs VALUES ('keep', 'local', 'ws2', 'ws2', 'https://old.example/', 1)");
    // Two addresses are already remembered from the cases above, so 26 more make 28. Keeping 25
    // drops the two old ones and n0, leaving n1 to n25.
    for (int i = 0; i < 26; ++i) {
        tab("c", "ws1", 0, 0, "https://n" + std::to_string(i) + ".example/");
        close("c");
    }
    EXPECT_EQ(text("SELECT COUNT(*) FROM closed_tabs WHERE group_key = 'ws1'"), "25");
    EXPECT_EQ(text("SELECT COUNT(*) FROM closed_tabs WHERE url IN ('https://kept.example/', 'http://plain.example/', 'https://n0.example/')"),
              "0");
    EXPECT_EQ(text("SELECT COUNT(*) FROM closed_tabs WHERE group_key = 'ws2'"), "1");

    ok_call("reopen_closed_tab", { { "workspaceId", "ws1" } });
    EXPECT_EQ(active_url("ws1"), "https://n25.example/");
    // The first reopen used up n25, so this one gets n24. A null windowId must pick the same
    // window as leaving it out.
    ok_call("reopen_closed_tab", { { "workspaceId", "ws1" }, { "windowId", nullptr } });
    EXPECT_EQ(active_url("ws1"), "https://n24.example/");
}

TEST_F(CloseTabs, ReopeningIntoAClosedWindowKeepsTheEntryAndReportsTheRefusal)
{
    exec("INSERT INTO closed_tabs VALUES ('e0', 'local', 'ws1', 'ws1', 'https://older.example/', 4), "
         "('e1', 'local', 'ws1', 'ws1', 'https://gone.example/', 5)");
    // The second attempt shows that a refusal can be repeated without using up an entry or moving
    // on to the older one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        auto answer = call("reopen_closed_tab", { { "workspaceId", "ws1" } });
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "Open the Workspace first.");
        EXPECT_EQ(text("SELECT group_concat(id || ':' || workspace_id || ':' || group_key || ':' || url || ':' || closed_at) "
                       "FROM (SELECT * FROM closed_tabs ORDER BY closed_at)"),
            "e0:ws1:ws1:https://older.example/:4,e1:ws1:ws1:https://gone.example/:5");
        EXPECT_EQ(text("SELECT COUNT(*) FROM tabs"), "0");
    }

    // Once the window is open the refused entry is the one reopened, then the one before it.
    open_window("ws1");
    ok_call("reopen_closed_tab", { { "workspaceId", "ws1" } });
    EXPECT_EQ(active_url("ws1"), "https://gone.example/");
    ok_call("reopen_closed_tab", { { "workspaceId", "ws1" } });
    EXPECT_EQ(active_url("ws1"), "https://older.example/");
    // With both entries used up, having nothing to reopen is a success that answers null, not an
    // error.
    auto nothing = call("reopen_closed_tab", { { "workspaceId", "ws1" } });
    EXPECT_TRUE(nothing.ok);
    EXPECT_EQ(nothing.text, "null");
}

// A statement that fails part-way (as a kill would stop one) leaves the window as it was: one
// active tab, shown. Each case makes one of the later writes fail with a trigger.
TEST_F(CloseTabs, AWriteThatFailsPartWayLeavesTheWindowAsItWas)
{
    struct Case {
        char const* name;
        char const* trigger;     // made to fail the step after the first write
        char const* command;     // the command tried
        int tabs;                // tabs in the window before
        char const* strip;       // the window before and after
    };
    Case const cases[] = {
        { "create_tab: the new row", "BEFORE INSERT ON tabs", "create_tab", 2, "a@0 b@1*" },
        { "close_tab: the next active tab", "BEFORE UPDATE OF is_active ON tabs WHEN NEW.is_active <> 0", "close_tab", 2, "a@0 b@1*" },
        { "close_tab: the start page of an emptied window", "BEFORE INSERT ON tabs", "close_tab", 1, "b@1*" },
    };
    open_window("ws1");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM tabs");
        if (c.tabs == 2)
            tab("a", "ws1", 0, 0, "https://a.example/");
        tab("b", "ws1", 1, 1, "https://b.example/");
        // The trigger is made after the starting rows, since it would abort their inserts too.
        // ABORT undoes just the failing statement and keeps earlier writes of an open transaction,
        // so the command itself has to roll those back. In the second case the condition lets a
        // flag be cleared and stops only the update that sets one.
        exec(std::string("CREATE TRIGGER test_fails ") + c.trigger + " BEGIN SELECT RAISE(ABORT, 'disk gone'); END;");
        nlohmann::json args = { { "workspaceId", "ws1" } };
        if (std::string_view(c.command) == "close_tab")
            args["tabId"] = "b";
        else
            args["url"] = "https://new.example/";
        auto answer = call(c.command, args);
        // Dropped before the checks so that the next case can insert its rows and create a trigger
        // of the same name.
        exec("DROP TRIGGER test_fails");
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(strip("ws1"), c.strip);
        // A failed close must not leave its address behind as remembered, or reopening would
        // duplicate a tab that is still there.
        EXPECT_EQ(text("SELECT COUNT(*) FROM closed_tabs"), "0");
    }
}

} // namespace
} // namespace tovelin::testing
