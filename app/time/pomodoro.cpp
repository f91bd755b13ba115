/*
 * Keeps one focus and break cycle as a record behind a mutex and moves it on by the wall clock. A
 * changing command edits the record through `locked`, and `finish` then stores the copy,
 * broadcasts it and arms the ticker again. The ticker's task calls `tick`, which lets `advance`
 * pick the next phase once the end has passed, and then arms its successor. Storing and
 * broadcasting work on a copy after the record's lock is released, while `advance` runs with that
 * lock held. `install` has to run before the commands or the ticker can find the state.
 */
#include "time/pomodoro.h"

#include "core/alerts.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/settings_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>

namespace tovelin::time::pomodoro {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// The longest the ticker sleeps while a phase runs: its end is counted on the wall clock, the
// scheduler's wait is not, so a clock set forward or a machine waking from sleep is seen this late at most.
constexpr std::int64_t LONGEST_WAIT_MS = 5'000;

// A clock before 1970 reads as 0, so callers may subtract the result from the largest 64-bit value
// without overflow.
std::int64_t now_ms(App& app) { return std::max<std::int64_t>(0, app.clock().wall_ms()); }

// Whole seconds from now until `ends_ms`, rounded up, never below 0.
std::int64_t seconds_left(std::int64_t ends_ms, std::int64_t now)
{
    if (ends_ms <= now)
        return 0;
    // Subtracting as unsigned keeps the span exact even when the signed difference would overflow.
    // With 2001 ms left the answer is 2 + 1 = 3 seconds; with 2000 ms it is 2.
    auto span = static_cast<std::uint64_t>(ends_ms) - static_cast<std::uint64_t>(now);
    return static_cast<std::int64_t>(span / 1000 + (span % 1000 != 0 ? 1 : 0));
}

// now + minutes, saturating.
std::int64_t after_minutes(std::int64_t now, std::int64_t minutes) { return now + minutes * 60'000; }

Ordered ordered(Pomodoro const& p)
{
    Ordered out;
    out["focusMin"] = p.focus_min;
    out["breakMin"] = p.break_min;
    out["reps"] = p.reps;
    out["running"] = p.running;
    out["paused"] = p.paused;
    out["phase"] = p.phase;
    out["currentRep"] = p.current_rep;
    // A missing end is written as null instead of being left out; `from_text` reads both as no
    // end.
    out["endsAtMs"] = p.ends_at_ms ? Ordered(*p.ends_at_ms) : Ordered(nullptr);
    out["remainingSec"] = p.remaining_sec;
    out["breakPrompt"] = p.break_prompt;
    return out;
}

// Runs `change` on the record under the pomodoro lock and answers a copy. An exception inside
// poisons the lock.
template<typename Change>
Result<Pomodoro> locked(PomodoroState& state, Change&& change)
{
    // Held while `change` runs and while the copy is made, so `change` must not call `locked` or
    // take this mutex again: it is not recursive.
    std::lock_guard lock(state.mutex);
    if (state.poisoned.load())
        return fail(POISONED);
    try {
        change(state.record);
    } catch (...) {
        // The record may be half changed at this point, so later callers are refused instead of
        // working on it.
        state.poisoned.store(true);
        return fail(POISONED);
    }
    return state.record;
}

// The check due when the running phase ends (or after the longest wait), and none while no phase
// runs: a check twice a second woke the program for as long as it ran, run or no run. A phase
// that has already ended is checked at once.
void arm_ticker(App& app, PomodoroState& state)
{
    // The end is copied under the record's lock, which is released before `ticker_mutex` is taken;
    // the two are not held together here.
    std::optional<std::int64_t> ends;
    {
        std::lock_guard lock(state.mutex);
        auto const& p = state.record;
        if (p.running && !p.paused && p.ends_at_ms)
            ends = *p.ends_at_ms;
    }
    // Cancelling the old task and storing the new one happen under one lock, so two callers arming
    // at once cannot lose track of a pending task.
    std::lock_guard lock(state.ticker_mutex);
    // A task already running answers false here; it arms the next one itself when done.
    if (state.ticker)
        (void)app.scheduler().cancel(state.ticker);
    state.ticker = 0;
    if (!ends)
        return;
    // A phase ending in 12 s is waited for in steps of about 5, 5 and 2 s, with the clock read
    // again at each step. An end already past gives a wait of 1 ms.
    auto wait = std::chrono::milliseconds(std::clamp<std::int64_t>(*ends - now_ms(app), 1, LONGEST_WAIT_MS));
    state.ticker = app.scheduler().after(wait, "pomodoro-ticker", [&app] {
        // `tick` does nothing when it wakes before the end, so arming afterwards serves both the
        // intermediate steps and the start of a new phase.
        tick(app);
        if (auto* now = app.try_state<PomodoroState>())
            arm_ticker(app, *now);
    });
}

// The end of every changing command: store and broadcast the copy, then answer it.
Result<Pomodoro> finish(App& app, PomodoroState& state, Result<Pomodoro> changed)
{
    // A poisoned lock ends here: nothing is stored or broadcast. A command that found nothing to
    // do, such as pausing twice, still passes and sends the unchanged record again.
    if (!changed)
        return changed;
    save(app, *changed);
    broadcast(app, state, *changed);
    arm_ticker(app, state);
    return changed;
}

} // namespace

std::string to_text(Pomodoro const& p) { return ordered(p).dump(); }

Ordered to_json(Pomodoro const& p) { return ordered(p); }

std::optional<Pomodoro> from_text(std::string_view text)
{
    // With exceptions turned off, unreadable text yields a discarded value, which the object test
    // below turns into no record.
    auto parsed = Json::parse(text, nullptr, false);
    if (!parsed.is_object())
        return std::nullopt;
    auto integer = [&](char const* key, std::int64_t& into) {
        auto found = parsed.find(key);
        if (found == parsed.end() || !found->is_number_integer())
            return false;
        // The library counts unsigned numbers as integers too. One above 9223372036854775807 would
        // turn negative in the signed field, so it is refused.
        if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        into = found->get<std::int64_t>();
        return true;
    };
    auto boolean = [&](char const* key, bool& into) {
        auto found = parsed.find(key);
        if (found == parsed.end() || !found->is_boolean())
            return false;
        into = found->get<bool>();
        return true;
    };
    Pomodoro p;
    auto phase = parsed.find("phase");
    // One missing or mistyped field here rejects the whole text. Types are tested but not ranges,
    // which is why `pomodoro_resume` copes with any remaining count.
    if (!integer("focusMin", p.focus_min) || !integer("breakMin", p.break_min) || !integer("reps", p.reps) || !boolean("running", p.running)
        || !boolean("paused", p.paused) || phase == parsed.end() || !phase->is_string() || !integer("currentRep", p.current_rep)
        || !integer("remainingSec", p.remaining_sec))
        return std::nullopt;
    p.phase = phase->get<std::string>();
    // The end and the prompt may be absent, but when present with a wrong type they reject the
    // record as well.
    if (auto ends = parsed.find("endsAtMs"); ends != parsed.end() && !ends->is_null()) {
        std::int64_t value = 0;
        if (!integer("endsAtMs", value))
            return std::nullopt;
        p.ends_at_ms = value;
    }
    if (auto prompt = parsed.find("breakPrompt"); prompt != parsed.end()) {
        if (!prompt->is_string())
            return std::nullopt;
        p.break_prompt = prompt->get<std::string>();
    }
    return p;
}

std::size_t choose_prompt(std::int64_t now, std::optional<std::size_t> last)
{
    // The shifts below would keep a zero at zero, so the lowest bit is set first. As a result 1000
    // and 1001 share the seed 1001.
    std::uint64_t x = now > 0 ? (static_cast<std::uint64_t>(now) | 1U) : 1U;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::size_t index = static_cast<std::size_t>(x % BREAK_PROMPTS.size());
    // A repeat moves one place on, wrapping from the last entry to the first. A time of 0 has seed
    // 1 and gives index 21, or 22 if 21 was used last.
    if (last && index == *last)
        index = index + 1 == BREAK_PROMPTS.size() ? 0 : index + 1;
    return index;
}

Pomodoro load(App& app)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return {};
    auto db = state->db.lock_or_error();
    if (!db)
        return {};
    auto text = db->connection().query_text("SELECT value FROM app_settings WHERE key = ?1", "pomodoro");
    // A failed query and a missing row both give the default record, as does unreadable text
    // below.
    if (!text || !*text)
        return {};
    return from_text(**text).value_or(Pomodoro {});
}

