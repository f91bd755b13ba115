#pragma once

#include "core/commands.h"
#include "time/timer_manager.h"

#include <optional>
#include <string>

// The commands through which the front end drives the timer. Each answers the status after the
// change and announces it ("timer-status", then "time-today-changed"). Main thread.
namespace tovelin::time::timer {

// Also the entry through which a task starts the timer. The category is taken as given.
TimerStatus timer_start(
    App&, TimerManager&, std::string const& workspace_id, std::string const& category_id, std::optional<std::string> const& project_id);
TimerStatus timer_pause(App&, TimerManager&, std::optional<std::string> const& workspace_id);
TimerStatus timer_resume(App&, TimerManager&, std::optional<std::string> const& workspace_id);
TimerStatus timer_enter_workspace(App&, TimerManager&, std::string const& workspace_id);
TimerStatus timer_set_project(App&, TimerManager&, std::optional<std::string> const& project_id);
// Fail only with the poisoned-lock message of the account database.
Result<TimerStatus> timer_switch_category(App&, TimerManager&, std::string const& category_id);
Result<TimerStatus> timer_switch_to_admin(App&, TimerManager&);
Result<TimerStatus> timer_revert_from_admin(App&, TimerManager&);

void register_timer_commands(commands::Registry& registry);

} // namespace tovelin::time::timer
