/*
 * Finds the entries that need attention, for display and for reminders. The list and the counts
 * are built on one condition, DUE_WINDOW, so both judge an entry by the same rule. The reminder
 * pass has its own query and works in phases: under the database lock it collects the candidates
 * and stamps them, then with the lock released it runs the housekeeping and raises alerts and
 * events. The stamp is what keeps a later pass from picking the same entry, as the query asks for
 * a null notified_at. The scanner keeps going because each pass is followed by booking another.
 */
#include "calendar/calendar_due.h"

#include "calendar/calendar.h"
#include "calendar/calendar_entries.h"
#include "calendar/calendar_zone.h"
#include "core/alerts.h"
#include "core/app.h"
#include "core/db_handle.h"
#include "core/sync_state.h"

#include <fmt/format.h>

#include <optional>
#include <set>

namespace tovelin::calendar {

namespace {


    // Seven days: 7 * 86400 = 604800.
    constexpr std::int64_t WEEK_SECONDS = 604800;
    // Callers bind ?1 to the user, ?2 to now and ?3 to a week before now. An entry qualifies by a
    // time between ?3 and ?2, or, for a task with no times at all, by a planned date before today
    // and at most seven days back. On 10 May that means planned dates from 3 May to 9 May; a task
    // planned for today is not late yet.
    constexpr char const* DUE_WINDOW
        = "user_id = ?1 AND completed_at IS NULL AND recurrence_rule IS NULL AND type <> 'event' AND ("
          "(COALESCE(due_unix, end_unix, start_unix) IS NOT NULL AND COALESCE(due_unix, end_unix, start_unix) >= ?3 "
          " AND COALESCE(due_unix, end_unix, start_unix) <= ?2) OR "
          "(type = 'task' AND due_unix IS NULL AND end_unix IS NULL AND start_unix IS NULL AND planned_date IS NOT NULL "
          " AND planned_date < date(?2, 'unixepoch', 'localtime') AND planned_date >= date(?2, 'unixepoch', 'localtime', '-7 days')))";

    Result<DbState*> db_state(App& app)
    {
        auto* state = app.try_state<DbState>();
        if (!state)
            return fail("database is not open");
        return state;
    }

    // A copy of what the alerts need, so they can be raised after the statement and the lock are
    // gone.
    struct Candidate {
        std::string id;
        OptText workspace_id;
        std::string title;
        std::string type;
        // Holds the start or due time itself, not the earlier moment at which the reminder fires.
        OptInt reminder;
    };