void save(App& app, Pomodoro const& record)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return;
    auto db = state->db.lock_or_error();
    if (!db)
        return;
    (void)settings::put_setting(db->connection(), "pomodoro", to_text(record)); // not stored, the cycle starts afresh after a restart
}

void broadcast(App& app, PomodoroState& state, Pomodoro const& record)
{
    bool focus = record.running && !record.paused && record.phase == "focus";
    // The exchange hands back the previous flag, so one change out of focus releases held alerts
    // once. Pausing a focus phase counts as leaving it. The flag is already false when
    // `focus_ended` runs.
    bool was = state.focus_active.exchange(focus);
    if (was && !focus)
        alerts::focus_ended(app);
    app.emit("pomodoro", to_json(record));
}

// The caller holds the record's lock. With three sessions the order is focus 1, break, focus 2,
// break, focus 3, complete: the last focus has no break after it.
void advance(App& app, PomodoroState& state, Pomodoro& p)
{
    auto now = now_ms(app);
    std::int64_t length = 0;
    if (p.phase != "focus") {
        // The count rises when a break ends, so during a break it still names the session just
        // finished.
        p.current_rep += 1;
        p.phase = "focus";
        length = p.focus_min;
    } else if (p.current_rep >= p.reps) {
        // The finished run goes back to an idle record that keeps its chosen lengths. Returning
        // early means no phase event follows the completion event.
        p.running = false;
        p.paused = false;
        p.ends_at_ms.reset();
        p.remaining_sec = p.focus_min * 60;
        p.current_rep = 1;
        p.phase = "focus";
        app.emit("pomodoro-complete", nullptr);
        alerts::alert_unmuted(app, "Pomodoro complete", "That's the run done - well done. Time to step away properly.", "complete");
        return;
    } else {
        p.phase = "break";
        auto index = choose_prompt(now, state.last_prompt);
        // Kept in the state and not in the record, so it is not stored and a restart forgets it.
        state.last_prompt = index;
        p.break_prompt = BREAK_PROMPTS[index];
        length = p.break_min;
    }
    // Counted from now and not from the old end, so a late tick does not shorten the new phase.
    // After a long sleep the cycle moves by one phase, not by several.
    p.ends_at_ms = after_minutes(now, length);
    p.remaining_sec = length * 60;
    app.emit("pomodoro-phase", p.phase);
    if (p.phase == "break")
        alerts::alert_unmuted(app, fmt::format("Break time - {}", p.break_prompt), fmt::format("{} minutes. The timer will call you back.", p.break_min),
            "break");
    else
        alerts::alert_unmuted(app, "Back to focus", fmt::format("Session {} of {}.", p.current_rep, p.reps), "focus");
}

