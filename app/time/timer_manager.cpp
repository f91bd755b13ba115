/*
 * Drives one running journal entry through its life: open, heartbeat, relabel, close. Account
 * database values come from grace_setting and entry_prep, which callers run before taking the
 * timer lock and then pass in as plain values. Functions that receive a TimerInner rely on the
 * caller holding that lock through a Guard, and they meet in start_active and stop_active, which
 * open and close the entry. Journal failures on those paths are not returned; they are logged,
 * kept in the state and queued as notes. The status is then computed from the same state and sent
 * out as app events.
 */
#include "time/timer_manager.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/settings_store.h"
#include "sync/sync_kick.h"
#include "sync/sync_session.h"
#include "time/timer_books.h"
#include "time/categories.h"
#include "time/timer_today.h"
#include "workspaces/workspace_store_prefs.h"

#include <time.h>

#include <exception>

namespace tovelin::time::timer {

namespace {

std::int64_t now_unix(TimerInner& inner) { return inner.journal.clock().wall_unix(); }

std::string shown(std::optional<std::string> const& workspace) { return workspace.value_or("?"); }

} // namespace

std::chrono::nanoseconds AppJournalClock::monotonic() const
{
    if (m_clock.manual())
        return m_clock.steady_now().time_since_epoch();
    return timer_core::system_clock().monotonic();
}

// Moving the unique_ptr leaves the clock object at its address, so the clock that open_journal
// gave the journal stays valid here.
TimerManager::TimerManager(std::unique_ptr<AppJournalClock> clock, Journal journal, sync::SyncKick& kick)
    : m_clock(std::move(clock))
    , m_inner(std::move(journal), kick, m_today_fails)
    , m_books(std::make_unique<TimerBooks>())
{
}

// Defined here because unique_ptr needs the complete TimerBooks to delete it, and the header has
// just a forward declaration.
TimerManager::~TimerManager() = default;

// The count of exceptions in flight is taken at the start, so a guard created during someone
// else's unwinding does not blame itself for that exception.
TimerManager::Guard::Guard(std::unique_lock<std::mutex> lock, TimerInner& inner, std::atomic<bool>& poisoned)
    : m_lock(std::move(lock))
    , m_inner(&inner)
    , m_poisoned(&poisoned)
    , m_uncaught(std::uncaught_exceptions())
{
}

TimerManager::Guard::~Guard()
{
    // A moved-from guard owns no lock and stays silent. Otherwise a higher count than at the start
    // means this scope is being unwound: 0 then and 1 now marks the lock poisoned. The body runs
    // before m_lock is destroyed, so the flag is set while the mutex is still held.
    if (m_lock.owns_lock() && std::uncaught_exceptions() > m_uncaught)
        m_poisoned->store(true);
}

// The mutex is not recursive: code that already holds a Guard must pass its TimerInner on rather
// than call this again.
TimerManager::Guard TimerManager::lock()
{
    std::unique_lock lock(m_mutex);
    if (m_poisoned.load())
        debug::log("timer: recovered a poisoned lock");
    return Guard(std::move(lock), m_inner, m_poisoned);
}

std::optional<TimerManager::Guard> TimerManager::try_lock()
{
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return std::nullopt;
    if (m_poisoned.load())
        debug::log("timer: recovered a poisoned lock");
    return Guard(std::move(lock), m_inner, m_poisoned);
}

Result<OpenedJournal> open_journal(App& app, std::filesystem::path const& path, std::optional<std::string> const& key_hex)
{
    // The clock lives on the heap and is made first, since the journal is opened against it and
    // both are then moved out together.
    auto clock = std::make_unique<AppJournalClock>(app.clock());
    auto journal = TV_TRY(Journal::open_keyed(path, key_hex, *clock));
    return OpenedJournal { std::move(clock), std::move(journal) };
}

// Built by hand because a plain nlohmann::json object would sort its keys. Ids go through dump()
// for quoting and escaping, and an absent one becomes a bare null.
std::string status_json(TimerStatus const& s)
{
    auto text = [](std::optional<std::string> const& value) { return value ? nlohmann::json(*value).dump() : std::string("null"); };
    return "{\"tracking\":" + std::string(s.tracking ? "true" : "false") + ",\"paused\":" + (s.paused ? "true" : "false")
        + ",\"workspaceId\":" + text(s.workspace_id) + ",\"categoryId\":" + text(s.category_id) + ",\"projectId\":" + text(s.project_id)
        + ",\"todaySeconds\":" + std::to_string(s.today_seconds) + ",\"atMs\":" + std::to_string(s.at_ms) + ",\"dayStart\":"
        + std::to_string(s.day_start) + ",\"todayError\":" + (s.today_error ? "true" : "false") + "}";
}

Inner guard(TimerManager& manager) { return manager.lock(); }

// Falls back to 0 when the database state or its lock is not available. A grace of 0 turns
// relabelling off in apply_project and do_switch_category, so a change made while an entry runs
// closes it and opens a new one.
std::int64_t grace_setting(App& app)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return 0;
    auto db = state->db.lock_or_error();
    if (!db)
        return 0;
    return settings::grace_seconds(db->connection());
}

