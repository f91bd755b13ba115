#include "library/library_bookmarks_schema.h"

#include "core/field_bounds.h"
#include "library/bookmarks.h"
#include "library/bookmarks_search.h"

#include <fmt/format.h>

namespace tovelin::library {

namespace {

    // The column names and value forms are part of the sync wire format of these two collections.
    // `bookmarks` is created without `parent_id`: the column came later and is added below, so new
    // and old databases end with the same column order.
    constexpr char const* CREATE_BATCH = "CREATE TABLE IF NOT EXISTS bookmarks ("
                                         "id TEXT PRIMARY KEY, "
                                         "user_id TEXT NOT NULL, "
                                         "workspace_id TEXT NOT NULL, "
                                         "url TEXT NOT NULL, "
                                         "title TEXT NOT NULL, "
                                         "position INTEGER NOT NULL DEFAULT 0, "
                                         "created_at INTEGER NOT NULL);"
                                         "CREATE INDEX IF NOT EXISTS idx_bookmarks_scope ON bookmarks (user_id, workspace_id, position);"
                                         "CREATE TABLE IF NOT EXISTS bookmark_folders ("
                                         "id TEXT PRIMARY KEY, "
                                         "user_id TEXT NOT NULL, "
                                         "workspace_id TEXT NOT NULL, "
                                         "parent_id TEXT NOT NULL DEFAULT 'other', "
                                         "title TEXT NOT NULL, "
                                         "position INTEGER NOT NULL DEFAULT 0, "
                                         "created_at INTEGER NOT NULL);"
                                         "CREATE INDEX IF NOT EXISTS idx_bookmark_folders_scope "
                                         "ON bookmark_folders (user_id, workspace_id, parent_id, position);";
    // A parent's bookmarks in their order (position, then the order made), so a page of the tree
    // steps over index entries of the folders it passes instead of reading every row. Made after
    // the column it names is added.
    constexpr char const* PARENT_INDEX = "CREATE INDEX IF NOT EXISTS idx_bookmarks_parent ON bookmarks (user_id, workspace_id, parent_id, position)";
    // A person's bookmarks in the order Home's search answers them (title without case, then as
    // the parent index reads them), so a text many hold is read only to its eighth match.
    constexpr char const* TITLE_INDEX
        = "CREATE INDEX IF NOT EXISTS idx_bookmarks_title ON bookmarks (user_id, title COLLATE NOCASE, workspace_id, parent_id, position)";

    // Adds (sign "+") or takes away (sign "-") the node in `row` from its parent's count; a
    // bookmark without a parent is the bar's, as the tree draws it.
    std::string count(char const* row, std::string const& parent, char const* sign)
    {
        auto upsert = fmt::format("INSERT INTO bookmark_children (user_id, workspace_id, parent, children) VALUES ({0}.user_id, {0}.workspace_id, {1}, {2}1) "
                                  "ON CONFLICT (user_id, workspace_id, parent) DO UPDATE SET children = children + excluded.children;",
            row, parent, sign);
        if (std::string_view(sign) == "+")
            return upsert;
        return upsert
            + fmt::format(" DELETE FROM bookmark_children WHERE user_id = {0}.user_id AND workspace_id = {0}.workspace_id AND parent = {1} AND children = 0;",
                row, parent);
    }

