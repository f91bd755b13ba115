/*
 * Records a mismatch between the seconds a workspace's clock showed and the seconds recorded for
 * it. Under one hold of the timer lock, the report turns the caller's loosely typed context into
 * optional integers and adds the last stop, the last pull, the heartbeat's age and the journal's
 * own figures. drift_reason picks a cause from these facts, and cause and details go into a
 * "display-drift" note. Optional readings that are missing appear as null in the note, so they
 * cannot be mistaken for a real 0.
 */
#include "time/timer_drift.h"

#include "core/commands.h"
#include "core/debug_log.h"

#include <fmt/format.h>
#include "time/timer_audit.h"
#include "time/timer_today.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace tovelin::time::timer {

namespace {

using Json = nlohmann::json;
using Limits = std::numeric_limits<std::int64_t>;

// Uses the offset in force at that moment, daylight saving included, with east positive: 19800
// seconds gives 330 minutes.
std::int64_t utc_offset_minutes(std::int64_t now)
{
    std::time_t when = static_cast<std::time_t>(now);
    std::tm local {};
    localtime_r(&when, &local);
    return static_cast<std::int64_t>(local.tm_gmtoff) / 60;
}

[[gnu::noinline]] Json or_null(std::optional<std::int64_t> const& value) { return value ? Json(*value) : Json(nullptr); }

// Clamps instead of overflowing. Subtracting a negative b can only pass the upper limit and a
// positive b only the lower one, so the sign of b picks the answer.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b)
{
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? Limits::max() : Limits::min();
    return out;
}

// The absolute difference, computed unsigned because the span between two signed values can exceed
// the signed range; such a span is capped at the maximum.
std::int64_t distance(std::int64_t a, std::int64_t b)
{
    auto span = a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b) : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
    return span > static_cast<std::uint64_t>(Limits::max()) ? Limits::max() : static_cast<std::int64_t>(span);
}

} // namespace

