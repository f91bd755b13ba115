#pragma once

#include "core/commands.h"
#include "time/timer_manager.h"

#include <cstdint>
#include <optional>
#include <string>

// The heartbeat: every 15 seconds it writes the running entry and announces the status, counts
// how long the user stays in a paused workspace and nudges after every 600 seconds of it, and
// restarts a clock that stands although a workspace window is in front and the user is at work.
// Also the answers to a nudge and to the offer of time that passed while paused.
namespace tovelin::time::timer {

inline constexpr std::int64_t NUDGE_EVERY = 600;     // seconds of presence per nudge
inline constexpr std::int64_t PRESENCE_PER_BEAT = 60; // what one beat may add, however late
inline constexpr std::uint64_t HEAL_IDLE_LIMIT = 120;  // seconds without input that stop a heal
inline constexpr char const* STRETCH_REFUSED = "That stretch cannot be added.";
inline constexpr char const* RECOVERED_NOTE = "Paused in Tovelin, active in this Workspace";

// One beat with the gap in whole seconds since the previous one: tick and status, presence of a
// paused workspace, self-heal. Takes the timer lock itself, once per step.
void heartbeat_once(App&, std::uint64_t gap);
// The second step alone: the paused workspace in front gathers presence and may be nudged.
void pause_presence_tick(App&, std::uint64_t gap);

// Writes one nudge record (kind "nudge", the outcome as its cause). Timer lock held; a failed
// write is logged and dropped.
void log_nudge_event(TimerInner&, std::string const& workspace_id, std::string const& outcome, std::optional<std::int64_t> minutes,
    std::optional<PauseWatch> const& watch);

// Stamps the first beat time and starts the beats on the App's scheduler, then the unattended
// check after each. Once per App.
void spawn_heartbeat(App&);

void timer_pause_nudge_answer(TimerManager&, std::string const& workspace_id, std::string const& answer);
// The id of the entry added back, or none when the offer was dismissed.
Result<std::optional<std::string>> timer_pause_recover(App&, TimerManager&, std::string const& workspace_id, std::int64_t from_unix,
    std::int64_t to_unix, std::string const& category_id, std::string const& answer);

void register_heartbeat_commands(commands::Registry& registry);

} // namespace tovelin::time::timer
