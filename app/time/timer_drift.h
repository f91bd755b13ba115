#pragma once

#include "core/commands.h"
#include "time/timer_manager.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

// Drift reports: the toolbar's clock showed more than the figure that then arrived. The report
// gathers what the timer knows at that moment, names the likely cause, logs it and queues a
// "display-drift" note for the integrity log. It corrects nothing.
namespace tovelin::time::timer {

// A context number as a signed 64-bit integer: integers as they are (saturating), floats rounded
// half away from zero and clamped; none for anything else (NaN and infinities included).
[[nodiscard]] std::optional<std::int64_t> context_integer(nlohmann::json const& value);

void timer_report_drift(App&, TimerManager&, std::string const& workspace_id, std::int64_t shown_seconds, std::int64_t recorded_seconds,
    nlohmann::json const& context);

void register_drift_commands(commands::Registry& registry);

} // namespace tovelin::time::timer
