#pragma once

#include "calendar/calendar_entries.h"

#include <chrono>

// What needs attention now: the due list and counts, and the due scanner that raises reminders
// every 30 seconds and is the application's housekeeping tick.
namespace tovelin::calendar {

inline constexpr std::chrono::seconds DUE_SCAN_PERIOD { 30 };

struct DueCount {
    OptText workspace_id;
    std::int64_t count { 0 };
};

[[nodiscard]] Result<std::vector<CalendarEntry>> list_due_entries(App&, OptText const& workspace_id, bool include_subs);
[[nodiscard]] Result<std::vector<DueCount>> calendar_due_counts(App&);

// One pass: finds and stamps the entries whose reminder is due, runs the housekeeping the calendar
// object was given (calendar.h), raises the
// alerts and emits "calendar-due" and "calendar-due-<workspace>". False when the pass ended early
// (a poisoned lock or a failed query), in which case no housekeeping ran.
bool run_due_pass(App&);
// Starts the scanner on the application's scheduler: a pass every 30 seconds, the first 30
// seconds from now, until the scheduler shuts down.
void spawn_due_scanner(App&);

} // namespace tovelin::calendar
