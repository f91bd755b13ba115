/*
 * Tests the workspace table from its schema up to the records that the list and get commands
 * answer. init_db is run both on a database that is already current and on a hand-built older one,
 * where it has to add columns and convert search engines once. The command tests then insert rows,
 * some with wrongly typed values, and check order, field conversion and errors. A single read
 * reports a bad row as an error, while the list drops it and goes on.
 */
#include "workspace_fixture.h"

#include "core/debug_log.h"
#include "workspaces/workspace_store_record.h"

namespace tovelin::testing {
namespace {

    using Record = WorkspaceFixture;

    TEST_F(Record, SchemaHasEveryColumnInOrderAndReopeningChangesNothing)
    {
        // Joining the names into one string lets a single comparison catch a missing, extra or
        // misplaced column.
        constexpr char const* COLUMNS = "SELECT group_concat(name) FROM pragma_table_info('workspaces')";
        std::string const expected
            = "id,name,colour,logo,homepage_url,company_url,search_engine,priority,archived_at,created_at,last_opened,"
              "time_today_seconds,win_x,win_y,win_w,win_h,win_maximized,parent_id,auto_share_subs,password_sharing";
        EXPECT_EQ(text(COLUMNS), expected);
        // This flag records that the search engine migration has run. Without it, the reopening
        // below would turn w1's duckduckgo into default, as happens to row 'a' in the old-database
        // test.
        EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'mig_search_engine_default'"), "1");
        for (auto table : { "pending_workspaces", "archived_team_roster" })
            EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM sqlite_master WHERE name = '") + table + "'"), 1) << table;

        // A workspace set to duckduckgo after the migration keeps it at the next open.
        add_workspace("w1", "One", ", search_engine", ", 'duckduckgo'");
        {
            // The inner block lets go of the lock before the fixture's query helpers are used
            // again.
            auto guard = state().db.lock_or_error();
            ASSERT_TRUE(guard);
            ASSERT_TRUE(workspaces::init_db(guard->connection()));
        }
        EXPECT_EQ(text(COLUMNS), expected);
        EXPECT_EQ(text("SELECT search_engine FROM workspaces WHERE id = 'w1'"), "duckduckgo");
    }

    // Uses a bare in-memory connection and not the fixture, so that init_db first meets a table
    // lacking logo, the win_ columns, parent_id and both sharing columns.
    TEST(RecordSchema, OldDatabaseGetsColumnsAndOneTimeSearchEngineMigration)
    {
        auto connection = sql::Connection::open_memory();
        ASSERT_TRUE(connection);
        // Row 'a' takes duckduckgo from the old column default, while 'b' names bing itself. Only
        // the first may be converted.
        ASSERT_TRUE(
            connection->exec("CREATE TABLE workspaces (id TEXT PRIMARY KEY, name TEXT NOT NULL, colour TEXT NOT NULL DEFAULT '#534AB7', "
                             "homepage_url TEXT NOT NULL DEFAULT 'x', company_url TEXT, search_engine TEXT NOT NULL DEFAULT 'duckduckgo', "
                             "priority INTEGER NOT NULL DEFAULT 0, archived_at TEXT, created_at TEXT NOT NULL DEFAULT (datetime('now')), "
                             "last_opened TEXT, time_today_seconds INTEGER NOT NULL DEFAULT 0);"
                             "INSERT INTO workspaces (id, name) VALUES ('a', 'A');"
                             "INSERT INTO workspaces (id, name, search_engine) VALUES ('b', 'B', 'bing');"));
        ASSERT_TRUE(workspaces::init_db(*connection));
        EXPECT_TRUE(connection->column_exists("workspaces", "logo"));
        EXPECT_TRUE(connection->column_exists("workspaces", "password_sharing"));
        // The inner ORDER BY puts 'a' before 'b', which makes the joined text predictable: 'a'
        // went from duckduckgo to default and 'b' kept bing.
        EXPECT_EQ(
            connection->query_text("SELECT group_concat(search_engine) FROM (SELECT search_engine FROM workspaces ORDER BY id)")->value(),
            "default,bing");
        // A row that existed before the column was added must read its default, not NULL.
        EXPECT_EQ(connection->query_text("SELECT password_sharing FROM workspaces WHERE id = 'a'")->value(), "all");
    }