// Does not fail: whatever cannot be read keeps its default, and the resolve functions cope with
// the gaps.
EntryPrep entry_prep(App& app, std::string const& workspace_id)
{
    EntryPrep prep;
    if (auto* state = app.try_state<DbState>()) {
        if (auto db = state->db.lock_or_error()) {
            auto& connection = db->connection();
            prep.default_category = workspaces::default_category_id(connection, workspace_id);
            prep.first_category = categories::first_category_id(connection, workspace_id);
            prep.admin_category = categories::admin_non_chargeable_id(connection);
            prep.general_category = categories::general_work_id(connection);
        }
        // If this second lock fails, the reset interval stays at 120 and the visible set stays
        // empty, which resolve_entry_category takes as no filter.
        if (auto db = state->db.lock_or_error()) {
            prep.reset_interval = settings::reset_interval_seconds(db->connection());
            prep.visible_categories = categories::visible_category_ids(db->connection(), workspace_id);
        }
    }
    prep.account = sync::current_account(app);
    return prep;
}

// Prefers to carry on with the account's last category if it ended recently, then the workspace
// default, then the general category, then the first one. With an interval of 120, an entry that
// ended 100 seconds ago is continued and one that ended 121 seconds ago is not. A failed journal
// read counts as having no last entry.
std::optional<std::string> resolve_entry_category(TimerInner& inner, std::string const& workspace_id, EntryPrep const& prep)
{
    auto visible = [&](std::string const& id) { return prep.visible_categories.empty() || prep.visible_categories.contains(id); };
    auto last = inner.journal.last_segment_for_account(workspace_id, prep.account);
    std::optional<timer_core::LastSegment> candidate;
    if (last && *last) {
        auto const& found = **last;
        // The admin category is not picked up again automatically, even when it was the last one
        // used.
        if (!(prep.admin_category && found.category_id == *prep.admin_category) && visible(found.category_id))
            candidate = found;
    }
    if (candidate && now_unix(inner) - candidate->end_unix <= prep.reset_interval)
        return candidate->category_id;
    if (prep.default_category && visible(*prep.default_category))
        return prep.default_category;
    if (prep.general_category)
        return prep.general_category;
    return prep.first_category;
}

// Having no project is a normal answer: it covers a failed read, a last entry without a project,
// and one that ended longer ago than the interval.
std::optional<std::string> resolve_entry_project(TimerInner& inner, std::string const& workspace_id, std::int64_t reset_interval)
{
    auto last = inner.journal.last_segment_project_for(workspace_id);
    if (!last || !*last || !(*last)->project_id)
        return std::nullopt;
    if (now_unix(inner) - (*last)->end_unix <= reset_interval)
        return (*last)->project_id;
    return std::nullopt;
}

void enter_prepared(TimerInner& inner, std::string const& workspace_id, EntryPrep const& prep)
{
    auto category = resolve_entry_category(inner, workspace_id, prep);
    auto reason = CloseReason::ReEnter;
    // Re-entering the same workspace keeps the chosen project; another workspace gets its own
    // recent project or none.
    if (inner.workspace != workspace_id) {
        inner.project = resolve_entry_project(inner, workspace_id, prep.reset_interval);
        reason = CloseReason::WorkspaceSwitch;
    }
    // Must run before the workspace is overwritten, because stop_active stamps the stop record and
    // a failure note with inner.workspace.
    stop_active(inner, reason);
    inner.workspace = workspace_id;
    inner.category = category;
    // When nothing was resolved, the remembered category is kept, and start_active below reports
    // "no category".
    if (category)
        inner.last_category[workspace_id] = *category;
    inner.paused.erase(workspace_id);
    start_active(inner);
}

// Changes the selection without stopping or starting anything, so an entry already running keeps
// the labels it was opened with. Unlike enter_prepared, it looks the project up again even for the
// same workspace.
void repoint_prepared(TimerInner& inner, std::string const& workspace_id, EntryPrep const& prep)
{
    auto category = resolve_entry_category(inner, workspace_id, prep);
    inner.project = resolve_entry_project(inner, workspace_id, prep.reset_interval);
    inner.workspace = workspace_id;
    inner.category = category;
    if (category)
        inner.last_category[workspace_id] = *category;
}