void tick(App& app)
{
    auto* state = app.try_state<PomodoroState>();
    if (!state)
        return;
    std::optional<Pomodoro> moved;
    {
        std::lock_guard lock(state->mutex);
        if (state->poisoned.load())
            return;
        auto& p = state->record;
        // Pausing and ending clear the end, so they stop the ticker's work here. The phase moves
        // at the exact end millisecond, not one later.
        if (!p.running || p.paused || !p.ends_at_ms || now_ms(app) < *p.ends_at_ms)
            return;
        try {
            advance(app, *state, p);
        } catch (...) {
            state->poisoned.store(true);
            return;
        }
        // Copied before the lock is released, so storing and broadcasting see the record as this
        // step left it.
        moved = p;
    }
    save(app, *moved);
    broadcast(app, *state, *moved);
}

void install(App& app, Pomodoro loaded)
{
    // The state must be registered first: the probe and the ticker below both rely on it.
    app.states().manage(std::make_unique<PomodoroState>(std::move(loaded)), "PomodoroState");
    auto* state = &app.state<PomodoroState>();
    // The probe reads an atomic without the record's lock, since `advance` raises alerts while
    // holding that lock. It keeps a plain pointer, so the state must outlive it.
    alerts::set_focus_active_probe(app, [state] { return state->focus_active.load(); });
    // A stored phase that ended while the program was closed is moved on about 1 ms after this.
    arm_ticker(app, *state);
}

Result<Pomodoro> pomodoro_start(App& app, PomodoroState& state, std::int64_t focus_min, std::int64_t break_min, std::int64_t reps)
{
    auto now = now_ms(app);
    return finish(app, state, locked(state, [&](Pomodoro& p) {
        // Out-of-range requests are pulled in, not refused: 120 focus minutes become 90. Starting
        // during a run replaces it from session 1.
        p.focus_min = std::clamp<std::int64_t>(focus_min, 5, 90);
        p.break_min = std::clamp<std::int64_t>(break_min, 5, 30);
        p.reps = std::clamp<std::int64_t>(reps, 1, 8);
        p.running = true;
        p.paused = false;
        p.phase = "focus";
        p.current_rep = 1;
        p.remaining_sec = p.focus_min * 60;
        p.ends_at_ms = after_minutes(now, p.focus_min);
    }));
}

