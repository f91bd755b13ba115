#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

// The recurrence-rule expander: an RFC 5545 rule started at a wall-clock time in a zone, walked in
// ascending order. libical lays out the wall-clock times; the zone database turns them into
// instants, so the system's zone data decides every offset.
namespace tovelin::calendar {

// The most internal steps (one per FREQ unit times INTERVAL) one walk may ask of libical: a rule
// whose filters match nothing for long makes it search step by step, and this bounds that search.
inline constexpr std::int64_t MAX_RULE_STEPS = 100'000;

// Walks the occurrences of the text "DTSTART;TZID=<zone>:<local>\nRRULE:<rule>", calling `visit`
// with each occurrence's instant until it answers false, the rule ends, or the walk passes
// `scan_until` (an instant after which the caller wants nothing). False when the expander refuses
// the text (an unknown zone, a malformed line, a rule libical does not accept, COUNT with UNTIL).
[[nodiscard]] bool walk_rule(std::string_view text, std::int64_t scan_until, std::function<bool(std::int64_t)> const& visit);

} // namespace tovelin::calendar
