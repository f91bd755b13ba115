#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

// What the product API holds to for the time tracker's records on the push: entries and their
// deletions ("time_segments"), the running-entry records ("time_segments_live") and the integrity
// log ("timer_integrity").
namespace tovelin::service {

enum class Verdict { Accept, Reject, Stale };

struct TimerVerdict {
    Verdict verdict { Verdict::Accept };
    std::string reason; // for Reject
};

// Judges one well-formed change of another collection as Accept. An entry or a deletion that is
// not newer than the copy held (`held_updated_at`) is Stale; a record missing its fields is
// rejected as "invalid_record".
[[nodiscard]] TimerVerdict judge_timer_change(nlohmann::json const& change, std::optional<std::int64_t> held_updated_at);

} // namespace tovelin::service
