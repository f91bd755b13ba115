#include "core/db_open.h"
#include "library/library_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovelin::library {
namespace {

// One line per column as PRAGMA table_info reports it: name, type, not-null, default, key.
std::vector<std::string> columns_of(sql::Connection& connection, std::string const& table)
{
    std::vector<std::string> columns;
    auto statement = connection.prepare("SELECT name, type, \"notnull\", COALESCE(dflt_value, '-'), pk FROM pragma_table_info(?1)");
    EXPECT_TRUE(statement && statement->bind_all(table));
    // A failed step ends the loop just as the last row does, so a read error shows as a shorter
    // list in the caller's comparison.
    while (statement && statement->step().value_or(false))
        columns.push_back(statement->column_text(0) + " " + statement->column_text(1) + " " + statement->column_text(2) + " "
            + statement->column_text(3) + " " + statement->column_text(4));
    return columns;
}

// Collects the first column of each row in the order the query gives; callers that compare whole
// lists therefore put an ORDER BY in the SQL.
std::vector<std::string> texts(sql::Connection& connection, std::string const& sql)
{
    std::vector<std::string> found;
    auto statement = connection.prepare(sql);
    EXPECT_TRUE(statement) << (statement ? "" : statement.error());
    // The statement is tested again because EXPECT_TRUE does not leave the function: a failed
    // prepare is reported and gives an empty list.
    while (statement && statement->step().value_or(false))
        found.push_back(statement->column_is_null(0) ? "<null>" : statement->column_text(0));
    return found;
}

class LibrarySchema : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This only registers the steps. No table exists until a test calls init_all_tables, which
        // leaves room to put an old table or a view in the way first.
        add_schema_steps(schema);
        auto opened = sql::Connection::open_memory();
        ASSERT_TRUE(opened) << opened.error();
        db = std::move(*opened);
    }

    Schema schema;
    sql::Connection db;
};

TEST_F(LibrarySchema, AFreshDatabaseGetsTheBookmarkTablesAndIndexesInTheSchemaOrder)
{
    auto created = init_all_tables(schema, db);
    ASSERT_TRUE(created) << created.error();

    // The id reads 0 for not-null although it is the key, since SQLite does not imply NOT NULL for
    // a TEXT primary key. parent_id stands last and may be null, the same place and form it has
    // after an older table is upgraded.
    EXPECT_EQ(columns_of(db, "bookmarks"),
        (std::vector<std::string> { "id TEXT 0 - 1", "user_id TEXT 1 - 0", "workspace_id TEXT 1 - 0", "url TEXT 1 - 0", "title TEXT 1 - 0",
            "position INTEGER 1 0 0", "created_at INTEGER 1 - 0", "parent_id TEXT 0 - 0" }));
    EXPECT_EQ(columns_of(db, "bookmark_folders"),
        (std::vector<std::string> { "id TEXT 0 - 1", "user_id TEXT 1 - 0", "workspace_id TEXT 1 - 0", "parent_id TEXT 1 'other' 0",
            "title TEXT 1 - 0", "position INTEGER 1 0 0", "created_at INTEGER 1 - 0" }));
    // seqno is a column's rank inside the index, so the order of the columns is checked and not
    // just the set of them.
    EXPECT_EQ(texts(db, "SELECT name FROM pragma_index_info('idx_bookmarks_scope') ORDER BY seqno"),
        (std::vector<std::string> { "user_id", "workspace_id", "position" }));
    EXPECT_EQ(texts(db, "SELECT name FROM pragma_index_info('idx_bookmark_folders_scope') ORDER BY seqno"),
        (std::vector<std::string> { "user_id", "workspace_id", "parent_id", "position" }));
    EXPECT_EQ(texts(db, "SELECT name FROM pragma_index_info('idx_bookmarks_parent') ORDER BY seqno"),
        (std::vector<std::string> { "user_id", "workspace_id", "parent_id", "position" }));
    // History comes before the bookmark step, the pinned links after it.
    EXPECT_EQ(texts(db, "SELECT name FROM sqlite_master WHERE name IN ('browsing_history', 'bookmarks', 'bookmark_folders', 'stickies') "
                        "ORDER BY rowid"),
        (std::vector<std::string> { "browsing_history", "bookmarks", "bookmark_folders", "stickies" }));
}

