#pragma once

#include "calendar/calendar_entries.h"
#include "core/commands.h"

// The daily planner: moving an entry (its day, time block, column, place and the minutes planned
// for its day, or one occurrence of a series), deferring a task, the morning's four lists and the
// end-of-day summary.
namespace tovelin::calendar {

struct MoveInput {
    std::string id;
    OptText planned_date;
    OptInt start_unix;
    OptInt end_unix;
    OptText status_id;
    std::optional<double> sort_order;
    OptInt occurrence_unix;
    OptInt today_bite_minutes;
};

struct PlannerCandidates {
    std::vector<CalendarEntry> rolled_over;
    std::vector<CalendarEntry> due_today;
    std::vector<CalendarEntry> backlog;
    std::vector<CalendarEntry> in_flight;
};

struct ShutdownSummary {
    std::vector<CalendarEntry> completed_today;
    std::vector<CalendarEntry> unfinished_today;
    std::vector<CalendarEntry> in_flight;
};

inline constexpr int BACKLOG_LIMIT = 40;
inline constexpr int IN_FLIGHT_LIMIT = 20;

// A null field keeps the column as it is; with an occurrence only the occurrence's override changes.
[[nodiscard]] Result<void> move_entry(App&, MoveInput const&);
[[nodiscard]] Result<void> defer_entry(App&, std::string const& id, std::string const& to_date, OptInt consume_minutes);
[[nodiscard]] Result<PlannerCandidates> planner_candidates(App&, OptText const& workspace_id, std::string const& today);
[[nodiscard]] Result<ShutdownSummary> shutdown_summary(App&, OptText const& workspace_id, std::string const& today, std::int64_t day_start_unix);

[[nodiscard]] nlohmann::ordered_json to_json(PlannerCandidates const&);
[[nodiscard]] nlohmann::ordered_json to_json(ShutdownSummary const&);

// Registers move_entry, defer_entry, planner_candidates and shutdown_summary.
void register_planner_commands(commands::Registry& registry);

} // namespace tovelin::calendar
