#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The pomodoro: one focus timer for the whole application that runs focus phases with a break
// after each but the last. It records no time. The record lives behind its own lock, is saved in
// the device settings after every change and moved on by a ticker on the App's scheduler.
namespace tovelin::time::pomodoro {

struct Pomodoro {
    std::int64_t focus_min { 20 };
    std::int64_t break_min { 5 };
    std::int64_t reps { 3 };
    bool running { false };
    bool paused { false };
    std::string phase { "focus" };
    std::int64_t current_rep { 1 };
    std::optional<std::int64_t> ends_at_ms;
    std::int64_t remaining_sec { 1200 };
    std::string break_prompt;

    bool operator==(Pomodoro const&) const = default;
};

// Compact JSON, keys in the record's order.
[[nodiscard]] std::string to_text(Pomodoro const&);
[[nodiscard]] nlohmann::ordered_json to_json(Pomodoro const&);
// The stored text; none when it is not a readable record.
[[nodiscard]] std::optional<Pomodoro> from_text(std::string_view);

inline constexpr std::array<char const*, 30> BREAK_PROMPTS = {
    "do some star jumps!", "stand up and walk around!", "drink some water!", "go outside and breathe!", "streeeetch!",
    "shake it out!", "relax!", "close your eyes!", "listen to music!", "move around!",
    "meditate!", "exercise!", "howl at the moon!", "feed the cat!", "put the kettle on!",
    "look out of the window!", "roll your shoulders!", "unclench your jaw!", "stare at something far away!", "wiggle your toes!",
    "tidy exactly one thing!", "text someone nice!", "water a plant!", "walk to the furthest tap!", "dance badly!",
    "sing something!", "do nothing at all!", "stand on one leg!", "count slowly to sixty!", "high-five yourself!",
};
// The suggestion index for a break beginning at `now_ms`, never `last`.
[[nodiscard]] std::size_t choose_prompt(std::int64_t now_ms, std::optional<std::size_t> last);

inline constexpr char const* POISONED = "poisoned lock: another task failed inside";

// The managed state: the pomodoro lock around the record. A holder that leaves by an exception
// poisons it; commands then fail and the ticker skips.
struct PomodoroState {
    explicit PomodoroState(Pomodoro loaded)
        : record(std::move(loaded))
    {
    }
    std::mutex mutex; // the pomodoro lock: guards record and last_prompt
    Pomodoro record;
    std::optional<std::size_t> last_prompt; // the suggestion chosen last
    std::atomic<bool> poisoned { false };
    // A focus phase runs, as of the last broadcast; read by the alerts without a lock.
    std::atomic<bool> focus_active { false };
    std::mutex ticker_mutex; // guards ticker
    // The scheduler's task due at the running phase's end; 0 while no phase runs.
    std::uint64_t ticker { 0 };
};

// The stored record of the open account database, or the default one.
[[nodiscard]] Pomodoro load(App&);
void save(App&, Pomodoro const&);
// Updates the focus flag (releasing held alerts when a focus phase ended) and emits "pomodoro".
void broadcast(App&, PomodoroState&, Pomodoro const&);
// Moves the locked record to its next phase with its events and alerts.
void advance(App&, PomodoroState&, Pomodoro&);
// Registers the state with `loaded`, tells the alerts about the focus flag and starts the ticker.
void install(App&, Pomodoro loaded);
// One tick of the ticker.
void tick(App&);

Result<Pomodoro> pomodoro_start(App&, PomodoroState&, std::int64_t focus_min, std::int64_t break_min, std::int64_t reps);
Result<Pomodoro> pomodoro_pause(App&, PomodoroState&);
Result<Pomodoro> pomodoro_resume(App&, PomodoroState&);
Result<Pomodoro> pomodoro_skip(App&, PomodoroState&);
Result<Pomodoro> pomodoro_end(App&, PomodoroState&);
Result<Pomodoro> pomodoro_get(App&, PomodoroState&);

void register_commands(commands::Registry& registry);

} // namespace tovelin::time::pomodoro
