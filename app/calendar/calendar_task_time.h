#pragma once

#include "calendar/calendar.h"
#include "calendar/calendar_entries.h"

// Starting the timer from a task, and the minutes tracked against a task.
namespace tovelin::calendar {

// Stamps the task as started, moves its card into the in-progress column, opens its workspace and
// starts the timer there. Runs on a worker thread.
[[nodiscard]] Result<void> start_task(App&, std::string const& entry_id);
// Whole minutes tracked in the task's own category from its start to its completion (or now).
[[nodiscard]] Result<std::int64_t> task_actual_minutes(App&, std::string const& entry_id);

} // namespace tovelin::calendar
