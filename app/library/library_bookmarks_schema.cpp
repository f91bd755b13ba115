#include "library/library_bookmarks_schema.h"

#include "library/bookmarks_search.h"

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

} // namespace

Result<void> init_bookmarks(sql::Connection& connection)
{
    TV_TRY_VOID(connection.exec(CREATE_BATCH));
    // Fails with "duplicate column" in every database but a new one; that is the expected case.
    (void)connection.exec("ALTER TABLE bookmarks ADD COLUMN parent_id TEXT");
    // Bookmarks made before folders existed belong on the bar. A failure leaves them where readers
    // already put them (a missing parent reads as the bar), so it does not fail the open.
    (void)connection.exec("UPDATE bookmarks SET parent_id = 'bar' WHERE parent_id IS NULL OR parent_id = ''");
    TV_TRY_VOID(connection.exec(PARENT_INDEX));
    return bookmarks::search::ensure_index(connection);
}

} // namespace tovelin::library
