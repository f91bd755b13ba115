#include "library/library_module.h"

#include "core/db_open.h"
#include "library/library_bookmarks_schema.h"

#include <mutex>

namespace tovelin::library {

void register_module()
{
    static std::once_flag once;
    std::call_once(once, [] { workspace_store::register_schema_step(workspace_store::SchemaSlot::Bookmarks, &init_bookmarks); });
}

} // namespace tovelin::library
