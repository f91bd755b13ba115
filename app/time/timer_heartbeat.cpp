/*
 * Runs a repeating beat that writes the running entry, counts presence in a paused workspace and
 * restarts a standing clock, and also handles the user's answers about paused time.
 * spawn_heartbeat stamps the first beat time and books a scheduler task that rebooks itself; each
 * run passes its gap to heartbeat_once and then to unattended_once. The steps share TimerInner but
 * take its lock separately, so a later step checks the state again instead of relying on what an
 * earlier one saw. Nudges and both kinds of answer are recorded through log_nudge_event.
 */
#include "time/timer_heartbeat.h"

#include "core/build_info.h"
#include "core/commands.h"
#include "core/debug_log.h"
#include "platform/platform.h"
#include "time/timer_audit.h"
#include "time/timer_today.h"

#include <algorithm>
#include <limits>

namespace tovelin::time::timer {

namespace {

using Json = nlohmann::json;

// Well below PRESENCE_PER_BEAT (60), so a beat that comes up to 45 seconds late still counts in
// full.
constexpr auto BEAT_EVERY = std::chrono::seconds(15);

// Needs b to be zero or more: with a negative b the subtraction in the check would itself
// overflow. The test compares before adding, so the overflowing sum is not computed; a = max - 10
// with b = 60 gives max.
std::int64_t saturating_add(std::int64_t a, std::int64_t b)
{
    return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

// Step one: tick the running entry unless its workspace is paused, and announce. Answers whether
// an entry ran before and after.
std::pair<bool, bool> tick_and_announce(App& app, TimerManager& manager)
{
    auto inner = guard(manager);
    bool had_active = inner->active.has_value();
    // An entry without a current workspace is still ticked; a pause holds back the tick but not
    // the status below.
    if (inner->active && !(inner->workspace && inner->paused.contains(*inner->workspace)))
        tick_locked(*inner);
    emit_status(app, *inner);
    return { had_active, inner->active.has_value() };
}

// Step three: a workspace window is in front, nothing records and the user is at work.
void self_heal(App& app, TimerManager& manager, bool had_active)
{
    // The checks that need no timer lock come first, and entry_prep also runs before the lock is
    // taken.
    auto workspace = platform::foreground_workspace(app);
    if (!workspace)
        return;
    // An unknown idle time does not stop the heal, and a reading of exactly 120 seconds still
    // passes.
    if (auto idle = idle_reading(app); idle && *idle > HEAL_IDLE_LIMIT)
        return;
    auto prep = entry_prep(app, *workspace);
    auto inner = guard(manager);
    // The lock was free since the tick, so an entry may have started or a pause been set
    // meanwhile; starting without this check could replace a running entry or override the pause.
    if (inner->active || inner->paused.contains(*workspace))
        return;
    auto now = inner->journal.clock().wall_unix();
    std::int64_t stopped = 0;
    // Stays 0 when the lookup fails, when there is no earlier segment, or when its end lies ahead
    // of a clock that was set back. A value of 0 also means that no "healed" note is written
    // below.
    if (auto last = inner->journal.last_segment_for_account(*workspace, prep.account); last && *last)
        stopped = std::max<std::int64_t>(now - (*last)->end_unix, 0);
    // Copied before enter_prepared, so the log and the note describe the stop that came before
    // this start.
    auto reason = inner->last_close_reason;
    enter_prepared(*inner, *workspace, prep);
    if (!inner->active)
        return;
    bool unattended = reason == CloseReason::Unattended;
    // had_active is true here when the entry was there before this beat's tick and gone after it,
    // which the log counts as a system gap.
    bool gap = reason == CloseReason::SystemGap || had_active;
    char const* what = unattended ? "restarted on the next input" : "self-healed";
    char const* why = unattended ? "the two-hour stop, by design" : gap ? "system gap" : "no focus event";
    debug::logf("timer: {} in {} after ~{}s stopped ({})", what, *workspace, stopped, why);
    emit_status(app, *inner);
    // No note for an entry lost within this very beat, for a stop under 30 seconds, or for the
    // planned unattended stop. 29 seconds is log output alone; 30 is also recorded.
    if (had_active || stopped < 30 || unattended)
        return;
    std::string kind = reason == CloseReason::SystemGap ? "after-gap" : "no-focus-event";
    note_with(*inner, "healed", kind, *workspace, stopped, std::nullopt);
    // A heal after a system gap is recorded without telling the interface; a missed focus event is
    // both recorded and announced.
    if (kind == "no-focus-event")
        app.emit("timer-healed", Json { { "workspaceId", *workspace }, { "stoppedSecs", stopped } });
}

// Books one beat, and the beat books its successor as its last step, so slow work delays the next
// beat instead of overlapping it. The task holds the App by reference, so the App must outlive it.
void every_beat(App& app)
{
    app.scheduler().after(std::chrono::duration_cast<std::chrono::milliseconds>(BEAT_EVERY), "timer-heartbeat", [&app] {
        auto now = mono_ms(app);
        auto previous = watch_state(app).last_beat_ms.exchange(now);
        // Whole seconds, rounded down: 15,900 ms gives 15. The comparison keeps the unsigned
        // subtraction from wrapping into a huge gap.
        std::uint64_t gap = now >= previous ? (now - previous) / 1000 : 0;
        heartbeat_once(app, gap);
        unattended_once(app, gap);
        every_beat(app);
    });
}

} // namespace

// With a watch the record spans from its start to now and carries the presence gathered; without
// one it has zero length and zero seconds. Missing minutes are stored as JSON null, so the key is
// present either way.
void log_nudge_event(TimerInner& inner, std::string const& workspace_id, std::string const& outcome, std::optional<std::int64_t> minutes,
    std::optional<PauseWatch> const& watch)
{
    auto now = std::max<std::int64_t>(0, inner.journal.clock().wall_unix());
    timer_core::IntegrityEvent event;
    event.id = timer_core::new_id();
    event.at_unix = now;
    event.kind = "nudge";
    event.cause = outcome;
    event.workspace_id = workspace_id;
    event.from_unix = watch ? watch->since : now;
    event.to_unix = now;
    event.seconds = watch ? watch->present : 0;
    // Sorted keys: "build", "pausedMinutes", "version".
    event.detail = Json { { "build", std::string(build_info::BUILD_STAMP) }, { "pausedMinutes", minutes ? Json(*minutes) : Json(nullptr) },
        { "version", std::string(build_info::VERSION) } }
                       .dump();
    event.account = inner.account;
    if (auto written = inner.journal.log_integrity_event(event); !written)
        debug::logf("PAUSE-NUDGE {}: could not log the {} record - {}", workspace_id, outcome, written.error());
}

void pause_presence_tick(App& app, std::uint64_t gap)
{
    auto* manager = app.try_state<TimerManager>();
    auto workspace = platform::foreground_workspace(app);
    if (!manager || !workspace)
        return;
    bool started = false;
    std::optional<std::int64_t> nudge_minutes;
    {
        auto inner = guard(*manager);
        bool had_watch = inner->pause_watches.contains(*workspace);
        // Drops the count of every workspace that is no longer paused, so a pause seen later
        // starts again from zero.
        std::erase_if(inner->pause_watches, [&](auto const& entry) { return !inner->paused.contains(entry.first); });
        if (inner->paused.contains(*workspace)) {
            auto now = std::max<std::int64_t>(0, inner->journal.clock().wall_unix());
            // Leaves an existing watch as it is. For a new one the start is the beat that first
            // saw the pause, which can be later than the pause itself.
            auto [found, created] = inner->pause_watches.try_emplace(*workspace, PauseWatch { now, 0, 0 });
            auto& watch = found->second;
            // The gap is capped while still unsigned, so a huge one cannot turn negative in the
            // cast. A gap of 3,600 seconds after a long standstill adds 60.
            watch.present = saturating_add(watch.present, static_cast<std::int64_t>(std::min<std::uint64_t>(gap, PRESENCE_PER_BEAT)));
            // The bar rises with each nudge: 600 seconds, then 1,200, then 1,800. One beat adds at
            // most 60, so it cannot pass two bars at once. At 15 seconds a beat the first nudge
            // falls on the 40th.
            if (watch.present >= NUDGE_EVERY * (watch.asked + 1)) {
                watch.asked += 1;
                // Time since the watch began, not presence, in whole minutes and at least 1: 659
                // seconds gives 10, and a clock set back gives 1.
                auto minutes = std::max<std::int64_t>(now - watch.since, 60) / 60;
                log_nudge_event(*inner, *workspace, "asked", minutes, watch);
                nudge_minutes = minutes;
            }
        }
        started = !had_watch && inner->pause_watches.contains(*workspace);
    }
    if (started)
        debug::logf("PAUSE-NUDGE {}: paused, presence count started", *workspace);
    // The decision is carried out of the locked block, so the event is emitted after the timer
    // lock is released.
    if (nudge_minutes) {
        debug::logf("PAUSE-NUDGE {}: paused {} min, present {}s - asking", *workspace, *nudge_minutes, NUDGE_EVERY);
        app.emit("timer-pause-nudge", Json { { "workspaceId", *workspace }, { "pausedMinutes", *nudge_minutes } });
    }
}

void heartbeat_once(App& app, std::uint64_t gap)
{
    auto* manager = app.try_state<TimerManager>();
    if (!manager)
        return;
    auto [had_active, active_after] = tick_and_announce(app, *manager);
    pause_presence_tick(app, gap);
    if (!active_after)
        self_heal(app, *manager, had_active);
}

void spawn_heartbeat(App& app)
{
    // Must come before the first booking: the first gap is measured from this stamp.
    watch_state(app).last_beat_ms.store(mono_ms(app));
    every_beat(app);
}

void timer_pause_nudge_answer(TimerManager& manager, std::string const& workspace_id, std::string const& answer)
{
    // Other words are dropped without an error, so the command still returns null for them.
    if (answer != "closed" && answer != "resumed")
        return;
    auto inner = guard(manager);
    // A copy, since the answer is only recorded and the watch keeps counting. If the watch is
    // already gone, the answer is logged with zero seconds.
    std::optional<PauseWatch> watch;
    if (auto found = inner->pause_watches.find(workspace_id); found != inner->pause_watches.end())
        watch = found->second;
    log_nudge_event(*inner, workspace_id, answer, std::nullopt, watch);
    debug::logf("PAUSE-NUDGE {}: {}", workspace_id, answer);
}

Result<std::optional<std::string>> timer_pause_recover(App& app, TimerManager& manager, std::string const& workspace_id, std::int64_t from_unix,
    std::int64_t to_unix, std::string const& category_id, std::string const& answer)
{
    auto inner = guard(manager);
    // A difference beyond the 64-bit range is no stretch that could be added.
    std::int64_t seconds = 0;
    // The builtin reports overflow instead of leaving it undefined. The flag has to be tested
    // along with seconds, which then holds a wrapped value.
    bool overflow = __builtin_sub_overflow(to_unix, from_unix, &seconds);
    // Stands in for a real watch so that the record starts at from_unix; its presence stays 0.
    PauseWatch watch { from_unix, 0, 0 };
    auto minutes = overflow ? std::int64_t { 1 } : std::max<std::int64_t>(seconds, 60) / 60;
    // Anything but "add" counts as a dismissal. This comes before the range check, so an offer
    // with an unusable stretch can still be dismissed.
    if (answer != "add") {
        log_nudge_event(*inner, workspace_id, "recover-dismissed", minutes, watch);
        debug::logf("PAUSE-NUDGE {}: time offer dismissed", workspace_id);
        return std::optional<std::string> {};
    }
    // Accepts 1 second up to and including one day. Equal start and end give 0 and are refused, as
    // is an end before the start.
    if (overflow || seconds < 1 || seconds > 86'400 || category_id.empty() || workspace_id.empty())
        return fail(STRETCH_REFUSED);
    // A failed write returns here, so "recover-added" is not logged for time that was not added.
    auto id = TV_TRY(inner->journal.add_closed_segment(
        workspace_id, category_id, from_unix, seconds, std::string(RECOVERED_NOTE), std::nullopt, std::nullopt, "pause-recover"));
    log_nudge_event(*inner, workspace_id, "recover-added", minutes, watch);
    debug::logf("PAUSE-NUDGE {}: {} s added back under {}", workspace_id, seconds, category_id);
    emit_today_changed(app, *inner, workspace_id);
    return std::optional<std::string>(id);
}

void register_heartbeat_commands(commands::Registry& registry)
{
    registry.add("timer_pause_nudge_answer", [](commands::Call& call) -> Result<Json> {
        auto* manager = TV_TRY(call.state<TimerManager>("manager"));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto answer = TV_TRY(call.required<std::string>("answer"));
        timer_pause_nudge_answer(*manager, workspace, answer);
        return Json(nullptr);
    });
    registry.add("timer_pause_recover", [](commands::Call& call) -> Result<Json> {
        auto* manager = TV_TRY(call.state<TimerManager>("manager"));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto from = TV_TRY(call.required<std::int64_t>("fromUnix"));
        auto to = TV_TRY(call.required<std::int64_t>("toUnix"));
        auto category = TV_TRY(call.required<std::string>("categoryId"));
        auto answer = TV_TRY(call.required<std::string>("answer"));
        auto id = TV_TRY(timer_pause_recover(call.app(), *manager, workspace, from, to, category, answer));
        // Null tells the caller that the offer was dismissed; refusals and failed writes come back
        // as errors.
        return id ? Json(*id) : Json(nullptr);
    });
}

} // namespace tovelin::time::timer
