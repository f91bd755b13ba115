#pragma once

#include "core/commands.h"
#include "time/timer_manager.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Recorded time of one workspace over a span, as timesheets and a task's tracked minutes read it.
namespace tovelin::time::timesheet {

struct TimeEntry {
    std::string id;
    std::string category_id;
    std::string category_name;
    bool chargeable { false };
    std::int64_t started_at_unix { 0 };
    std::int64_t duration_seconds { 0 };
    bool closed { false };
    std::optional<std::string> note;
    std::optional<std::string> account;
    std::optional<std::string> invoice_id;
    std::optional<std::string> project_id;
};

// The name shown for time whose category id has no row.
inline constexpr std::string_view UNCATEGORISED = "Uncategorised";

// The workspace's segments that started in [from_unix, to_unix), oldest first, after the running
// one is brought up to date. A member who is neither owner nor admin sees only their own and those
// that record no account. An unknown category reads "Uncategorised", not chargeable. Takes
// the timer lock, then the database lock: the caller holds neither.
[[nodiscard]] Result<std::vector<TimeEntry>> list_time_entries(
    App&, timer::TimerManager&, std::string const& workspace_id, std::int64_t from_unix, std::int64_t to_unix);

// A page of the entries list_time_entries answers, newest first and those that start together by
// id (so the pages of one list never overlap), `limit` of them from `offset`, with the count and
// the worked seconds (durations below zero as none) of every entry of the list. Read from the
// journal's index: a page costs the page. Takes the timer lock, then the database lock.
struct TimeEntryPage {
    std::vector<TimeEntry> rows;
    std::int64_t total { 0 };
    std::int64_t worked_seconds { 0 };
};
[[nodiscard]] Result<TimeEntryPage> time_entry_page(App&, timer::TimerManager&, std::string const& workspace_id, std::int64_t from_unix,
    std::int64_t to_unix, std::int64_t offset, std::int64_t limit);

// The range's figures as the timesheet shows them, from every entry of it (as listed above): by
// category (most worked first) the worked and billed seconds, cost on worked time and billable on
// billed time (chargeable categories only) at each (person, category, day)'s rate, rounded within
// one category and one rate pair, with their totals in minor units, the count of entries and the
// currencies the rates name. A member's unattributed time is priced as their own.
[[nodiscard]] Result<nlohmann::ordered_json> summarise(
    App&, timer::TimerManager&, std::string const& workspace_id, std::int64_t from_unix, std::int64_t to_unix);

// The record as the front end receives it, keys in their fixed order.
[[nodiscard]] nlohmann::ordered_json to_json(TimeEntry const&);

// Registers "list_time_entries" (arguments workspaceId, startUnix, endUnix; offset and limit for a
// page newest first; summary for the range's figures).
void register_entry_list_commands(commands::Registry& registry);

} // namespace tovelin::time::timesheet
