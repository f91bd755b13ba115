/*
 * Finds where the local day begins and reads how many seconds the user has tracked in a workspace
 * since then. Both the commands and the change events go through today_read, which needs the timer
 * lock held and records each failure in TodayReadRecord. That record has its own mutex, taken
 * inside the timer lock here, so code holding the record must not go on to wait for the timer
 * lock.
 */
#include "time/timer_today.h"

#include "core/commands.h"

#include <ctime>
#include <limits>

namespace tovelin::time::timer {

namespace {

// The instant at which the local clock reads `hour`:00:00 on the day of `day`, trying both
// daylight-saving readings; the earlier that really shows that time, or none.
std::optional<std::int64_t> local_instant(std::tm const& day, int hour)
{
    std::optional<std::int64_t> best;
    for (int dst : { 0, 1 }) {
        // Filled afresh on each pass because mktime rewrites the struct it is given.
        std::tm wanted {};
        wanted.tm_year = day.tm_year;
        wanted.tm_mon = day.tm_mon;
        wanted.tm_mday = day.tm_mday;
        wanted.tm_hour = hour;
        wanted.tm_isdst = dst;
        std::time_t candidate = std::mktime(&wanted);
        if (candidate == static_cast<std::time_t>(-1))
            continue;
        std::tm shown {};
        if (!localtime_r(&candidate, &shown))
            continue;
        // mktime may shift a time that does not exist under the requested reading. Asking for
        // summer time in a zone without it can turn 00:00 into 23:00 of the day before, and this
        // comparison drops such a result.
        if (shown.tm_year == day.tm_year && shown.tm_mon == day.tm_mon && shown.tm_mday == day.tm_mday && shown.tm_hour == hour
            && shown.tm_min == 0 && shown.tm_sec == 0)
            best = best ? std::min<std::int64_t>(*best, candidate) : static_cast<std::int64_t>(candidate);
    }
    return best;
}

} // namespace

void TodayReadRecord::note(std::string error)
{
    std::lock_guard lock(m_mutex);
    // Stops at the maximum instead of wrapping to 0, while the latest error text is still updated.
    if (m_fails.count < std::numeric_limits<std::uint32_t>::max())
        ++m_fails.count;
    m_fails.last = std::move(error);
}

TodayReadFails TodayReadRecord::read(bool take)
{
    // Copying and clearing under one lock means that a failure noted in between cannot be lost.
    std::lock_guard lock(m_mutex);
    auto copy = m_fails;
    if (take)
        m_fails = {};
    return copy;
}

TodayReadFails today_read_fails(TimerManager& manager, bool take) { return manager.today_fails().read(take); }

std::int64_t local_midnight_unix(std::int64_t now_unix)
{
    std::time_t now = static_cast<std::time_t>(now_unix);
    std::tm today {};
    // Without local time the day is cut in UTC: 200000 gives 200000 - 27200 = 172800.
    if (!localtime_r(&now, &today))
        return now_unix - now_unix % 86400;
    if (auto midnight = local_instant(today, 0))
        return *midnight;
    // Where the clocks jump forward at midnight, 00:00 does not exist and the day begins at 01:00.
    if (auto one = local_instant(today, 1))
        return *one;
    // Last resort: subtracts the time shown on the clock, so 14:30:15 goes back 52215 seconds.
    return now_unix - (today.tm_hour * 3600 + today.tm_min * 60 + today.tm_sec);
}

std::int64_t local_midnight_unix(App& app) { return local_midnight_unix(std::max<std::int64_t>(0, app.clock().wall_ms() / 1000)); }

Result<std::int64_t> today_read(TimerInner& inner, std::string const& workspace_id, std::int64_t since)
{
    // The user's own time (and time that records nobody): a teammate's entries pulled into a
    // shared workspace are theirs, never "tracked today" here.
    auto seconds = inner.journal.workspace_own_seconds_since(workspace_id, since, inner.account);
    if (seconds)
        return *seconds;
    // Recorded as well as returned, since callers such as get_time_today reduce the error to a 0.
    inner.today_fails.note(seconds.error());
    return fail(seconds.error());
}

nlohmann::json today_payload(App& app, std::string const& workspace_id, std::int64_t seconds, std::int64_t day_start)
{
    // Clamped before the cast, because a negative time would wrap to a huge unsigned number.
    return { { "atMs", static_cast<std::uint64_t>(std::max<std::int64_t>(0, app.clock().wall_ms())) }, { "dayStart", day_start },
        { "seconds", seconds }, { "workspaceId", workspace_id } };
}

// For callers that already hold the timer lock; announce_today takes it itself. A failed read
// sends no event rather than a misleading 0.
void emit_today_changed(App& app, TimerInner& inner, std::string const& workspace_id)
{
    auto day_start = local_midnight_unix(app);
    auto seconds = today_read(inner, workspace_id, day_start);
    if (!seconds)
        return;
    app.emit("time-today-changed", today_payload(app, workspace_id, *seconds, day_start));
}

void announce_today(App& app, std::string const& workspace_id)
{
    auto& manager = app.state<TimerManager>();
    auto inner = guard(manager);
    emit_today_changed(app, *inner, workspace_id);
}

// Reports a failed read through the error flag beside the 0, which get_time_today cannot do with
// its bare number. Neither of them ticks the entry first, as timer_status does.
TodayFigure timer_today(App& app, TimerManager& manager, std::string const& workspace_id)
{
    auto inner = guard(manager);
    TodayFigure figure;
    figure.day_start = local_midnight_unix(app);
    auto seconds = today_read(*inner, workspace_id, figure.day_start);
    figure.seconds = seconds.value_or(0);
    figure.error = !seconds;
    figure.at_ms = std::max<std::int64_t>(0, app.clock().wall_ms());
    return figure;
}

std::int64_t get_time_today(App& app, TimerManager& manager, std::string const& workspace_id)
{
    auto inner = guard(manager);
    return today_read(*inner, workspace_id, local_midnight_unix(app)).value_or(0);
}

void register_today_commands(commands::Registry& registry)
{
    registry.add("timer_today", [](commands::Call& call) -> Result<commands::Answer> {
        // A missing manager or workspaceId ends the command with an error here, before the timer
        // lock is taken.
        auto* manager = TV_TRY(call.state<TimerManager>("mgr"));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto figure = timer_today(call.app(), *manager, workspace);
        return commands::Answer { { "seconds", figure.seconds }, { "atMs", figure.at_ms }, { "dayStart", figure.day_start }, { "error", figure.error } };
    });
    registry.add("get_time_today", [](commands::Call& call) -> Result<nlohmann::json> {
        auto* manager = TV_TRY(call.state<TimerManager>("mgr"));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        return get_time_today(call.app(), *manager, workspace);
    });
}

} // namespace tovelin::time::timer
