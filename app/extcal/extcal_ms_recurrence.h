#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// A local repeat rule (RFC 5545 rule parts) as the recurrence object Outlook takes: a pattern and
// a range. Rules outside the shapes Outlook can express answer none, and the series then stays in
// this application only; a partial pattern is never made. Pure.
namespace tovelin::extcal {

// "monday" ... "sunday" for "MO" ... "SU" (exactly those upper-case codes).
[[nodiscard]] std::optional<std::string> ms_day_name(std::string_view code);
// One BYDAY item ("MO", "2TU", "-1FR", "+3WE"): its ordinal when it has one, and its day name.
[[nodiscard]] std::optional<std::pair<std::optional<std::int32_t>, std::string>> ms_byday(std::string_view item);
// {"pattern": ..., "range": ...} for the rule (with or without "RRULE:") and the series' first day.
[[nodiscard]] std::optional<nlohmann::json> ms_recurrence(std::string_view rule, std::chrono::year_month_day start);

// An entry made here as the three members of an Outlook series: "start" and "end" (wall-clock
// times in the entry's zone when the database knows it, else the machine's, else UTC; the
// all-day form for an all-day entry) and "recurrence". None when the rule has no Outlook form or
// a time cannot be written.
struct MsSeriesParts {
    nlohmann::json start;
    nlohmann::json end;
    nlohmann::json recurrence;
};
[[nodiscard]] std::optional<MsSeriesParts> ms_series_parts(
    std::string_view rule, std::int64_t start, std::int64_t end, bool all_day, std::optional<std::string> const& zone);

} // namespace tovelin::extcal
