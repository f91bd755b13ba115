#include "core/commands.h"
#include "library/library_module.h"

#include "core/db_open.h"
#include "core/debug_log.h"
#include "library/bookmarks.h"
#include "library/bookmarks_import.h"
#include "library/history.h"
#include "library/library_bookmarks_schema.h"
#include "library/stickies.h"


namespace tovelin::library {

void add_schema_steps(Schema& schema)
{
    schema.add_step(SchemaSlot::Bookmarks, [](sql::Connection& connection) -> Result<void> {
        TV_TRY_VOID(init_bookmarks(connection));
        // The history table is made before this step; its search index only speeds suggestions
        // up, so a database without the index still opens.
        if (auto indexed = history::init_search_index(connection); !indexed)
            debug::logf("db: history search index not made — {}", indexed.error());
        return {};
    });
}

void register_module(commands::Registry& registry)
{
    history::register_commands(registry);
    bookmarks::register_commands(registry);
    bookmarks_import::register_commands(registry);
    stickies::register_commands(registry);
}

} // namespace tovelin::library
