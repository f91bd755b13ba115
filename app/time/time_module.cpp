/*
 * Connects time tracking to the application at start-up by adding the categories' table step to
 * the schema and each group of timer, timesheet, category and pomodoro commands to the shared
 * registry.
 */
#include "core/commands.h"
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


namespace tovelin::time {

void add_schema_steps(Schema& schema)
{
    // Hands over the function without calling it, as no database is open yet.
    schema.add_step(SchemaSlot::Categories, &categories::init_categories);
}

// A new group of commands needs its own call here.
void register_module(commands::Registry& registry)
{
    categories::register_commands(registry);
    timer::register_today_commands(registry);
    timer::register_timer_commands(registry);
    timer::register_entry_commands(registry);
    timesheet::register_entry_list_commands(registry);
    categories::register_manager_commands(registry);
    timer::register_integrity_commands(registry);
    timer::register_heartbeat_commands(registry);
    timer::register_drift_commands(registry);
    pomodoro::register_commands(registry);
}

} // namespace tovelin::time