void start_failed(TimerInner& inner, std::string const& text)
{
    // An identical failure on repeated attempts is logged and noted once. A successful start
    // clears start_error, so the same text is reported again after that.
    if (inner.start_error != text) {
        debug::logf("timer: could not open an entry in {} - {}", shown(inner.workspace), text);
        note_with(inner, "start-failed", text, inner.workspace, 0, std::nullopt);
    }
    inner.start_error = text;
}

// Callers must have emptied or checked inner.active first; the emplace below would otherwise
// replace a running entry without going through stop_active. Having no workspace is not an error,
// but a workspace without a category is.
void start_active(TimerInner& inner)
{
    if (!inner.workspace)
        return;
    if (!inner.category)
        return start_failed(inner, "no category");
    auto opened = inner.journal.start_segment_in_project(*inner.workspace, *inner.category, inner.project);
    if (!opened)
        return start_failed(inner, opened.error());
    if (auto moved = opened->start_moved_seconds(); moved > 0)
        debug::logf("timer: the wall clock was set back - the new entry starts {}s after it, at the end of the last recorded one", moved);
    inner.active.emplace(std::move(*opened));
    inner.last_write = inner.journal.clock().monotonic();
    inner.start_error.reset();
    inner.write_error.reset();
}

void stop_active(TimerInner& inner, CloseReason reason)
{
    if (inner.active) {
        // The entry is taken out of the state before the journal write, so the timer counts as
        // stopped even if that write fails; the failure survives in write_error and in a note.
        auto entry = std::move(*inner.active);
        inner.active.reset();
        inner.last_close_reason = reason;
        auto gap = entry.pending_gap_seconds();
        // A pending gap overrides the kind shown in last_stop, while last_close_reason keeps the
        // reason the caller gave.
        inner.last_stop = LastStop { gap ? std::string("system-gap") : std::string(timer_core::close_reason_text(reason)), now_unix(inner),
            inner.workspace };
        if (gap)
            debug::logf("timer: closing an entry across a {}s gap (sleep or a frozen process) - the gap is not recorded", *gap);
        if (auto stopped = entry.stop(inner.journal, reason); !stopped) {
            debug::logf("timer: could not close the entry - {}", stopped.error());
            note_with(inner, "close-failed", stopped.error(), inner.workspace, 0, std::nullopt);
            inner.write_error = stopped.error();
        }
        inner.sync_kick.kick();
    }
    inner.last_write.reset();
}

// The heartbeat: it extends the running entry and handles the case where the entry ended or
// vanished underneath it. A paused workspace gets no heartbeat.
void tick_locked(TimerInner& inner)
{
    if (!inner.active || (inner.workspace && inner.paused.contains(*inner.workspace)))
        return;
    auto outcome = inner.active->tick(inner.journal);
    if (!outcome) {
        // The entry stays active after a failed write, so the next tick tries again; the
        // comparison keeps a lasting fault from filling the log and the notes.
        if (inner.write_error != outcome.error()) {
            debug::logf("timer: heartbeat write failed - {}", outcome.error());
            note_with(inner, "tick-failed", outcome.error(), inner.workspace, 0, std::nullopt);
        }
        inner.write_error = outcome.error();
        return;
    }
    using Kind = timer_core::TickOutcome::Kind;
    switch (outcome->kind) {
    case Kind::Recorded:
        inner.last_write = inner.journal.clock().monotonic();
        inner.write_error.reset();
        return;
    case Kind::GapClosed:
        debug::logf("timer: a {}s gap closed the entry at {}s (sleep or a frozen process) - the gap is not recorded", outcome->gap_seconds,
            outcome->recorded_seconds);
        [[fallthrough]];
    // Nothing new is opened here. The workspace, category and project stay selected, so
    // resume_locked can start a fresh entry from them.
    case Kind::AlreadyStopped:
        inner.last_close_reason = CloseReason::SystemGap;
        inner.last_stop = LastStop { "system-gap", now_unix(inner), inner.workspace };
        inner.active.reset();
        inner.last_write.reset();
        return;
    case Kind::RowGone:
        debug::logf("timer: the entry being recorded is gone ({}s in) - continuing in a fresh entry", outcome->recorded_seconds);
        note_with(inner, "orphaned", std::to_string(outcome->recorded_seconds) + "s in", inner.workspace, 0, std::nullopt);
        // Dropped directly rather than through stop_active, as there is no row left to close;
        // start_active then reuses the same selection.
        inner.active.reset();
        inner.last_write.reset();
        start_active(inner);
        return;
    }
}

// Records the pause without touching a running entry. Pausing again restarts the watch from now
// with zeroed counters.
void mark_paused(TimerInner& inner, std::string const& workspace_id)
{
    inner.paused.insert(workspace_id);
    inner.pause_watches[workspace_id] = PauseWatch { now_unix(inner), 0, 0 };
}

