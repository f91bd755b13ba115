/*
 * Follows tab records from the table's migration to what the front end receives: listings per
 * window, their JSON form, the get_tabs command, change announcements and the choice of a start
 * tab. Tests mostly insert rows through the fixture, call the function under test and read the
 * result back by SQL. Listing a window can also write, because it repairs several active rows down
 * to one. The fixture's outbox triggers record which of these writes would reach the cloud queue,
 * and private rows must stay out of it.
 */
#include "tabs_fixture.h"

#include "core/commands.h"
#include "core/sync_state.h"
#include "tabs/tabs_module.h"
#include "tabs/tabs_records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tovelin::testing {
namespace {

using nlohmann::json;

class TabsTable : public TabsFixture {
protected:
    // Holds the database lock for the whole listing and releases it on return, so a test can go on
    // to use the row helpers. A failed listing is recorded as a test failure and returned as an
    // empty vector, so the caller never reads a missing value.
    std::vector<tabs::Tab> list(std::string const& window)
    {
        auto guard = state().db.lock_or_error();
        EXPECT_TRUE(guard);
        auto tabs = tabs::tabs_for(*app, guard->connection(), window);
        EXPECT_TRUE(tabs) << tabs.error();
        return tabs ? *tabs : std::vector<tabs::Tab> {};
    }
    std::string active_ids(std::string const& window)
    {
        // The inner query does the ordering, and group_concat joins the ids in the order it
        // receives them. With no active row it yields NULL, which the text helper shows as
        // "<null>".
        return text("SELECT group_concat(id, ',') FROM (SELECT id FROM tabs WHERE window_id = '" + window
                    + "' AND is_active <> 0 ORDER BY position)");
    }
    std::string queued(std::string const& op)
    {
        return text("SELECT group_concat(row_id, ',') FROM (SELECT row_id FROM test_outbox WHERE op = '" + op + "' ORDER BY row_id)");
    }
};

TEST(TabsMigration, OldTableIsBackFilledAndLosesPrivateRowsAtEveryOpen)
{
    // Uses a bare connection because the fixture would already have created the table in its
    // current form.
    auto opened = sql::Connection::open_memory();
    ASSERT_TRUE(opened);
    auto& db = *opened;
    // The sync state goes in first, since the triggers added further down read sync_ctl each time
    // a row changes.
    ASSERT_TRUE(sync_state::init_sync_state(db));
    // The first shape of the table, before windows, muting and private tabs existed.
    ASSERT_TRUE(db.exec("CREATE TABLE tabs (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, url TEXT NOT NULL, title TEXT,"
                        " position INTEGER NOT NULL DEFAULT 0, is_active INTEGER NOT NULL DEFAULT 0, is_pinned INTEGER NOT NULL DEFAULT 0,"
                        " is_focused INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT (datetime('now')));"
                        "INSERT INTO tabs (id, workspace_id, url) VALUES ('old', 'ws1', 'https://a.example/');"));
    ASSERT_TRUE(tabs::init_tabs_table(db));
    // The old row had no window column, so its window is filled in from its workspace.
    EXPECT_EQ(db.query_text("SELECT window_id FROM tabs WHERE id = 'old'").value(), "ws1");
    EXPECT_TRUE(db.column_exists("tabs", "is_muted"));
    EXPECT_TRUE(db.column_exists("tabs", "is_incognito"));

    // Added after the first migration and before the second, so that the second removal of private
    // rows would be caught here if it were not kept off the queue.
    ASSERT_TRUE(db.exec(OUTBOX_TRIGGERS));
    ASSERT_TRUE(db.exec("INSERT INTO tabs (id, workspace_id, window_id, url, is_incognito) VALUES ('secret', 'ws1', 'ws1', 'https://p/', 1);"
                        "INSERT INTO tabs (id, workspace_id, window_id, url) VALUES ('blank', 'ws2', '', 'https://b/');"
                        "INSERT INTO tabs (id, workspace_id, window_id, url) VALUES ('null', 'ws3', NULL, 'https://c/');"));
    // Opening again: idempotent, private rows gone without reaching the cloud queue.
    ASSERT_TRUE(tabs::init_tabs_table(db));
    EXPECT_EQ(db.query_i64("SELECT COUNT(*) FROM tabs WHERE id = 'secret'").value(), 0);
    // Sorted by id the rows are blank, null and old. An empty window and a NULL one are both
    // filled from the workspace, giving ws2 and ws3; old keeps ws1.
    EXPECT_EQ(db.query_text("SELECT group_concat(window_id, ',') FROM (SELECT window_id FROM tabs ORDER BY id)").value(), "ws2,ws3,ws1");
    EXPECT_EQ(db.query_i64("SELECT COUNT(*) FROM test_outbox WHERE row_id = 'secret'").value(), 0);
    // The flag must be back at 0, or later changes to ordinary tabs would go unqueued.
    EXPECT_EQ(db.query_i64("SELECT applying FROM sync_ctl").value(), 0);
}

TEST_F(TabsTable, SeveralActiveRowsAreHealedToTheLowestPosition)
{
    // Inserted out of position order, so t0 can only come first if the listing sorts by position.
    tab("t2", "ws1", 2, 1);
    tab("t0", "ws1", 0, 1);
    tab("t5", "ws1", 5, 1);
    tab("other", "ws9", 0, 1, 0, "ws9");
    int before = log_lines_with("tabs_for: healed multiple active rows in ws1 (kept t0)");

    auto tabs = list("ws1");
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(tabs[0].id, "t0");
    EXPECT_TRUE(tabs[0].is_active);
    EXPECT_FALSE(tabs[1].is_active);
    EXPECT_FALSE(tabs[2].is_active);
    EXPECT_EQ(active_ids("ws1"), "t0");
    // The repair is limited to the window being listed.
    EXPECT_EQ(active_ids("ws9"), "other");
    EXPECT_EQ(log_lines_with("tabs_for: healed multiple active rows in ws1 (kept t0)"), before + 1);

    // Healed: a second listing changes and logs nothing.
    list("ws1");
    EXPECT_EQ(log_lines_with("tabs_for: healed multiple active rows in ws1 (kept t0)"), before + 1);
}

TEST_F(TabsTable, HealingPrivateRowsStaysOutOfTheCloudQueue)
{
    tab("a", "ws1", 0, 1);
    tab("b", "ws1", 1, 1);
    tab("p", "ws1", 2, 1, 1);
    list("ws1");
    EXPECT_EQ(active_ids("ws1"), "a");
    // Both b and p are switched off, but only b is queued, since p is private. a was already right
    // and is not written at all.
    EXPECT_EQ(queued("update"), "b");
    EXPECT_EQ(text("SELECT applying FROM sync_ctl"), "0");
}

TEST_F(TabsTable, ListingWithoutActiveRowOrRowsAndWithMemoryFlags)
{
    // A window without rows is an empty list, not an error.
    EXPECT_TRUE(list("empty").empty());

    tab("x", "ws1", 1, 0);
    tab("y", "ws1", 0, 0);
    {
        // Audible and asleep are not columns; they live in the App's memory, so the test writes
        // them there, each under its own mutex, and the listing has to merge them in.
        std::lock_guard lock(tabs::AUDIBLE(*app).mutex);
        tabs::AUDIBLE(*app).ids.push_back("x");
    }
    {
        std::lock_guard lock(tabs::SLEPT(*app).mutex);
        tabs::SLEPT(*app).ids.insert("x");
    }
    auto tabs = list("ws1");
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[0].id, "y");
    // The repair handles too many active rows, not too few: a window with none is listed as it is.
    EXPECT_FALSE(tabs[0].is_active || tabs[1].is_active);
    EXPECT_FALSE(tabs[0].is_audible || tabs[0].is_asleep);
    EXPECT_TRUE(tabs[1].is_audible && tabs[1].is_asleep);

