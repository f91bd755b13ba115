/*
 * Turns a stream of samples into reports about time the timer left unrecorded. Auditor::observe
 * sorts a sample into a verdict, grows a candidate into an open stretch while the trouble lasts,
 * and hands an ended stretch to close, which decides whether it makes a finding. QuietLedger keeps
 * its own state and asks whether anything is recorded at all, not whether the focused workspace
 * is. Both measure from their previous call, so samples must come in time order. drift_reason
 * stands apart and keeps no state.
 */
#include "integrity.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tovelin::timer_core::integrity {

namespace {

constexpr std::uint64_t IDLE_AWAY = 121;      // seconds without input that count as away
constexpr std::uint64_t STALLED = 46;         // a write or heartbeat older than this is no progress
constexpr std::uint64_t SAMPLE_GAP = 31;      // a silence this long (sleep, frozen process) ends everything
constexpr std::uint64_t PROMOTION = 30;       // a candidate this old becomes an open stretch
constexpr std::uint64_t AWAY_GRACE = 300;     // time away (other app, idle) that keeps a stretch open
constexpr std::int64_t ONGOING = 300;         // counted seconds that report a stretch still going on
constexpr std::int64_t MIN_FINDING = 60;      // counted seconds that make a finding
constexpr std::int64_t QUIET_UNANCHORED = 839; // a quiet stretch longer than this is reported

// The reason the focused workspace `w` is not recorded.
std::string reason_for(Sample const& sample, std::string const& w)
{
    auto const* facts = std::get_if<TimerFacts>(&sample.facts);
    if (!facts)
        return "lock-held";
    bool stalled = sample.beat_age && *sample.beat_age >= STALLED;
    // An entry running elsewhere is named even when the heartbeat is stalled too; no-progress
    // remains for the right workspace without a known cause.
    if (facts->recording) {
        if (*facts->recording != w)
            return "wrong-workspace:" + *facts->recording;
        if (stalled)
            return "heartbeat-stalled";
        if (facts->write_error)
            return "tick-failed: " + *facts->write_error;
        return "no-progress";
    }
    if (facts->start_error)
        return "start-failed: " + *facts->start_error;
    if (stalled)
        return "heartbeat-stalled";
    return "not-recording";
}

// A new specific reason always wins; an unspecific one only replaces another unspecific one.
void update_reason(std::string& stored, std::string const& fresh)
{
    // With tick-failed stored, a later no-progress is dropped, so a passing specific cause names
    // the stretch until another specific one comes.
    if (is_specific(fresh) || !is_specific(stored))
        stored = fresh;
}

enum class Verdict { Fine, Reason, AwayNow, AwayLater };

} // namespace

bool is_specific(std::string_view reason) { return reason != "no-progress" && reason != "not-recording"; }

void close(OpenStretch stretch, bool explicit_end, std::int64_t end, std::vector<Finding>& findings)
{
    // Counted seconds decide, not the wall span: a stretch from 1000 to 1200 with 59 counted
    // seconds gives nothing.
    if (stretch.seconds < MIN_FINDING)
        return;
    Finding finding;
    finding.reason = stretch.reason;
    finding.workspace_id = stretch.workspace_id;
    finding.kind = "unrecorded";
    finding.from_unix = stretch.from_unix;
    // Without an explicit end the stretch reaches to its last troubled sample. The max keeps the
    // end from preceding the start when the wall clock was set back.
    finding.to_unix = std::max(stretch.from_unix, explicit_end ? end : stretch.seen_unix);
    finding.seconds = stretch.seconds;
    // Time that was recorded, if in another workspace, is not offered back.
    finding.offer = !finding.reason.starts_with("wrong-workspace");
    findings.push_back(std::move(finding));
}