void resume_locked(TimerInner& inner)
{
    if (inner.workspace)
        inner.paused.erase(*inner.workspace);
    if (!inner.active)
        start_active(inner);
}

// Choosing the current project again does nothing, so it does not split the entry. With no entry
// running, the choice is just stored for the next start_active.
void apply_project(TimerInner& inner, std::int64_t grace, std::optional<std::string> const& project)
{
    if (project == inner.project)
        return;
    if (!inner.active) {
        inner.project = project;
        return;
    }
    // With a grace of 60, an entry 45 seconds old is relabelled in place, while one at exactly 60
    // is closed and followed by a new one.
    bool relabel = grace > 0 && inner.active->live_elapsed_seconds() < grace;
    if (relabel) {
        // Within the grace the running row takes the new project. Should that write fail, a new
        // entry carries it instead, so the journal never disagrees with what the status shows.
        if (auto relabelled = inner.journal.set_segments_project({ inner.active->segment_id() }, project); !relabelled) {
            debug::logf("timer: the running entry kept its project - {}; a new entry takes the new one", relabelled.error());
            relabel = false;
        }
    }
    if (!relabel) {
        stop_active(inner, CloseReason::TaskSwitch);
        // Has to be set before start_active, which reads the project from the state.
        inner.project = project;
        start_active(inner);
        return;
    }
    inner.project = project;
}

// Unlike apply_project, this also starts the timer when nothing is running and lifts a pause, and
// it does not return early when the category is unchanged.
TimerStatus do_switch_category(App& app, TimerManager& manager, std::int64_t grace, std::string const& category)
{
    auto inner = guard(manager);
    bool relabel = grace >= 1 && inner->active && inner->active->live_elapsed_seconds() < grace;
    if (relabel) {
        // Within the grace the running row takes the new Task. Should that write fail, a new entry
        // carries it instead, so the journal never disagrees with what the status shows.
        if (auto relabelled = inner->journal.set_segments_category({ inner->active->segment_id() }, category); !relabelled) {
            debug::logf("timer: the running entry kept its Task - {}; a new entry takes the new one", relabelled.error());
            relabel = false;
        }
    }
    if (!relabel) {
        stop_active(*inner, CloseReason::TaskSwitch);
        inner->category = category;
        if (inner->workspace) {
            inner->last_category[*inner->workspace] = category;
            inner->paused.erase(*inner->workspace);
        }
        start_active(*inner);
    } else {
        inner->category = category;
        if (inner->workspace)
            inner->last_category[*inner->workspace] = category;
    }
    auto status = status_of(*inner);
    emit_status(app, *inner);
    return status;
}

// A failed read of today's figure gives 0 seconds with today_error set, which tells it apart from
// a true zero. Without a workspace the figure is 0 and no error is set.
TimerStatus status_of(TimerInner& inner)
{
    TimerStatus status;
    status.tracking = inner.active.has_value();
    status.paused = inner.workspace && inner.paused.contains(*inner.workspace);
    status.workspace_id = inner.workspace;
    status.category_id = inner.category;
    status.project_id = inner.project;
    status.at_ms = inner.journal.clock().wall_unix_ms_or_zero();
    status.day_start = local_midnight_unix(inner.journal.clock().wall_unix());
    if (inner.workspace) {
        auto seconds = today_read(inner, *inner.workspace, status.day_start);
        status.today_seconds = seconds.value_or(0);
        status.today_error = !seconds;
    }
    return status;
}

void emit_status(App& app, TimerInner& inner)
{
    auto status = status_of(inner);
    // Parsed into ordered_json so that the key order of status_json survives.
    app.emit("timer-status", nlohmann::ordered_json::parse(status_json(status)));
    // Skipped when the figure could not be read, so that listeners do not receive a false 0.
    if (status.workspace_id && !status.today_error)
        app.emit("time-today-changed", today_payload(app, *status.workspace_id, status.today_seconds, status.day_start));
}

TimerStatus timer_status(TimerManager& manager)
{
    auto inner = guard(manager);
    // Ticks first so the status reflects the latest heartbeat. Asking for the status can therefore
    // close an entry over a gap or open a replacement.
    tick_locked(*inner);
    return status_of(*inner);
}

void note_with(TimerInner& inner, std::string kind, std::string cause, std::optional<std::string> workspace_id, std::int64_t seconds,
    std::optional<nlohmann::json> detail)
{
    if (inner.notes.size() >= MAX_NOTES)
        return;
    // The account is stamped when the note is queued, so a later change of account does not alter
    // it.
    inner.notes.push_back(IntegrityNote { std::move(kind), std::move(cause), std::move(workspace_id), seconds, std::move(detail), inner.account });
}

} // namespace tovelin::time::timer
