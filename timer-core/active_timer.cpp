#include "active_timer.h"
#include "journal_internal.h"

#include <algorithm>

namespace tovelin::timer_core {

namespace {

constexpr std::string_view REASON_TEXTS[] = {
    "user", "displaced", "crash-recovered", "system-gap", "unattended", "signed-out", "user-pause",
    "home-focus", "window-close", "task-switch", "workspace-switch", "re-enter", "cut",
};

std::int64_t whole_seconds(std::chrono::nanoseconds span)
{
    return std::chrono::duration_cast<std::chrono::seconds>(span).count();
}

} // namespace

std::string_view close_reason_text(CloseReason reason) { return REASON_TEXTS[static_cast<std::size_t>(reason)]; }

std::string const& detail::recorded_reasons_sql()
{
    static std::string const list = [] {
        std::string reasons;
        for (auto text : REASON_TEXTS)
            reasons += std::string(reasons.empty() ? "'" : ",'") + std::string(text) + "'";
        return reasons;
    }();
    return list;
}

Result<ActiveTimer> Journal::start_segment_in_project(
    std::string const& workspace_id, std::string const& category_id, std::optional<std::string> const& project_id)
{
    return start_segment_full(workspace_id, category_id, project_id, DEFAULT_GAP_LIMIT);
}

Result<ActiveTimer> Journal::start_segment_full(std::string const& workspace_id, std::string const& category_id,
    std::optional<std::string> const& project_id, std::chrono::nanoseconds gap_limit)
{
    auto id = new_id();
    auto const now = m_clock->wall_unix();
    auto started = now;
    // An entry starts at now, even when an entry before it was edited to end later. Only after
    // the wall clock was set back would a new entry start inside the one the timer recorded just
    // before, and the same minutes would count twice: then, and until the clock has caught up,
    // it starts at the end of the last one it recorded here (those have no account).
    // The query is answered by idx_segments_recorded_end (same expression, same condition); a
    // scan here would make every start cost as much as the whole journal.
    if (wall_clock_stepped_back()) {
        auto latest = TC_TRY(detail::prepare(m_db.get(), "SELECT MAX(started_at_unix + MAX(duration_seconds, 0)) FROM time_segments "
                                                         "WHERE account IS NULL AND close_reason IN (" + detail::recorded_reasons_sql() + ")"));
        if (TC_TRY(latest.step())) {
            if (auto end = TC_TRY(latest.optional_integer(0)))
                started = std::max(started, *end);
        }
        // Caught up: what is recorded from here on follows the clock as it now reads.
        if (started == now)
            m_wall_lead_ms = m_clock->wall_unix_ms() - std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->monotonic()).count();
    }
    TC_TRY_VOID(run("INSERT INTO time_segments (id, workspace_id, category_id, started_at_unix, project_id) VALUES (?1, ?2, ?3, ?4, ?5)", id,
        workspace_id, category_id, started, project_id));
    ActiveTimer timer(std::move(id), gap_limit, m_clock->monotonic(), *m_clock);
    timer.m_start_moved_seconds = started - now;
    return timer;
}

bool Journal::wall_clock_stepped_back()
{
    // Clocks read a moment apart and slewed by time synchronisation differ by far less than this.
    constexpr std::int64_t TOLERANCE_MS = 2000;
    auto lead = m_clock->wall_unix_ms() - std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->monotonic()).count();
    if (!m_wall_lead_ms || lead > *m_wall_lead_ms)
        m_wall_lead_ms = lead;
    return lead < *m_wall_lead_ms - TOLERANCE_MS;
}

Result<int> Journal::write_running(std::string const& id, std::int64_t seconds, std::optional<std::string> const& close_reason)
{
    (void)wall_clock_stepped_back(); // keeps the furthest lead seen while the entry runs
    if (!close_reason)
        return run("UPDATE time_segments SET duration_seconds = ?1 WHERE id = ?2 AND closed = 0", seconds, id);
    return run("UPDATE time_segments SET duration_seconds = ?1, closed = 1, close_reason = ?2 WHERE id = ?3 AND closed = 0", seconds,
        *close_reason, id);
}

std::chrono::nanoseconds ActiveTimer::since_mark() const { return std::max(std::chrono::nanoseconds(0), m_clock->monotonic() - m_mark); }

std::int64_t ActiveTimer::recorded_seconds() const { return whole_seconds(m_recorded); }

Result<TickOutcome> ActiveTimer::tick(Journal& journal)
{
    if (m_stopped)
        return TickOutcome { TickOutcome::Kind::AlreadyStopped };
    auto now = m_clock->monotonic();
    auto elapsed = std::max(std::chrono::nanoseconds(0), now - m_mark);
    if (elapsed <= m_gap_limit) {
        m_recorded += elapsed;
        m_mark = now;
        auto changed = TC_TRY(journal.write_running(m_segment_id, recorded_seconds(), std::nullopt));
        if (changed > 0)
            return TickOutcome { TickOutcome::Kind::Recorded, recorded_seconds() };
        m_stopped = true;
        return TickOutcome { TickOutcome::Kind::RowGone, recorded_seconds() };
    }
    m_stopped = true;
    TC_TRY_VOID(journal.write_running(m_segment_id, recorded_seconds(), std::string(close_reason_text(CloseReason::SystemGap))));
    return TickOutcome { TickOutcome::Kind::GapClosed, recorded_seconds(), whole_seconds(elapsed) };
}

Result<std::int64_t> ActiveTimer::stop(Journal& journal, CloseReason reason)
{
    if (m_stopped)
        return recorded_seconds();
    auto elapsed = since_mark();
    if (elapsed > m_gap_limit)
        reason = CloseReason::SystemGap;
    else
        m_recorded += elapsed;
    m_stopped = true;
    TC_TRY_VOID(journal.write_running(m_segment_id, recorded_seconds(), std::string(close_reason_text(reason))));
    return recorded_seconds();
}

void ActiveTimer::rebase(std::int64_t seconds)
{
    if (m_stopped)
        return;
    m_recorded = std::chrono::seconds(std::max<std::int64_t>(seconds, 0));
    m_mark = m_clock->monotonic();
}

std::int64_t ActiveTimer::live_elapsed_seconds() const
{
    auto elapsed = since_mark();
    if (m_stopped || elapsed > m_gap_limit)
        return recorded_seconds();
    return whole_seconds(m_recorded + elapsed);
}

std::optional<std::int64_t> ActiveTimer::pending_gap_seconds() const
{
    if (m_stopped)
        return std::nullopt;
    auto elapsed = since_mark();
    if (elapsed > m_gap_limit)
        return whole_seconds(elapsed);
    return std::nullopt;
}

} // namespace tovelin::timer_core
