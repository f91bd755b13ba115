/*
 * Watches for time that goes unrecorded: every few seconds it samples focus, idle time, heartbeat
 * and timer state, and passes the sample to an auditor and to a ledger of quiet stretches. What
 * they report is queued, written to the journal under daily limits, and announced as
 * "timer-integrity" events. A round tries the timer lock twice, first to copy the facts and later
 * to write, and doesn't wait for it. Events that can't be written because the lock is busy stay
 * queued in the watch state for a later round.
 */
#include "time/timer_audit.h"

#include "core/build_info.h"
#include "core/debug_log.h"
#include "platform/idle.h"
#include "platform/platform.h"
#include "time/timer_books.h"
#include "sync/sync_session.h"
#include "time/timer_today.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace tovelin::time::timer {

namespace {

using Json = nlohmann::json;
namespace integrity = timer_core::integrity;

// In milliseconds because it is compared with mono_ms; DAY and WEEK below are in seconds, for Unix
// times.
constexpr std::uint64_t HOUR_MS = 3'600'000;
constexpr std::int64_t DAY = 86'400;
constexpr std::int64_t WEEK = 604'800;
// Counted over the 24 hours before now, not per calendar day; the quiet limit below works the same
// way.
constexpr std::int64_t FINDINGS_LIMIT = 40;
constexpr std::int64_t QUIET_LIMIT = 24;
// Bounds how many quiet stretches wait in memory while the timer lock stays busy.
constexpr std::size_t QUIET_WAITING = 8;
constexpr auto AUDIT_EVERY = std::chrono::seconds(5);

std::int64_t now_unix(App& app) { return std::max<std::int64_t>(0, app.clock().wall_seconds()); }

// The local zone's offset from UTC in whole minutes at `now`.
std::int64_t utc_offset_minutes(std::int64_t now)
{
    std::time_t when = static_cast<std::time_t>(now);
    std::tm local {};
    localtime_r(&when, &local);
    // East of UTC is positive: 19800 seconds, five and a half hours ahead, gives 330.
    return static_cast<std::int64_t>(local.tm_gmtoff) / 60;
}

// The first `count` characters (Unicode scalars) of UTF-8 text.
std::string first_chars(std::string const& text, std::size_t count)
{
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        auto byte = static_cast<unsigned char>(text[at]);
        // The lead byte tells the length of the character, so the cut doesn't split one: for "é!"
        // and a count of 1, the byte 0xC3 moves on by 2 and "é" is returned. A stray continuation
        // byte counts as one character.
        at += byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    }
    // A last character with bytes missing can carry the position past the end, hence the min.
    return text.substr(0, std::min(at, text.size()));
}

// Starts with an empty span, from and to both at now; callers that know the stretch widen it
// afterwards.
IntegrityEvent event_now(std::string kind, std::string cause, std::int64_t now)
{
    IntegrityEvent event;
    event.id = timer_core::new_id();
    event.at_unix = now;
    event.kind = std::move(kind);
    event.cause = std::move(cause);
    event.from_unix = now;
    event.to_unix = now;
    return event;
}

// Any version or build already in the object is overwritten by that of the running program.
Json stamped(Json object)
{
    object["version"] = std::string(build_info::VERSION);
    object["build"] = std::string(build_info::BUILD_STAMP);
    return object;
}

// Packs the ledger's record into an event, with its breakdown in the detail. The UTC offset is the
// one in force at `now`, when the event is made, not at the start of the stretch.
IntegrityEvent quiet_event(integrity::QuietRecord const& record, std::optional<std::string> const& account, std::int64_t now)
{
    auto event = event_now("quiet", record.cause(), now);
    event.from_unix = record.from_unix;
    event.to_unix = record.to_unix;
    event.seconds = record.seconds;
    event.account = account;
    Json quiet = { { "openedBy", record.label }, { "paused", record.paused }, { "home", record.home }, { "other", record.other },
        { "idle", record.idle }, { "present", record.present }, { "busy", record.busy }, { "unsampled", record.unsampled } };
    event.detail = stamped(Json { { "quiet", quiet }, { "utcOffsetMin", utc_offset_minutes(now) } }).dump();
    return event;
}

// The first event dropped in a round sets the kind, account, cause and limit; later ones just
// raise the count. As findings are written before quiet stretches, a round that drops both reports
// the findings limit.
void count_drop(std::optional<Capped>& capped, IntegrityEvent const& event, char const* cause, std::int64_t limit)
{
    if (!capped)
        capped = Capped { event.kind, event.account, cause, limit, 0 };
    capped->dropped += 1;
}

