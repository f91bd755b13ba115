#include "time/time_module.h"

#include "core/db_open.h"
#include "time/categories.h"
#include "time/category_manager.h"
#include "time/pomodoro.h"
#include "time/time_entries.h"
#include "time/time_entry_list.h"
#include "time/timer_audit.h"
#include "time/timer_commands.h"
#include "time/timer_drift.h"
#include "time/timer_heartbeat.h"
#include "time/timer_today.h"

#include <mutex>

namespace tovelin::time_tracking {

void register_module()
{
    // Once per process: command bodies and schema steps are code, the same for every App.
    static std::once_flag once;
    std::call_once(once, [] {
        workspace_store::register_schema_step(workspace_store::SchemaSlot::Categories, &categories::init_categories);
        categories::register_commands();
        timer::register_today_commands();
        timer::register_timer_commands();
        timer::register_entry_commands();
        timesheet::register_entry_list_commands();
        categories::register_manager_commands();
        timer::register_integrity_commands();
        timer::register_heartbeat_commands();
        timer::register_drift_commands();
        pomodoro::register_commands();
    });
}

} // namespace tovelin::time_tracking
