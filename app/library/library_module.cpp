#include "library/library_module.h"

#include "core/db_open.h"
#include "core/debug_log.h"
#include "library/bookmarks.h"
#include "library/bookmarks_import.h"
#include "library/history.h"
#include "library/library_bookmarks_schema.h"
#include "library/stickies.h"

#include <mutex>

namespace tovelin::library {

void register_module()
{
    // Once per process: command bodies and schema steps are code, the same for every App.
    static std::once_flag once;
    std::call_once(once, [] {
        workspace_store::register_schema_step(workspace_store::SchemaSlot::Bookmarks, [](sql::Connection& connection) -> Result<void> {
            TV_TRY_VOID(init_bookmarks(connection));
            // The history table is made before this step; its search index only speeds suggestions
            // up, so a database without the index still opens.
            if (auto indexed = history::init_search_index(connection); !indexed)
                debug::logf("db: history search index not made — {}", indexed.error());
            return {};
        });
    });
    history::register_commands();
    bookmarks::register_commands();
    bookmarks_import::register_commands();
    stickies::register_commands();
}

} // namespace tovelin::library