integrity::Foreground foreground(App& app)
{
    if (auto workspace = platform::foreground_workspace(app))
        return integrity::FocusWorkspace { *workspace };
    auto focused = platform::focused(app);
    // Zero stands for no focused window. Without this test it would match a home window that is
    // also zero and be taken for home.
    if (focused != 0 && focused == platform::home_window(app))
        return integrity::FocusHome {};
    return integrity::FocusOther {};
}

// Writes the backlog under the held timer lock; answers the events to announce.
std::vector<IntegrityEvent> write_backlog(TimerInner& inner, WatchState& watch, std::int64_t now, std::optional<Capped>& capped)
{
    std::vector<IntegrityEvent> kept;
    auto backlog = std::exchange(watch.backlog, {});
    for (auto& event : backlog) {
        // Asked again for each event, because those written in this loop count too. If the count
        // can't be read, the event is written rather than dropped.
        auto count = inner.journal.integrity_findings_since(now - DAY);
        if (count && *count >= FINDINGS_LIMIT) {
            debug::logf("timer-integrity: daily cap reached - not logging {} ({})", event.kind, event.cause);
            count_drop(capped, event, "findings", FINDINGS_LIMIT);
            continue;
        }
        // Taken before the seconds are reduced below, so that the detail can keep the original
        // figure.
        auto sampled = event.seconds;
        std::int64_t own = 0;
        // "check" is a temporary mark set by audit_once. Time already recorded inside the span is
        // subtracted, and an offer stands if at least a minute remains: 300 sampled with 100
        // recorded leaves 200 and "pending", while 250 recorded leaves 50 and no offer. If the
        // recorded time can't be read it counts as 0.
        if (event.prompt == "check") {
            own = inner.journal.own_seconds_within(event.from_unix, event.to_unix, event.account).value_or(0);
            auto rest = sampled - own;
            event.seconds = std::max<std::int64_t>(0, rest);
            event.prompt = rest >= 60 ? std::optional<std::string>("pending") : std::nullopt;
        }
        Json detail = Json::object();
        if (event.detail) {
            // Parses without exceptions; text that isn't a JSON object is replaced by an empty
            // one, so the keys below can be added.
            auto parsed = Json::parse(*event.detail, nullptr, false);
            if (parsed.is_object())
                detail = std::move(parsed);
        }
        detail = stamped(std::move(detail));
        detail["sampled"] = sampled;
        detail["recordedInside"] = own;
        event.detail = detail.dump();
        // Only events the journal accepted are returned, so nothing is announced that isn't on
        // record.
        if (inner.journal.log_integrity_event(event))
            kept.push_back(std::move(event));
    }
    return kept;
}

// Quiet stretches have their own limit and go to the journal and the debug log, but they aren't
// announced to the front end.
void write_quiet(TimerInner& inner, QuietState& quiet, std::int64_t now, std::optional<Capped>& capped)
{
    auto pending = std::exchange(quiet.pending, {});
    for (auto const& event : pending) {
        auto count = inner.journal.integrity_kind_since("quiet", now - DAY);
        if (count && *count >= QUIET_LIMIT) {
            debug::logf("timer-integrity: daily limit reached - a quiet stretch of {}s is not on record", event.seconds);
            count_drop(capped, event, "quiet", QUIET_LIMIT);
            continue;
        }
        if (!inner.journal.log_integrity_event(event))
            debug::logf("timer-integrity: a quiet stretch of {}s could not be put on record", event.seconds);
        else
            debug::logf("timer-integrity: quiet {}s ({})", event.seconds, event.cause);
    }
}

void every(App& app, std::chrono::seconds period, std::string name, std::function<void()> round)
{
    // Schedules a single run that schedules the next one after its round is done, so rounds of one
    // chain don't overlap and the period is counted from the end of a round. The app is held by
    // reference and must outlive the chain.
    app.scheduler().after(std::chrono::duration_cast<std::chrono::milliseconds>(period), name, [&app, period, name, round] {
        round();
        every(app, period, name, round);
    });
}

} // namespace

WatchState& watch_state(App& app) { return app.state<TimerManager>().books().watch; }

// Milliseconds since the first call, which sets the origin. The answer is at least 1, because 0
// means "not yet" in the heartbeat, expiry and today-read marks that hold these values.
std::uint64_t mono_ms(App& app)
{
    auto& watch = watch_state(app);
    auto now = app.clock().steady_now();
    std::lock_guard lock(watch.start_mutex);
    if (!watch.start)
        watch.start = now;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *watch.start).count();
    return ms <= 0 ? 1 : static_cast<std::uint64_t>(ms);
}