std::vector<Finding> Auditor::observe(Sample const& sample)
{
    std::vector<Finding> findings;
    auto close_open = [&](bool explicit_end, std::int64_t end) {
        if (open) {
            auto stretch = std::move(*open);
            open.reset();
            close(std::move(stretch), explicit_end, end, findings);
        }
    };

    // Taken from the monotonic clock, so setting the wall clock leaves the counted seconds alone.
    std::int64_t elapsed = 0;
    if (last_mono) {
        std::uint64_t gap = sample.mono_seconds > *last_mono ? sample.mono_seconds - *last_mono : 0;
        // The sample after a long gap is still judged below and can begin a new candidate.
        if (gap >= SAMPLE_GAP) {
            candidate.reset();
            close_open(false, 0);
        } else {
            elapsed = static_cast<std::int64_t>(gap);
        }
    }
    last_mono = sample.mono_seconds;

    // Stands for FocusHome, which neither branch below handles.
    Verdict verdict = Verdict::AwayNow;
    std::string workspace;
    std::string reason;
    if (auto const* focus = std::get_if<FocusWorkspace>(&sample.foreground)) {
        workspace = focus->id;
        bool idle = sample.idle_seconds && *sample.idle_seconds >= IDLE_AWAY;
        auto const* facts = std::get_if<TimerFacts>(&sample.facts);
        if (idle)
            verdict = Verdict::AwayLater;
        else if (facts && facts->paused)
            verdict = Verdict::AwayNow;
        else if (facts && facts->recording == workspace && facts->since_write && *facts->since_write < STALLED)
            verdict = Verdict::Fine;
        else {
            // Also reached when the lock is held, or when the last write is unknown or at least 46
            // seconds old.
            verdict = Verdict::Reason;
            reason = reason_for(sample, workspace);
        }
    } else if (std::holds_alternative<FocusOther>(sample.foreground)) {
        verdict = Verdict::AwayLater;
    }

    switch (verdict) {
    case Verdict::AwayNow:
        candidate.reset();
        close_open(false, 0);
        return findings;
    case Verdict::AwayLater:
        candidate.reset();
        // The first comparison guards the unsigned subtraction, which would wrap if the clock read
        // below seen_mono. Last seen at 1000, the stretch survives an away sample at 1299 and ends
        // at 1300.
        if (open && sample.mono_seconds >= open->seen_mono && sample.mono_seconds - open->seen_mono >= AWAY_GRACE)
            close_open(false, 0);
        return findings;
    case Verdict::Fine:
        candidate.reset();
        if (open) {
            // Recording resumed in the stretch's own workspace ends it at this sample; a recording
            // in order elsewhere ends it where it was last seen.
            bool own = open->workspace_id == workspace;
            close_open(own, sample.now_unix);
        }
        return findings;
    case Verdict::Reason:
        break;
    }

    if (open && open->workspace_id != workspace)
        close_open(false, 0);
    if (open) {
        open->seconds += elapsed;
        open->seen_unix = sample.now_unix;
        open->seen_mono = sample.mono_seconds;
        update_reason(open->reason, reason);
        // Reported once per stretch; the finding at its close covers these seconds again.
        if (!open->reported && open->seconds >= ONGOING) {
            findings.push_back(Finding { open->reason, open->workspace_id, "unrecorded-ongoing", open->from_unix, open->seen_unix, open->seconds, false });
            open->reported = true;
        }
        return findings;
    }
    if (candidate && candidate->workspace_id == workspace) {
        candidate->seconds += elapsed;
        update_reason(candidate->reason, reason);
    } else {
        candidate = Candidate { workspace, reason, sample.now_unix, sample.mono_seconds, 0 };
    }
    // Sampled every 10 seconds, a candidate begun at 500 is promoted at 530 with its 30 seconds
    // and original start, so the waiting time is kept.
    if (sample.mono_seconds >= candidate->start_mono && sample.mono_seconds - candidate->start_mono >= PROMOTION) {
        open = OpenStretch { candidate->workspace_id, candidate->reason, candidate->start_unix, sample.now_unix, candidate->seconds,
            sample.mono_seconds, false };
        candidate.reset();
    }
    return findings;
}

std::string QuietRecord::cause() const
{
    std::array<std::pair<char const*, std::int64_t>, 7> const counters { { { "unsampled", unsampled }, { "paused", paused }, { "home", home },
        { "other", other }, { "idle", idle }, { "present", present }, { "busy", busy } } };
    char const* best = "none";
    std::int64_t most = 0;
    for (auto const& [name, value] : counters) {
        // The strict comparison keeps the first of equals: paused 40 and idle 40 give paused.
        if (value > most) {
            best = name;
            most = value;
        }
    }
    return best;
}

