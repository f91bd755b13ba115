#pragma once

#include "core/sql.h"
#include "extcal/extcal_dates.h"
#include "extcal/extcal_round_gate.h" // with_applying

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// One provider event in normal form, and the one writer of imported calendar rows. The Google
// side is read here; every pull and the write-back store rows through `upsert_event`.
namespace tovelin::extcal {

struct PulledEvent {
    std::string id;
    std::string title;
    std::optional<std::string> notes;
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    bool all_day { false };
    std::optional<std::string> tz;
    std::optional<std::string> rule;
    std::optional<std::string> etag;
    std::optional<std::string> ical_uid;
    std::optional<std::string> attendee_emails;
    bool busy { true };
    bool away { false };
    std::optional<bool> is_organizer;
};

// A Google `start` or `end`: the instant (midnight UTC of the day for an all-day value), whether
// it is all-day, and the zone name a timed value names.
struct When {
    std::optional<std::int64_t> instant;
    bool all_day { false };
    std::optional<std::string> zone;
};
[[nodiscard]] When parse_when(nlohmann::json const* value);
// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" as Unix seconds; none when it is not that.
[[nodiscard]] std::optional<std::int64_t> parse_rfc3339(std::string_view text);

// The rule of a series master that can be stored as one repeating row: `recurrence` is an array
// of exactly one "RRULE:..." line that the calendar's rule expander accepts. The text after
// "RRULE:", or none.
[[nodiscard]] std::optional<std::string> plain_rrule(nlohmann::json const* recurrence);

[[nodiscard]] bool google_busy(nlohmann::json const& event);
// The guests as a compact JSON array of trimmed, lower-cased addresses, without the user; none
// when nobody is left. `graph` reads the Graph form of the event.
[[nodiscard]] std::optional<std::string> attendee_emails_json(nlohmann::json const& event, bool graph);
// A Google event item in normal form (the rule is the caller's).
[[nodiscard]] PulledEvent google_pulled_event(nlohmann::json const& item, std::optional<std::string> rule);

// Runs `write` with the cloud-sync journal off, then restores the flag as it was.
void without_cloud_journal(sql::Connection&, std::function<void()> const& write);

// Inserts the event's row or brings the existing copy up to date (see the .cpp for the rules);
// the rows changed: 1, or 0 when the copy was current or the write failed. Never fails. The
// caller holds the guard and runs it inside `with_applying`. `now` is Unix seconds.
std::uint64_t upsert_event(sql::Connection&, std::string const& workspace_id, std::string const& provider, PulledEvent const& event,
    std::optional<std::string> const& account, std::int64_t now);

} // namespace tovelin::extcal
