#pragma once

#include "core/commands.h"
#include "time/timer_manager.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <string>

// Today's figure: the seconds tracked in a workspace since the local midnight, always computed
// from the journal.
namespace tovelin::time::timer {

struct TodayFigure {
    std::int64_t seconds { 0 };
    std::int64_t at_ms { 0 };
    std::int64_t day_start { 0 };
    bool error { false };
};

// The manager's failed reads since the auditor last took the record; `take` also empties it.
[[nodiscard]] TodayReadFails today_read_fails(TimerManager& manager, bool take = false);

// Unix seconds of the local midnight that began the day of `now_unix`: the earlier one when it
// occurs twice, 01:00 when the clocks skipped it.
[[nodiscard]] std::int64_t local_midnight_unix(std::int64_t now_unix);
[[nodiscard]] std::int64_t local_midnight_unix(App&);
// The figure, or the failure text (which is also counted). Timer lock held.
[[nodiscard]] Result<std::int64_t> today_read(TimerInner&, std::string const& workspace_id, std::int64_t since);
[[nodiscard]] nlohmann::json today_payload(App&, std::string const& workspace_id, std::int64_t seconds, std::int64_t day_start);
// Emits "time-today-changed" for the workspace; nothing when the read fails. Timer lock held.
void emit_today_changed(App&, TimerInner&, std::string const& workspace_id);
// The same, taking the timer lock itself.
void announce_today(App&, std::string const& workspace_id);
[[nodiscard]] TodayFigure timer_today(App&, TimerManager&, std::string const& workspace_id);
[[nodiscard]] std::int64_t get_time_today(App&, TimerManager&, std::string const& workspace_id);

void register_today_commands(commands::Registry& registry);

} // namespace tovelin::time::timer
