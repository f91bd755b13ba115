#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small pure functions the link engine shares: the day of an all-day boundary, the start and end
// objects sent to the providers, short ids for log lines, and the check of a waiting consented
// change against the provider's current values.
namespace tovelin::extcal {

// "%Y-%m-%d" of the boundary: the UTC date at a UTC midnight (as pulled all-day boundaries are),
// else the machine-local date. Empty outside the representable range.
[[nodiscard]] std::string all_day_date(std::int64_t instant);
// The Google `start`/`end` of an entry; `clear` also nulls the other form's members.
[[nodiscard]] nlohmann::ordered_json when_json(std::int64_t instant, bool all_day, std::optional<std::string> const& zone, bool clear);
// Graph `start`/`end` of a timed entry (UTC) and of an all-day entry (machine zone).
[[nodiscard]] nlohmann::ordered_json ms_utc_when(std::int64_t instant);
[[nodiscard]] nlohmann::ordered_json ms_all_day_when(std::int64_t instant);
// Up to 32 characters unchanged; longer: the first 6, "...", the last 14.
[[nodiscard]] std::string ext_tag(std::string_view id);

// The base values a consented change was made against.
struct QueuedBase {
    std::optional<std::string> title;
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    std::optional<bool> all_day;
};
// The provider's current values of the same event.
struct ProviderValues {
    std::string title;
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    bool all_day { false };
};
// True when the provider still holds the base value of every waiting field (so its change was to
// other fields); false when no such field is listed or a needed base value is missing.
[[nodiscard]] bool queued_fields_unchanged(std::vector<std::string> const& fields, QueuedBase const& base, ProviderValues const& now);

} // namespace tovelin::extcal
