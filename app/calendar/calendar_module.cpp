#include "calendar/calendar_module.h"

#include "calendar/calendar_schema.h"
#include "core/db_open.h"

#include <mutex>

namespace tovelin::calendar {

void register_module()
{
    static std::once_flag once;
    std::call_once(once, [] { workspace_store::register_schema_step(workspace_store::SchemaSlot::Calendar, &init_calendar); });
}

} // namespace tovelin::calendar