    // The next pass is booked after the current one returns, so passes in this chain do not
    // overlap and a long pass pushes the next one back. The result is ignored on purpose: a pass
    // that ended early must not stop the chain.
    void schedule_pass(App& app)
    {
        app.scheduler().after(DUE_SCAN_PERIOD, "due scanner", [&app] {
            run_due_pass(app);
            schedule_pass(app);
        });
    }

} // namespace

Result<std::vector<CalendarEntry>> list_due_entries(App& app, OptText const& workspace_id, bool include_subs)
{
    auto now = now_unix(app);
    auto* state = TV_TRY(db_state(app));
    auto guard = TV_TRY(state->db.lock_or_error());
    auto& db = guard.connection();
    // Stays empty when no workspace was asked for; the query then has no workspace filter and
    // covers them all.
    std::vector<std::string> workspaces;
    if (workspace_id) {
        workspaces.push_back(*workspace_id);
        if (include_subs) {
            // Takes direct children only, and skips archived ones.
            if (auto subs = db.prepare("SELECT id FROM workspaces WHERE parent_id = ?1 AND archived_at IS NULL"); subs && subs->bind(1, *workspace_id)) {
                // Collected apart from `workspaces` so that a read failing halfway adds none of
                // them; the list then covers the named workspace alone.
                std::vector<std::string> found;
                bool ok = true;
                for (;;) {
                    auto more = subs->step();
                    if (!more) {
                        ok = false;
                        break;
                    }
                    if (!*more)
                        break;
                    found.push_back(subs->column_text(0));
                }
                if (ok)
                    workspaces.insert(workspaces.end(), found.begin(), found.end());
            }
        }
    }
    std::string sql = fmt::format("SELECT {} FROM calendar_entries WHERE {}", ENTRY_COLS, DUE_WINDOW);
    if (workspace_id) {
        // SQLite numbers a bare ? one above the highest number used so far. DUE_WINDOW goes up to
        // ?3, so the first workspace is ?4; a new numbered parameter there would shift these and
        // the binding below.
        sql += " AND workspace_id IN (";
        for (std::size_t at = 0; at < workspaces.size(); ++at)
            sql += at ? ",?" : "?";
        sql += ")";
    }
    // Entries with neither a due nor a start time, such as tasks with only a planned date, sort as
    // 0 and come first.
    sql += " ORDER BY COALESCE(due_unix, start_unix, 0)";
    auto statement = TV_TRY(db.prepare(sql));
    TV_TRY_VOID(statement.bind_all("local", now, now - WEEK_SECONDS));
    // Three workspaces are bound at 4, 5 and 6, matching the placeholders added above.
    for (std::size_t at = 0; at < workspaces.size(); ++at)
        TV_TRY_VOID(statement.bind(int(4 + at), workspaces[at]));
    auto entries = TV_TRY(collect_strict(statement));
    for (auto& entry : entries)
        entry.tag_ids = tag_ids_for(db, entry.id);
    return entries;
}

// Entries without a workspace form a group of their own with a null id; a workspace with nothing
// due has no row in the answer.
Result<std::vector<DueCount>> calendar_due_counts(App& app)
{
    auto now = now_unix(app);
    auto* state = TV_TRY(db_state(app));
    auto guard = TV_TRY(state->db.lock_or_error());
    auto statement = TV_TRY(guard->prepare(fmt::format("SELECT workspace_id, COUNT(*) FROM calendar_entries WHERE {} GROUP BY workspace_id", DUE_WINDOW)));
    TV_TRY_VOID(statement.bind_all("local", now, now - WEEK_SECONDS));
    std::vector<DueCount> out;
    while (TV_TRY(statement.step())) {
        auto type = statement.column_type(0);
        if (type != sql::ColumnType::Null && type != sql::ColumnType::Text)
            return fail(statement.column_type_error(0));
        out.push_back(DueCount { statement.column_optional_text(0), statement.column_i64(1) });
    }
    return out;
}

bool run_due_pass(App& app)
{
    auto now = now_unix(app);
    auto* state = app.try_state<DbState>();
    if (!state)
        return false;
    std::vector<Candidate> candidates;
    {
        auto locked = state->db.lock();
        auto* guard = std::get_if<DbGuard>(&locked);
        if (!guard)
            return false;
        auto& db = guard->connection();
        // The offset moves the reminder ahead of the start, or of the due time when there is no
        // start. A start at 36000 with an offset of 15 minutes is picked from 36000 - 900 = 35100
        // on, and until 39600, as anything more than an hour past is no longer announced.
        auto statement = db.prepare("SELECT id, workspace_id, title, type, COALESCE(start_unix, due_unix) FROM calendar_entries "
                                    "WHERE user_id = ?1 AND notified_at IS NULL AND completed_at IS NULL AND recurrence_rule IS NULL "
                                    "AND COALESCE(start_unix, due_unix) IS NOT NULL "
                                    "AND (COALESCE(start_unix, due_unix) - COALESCE(remind_offset_minutes, 0) * 60) <= ?2 "
                                    "AND COALESCE(start_unix, due_unix) >= ?3");
        if (!statement || !statement->bind_all("local", now, now - 3600))
            return false;
        // A failed step leaves before anything is stamped, so the rows already read are found
        // again by the next pass.
        for (;;) {
            auto more = statement->step();
            if (!more)
                return false;
            if (!*more)
                break;
            auto& row = *statement;
            // A badly typed row is skipped without ending the pass, so it cannot hold back the
            // other reminders.
            if (row.column_type(0) != sql::ColumnType::Text || row.column_type(2) != sql::ColumnType::Text || row.column_type(3) != sql::ColumnType::Text
                || (row.column_type(1) != sql::ColumnType::Text && !row.column_is_null(1))
                || (row.column_type(4) != sql::ColumnType::Integer && !row.column_is_null(4)))
                continue;
            candidates.push_back(Candidate { row.column_text(0), row.column_optional_text(1), row.column_text(2), row.column_text(3),
                row.column_optional_i64(4) });
        }
        // A reminder not marked is offered again on the next pass, never lost. The mark is this
        // device's note that it reminded: on an entry of a workspace shared with the user whose
        // calendar the user may not change, the service would refuse it, so it is kept here and
        // not queued for the cloud.
        for (auto const& candidate : candidates) {
            // Lives for one turn of the loop, so it covers this candidate's UPDATE and not the
            // next one's.
            std::optional<sync_state::Applying> local_only;
            if (!check_calendar_write(app, db, candidate.workspace_id))
                local_only.emplace(db);
            // A mark that fails to land leaves the reminder to be offered again, never lost.
            (void)db.execute("UPDATE calendar_entries SET notified_at = ?2 WHERE id = ?1", candidate.id, now);
        }
    }
    // Placed before the check for candidates, so housekeeping also happens in a pass that has
    // nothing to announce.
    auto& housekeeping = of(app).housekeeping();
    housekeeping.check_overdue();
    housekeeping.sweep_idle_tabs();
    if (candidates.empty())
        return true;

    auto payload = nlohmann::json::array();
    std::set<std::string> workspaces;
    for (auto const& candidate : candidates) {
        auto title = candidate.type == "reminder" ? "Reminder" : candidate.type == "event" ? "Upcoming event" : "Task due";
        auto clock = candidate.reminder ? fmt_clock(*candidate.reminder) : std::string();
        // An empty clock text leaves the title alone, without the separator.
        auto body = clock.empty() ? candidate.title : fmt::format("{} \u00b7 {}", candidate.title, clock);
        OptText workspace_name;
        if (candidate.workspace_id)
            workspace_name = alerts::workspace_name(app, *candidate.workspace_id);
        if (alerts::focus_silenced(app))
            alerts::hold(app, workspace_name, title, body);
        else
            alerts::alert_unmuted(app, title, body, "alert");
        // The set keeps one of each: three entries in two workspaces give one "calendar-due" with
        // three items and two workspace events.
        if (candidate.workspace_id)
            workspaces.insert(*candidate.workspace_id);
        payload.push_back({ { "title", candidate.title },
            { "workspaceId", candidate.workspace_id ? nlohmann::json(*candidate.workspace_id) : nlohmann::json(nullptr) },
            { "type", candidate.type } });
    }
    app.emit("calendar-due", payload);
    for (auto const& workspace : workspaces)
        app.emit(fmt::format("calendar-due-{}", workspace), nullptr);
    return true;
}

void spawn_due_scanner(App& app) { schedule_pass(app); }

} // namespace tovelin::calendar