std::optional<QuietRecord> QuietLedger::observe(Sample const& sample, std::optional<std::string> const& label)
{
    auto const now = sample.now_unix;
    std::int64_t elapsed = 0;
    bool gap = false;
    std::int64_t previous = now;
    if (!last_unix) {
        QuietRecord record;
        record.label = "app-start";
        record.from_unix = now;
        open = Stretch { record, true };
    } else {
        previous = *last_unix;
        elapsed = std::max<std::int64_t>(0, now - previous);
        gap = now - previous > 30;
        // The stretch starts at the previous sample, so the unwatched time lies inside it. If this
        // same sample shows a recording, a gap of 900 seconds still becomes a record, while one of
        // 100 is dropped.
        if (gap && !open) {
            QuietRecord record;
            record.label = "unsampled";
            record.from_unix = previous;
            open = Stretch { record, false };
        }
    }
    last_unix = now;

    auto const* facts = std::get_if<TimerFacts>(&sample.facts);
    if (!facts) {
        if (open)
            (gap ? open->record.unsampled : open->record.busy) += elapsed;
        return std::nullopt;
    }
    if (facts->recording) {
        if (!open)
            return std::nullopt;
        auto stretch = std::move(*open);
        open.reset();
        auto length = now - stretch.record.from_unix;
        if (!(length > QUIET_UNANCHORED || stretch.anchored))
            return std::nullopt;
        auto record = std::move(stretch.record);
        record.seconds = std::max<std::int64_t>(0, length);
        record.to_unix = record.from_unix + record.seconds;
        // Without a gap the last interval enters no counter, so the counters can add up to less
        // than seconds.
        if (gap)
            record.unsampled += elapsed;
        return record;
    }
    if (!open) {
        QuietRecord record;
        record.label = label.value_or("unknown");
        record.from_unix = previous;
        open = Stretch { record, false };
    }
    auto& counters = open->record;
    // The first match takes the whole interval: paused outranks focus, and idle counts only with a
    // workspace in focus. Unknown idle time counts as present.
    if (gap)
        counters.unsampled += elapsed;
    else if (facts->paused)
        counters.paused += elapsed;
    else if (std::holds_alternative<FocusHome>(sample.foreground))
        counters.home += elapsed;
    else if (std::holds_alternative<FocusOther>(sample.foreground))
        counters.other += elapsed;
    else if (sample.idle_seconds && *sample.idle_seconds >= IDLE_AWAY)
        counters.idle += elapsed;
    else
        counters.present += elapsed;
    return std::nullopt;
}

void QuietLedger::restart(std::int64_t at_unix, std::string label)
{
    // Makes the next sample measure from at_unix. A stretch still open is replaced without a
    // record, and the new one is anchored, so it is reported at whatever length.
    last_unix = at_unix;
    QuietRecord record;
    record.label = std::move(label);
    record.from_unix = at_unix;
    open = Stretch { std::move(record), true };
}

std::string drift_reason(DriftFacts const& f)
{
    bool late = f.age_known && f.age_ms >= 10'001;
    std::int64_t d = f.prev_known ? f.fell : 0;
    // Has to be tested first in the conditions below, as it guards reading stop_kind.
    bool stop_known = f.stop_kind.has_value() && f.stop_ago >= 0;
    bool recent_cut = stop_known && (*f.stop_kind == "cut" || *f.stop_kind == "unattended") && f.stop_ago <= 60;
    bool recent_pull = f.pulled_known && f.pulled_ago >= 0 && f.pulled_ago <= 60;
    if (d > 20) {
        if (recent_cut)
            return "after-cut";
        if (recent_pull)
            return "after-pull";
        if (!late)
            return "figure-fell";
        // A late status accounts for a fall up to its age plus 20 seconds. At age_ms 15000 the
        // limit is 35: a fall of 30 gives status-late, 40 gives figure-fell.
        return d > f.age_ms / 1000 + 20 ? "figure-fell" : "status-late";
    }
    if (late)
        return "status-late";
    if (stop_known && *f.stop_kind == "system-gap" && f.stop_ago <= 120)
        return "after-gap";
    if (recent_cut)
        return "after-cut";
    // Cuts, unattended stops and system gaps this recent were answered above, so this is for other
    // kinds.
    if (stop_known && f.stop_ago <= 60)
        return "after-close";
    if (f.figure_ok && f.figure >= f.shown - 20)
        return "figure-behind";
    return "unknown";
}

} // namespace tovelin::timer_core::integrity