// Brings a JSON number into the signed range and gives nothing for other types: 2.5 becomes 3,
// -2.5 becomes -3, 1e30 becomes the maximum, and a string is refused.
std::optional<std::int64_t> context_integer(Json const& value)
{
    // Has to come before the is_number_integer test, which also holds for unsigned values; those
    // above the signed maximum would not survive the plain conversion.
    if (value.is_number_unsigned()) {
        auto raw = value.get<std::uint64_t>();
        return raw > static_cast<std::uint64_t>(Limits::max()) ? Limits::max() : static_cast<std::int64_t>(raw);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (!value.is_number_float())
        return std::nullopt;
    auto real = value.get<double>();
    if (!std::isfinite(real))
        return std::nullopt;
    real = std::round(real); // halves away from zero
    // Compared with 2^63, which a double holds exactly, unlike the signed maximum just below it.
    // Casting a value outside the range would be undefined.
    if (real >= 9223372036854775808.0)
        return Limits::max();
    if (real <= -9223372036854775808.0)
        return Limits::min();
    return static_cast<std::int64_t>(real);
}

void timer_report_drift(
    App& app, TimerManager& manager, std::string const& workspace_id, std::int64_t shown, std::int64_t recorded, Json const& context)
{
    auto inner = guard(manager);
    auto now = std::max<std::int64_t>(0, app.clock().wall_seconds());
    auto day_start = local_midnight_unix(now);

    // A context that is not an object, a missing key and a value that is not a number all read as
    // unknown.
    auto key = [&](char const* name) -> std::optional<std::int64_t> {
        if (!context.is_object() || !context.contains(name))
            return std::nullopt;
        return context_integer(context[name]);
    };
    std::optional<std::string> via;
    if (context.is_object() && context.contains("via") && context["via"].is_string()) {
        auto text = context["via"].get<std::string>();
        // Other words are dropped, so "via" in the note is one of these four or null.
        if (text == "reply" || text == "today" || text == "status" || text == "settle")
            via = text;
    }
    auto read_age = key("ageMs");
    // A negative age counts as unknown; the other readings keep their sign.
    auto age = read_age && *read_age >= 0 ? read_age : std::nullopt;
    auto prev = key("prev");
    auto ticked = key("ticked");
    auto since_set = key("sinceSetMs");
    auto since_status = key("sinceStatusMs");
    auto clock_day = key("dayStart");

    std::optional<std::string> stop_kind;
    std::optional<std::int64_t> stop_ago;
    std::optional<bool> stop_here;
    if (inner->last_stop) {
        stop_here = inner->last_stop->workspace == workspace_id;
        stop_ago = saturating_sub(now, inner->last_stop->at_unix);
    }
    std::optional<std::int64_t> pulled_ago;
    if (auto mark = inner->pull_marks.find(workspace_id); mark != inner->pull_marks.end())
        pulled_ago = saturating_sub(now, mark->second);

    auto figure = today_read(*inner, workspace_id, day_start);
    auto own = inner->journal.workspace_own_seconds_since(workspace_id, day_start, inner->account);

    timer_core::integrity::DriftFacts facts;
    facts.age_known = age.has_value();
    facts.age_ms = age.value_or(0);
    facts.prev_known = prev.has_value();
    // Positive when the figure went down: prev 500 and recorded 440 give 60, while a rise gives a
    // negative number.
    facts.fell = prev ? saturating_sub(*prev, recorded) : 0;
    facts.pulled_known = pulled_ago.has_value();
    facts.pulled_ago = pulled_ago.value_or(0);
    // When the caller names its day start, it must equal the midnight used here; otherwise the two
    // figures cover different days and cannot be compared.
    facts.figure_ok = figure.has_value() && (!clock_day || *clock_day == day_start);
    facts.figure = figure.value_or(0);
    facts.shown = shown;
    // A stop in another workspace does not pass its kind to the facts, though the note still lists
    // it. stop_here is set whenever last_stop is, so the dereference holds.
    if (inner->last_stop && *stop_here)
        facts.stop_kind = inner->last_stop->kind;
    facts.stop_ago = stop_ago.value_or(0);
    auto cause = timer_core::integrity::drift_reason(facts);

    std::optional<std::int64_t> beat_ago;
    // 0 means no beat yet and leaves the age null. A clock reading not above the beat gives 0
    // instead of a wrapped unsigned difference.
    if (auto last_beat = watch_state(app).last_beat_ms.load(); last_beat != 0) {
        auto ms = mono_ms(app);
        beat_ago = static_cast<std::int64_t>(ms > last_beat ? ms - last_beat : 0);
    }
    // Taken from whichever entry is running, even if the report names another workspace; "pointed"
    // in the note tells the two apart.
    std::optional<std::int64_t> held;
    if (inner->active)
        held = inner->active->live_elapsed_seconds() - inner->active->recorded_seconds();

    Json details = {
        { "via", via ? Json(*via) : Json(nullptr) },
        { "ageMs", or_null(age) },
        { "prev", or_null(prev) },
        { "ticked", or_null(ticked) },
        { "sinceSetMs", or_null(since_set) },
        { "sinceStatusMs", or_null(since_status) },
        { "clockDay", or_null(clock_day) },
        { "fell", prev ? Json(facts.fell) : Json(nullptr) },
        { "active", inner->active.has_value() },
        { "pointed", inner->workspace == workspace_id },
        { "paused", inner->paused.contains(workspace_id) },
        { "lastStop", inner->last_stop ? Json(inner->last_stop->kind) : Json(nullptr) },
        { "lastStopAgo", or_null(stop_ago) },
        { "lastStopHere", stop_here ? Json(*stop_here) : Json(nullptr) },
        { "pulledAgo", or_null(pulled_ago) },
        { "beatAgoMs", or_null(beat_ago) },
        { "journalNow", figure ? Json(*figure) : Json(nullptr) },
        { "ownNow", own ? Json(*own) : Json(nullptr) },
        { "held", or_null(held) },
        { "dayStart", day_start },
        { "utcOffsetMin", utc_offset_minutes(now) },
    };
    debug::logf("timer-integrity: the clock in {} showed {}s against {}s recorded ({})", workspace_id, shown, recorded, cause);
    // The size of the drift is passed without its sign: 90 shown against 120 recorded gives 30, as
    // does the reverse. The text keeps the direction.
    note_with(*inner, "display-drift", fmt::format("{}: shown {}s recorded {}s", cause, shown, recorded), workspace_id, distance(shown, recorded),
        Json { { "drift", std::move(details) } });
}

void register_drift_commands(commands::Registry& registry)
{
    registry.add("timer_report_drift", [](commands::Call& call) -> Result<Json> {
        auto* manager = TV_TRY(call.state<TimerManager>("manager"));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto shown = TV_TRY(call.required<std::int64_t>("shownSeconds"));
        auto recorded = TV_TRY(call.required<std::int64_t>("recordedSeconds"));
        // The context may be left out; its keys then read as unknown and the report is still
        // written.
        Json context = call.args().contains("context") ? call.args()["context"] : Json(nullptr);
        timer_report_drift(call.app(), *manager, workspace, shown, recorded, context);
        return Json(nullptr);
    });
}

} // namespace tovelin::time::timer