TEST_F(LibrarySchema, AnOlderDatabaseGainsTheParentColumnAndItsBookmarksGoOnTheBar)
{
    // The table has the seven columns from before parent_id and already holds rows, so the steps
    // have to add the column and fill it instead of creating the table.
    ASSERT_TRUE(db.exec("CREATE TABLE bookmarks (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT NOT NULL, url TEXT NOT NULL, "
                        "title TEXT NOT NULL, position INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);"
                        "INSERT INTO bookmarks VALUES ('b1', 'local', 'w', 'https://a/', 'A', 0, 1), ('b2', 'local', 'w', 'https://b/', 'B', 1, 2);"));
    ASSERT_TRUE(init_all_tables(schema, db));
    EXPECT_EQ(columns_of(db, "bookmarks").back(), "parent_id TEXT 0 - 0");
    EXPECT_EQ(texts(db, "SELECT name FROM pragma_index_info('idx_bookmarks_parent') ORDER BY seqno"),
        (std::vector<std::string> { "user_id", "workspace_id", "parent_id", "position" }));
    EXPECT_EQ(texts(db, "SELECT parent_id FROM bookmarks ORDER BY id"), (std::vector<std::string> { "bar", "bar" }));

    // Every later open runs the steps again: filed bookmarks stay, blank parents go to the bar.
    ASSERT_TRUE(db.exec("UPDATE bookmarks SET parent_id = 'f1' WHERE id = 'b1'; UPDATE bookmarks SET parent_id = '' WHERE id = 'b2';"));
    auto again = init_all_tables(schema, db);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(texts(db, "SELECT parent_id FROM bookmarks ORDER BY id"), (std::vector<std::string> { "f1", "bar" }));
    // Seven old columns and parent_id once make eight. The second run has to notice that the
    // column is there, because SQLite refuses to add a column name twice.
    EXPECT_EQ(columns_of(db, "bookmarks").size(), 8u);
}

TEST_F(LibrarySchema, AFailedCreationFailsTheWholeSchema)
{
    // A view in the table's place cannot carry the scope index.
    ASSERT_TRUE(db.exec("CREATE VIEW bookmarks AS SELECT 1 AS user_id, 2 AS workspace_id, 3 AS position;"));
    auto created = init_all_tables(schema, db);
    ASSERT_FALSE(created);
    // The text is SQLite's own for an index on a view, so this also checks that the cause reaches
    // the caller of init_all_tables.
    EXPECT_NE(created.error().find("views may not be indexed"), std::string::npos) << created.error();
}

// The steps run as one: when one fails, the tables of the steps before it are not left behind
// for a later open to find half made, and the database takes the next open as before.
TEST_F(LibrarySchema, AFailedStepLeavesNothingOfTheEarlierStepsAndTheNextOpenWorks)
{
    ASSERT_TRUE(db.exec("CREATE VIEW bookmarks AS SELECT 1 AS user_id, 2 AS workspace_id, 3 AS position;"));
    ASSERT_FALSE(init_all_tables(schema, db));
    // History is created before the bookmark step, so browsing_history would be listed here if the
    // failed run had kept it. The view does not show up because its type is 'view'.
    EXPECT_EQ(texts(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"), std::vector<std::string> {});

    ASSERT_TRUE(db.exec("DROP VIEW bookmarks;"));
    auto created = init_all_tables(schema, db);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(texts(db, "SELECT name FROM sqlite_master WHERE name IN ('browsing_history', 'bookmarks') ORDER BY name"),
        (std::vector<std::string> { "bookmarks", "browsing_history" }));
}

} // namespace
} // namespace tovelin::library