Result<Pomodoro> pomodoro_pause(App& app, PomodoroState& state)
{
    auto now = now_ms(app);
    return finish(app, state, locked(state, [&](Pomodoro& p) {
        if (!p.running || p.paused)
            return;
        // Rounded up, so 61200 ms left is kept as 62 s and a resumed phase may gain up to a
        // second.
        p.remaining_sec = p.ends_at_ms ? seconds_left(*p.ends_at_ms, now) : 0;
        p.paused = true;
        p.ends_at_ms.reset();
    }));
}

Result<Pomodoro> pomodoro_resume(App& app, PomodoroState& state)
{
    auto now = now_ms(app);
    return finish(app, state, locked(state, [&](Pomodoro& p) {
        if (!p.running || !p.paused)
            return;
        p.paused = false;
        // A stored record may hold any count: the end saturates rather than wrapping.
        auto left = std::max<std::int64_t>(p.remaining_sec, 0);
        auto limit = std::numeric_limits<std::int64_t>::max();
        // The test divides instead of multiplying, so it cannot overflow itself. With 90 s left
        // the end becomes now + 90000 ms.
        p.ends_at_ms = left > (limit - now) / 1000 ? limit : now + left * 1000;
    }));
}

Result<Pomodoro> pomodoro_skip(App& app, PomodoroState& state)
{
    return finish(app, state, locked(state, [&](Pomodoro& p) {
        if (!p.running)
            return;
        // Cleared first, so skipping out of a paused phase starts the next one running. Skipping
        // the last focus phase completes the run.
        p.paused = false;
        advance(app, state, p);
    }));
}

Result<Pomodoro> pomodoro_end(App& app, PomodoroState& state)
{
    return finish(app, state, locked(state, [&](Pomodoro& p) {
        // Resets like a completed run but without the completion event or alert, and it also drops
        // the break suggestion.
        p.running = false;
        p.paused = false;
        p.ends_at_ms.reset();
        p.phase = "focus";
        p.current_rep = 1;
        p.break_prompt.clear();
        p.remaining_sec = p.focus_min * 60;
    }));
}

Result<Pomodoro> pomodoro_get(App& app, PomodoroState& state)
{
    // The empty change borrows the lock and its poison test for a plain read. The remaining time
    // is set on the copy, so nothing is stored or broadcast, and an idle record answers 0.
    auto copy = TV_TRY(locked(state, [](Pomodoro&) { }));
    if (copy.paused)
        copy.remaining_sec = std::max<std::int64_t>(copy.remaining_sec, 0);
    else
        copy.remaining_sec = copy.ends_at_ms ? seconds_left(*copy.ends_at_ms, now_ms(app)) : 0;
    return copy;
}

void register_commands(commands::Registry& registry)
{
    // Wraps the commands that take no arguments beyond the app and the state; `pomodoro_start`
    // reads three numbers and is registered on its own.
    auto simple = [&registry](char const* name, Result<Pomodoro> (*body)(App&, PomodoroState&)) {
        registry.add(name, [body](commands::Call& call) -> Result<commands::Answer> {
            auto* state = TV_TRY(call.state<PomodoroState>("state"));
            return to_json(TV_TRY(body(call.app(), *state)));
        });
    };
    registry.add("pomodoro_start", [](commands::Call& call) -> Result<commands::Answer> {
        auto* state = TV_TRY(call.state<PomodoroState>("state"));
        auto focus = TV_TRY(call.required<std::int64_t>("focusMin"));
        auto rest = TV_TRY(call.required<std::int64_t>("breakMin"));
        auto reps = TV_TRY(call.required<std::int64_t>("reps"));
        return to_json(TV_TRY(pomodoro_start(call.app(), *state, focus, rest, reps)));
    });
    simple("pomodoro_pause", &pomodoro_pause);
    simple("pomodoro_resume", &pomodoro_resume);
    simple("pomodoro_skip", &pomodoro_skip);
    simple("pomodoro_end", &pomodoro_end);
    simple("pomodoro_get", &pomodoro_get);
}

} // namespace tovelin::time::pomodoro