std::optional<std::uint64_t> idle_reading(App& app)
{
    auto& watch = watch_state(app);
    // A probe set in the watch state takes the place of the platform's reading.
    auto reading = watch.idle_probe ? watch.idle_probe() : platform::user_idle_seconds();
    if (!reading || !std::isfinite(*reading) || *reading < 0)
        return std::nullopt;
    // Casting a double beyond the integer's range is undefined, so such a reading is capped first.
    // A missing, negative or non-finite one has already been answered as unknown.
    if (*reading >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(*reading);
}

Json integrity_json(IntegrityEvent const& event)
{
    Json category = nullptr;
    if (event.detail) {
        // The category id is optional: a detail that doesn't parse, or has no text under that key,
        // leaves it null.
        auto detail = Json::parse(*event.detail, nullptr, false);
        if (detail.is_object() && detail.contains("categoryId") && detail["categoryId"].is_string())
            category = detail["categoryId"];
    }
    return Json {
        { "id", event.id },
        { "kind", event.kind },
        { "cause", event.cause },
        { "workspaceId", event.workspace_id ? Json(*event.workspace_id) : Json(nullptr) },
        { "fromUnix", event.from_unix },
        { "toUnix", event.to_unix },
        { "seconds", event.seconds },
        { "offer", event.prompt == "pending" },
        { "categoryId", category },
        { "version", std::string(build_info::VERSION) },
        { "build", std::string(build_info::BUILD_STAMP) },
    };
}

// One round: sample, judge, queue, write, announce. It does nothing until the timer manager is
// registered.
void audit_once(App& app)
{
    auto* manager = app.try_state<TimerManager>();
    if (!manager)
        return;
    auto& watch = watch_state(app);
    // Held for the whole round and taken before the timer lock; it keeps two rounds from using the
    // auditor, ledger and queues at once.
    std::lock_guard round(watch.round_mutex);

    auto focus = foreground(app);
    auto idle = idle_reading(app);
    auto ms = mono_ms(app);
    auto last_beat = watch.last_beat_ms.load();
    std::optional<std::uint64_t> beat_age;
    // A beat can land after ms was read and be the larger of the two; the unsigned subtraction
    // would then wrap to a huge age, so it counts as 0. With no beat so far the age stays unknown.
    if (last_beat != 0)
        beat_age = (ms > last_beat ? ms - last_beat : 0) / 1000;
    auto now = now_unix(app);

    // Stays Busy when the timer lock can't be had, so the auditor is told that the timer's state
    // is unknown instead of that nothing records.
    integrity::Facts facts = integrity::Busy {};
    bool known = false;
    std::vector<IntegrityNote> notes;
    std::optional<std::string> timer_account;
    std::optional<LastStop> last_stop;
    if (auto inner = manager->try_lock()) {
        known = true;
        integrity::TimerFacts seen;
        if ((*inner)->last_write) {
            auto since = (*inner)->journal.clock().monotonic() - *(*inner)->last_write;
            seen.since_write = static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count()));
        }
        if ((*inner)->active)
            seen.recording = (*inner)->workspace;
        seen.start_error = (*inner)->start_error;
        seen.write_error = (*inner)->write_error;
        seen.paused = (*inner)->workspace && (*inner)->paused.contains(*(*inner)->workspace);
        // Takes the notes out under the lock so that each is handled once. The early return
        // further down tests for them, so they reach the backlog in this same round.
        notes = std::exchange((*inner)->notes, {});
        timer_account = (*inner)->account;
        last_stop = (*inner)->last_stop;
        facts = std::move(seen);
    }
    // The get is valid only when `known` is true, since facts holds TimerFacts just in that case.
    bool recording = known && std::get<integrity::TimerFacts>(facts).recording.has_value();

    integrity::Sample sample { idle, beat_age, facts, focus, ms / 1000, now };
    auto findings = watch.auditor.observe(sample);

    auto& quiet = watch.quiet;
    if (known) {
        // The first round that sees the timer simply adopts its account, so a start with someone
        // signed in isn't taken for a sign-in. After that, signing out clears the ledger, and a
        // new or different account restarts it from now. A round with a busy timer changes nothing
        // here.
        if (!quiet.primed) {
            quiet.primed = true;
        } else if (!timer_account && quiet.account) {
            quiet.last_recording.reset();
            quiet.ledger = integrity::QuietLedger {};
        } else if (timer_account != quiet.account) {
            quiet.last_recording.reset();
            quiet.ledger.restart(now, "sign-in");
        }
        quiet.account = timer_account;
    }
    std::optional<std::string> label;
    // A stop explains the present quiet only if it came at or after the last round that saw
    // recording; an older one belongs to an earlier stretch.
    if (known && last_stop && quiet.last_recording && last_stop->at_unix >= *quiet.last_recording)
        label = last_stop->kind;
    // Quiet is tracked only while an account is signed in.
    if (quiet.account) {
        auto record = quiet.ledger.observe(sample, label);
        if (recording)
            quiet.last_recording = now;
        if (record) {
            if (quiet.pending.size() >= QUIET_WAITING)
                debug::logf("timer-integrity: too many quiet stretches waiting for the journal - one of {}s is not on record", record->seconds);
            else
                quiet.pending.push_back(quiet_event(*record, quiet.account, now));
        }
    }

    std::optional<TodayReadFails> fails;
    if (quiet.today_fail_mark == 0 || ms - quiet.today_fail_mark >= HOUR_MS) {
        auto taken = today_read_fails(*manager, true);
        if (taken.count != 0) {
            fails = taken;
            // The mark moves only when there were failures to report. After that they are reported
            // at most once an hour, but while there are none each round keeps looking.
            quiet.today_fail_mark = ms;
        }
    }
    bool hourly = watch.expiry_mark == 0 || ms - watch.expiry_mark >= HOUR_MS;
    // Most rounds can end here without a second try at the timer lock.
    if (findings.empty() && notes.empty() && watch.backlog.empty() && !fails && quiet.pending.empty() && !hourly)
        return;

    auto session_account = sync::current_account(app);
    for (auto const& finding : findings) {
        auto event = event_now(finding.kind, finding.reason, now);
        event.workspace_id = finding.workspace_id;
        event.from_unix = finding.from_unix;
        event.to_unix = finding.to_unix;
        event.seconds = finding.seconds;
        event.account = session_account;
        // The offer can't be settled yet: it depends on time already in the journal, which
        // write_backlog reads under the lock.
        if (finding.offer && finding.kind == "unrecorded")
            event.prompt = "check";
        watch.backlog.push_back(std::move(event));
    }
    for (auto const& note : notes) {
        auto event = event_now(note.kind, note.cause, now);
        event.workspace_id = note.workspace_id;
        // The span ends now and reaches back by the note's seconds. A negative figure gives an
        // empty span, though the event keeps the figure itself.
        event.from_unix = now - std::max<std::int64_t>(0, note.seconds);
        event.seconds = note.seconds;
        if (note.detail)
            event.detail = note.detail->dump();
        event.account = note.account ? note.account : session_account;
        watch.backlog.push_back(std::move(event));
    }
    if (fails) {
        // The error text becomes the cause, cut to 200 characters, and the number of failed reads
        // goes into the detail.
        auto event = event_now("today-read-failed", first_chars(fails->last, 200), now);
        event.detail = Json { { "reads", fails->count } }.dump();
        event.account = quiet.account ? quiet.account : session_account;
        watch.backlog.push_back(std::move(event));
    }

    std::vector<IntegrityEvent> announced;
    {
        // If the timer is busy the round ends here. The backlog and the pending quiet stretches
        // stay queued, and the expiry mark hasn't moved, so the next round tries all three again.
        auto inner = manager->try_lock();
        if (!inner)
            return;
        if (hourly) {
            watch.expiry_mark = ms;
            (void)(*inner)->journal.expire_integrity_prompts(now - WEEK); // expiry runs again within the hour
        }
        std::optional<Capped> capped;
        announced = write_backlog(**inner, watch, now, capped);
        write_quiet(**inner, quiet, now, capped);
        if (capped) {
            // At most one "capped" event goes on record in 24 hours, however many rounds drop
            // events. An unreadable count lets it be written.
            auto count = (*inner)->journal.integrity_kind_since("capped", now - DAY);
            if (!(count && *count > 0)) {
                auto event = event_now("capped", capped->cause, now);
                event.account = capped->account;
                event.detail = stamped(Json { { "capped", Json { { "limit", capped->limit }, { "dropped", capped->dropped }, { "kind", capped->kind } } } })
                                   .dump();
                if ((*inner)->journal.log_integrity_event(event))
                    announced.push_back(std::move(event));
            }
        }
    }
    // The timer lock was released with the block above, so whatever handles the event can take it.
    for (auto const& event : announced) {
        debug::logf("timer-integrity: {} {}s in {} ({}){}", event.kind, event.seconds, event.workspace_id.value_or("-"), event.cause,
            event.prompt ? " - recovery offered" : "");
        app.emit("timer-integrity", integrity_json(event));
    }
}

void spawn_auditor(App& app)
{
    (void)mono_ms(app); // read once to start the monotonic origin before the first round
    // The first round comes one period after this call, not at once. The manager must already be
    // registered, since reading the monotonic clock goes through its watch state.
    every(app, AUDIT_EVERY, "timer-auditor", [&app] { audit_once(app); });
}

} // namespace tovelin::time::timer
