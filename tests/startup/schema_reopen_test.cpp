#include "core/app.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "headless/headless_shell.h"
#include "startup/startup.h"
#include "support/db_steps.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

// Every start opens the account database with the whole schema, before the first view shows. A
// database the running build made already needs nothing written: its schema steps find every
// table, column, index and trigger as they would make it. One an earlier build left otherwise
// (a trigger missing or written differently) is brought to what this build makes.
namespace tovelin::startup {
namespace {

constexpr char const* KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class SchemaReopen : public ::testing::Test {
protected:
    void SetUp() override
    {
        debug::testing::reset();
        app = std::make_unique<App>(shell, dir.path(), 1, &clock);
        register_all(*app);
    }

    void TearDown() override
    {
        app.reset();
        debug::testing::reset();
    }

    sql::Connection open()
    {
        auto connection = open_account_db(app->schema(), dir.path(), "acc1", KEY);
        EXPECT_TRUE(connection) << connection.error();
        return connection ? std::move(*connection) : sql::Connection {};
    }

    static std::int64_t schema_version(sql::Connection& connection)
    {
        return connection.query_i64("PRAGMA schema_version").value_or(std::nullopt).value_or(-1);
    }

    static std::string stored(sql::Connection& connection, std::string const& trigger)
    {
        return connection.query_text("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1", trigger)
            .value_or(std::nullopt)
            .value_or("<none>");
    }

    testing::TempDir dir;
    headless::HeadlessShell shell;
    ManualClock clock;
    std::unique_ptr<App> app;
};

TEST_F(SchemaReopen, AReopenOfADatabaseThisBuildMadeChangesNoSchema)
{
    std::int64_t made = 0;
    {
        auto connection = open();
        made = schema_version(connection);
        ASSERT_GT(made, 0);
    }
    for (int start = 0; start < 2; ++start) {
        auto connection = open();
        EXPECT_EQ(schema_version(connection), made) << "start " << start;
        // The checks are still there: the database refuses a field outside its bound.
        auto refused = connection.exec("INSERT INTO workspaces (id, name) VALUES ('w1', printf('%.201c', 'a'))");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Workspace name is longer than 200 characters");
        // As durable as ever: every commit syncs the write-ahead log.
        EXPECT_EQ(connection.query_text("PRAGMA journal_mode").value_or(std::nullopt).value_or(""), "wal");
        EXPECT_EQ(connection.query_i64("PRAGMA synchronous").value_or(std::nullopt).value_or(-1), 2); // FULL
    }
    // And as closed: without the key the file reads as no database.
    auto keyless = sql::Connection::open(dir / "tovelin-acc1.db");
    ASSERT_TRUE(keyless);
    EXPECT_FALSE(keyless->query_i64("SELECT count(*) FROM sqlite_master"));
}

// An open costs what the schema costs, not what the account holds: it tells whether each search
// index is in step with its rows and finds the older rows a back-fill mends without reading every
// row, and it leaves nothing it read in the cache for the program's life.
TEST_F(SchemaReopen, AnOpenReadsAboutAsMuchWithTenTimesTheRowsAndKeepsNoneOfThem)
{
    auto add_rows = [&](int from, int to) {
        auto connection = open();
        ASSERT_TRUE(connection.exec("BEGIN"));
        for (int row = from; row < to; ++row) {
            ASSERT_TRUE(connection.execute("INSERT INTO browsing_history (id, user_id, workspace_id, url, title, visited_at) VALUES (?1, 'local', 'w1', ?2, ?3, ?4)",
                fmt::format("h{}", row), fmt::format("https://site{}.example/page/{}", row % 400, row), fmt::format("Page {} of the site", row), 1000 + row));
            if (row % 4 == 0) {
                ASSERT_TRUE(connection.execute("INSERT INTO contacts (id, workspace_id, name, first_name, last_name) VALUES (?1, 'w1', ?2, 'Contact', ?3)",
                    fmt::format("c{}", row), fmt::format("Contact {}", row), fmt::format("{}", row)));
            }
            if (row % 4 == 1) {
                ASSERT_TRUE(connection.execute("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, position, created_at, parent_id) "
                                               "VALUES (?1, 'local', 'w1', ?2, ?3, ?4, 1000, 'bar')",
                    fmt::format("b{}", row), fmt::format("https://mark{}.example/", row), fmt::format("Mark {}", row), row));
            }
        }
        ASSERT_TRUE(connection.exec("COMMIT"));
    };
    testing::CountedSteps counted;
    auto open_steps = [&] {
        testing::CountedSteps::reset();
        auto connection = open();
        return testing::CountedSteps::read();
    };
    add_rows(0, 800);
    auto few = open_steps();
    add_rows(800, 8000);
    auto many = open_steps();
    EXPECT_LT(many, few + few / 4) << few << " steps to open with 800 visits, 200 contacts and 200 bookmarks, " << many << " with 8,000 and 2,000 each";

    auto connection = open();
    auto after_open = connection.cached_bytes();
    // A walk of the same rows fills the cache by what it reads.
    ASSERT_TRUE(connection.query_i64("SELECT count(*) FROM browsing_history WHERE title <> ''"));
    auto after_walk = connection.cached_bytes();
    EXPECT_GT(after_walk, 512 << 10);
    EXPECT_LT(after_open, after_walk / 8) << after_open << " bytes cached after the open, " << after_walk << " after a walk";
    EXPECT_EQ(connection.query_i64("SELECT count(*) FROM browsing_history").value_or(std::nullopt).value_or(-1), 8000);
}

// Triggers of each kind of schema step: a field's bound, a synced table's queue, the contacts'
// last meeting, the linked calendars' write-back and the calendar's order of start and end.
TEST_F(SchemaReopen, ATriggerMissingOrWrittenOtherwiseIsMadeAsThisBuildMakesIt)
{
    struct Case {
        char const* trigger;
        char const* table;
    };
    Case const cases[] = {
        { "bound_workspaces_name_insert", "workspaces" },
        { "trg_sync_contacts_au", "contacts" },
        { "trg_contact_touch_ai", "calendar_entries" },
        { "trg_extcal_dirty_au", "calendar_entries" },
        { "bound_calendar_entries_order_update", "calendar_entries" },
    };
    for (auto const& c : cases) {
        for (bool dropped : { true, false }) {
            SCOPED_TRACE(std::string(c.trigger) + (dropped ? " dropped" : " rewritten"));
            std::string made;
            {
                auto connection = open();
                made = stored(connection, c.trigger);
                ASSERT_NE(made, "<none>");
                ASSERT_TRUE(connection.exec(fmt::format("DROP TRIGGER \"{}\"", c.trigger)));
                if (!dropped) { // as a build that checked less would have left it
                    ASSERT_TRUE(connection.exec(fmt::format("CREATE TRIGGER \"{}\" BEFORE INSERT ON {} BEGIN SELECT 1; END", c.trigger, c.table)));
                }
            }
            auto connection = open();
            EXPECT_EQ(stored(connection, c.trigger), made);
        }
    }
}

} // namespace
} // namespace tovelin::startup