    // The same row read alone carries no in-memory facts.
    auto guard = state().db.lock_or_error();
    ASSERT_TRUE(guard);
    auto statement = (*guard)->prepare(fmt::format("SELECT {} FROM tabs WHERE id = 'x'", tabs::TAB_COLUMNS));
    // The statement has to be stepped onto a row before the record can be read from it.
    ASSERT_TRUE(statement && statement->step().value_or(false));
    auto alone = tabs::row_to_tab(*statement);
    ASSERT_TRUE(alone);
    EXPECT_FALSE(alone->is_audible || alone->is_asleep);
}

TEST_F(TabsTable, ColumnOfTheWrongTypeFailsTheListing)
{
    tab("bad", "ws1", 0, 0);
    // SQLite keeps text that cannot be converted to a number as text, so the update succeeds and
    // the fault only shows on reading.
    exec("UPDATE tabs SET position = 'first' WHERE id = 'bad'");
    auto guard = state().db.lock_or_error();
    ASSERT_TRUE(guard);
    auto tabs = tabs::tabs_for(*app, guard->connection(), "ws1");
    ASSERT_FALSE(tabs);
    // One bad row fails the whole listing. The index counts from zero, so position is the fifth
    // column selected.
    EXPECT_EQ(tabs.error(), "Invalid column type Text at index: 4, name: position");
}

