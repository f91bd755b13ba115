/*
 * Gives the tab commands arguments they have to refuse or ignore, and checks that the answer is
 * exact and that nothing else changed. The first test runs a table of calls against two open
 * windows and compares tab rows, closed tabs, events and views around each one. The second poisons
 * the database lock and expects the same error from each command in its list. The third marks the
 * edge of the address filter with addresses that resemble refused ones but are opened.
 */
#include "tabcmds_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

namespace tovelin::testing {
namespace {

class BadInput : public TabCommandsFixture { };

// Every refusal answers its exact text (or null where the refusal is silent) and changes no row,
// view, closed-tab entry or event.
TEST_F(BadInput, IsAnsweredExactlyAndChangesNothing)
{
    // Only ws1 and ws2 are opened; the table uses "shut" and "torn_gone" as ids that have no
    // window.
    open_window("ws1");
    open_window("ws2", "ws2");
    tab("a", "ws1", 0, 1, "https://a.example/");
    tab("b", "ws1", 1, 0, "https://b.example/");
    // Exists, but in ws2. This lets the table tell a tab that is in another window, which is an
    // error, from one that is gone, which switch_tab ignores.
    tab("other", "ws2", 0, 1, "https://o.example/", 0, "ws2");

    struct Case {
        char const* command;
        nlohmann::json args;
        // True together with the answer "null" is a silent refusal; false means that the answer
        // holds the error text.
        bool ok;
        char const* answer;
    };
    // The same missing id is ignored by switch_tab but is an error for set_tab_pinned,
    // set_tab_focused and reorder_tabs. The reorder row also names the existing tab "a", which
    // must keep its place when the list is refused. view-source: is judged by the address inside
    // it, so the message names javascript:. In "\x01x" the escape ends before the letter x, which
    // is no hex digit, leaving one control character followed by a plain x.
    Case const cases[] = {
        { "create_tab", { { "workspaceId", "ws1" }, { "url", "chrome://settings" } }, true, "null" },
        { "create_tab", { { "workspaceId", "ws1" }, { "url", "chrome-search://local-ntp" } }, true, "null" },
        { "create_tab", { { "workspaceId", "ws1" }, { "url", "edge://flags" } }, true, "null" },
        { "create_tab", { { "workspaceId", "ws1" }, { "url", "javascript:alert(document.cookie)" } }, false,
          "This address can't be opened in a tab: only http and https addresses are allowed, not javascript:" },
        { "create_tab", { { "workspaceId", "ws1" }, { "url", "file:///etc/passwd" } }, false,
          "This address can't be opened in a tab: only http and https addresses are allowed, not file:" },
        { "create_tab", { { "workspaceId", "ws1" }, { "url", "data:text/html,<script>1</script>" } }, false,
          "This address can't be opened in a tab: only http and https addresses are allowed, not data:" },
        { "create_tab", { { "workspaceId", "ws1" }, { "url", "view-source:javascript:alert(1)" } }, false,
          "This address can't be opened in a tab: only http and https addresses are allowed, not javascript:" },
        { "create_tab", { { "workspaceId", "ws1" }, { "url", "https://x.example/\x01x" } }, false,
          "This address can't be opened in a tab: the address holds a control character" },
        { "create_tab", { { "workspaceId", "shut" }, { "url", "https://x.example/" } }, false, "Open the Workspace first." },
        { "create_tab", { { "workspaceId", "ws1" }, { "windowId", "torn_gone" } }, false, "Open the Workspace first." },
        { "create_tab", { { "workspaceId", "ws1" }, { "incognito", "yes" } }, false,
          "invalid args `incognito` for command `create_tab`: invalid type: string \"yes\", expected a boolean" },
        { "create_tab", nlohmann::json::object(), false,
          "invalid args `workspaceId` for command `create_tab`: command create_tab missing required key workspaceId" },
        { "switch_tab", { { "workspaceId", "ws1" }, { "tabId", "missing" } }, true, "null" },
        { "switch_tab", { { "workspaceId", "ws1" }, { "tabId", "other" } }, false, "tab other is not in window ws1" },
        { "close_tab", { { "workspaceId", "ws1" }, { "tabId", "other" } }, false, "tab other is not in window ws1" },
        { "set_tab_pinned", { { "tabId", "missing" }, { "pinned", true } }, false, "no tab has the id missing" },
        { "set_tab_focused", { { "tabId", "missing" }, { "focused", true } }, false, "no tab has the id missing" },
        { "reorder_tabs", { { "tabIds", nlohmann::json::array() } }, true, "null" },
        { "reorder_tabs", { { "tabIds", { "missing", "a" } } }, false, "no tab has the id missing" },
        { "open_url_here", { { "workspaceId", "ws1" }, { "url", "tovelin://calendar" } }, true, "null" },
        { "navigate_workspace", { { "workspaceId", "ws1" }, { "url", "tovelin://calendar" } }, true, "null" },
        { "navigate_workspace", { { "workspaceId", "shut" }, { "url", "https://x.example/" } }, false, "Open the Workspace first." },
        { "torn_navigate", { { "windowId", "torn_gone" }, { "url", "x.example" } }, false, "no active tab" },
        { "torn_reload", { { "windowId", "torn_gone" } }, false, "no active tab" },
        { "torn_go_back", { { "windowId", "ws1" } }, false, "no active tab" },
        { "workspace_go_forward", { { "workspaceId", "shut" } }, false, "no active tab" },
        { "workspace_reload", { { "workspaceId", "shut" } }, true, "null" },
        { "reopen_closed_tab", { { "workspaceId", "ws1" } }, true, "null" },
    };
    // Joins every tab's columns into one string, so a change in position, active, pinned or
    // focused state shows up as a difference in text. A NULL column would turn its whole row into
    // NULL, and group_concat skips those, so the columns need values for the row to be watched.
    // Closed tabs are only counted.
    auto snapshot = [&] {
        return text("SELECT group_concat(r, ';') FROM (SELECT id || ',' || window_id || ',' || url || ',' || position || ',' || is_active || ','"
                    " || is_pinned || ',' || is_focused AS r FROM tabs ORDER BY id)")
               + "|" + text("SELECT COUNT(*) FROM closed_tabs");
    };
    // Taken once before the loop, so each row is compared with the starting state and a change
    // cannot slip in gradually.
    auto rows = snapshot();
    for (auto const& row : cases) {
        // The parentheses make a std::string first; adding the literal directly to the char const*
        // would not compile.
        SCOPED_TRACE(row.command + (" " + row.args.dump()));
        // Events and views are counted afresh for each row, just before its call.
        auto events = shell.events().size();
        auto views = shell.webviews_of("ws_ws1").size();
        auto answer = call(row.command, row.args);
        EXPECT_EQ(answer.ok, row.ok);
        EXPECT_EQ(answer.text, row.answer);
        EXPECT_EQ(snapshot(), rows);
        EXPECT_EQ(shell.events().size(), events);
        EXPECT_EQ(shell.webviews_of("ws_ws1").size(), views);
    }
    // Silent refusals answer null, so the log is where they can be told apart from success; each
    // must be logged exactly once.
    EXPECT_EQ(log_lines_with("create_tab: refused browser-internal url chrome://settings"), 1);
    EXPECT_EQ(log_lines_with("switch_tab missing: tab is gone - ignored"), 1);
    EXPECT_EQ(log_lines_with("create_tab: no open window for torn_gone - refused url=tovelin://newtab"), 1);
}

TEST_F(BadInput, APoisonedDatabaseLockIsReportedByEveryCommandThatWrites)
{
    open_window("ws1");
    ok_call("create_tab", { { "workspaceId", "ws1" }, { "url", "https://a.example/" } });
    // The tab, its view and its id are all obtained while the lock still works, since they cannot
    // be created through the commands afterwards.
    auto id = active_id("ws1");
    try {
        // The exception is thrown while the guard is alive, so the guard is destroyed during
        // unwinding, and that is what poisons the lock. The empty catch is enough, as the
        // exception has no other use.
        auto guard = state().db.lock_or_error();
        throw std::runtime_error("a holder failed");
    } catch (std::runtime_error const&) {
    }
    ASSERT_TRUE(state().db.poisoned());

    // The window is open and the id is real, so the poisoned lock is what stops these calls and
    // not a bad argument. Commands with nothing to do, such as reopen_closed_tab with no closed
    // tab, must report it as well.
    std::pair<char const*, nlohmann::json> const cases[] = {
        { "create_tab", { { "workspaceId", "ws1" } } },
        { "create_tab", { { "workspaceId", "ws1" }, { "url", "tovelin://calendar" } } },
        { "switch_tab", { { "workspaceId", "ws1" }, { "tabId", id } } },
        { "close_tab", { { "workspaceId", "ws1" }, { "tabId", id } } },
        { "reopen_closed_tab", { { "workspaceId", "ws1" } } },
        { "open_url_here", { { "workspaceId", "ws1" }, { "url", "b.example" } } },
        { "workspace_reload", { { "workspaceId", "ws1" } } },
        { "reorder_tabs", { { "tabIds", { id } } } },
        { "set_tab_pinned", { { "tabId", id }, { "pinned", true } } },
        { "set_tab_focused", { { "tabId", id }, { "focused", true } } },
    };
    for (auto const& [command, args] : cases) {
        SCOPED_TRACE(command);
        auto answer = call(command, args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "poisoned lock: another task failed inside");
    }
    // The address field reads the active tab without failing and still navigates the live view.
    ok_call("navigate_workspace", { { "workspaceId", "ws1" }, { "url", "c.example" } });
    EXPECT_EQ(shell.webview_url(tabs::tab_label(id)), "https://c.example");
}

TEST_F(BadInput, CrashDebugAddressesAreNotRefusedAsBrowserInternal)
{
    open_window("ws1");
    ok_call("create_tab", { { "workspaceId", "ws1" }, { "url", "chrome://crash/" } });
    // With a capital letter it is no browser-internal address, and no web address either.
    EXPECT_FALSE(call("create_tab", { { "workspaceId", "ws1" }, { "url", "Chrome://settings" } }).ok);
    // The address inside view-source: is https, so it passes, while the same prefix around
    // javascript: is refused in the first test.
    ok_call("create_tab", { { "workspaceId", "ws1" }, { "url", "view-source:https://a.example/" } });
    // Exactly two rows in order show that both addresses were stored unchanged and that the
    // refused one with the capital letter left no tab behind.
    EXPECT_EQ(text("SELECT group_concat(url, ' ') FROM (SELECT url FROM tabs ORDER BY position)"),
        "chrome://crash/ view-source:https://a.example/");
}

} // namespace
} // namespace tovelin::testing
