#include "library/library_module.h"

#include "core/db_open.h"
#include "library/bookmarks.h"
#include "library/bookmarks_import.h"
#include "library/history.h"
#include "library/library_bookmarks_schema.h"
#include "library/stickies.h"

#include <mutex>

namespace tovelin::library {

void register_module()
{
    static std::once_flag once;
    std::call_once(once, [] { workspace_store::register_schema_step(workspace_store::SchemaSlot::Bookmarks, &init_bookmarks); });
    history::register_commands();
    bookmarks::register_commands();
    bookmarks_import::register_commands();
    stickies::register_commands();
}

} // namespace tovelin::library
