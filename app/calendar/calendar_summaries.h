#pragma once

#include "calendar/calendar_entries.h"
#include "core/commands.h"

// Per-project counts of tasks (total, done, overdue) and what their estimates cost and bring in at
// the rates that apply.
namespace tovelin::calendar {

struct ProjectSummary {
    std::string project_id;
    std::int64_t total { 0 };
    std::int64_t done { 0 };
    std::int64_t overdue { 0 };
    std::int64_t est_cost_minor { 0 };
    std::int64_t est_bill_minor { 0 };
};

// Minor units of an hourly rate over some minutes: rounded half away from zero, saturating, NaN 0.
[[nodiscard]] std::int64_t minor_units(double rate_per_hour, std::int64_t minutes);

// One summary per project met among the tasks, in no defined order.
[[nodiscard]] Result<std::vector<ProjectSummary>> project_summaries(App&, OptText const& workspace_id, std::string const& today);
[[nodiscard]] nlohmann::ordered_json to_json(ProjectSummary const&);

void register_summary_commands(commands::Registry& registry);

} // namespace tovelin::calendar