TEST_F(TabsTable, RecordJsonHasTheFrontEndKeys)
{
    // The title is left unset on purpose: it must appear as null and not be dropped. Comparing
    // parsed JSON makes the order of keys irrelevant.
    tabs::Tab tab { .id = "i", .workspace_id = "w", .url = "u", .position = 3, .is_pinned = true, .is_asleep = true };
    EXPECT_EQ(tabs::to_json(tab), json::parse(R"({"id":"i","workspaceId":"w","url":"u","title":null,"position":3,"isActive":false,
        "isPinned":true,"isFocused":false,"isMuted":false,"isIncognito":false,"isAudible":false,"isAsleep":true})"));
}

TEST_F(TabsTable, GetTabsCommandChoosesTheWindow)
{
    tabs::register_module(app->commands());
    shell.set_command_handler([this](shell::Invocation&& call) { return commands::dispatch(*app, std::move(call)); });
    tab("main", "ws1", 0, 1);
    tab("torn", "torn_abc", 0, 1);

    // A missing or null windowId falls back to the main window, whose id equals the workspace id.
    // A given windowId wins. An unknown workspace is answered with an empty array, not a failure.
    struct Case {
        char const* args;
        char const* ids;
    } cases[] = {
        { R"({"workspaceId":"ws1"})", R"(["main"])" },
        { R"({"workspaceId":"ws1","windowId":null})", R"(["main"])" },
        { R"({"workspaceId":"ws1","windowId":"torn_abc"})", R"(["torn"])" },
        { R"({"workspaceId":"nobody"})", R"([])" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args);
        std::optional<std::pair<bool, std::string>> answer;
        shell.invoke("toolbar_ws1", "get_tabs", c.args, [&](bool ok, std::string reply) { answer.emplace(ok, std::move(reply)); });
        ASSERT_TRUE(shell.run_until([&] { return answer.has_value(); }, std::chrono::seconds(5)));
        ASSERT_TRUE(answer->first) << answer->second;
        // Started as an array because a default json value is null, which would not equal "[]"
        // when no tab is returned.
        auto ids = json::array();
        for (auto const& record : json::parse(answer->second))
            ids.push_back(record["id"]);
        EXPECT_EQ(ids, json::parse(c.ids));
    }

    std::optional<std::pair<bool, std::string>> answer;
    shell.invoke("toolbar_ws1", "get_tabs", "{}", [&](bool ok, std::string reply) { answer.emplace(ok, std::move(reply)); });
    ASSERT_TRUE(shell.run_until([&] { return answer.has_value(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(answer->first);
    // workspaceId is required, and the error text names it.
    EXPECT_NE(answer->second.find("workspaceId"), std::string::npos);
}

TEST_F(TabsTable, AnnouncingSendsTheWholeListAndRefreshesOnlyTornToolbars)
{
    // The pair "torn_x" and "torn" shows that the prefix with its underscore marks a torn-off
    // window; "torn" alone has a toolbar view but is not refreshed.
    ASSERT_TRUE(shell.create_window({ .label = "torn_x" }));
    ASSERT_TRUE(shell.create_webview({ .label = "torntoolbar_torn_x", .window = "torn_x" }));
    ASSERT_TRUE(shell.create_window({ .label = "torn" }));
    ASSERT_TRUE(shell.create_webview({ .label = "torntoolbar_torn", .window = "torn" }));
    tab("t1", "torn_x", 0, 1);

    struct Case {
        char const* window;
        char const* toolbar;
        // A null payload marks the window that has a tab, where only the tab's id is checked.
        char const* payload;
        bool refreshed;
    } cases[] = {
        { "torn_x", "torntoolbar_torn_x", nullptr, true },
        { "ws1", "torntoolbar_torn_x", R"({"tabs":[]})", false },
        { "torn", "torntoolbar_torn", R"({"tabs":[]})", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.window);
        // Scripts pile up in the shell over the cases, so only the growth since this point counts.
        auto scripts_before = shell.scripts_for(c.toolbar).size();
        ASSERT_TRUE(tabs::emit_tabs_changed(*app, c.window));
        shell.run_until_idle();
        auto events = shell.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().name, std::string("tabs-changed-") + c.window);
        auto payload = json::parse(events.back().payload);
        if (c.payload) {
            EXPECT_EQ(payload, json::parse(c.payload));
        } else {
            EXPECT_EQ(payload["tabs"][0]["id"], "t1");
        }
        auto scripts = shell.scripts_for(c.toolbar);
        EXPECT_EQ(scripts.size(), scripts_before + (c.refreshed ? 1 : 0));
        if (c.refreshed) {
            // The test for the function comes first, so the script does nothing in a page that has
            // not defined it yet.
            EXPECT_EQ(scripts.back(), "window.__tovelinRefresh && window.__tovelinRefresh()");
        }
    }
}

TEST_F(TabsTable, StartTabOfTheMainWindow)
{
    // The lock is held only inside the lambda, which lets the test insert more rows between calls.
    auto start = [this](std::string const& workspace) {
        auto guard = state().db.lock_or_error();
        EXPECT_TRUE(guard);
        auto result = tabs::ensure_initial_tab(guard->connection(), workspace, "https://home.example/");
        EXPECT_TRUE(result) << (result ? "" : result.error());
        return result ? *result : std::pair<std::string, std::string> {};
    };

    // No tabs: one new active tab at 0 with the home page.
    auto [created, url] = start("empty");
    EXPECT_EQ(url, "https://home.example/");
    EXPECT_EQ(created.size(), 36u);
    EXPECT_EQ(text("SELECT position || ',' || is_active || ',' || window_id FROM tabs WHERE id = '" + created + "'"), "0,1,empty");

    // An active tab is kept as it is.
    tab("a1", "ws1", 1, 1);
    tab("a0", "ws1", 0, 0);
    EXPECT_EQ(start("ws1").first, "a1");

    // Tabs of torn-off windows that were never saved come home inactive; the lowest one wins.
    tab("t3", "torn_gone", 3, 1, 0, "ws2", "https://three/");
    tab("t1", "torn_gone", 1, 1, 0, "ws2", "https://one/");
    tab("kept", "torn_saved", 0, 1, 0, "ws2");
    tab("foreign", "torn_other", 0, 1, 0, "ws3");
    exec("INSERT INTO torn_windows (label, workspace_id) VALUES ('torn_saved', 'ws2')");
    EXPECT_EQ(start("ws2"), (std::pair<std::string, std::string> { "t1", "https://one/" }));
    EXPECT_EQ(active_ids("ws2"), "t1");
    EXPECT_EQ(text("SELECT window_id FROM tabs WHERE id = 't3'"), "ws2");
    // Window id followed by the active flag: a saved torn-off window keeps its tab and that tab
    // stays active.
    EXPECT_EQ(text("SELECT window_id || is_active FROM tabs WHERE id = 'kept'"), "torn_saved1");
    // torn_other was not saved either, but its tab belongs to ws3, and starting ws2 leaves other
    // workspaces alone.
    EXPECT_EQ(text("SELECT window_id FROM tabs WHERE id = 'foreign'"), "torn_other");
}

TEST(TabLabel, ReplacesEveryHyphen)
{
    EXPECT_EQ(tabs::tab_label("a1-b2-c3"), "tabwv_a1_b2_c3");
    EXPECT_EQ(tabs::tab_label("plain"), "tabwv_plain");
    // Each hyphen becomes one underscore after the prefix "tabwv_", so two hyphens end in three
    // underscores in a row.
    EXPECT_EQ(tabs::tab_label("--"), "tabwv___");
}

} // namespace
} // namespace tovelin::testing
