#pragma once

#include "core/commands.h"
#include "integrity.h"
#include "time/timer_manager.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The timer's watchers on the App's scheduler: the auditor round every 5 seconds, which writes
// what the integrity rules find (and the queued timer notes) into the journal's integrity log, and
// the unattended check that the heartbeat runs after each beat.
namespace tovelin::time::timer {

using timer_core::IntegrityEvent;

// The quiet-stretch bookkeeping of the auditor round.
struct QuietState {
    timer_core::integrity::QuietLedger ledger;
    std::optional<std::int64_t> last_recording;
    std::vector<IntegrityEvent> pending; // at most 8
    std::optional<std::string> account;
    std::uint64_t today_fail_mark { 0 };
    bool primed { false };
};

// What the daily limits dropped in one round.
struct Capped {
    std::string kind;
    std::optional<std::string> account;
    std::string cause;
    std::int64_t limit { 0 };
    std::int64_t dropped { 0 };
};

// The watchers' state, one per App, held by its timer manager (timer_books.h).
struct WatchState {
    // Seconds since the user's last input; the platform's reading unless a test puts its own.
    std::function<std::optional<double>()> idle_probe;

    std::mutex round_mutex; // guards the round state below: one auditor round at a time
    timer_core::integrity::Auditor auditor;
    std::vector<IntegrityEvent> backlog;
    std::uint64_t expiry_mark { 0 };
    QuietState quiet;

    std::atomic<std::uint64_t> last_beat_ms { 0 }; // mono_ms of the heartbeat's last beat; 0 before the first

    std::mutex idle_ask_mutex; // guards idle_ask (the threshold and when it was read)
    std::optional<std::pair<std::int64_t, std::uint64_t>> idle_ask;

    std::mutex start_mutex; // guards start
    std::optional<Clock::Steady> start;
};
[[nodiscard]] WatchState& watch_state(App&);

// Milliseconds since the first call in this App, on its monotonic clock; never 0.
[[nodiscard]] std::uint64_t mono_ms(App&);
// The idle reading in whole seconds when it is a finite number of 0 or more.
[[nodiscard]] std::optional<std::uint64_t> idle_reading(App&);

// The payload of "timer-integrity".
[[nodiscard]] nlohmann::json integrity_json(IntegrityEvent const&);

// One auditor round.
void audit_once(App&);
// One unattended check after a heartbeat with the given gap in seconds.
void unattended_once(App&, std::uint64_t gap);
// Starts the auditor rounds on the App's scheduler; they stop with it. The heartbeat is in
// timer_heartbeat.h.
void spawn_auditor(App&);

// The recovery offers and the answers to them.
struct RecoveryOffer {
    std::string id;
    std::string kind;
    std::string workspace_id;
    std::int64_t from_unix { 0 };
    std::int64_t to_unix { 0 };
    std::int64_t seconds { 0 };
    std::optional<std::string> category_id;
};
inline constexpr char const* NO_TASK_FOR_TIME = "This Workspace has no Task to record the time against.";
inline constexpr char const* CHOOSE_TASK_FIRST = "Choose a Task for that time first.";
inline constexpr char const* ANSWER_DOES_NOT_FIT = "That answer does not fit this question.";

Result<std::vector<RecoveryOffer>> timer_integrity_pending(TimerManager&, std::string const& workspace_id);
Result<bool> timer_integrity_answer(App&, TimerManager&, std::string const& id, bool accept);
Result<std::int64_t> timer_unattended_answer(
    App&, TimerManager&, std::string const& id, std::string const& action, std::optional<std::string> const& category_id);

void register_integrity_commands(commands::Registry& registry);

} // namespace tovelin::time::timer
