#pragma once

#include "calendar/calendar_entries.h"

#include <functional>

// Starting the timer from a task, and the minutes tracked against a task.
namespace tovelin::calendar {

// One tracked span as the task's minutes count it.
struct TrackedSpan {
    std::string category_id;
    std::int64_t duration_seconds { 0 };
};

// What task time needs of the modules above the calendar (windows, time tracking). Start-up
// installs them into each App; until one is, the command that needs it answers "not implemented: <name>".
struct TaskTimeServices {
    // Opens the workspace's window, or brings it forward. Called without the database lock.
    std::function<Result<void>(App&, std::string const& workspace_id)> open_workspace;
    // Starts the timer in the workspace, category and project; fails only when there is no timer.
    // Called without the database lock.
    std::function<Result<void>(App&, std::string const& workspace_id, std::string const& category_id, OptText const& project_id)> timer_start;
    // The workspace's first time category; the caller holds the database lock.
    std::function<OptText(sql::Connection&, std::string const& workspace_id)> first_category_id;
    // The workspace's tracked spans that started in [from, to). Called without the database lock.
    std::function<Result<std::vector<TrackedSpan>>(App&, std::string const& workspace_id, std::int64_t from, std::int64_t to)>
        list_time_entries;
};

void install_task_time(App&, TaskTimeServices);
// The services installed into the App now (to replace one of them and install the rest again).
[[nodiscard]] TaskTimeServices installed_task_time(App&);

// Stamps the task as started, moves its card into the in-progress column, opens its workspace and
// starts the timer there. Runs on a worker thread.
[[nodiscard]] Result<void> start_task(App&, std::string const& entry_id);
// Whole minutes tracked in the task's own category from its start to its completion (or now).
[[nodiscard]] Result<std::int64_t> task_actual_minutes(App&, std::string const& entry_id);

} // namespace tovelin::calendar