    // How many children each parent has (folders and bookmarks), kept by triggers whichever code
    // writes a node (a command, an import, a pulled record), so a page's counts of the roots and
    // of its folders are one row each, not a count of every child at each page.
    Result<void> init_children(sql::Connection& connection)
    {
        auto had = TV_TRY(connection.query_i64("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'bookmark_children'"));
        TV_TRY_VOID(connection.exec("CREATE TABLE IF NOT EXISTS bookmark_children (user_id TEXT NOT NULL, workspace_id TEXT NOT NULL, "
                                    "parent TEXT NOT NULL, children INTEGER NOT NULL, PRIMARY KEY (user_id, workspace_id, parent)) WITHOUT ROWID"));
        struct Table {
            char const* name;
            char const* trigger;
            std::string (*parent)(char const* row);
        };
        static constexpr Table tables[] = {
            { "bookmarks", "trg_bookmark_children", [](char const* row) { return fmt::format("ifnull({}.parent_id, 'bar')", row); } },
            { "bookmark_folders", "trg_bookmark_folder_children", [](char const* row) { return fmt::format("{}.parent_id", row); } },
        };
        for (auto const& table : tables) {
            auto name = [&](char const* when) { return fmt::format("{}_{}", table.trigger, when); };
            TV_TRY_VOID(connection.ensure_trigger(name("ai"),
                fmt::format("CREATE TRIGGER {} AFTER INSERT ON {} BEGIN {} END", name("ai"), table.name, count("NEW", table.parent("NEW"), "+"))));
            TV_TRY_VOID(connection.ensure_trigger(name("ad"),
                fmt::format("CREATE TRIGGER {} AFTER DELETE ON {} BEGIN {} END", name("ad"), table.name, count("OLD", table.parent("OLD"), "-"))));
            TV_TRY_VOID(connection.ensure_trigger(name("au"),
                fmt::format("CREATE TRIGGER {} AFTER UPDATE OF user_id, workspace_id, parent_id ON {} WHEN NEW.user_id IS NOT OLD.user_id "
                            "OR NEW.workspace_id IS NOT OLD.workspace_id OR NEW.parent_id IS NOT OLD.parent_id BEGIN {} {} END",
                    name("au"), table.name, count("OLD", table.parent("OLD"), "-"), count("NEW", table.parent("NEW"), "+"))));
        }
        if (had.value_or(0) > 0)
            return {};
        // A database made before the table: its nodes are counted once, in the schema's transaction.
        return connection.exec("INSERT INTO bookmark_children (user_id, workspace_id, parent, children) "
                               "SELECT user_id, workspace_id, parent, sum(n) FROM ("
                               "SELECT user_id, workspace_id, ifnull(parent_id, 'bar') AS parent, count(*) AS n FROM bookmarks GROUP BY 1, 2, 3 "
                               "UNION ALL SELECT user_id, workspace_id, parent_id, count(*) FROM bookmark_folders GROUP BY 1, 2, 3) GROUP BY 1, 2, 3");
    }

} // namespace

Result<void> init_bookmarks(sql::Connection& connection)
{
    TV_TRY_VOID(connection.exec(CREATE_BATCH));
    // Fails with "duplicate column" in every database but a new one; that is the expected case.
    (void)connection.exec("ALTER TABLE bookmarks ADD COLUMN parent_id TEXT");
    // Bookmarks made before folders existed belong on the bar. The index holds those rows alone,
    // so an open finds them without reading every bookmark.
    TV_TRY_VOID(connection.exec("CREATE INDEX IF NOT EXISTS idx_bookmarks_unparented ON bookmarks (parent_id) WHERE parent_id IS NULL OR parent_id = ''"));
    // A failure leaves them where readers already put them (a missing parent reads as the bar), so
    // it does not fail the open.
    (void)connection.exec("UPDATE bookmarks SET parent_id = 'bar' WHERE parent_id IS NULL OR parent_id = ''");
    TV_TRY_VOID(connection.exec(PARENT_INDEX));
    TV_TRY_VOID(connection.exec(TITLE_INDEX));
    TV_TRY_VOID(init_children(connection));
    // The folders a delete has taken out of the tree and whose rows it is still removing.
    TV_TRY_VOID(connection.exec(fmt::format("CREATE TABLE IF NOT EXISTS {0} (id TEXT PRIMARY KEY CHECK (length(id) BETWEEN 1 AND {1}), "
                                            "user_id TEXT NOT NULL CHECK (length(user_id) BETWEEN 1 AND {1}), "
                                            "workspace_id TEXT NOT NULL CHECK (length(workspace_id) BETWEEN 1 AND {1}))",
        bookmarks::FOLDER_DELETIONS, bounds::ID_LENGTH)));
    return bookmarks::search::ensure_index(connection);
}

} // namespace tovelin::library