    TEST_F(Record, ListOrdersByPriorityThenNameIgnoringAsciiCase)
    {
        auto empty = call("list_workspaces", nlohmann::json::object());
        ASSERT_TRUE(empty) << empty.error();
        EXPECT_EQ(*empty, nlohmann::json::array());

        // beta goes in before Alpha, so an answer in insertion order would fail. Both rank below
        // gamma, which has priority 2.
        add_workspace("b", "beta");
        add_workspace("a", "Alpha");
        add_workspace("g", "gamma", ", priority, parent_id, archived_at", ", 2, 'a', '2024-01-01 00:00:00'");
        auto listed = call("list_workspaces", nlohmann::json::object());
        ASSERT_TRUE(listed) << listed.error();
        ASSERT_EQ(listed->size(), 3u);
        EXPECT_EQ((*listed)[0]["name"], "gamma");
        // The stored 2 comes out as a plain true. This differs from auto_share_subs, where a
        // stored 2 reads as false.
        EXPECT_EQ((*listed)[0]["priority"], true);
        EXPECT_EQ((*listed)[0]["parentId"], "a");
        // An archived workspace is still part of this list; its archivedAt value is what tells it
        // apart.
        EXPECT_EQ((*listed)[0]["archivedAt"], "2024-01-01 00:00:00");
        EXPECT_EQ((*listed)[1]["name"], "Alpha");
        EXPECT_EQ((*listed)[1]["priority"], false);
        EXPECT_EQ((*listed)[1]["parentId"], nullptr);
        EXPECT_EQ((*listed)[2]["name"], "beta");
    }

    TEST_F(Record, ReadFailuresAnswerTheDatabaseText)
    {
        add_workspace("ok", "Fine");
        // A synced row can carry a mistyped required column: reading that workspace fails with the
        // database's text, while the list leaves it out (with a log line) and shows the others.
        exec("INSERT INTO workspaces (id, name, time_today_seconds) VALUES ('bad', 'Bad', 'lots')");
        // SQLite keeps a value it cannot convert even in an INTEGER column: 'high' stays text, and
        // 1.8446744073709552e19 is beyond the signed 64-bit range and stays a real number. Neither
        // can be read as an integer priority.
        exec("INSERT INTO workspaces (id, name, priority) VALUES ('high', 'High', 'high'), ('huge', 'Huge', 1.8446744073709552e19)");
        // The three ways a single read can fail: no such row, a row with an unreadable column, and
        // a call without the id. Only part of each message is compared.
        struct Case {
            char const* command;
            nlohmann::json args;
            char const* error_part;
        } const cases[] = {
            { "get_workspace", { { "id", "nope" } }, "Query returned no rows" },
            { "get_workspace", { { "id", "bad" } }, "time_today_seconds" },
            { "get_workspace", nlohmann::json::object(), "missing required key id" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.args.dump());
            auto answer = call(c.command, c.args);
            ASSERT_FALSE(answer);
            EXPECT_NE(answer.error().find(c.error_part), std::string::npos) << answer.error();
        }
        auto listed = call("list_workspaces", nlohmann::json::object());
        ASSERT_TRUE(listed) << listed.error();
        // Four rows are stored, but bad, high and huge are left out, so one remains.
        ASSERT_EQ(listed->size(), 1u) << *listed;
        EXPECT_EQ((*listed)[0]["id"], "ok");
        EXPECT_NE(debug::debug_dump().find("workspaces: left out unreadable workspace high"), std::string::npos);
        auto fine = call("get_workspace", { { "id", "ok" } });
        ASSERT_TRUE(fine) << fine.error();
        // The row was added with just an id and a name, so these fields show what a new workspace
        // starts with.
        EXPECT_EQ((*fine)["homepageUrl"], std::string(workspaces::DEFAULT_HOMEPAGE));
        EXPECT_EQ((*fine)["colour"], "#534AB7");
        EXPECT_TRUE((*fine)["createdAt"].is_string());
    }

    // Every hyphen is replaced, not just the first, and an empty label stays empty.
    TEST(RecordLabel, SafeLabelReplacesOnlyHyphens)
    {
        EXPECT_EQ(workspaces::safe_label("a1b2-c3-d4"), "a1b2_c3_d4");
        EXPECT_EQ(workspaces::safe_label("plain"), "plain");
        EXPECT_EQ(workspaces::safe_label(""), "");
    }

} // namespace
} // namespace tovelin::testing
