/*
 * Selects the tasks shown when a day is planned or closed, and moves or defers single entries. The
 * lists come from one query builder, which joins a base condition, an optional workspace and the
 * list's own condition and order. Both writers follow the same path: take the lock, check that the
 * entry may be written, change it, read its workspace, then release the lock and announce the
 * change. The commands at the end read the arguments and call these functions.
 */
#include "calendar/calendar_planner.h"

#include "calendar/calendar_series.h"
#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"

#include <fmt/format.h>

namespace tovelin::calendar {

namespace {

    using Json = nlohmann::json;

    // A missing database state becomes an error here, so the callers never dereference a null
    // pointer.
    Result<DbState*> db_state(App& app)
    {
        auto* state = app.try_state<DbState>();
        if (!state)
            return fail("database is not open");
        return state;
    }

    // Open, one-off tasks of the plan; the list's own condition, order and limit follow.
    constexpr char const* OPEN_TASKS = "user_id = 'local' AND type = 'task' AND completed_at IS NULL AND recurrence_rule IS NULL";
    // Started project tasks that are not planned for today, longest running first, at most 20.
    // NULL <> ?1 is not true in SQL, so tasks without a planned date need the separate IS NULL
    // test.
    constexpr char const* IN_FLIGHT = "started_at_unix IS NOT NULL AND project_id IS NOT NULL AND (planned_date IS NULL OR planned_date <> ?1) "
                                      "ORDER BY started_at_unix ASC LIMIT 20";

    // One list: `where` reads its value as ?1; ?3 is the workspace when one is given.
    template<typename Value>
    Result<std::vector<CalendarEntry>> select_tasks(sql::Connection& db, std::string_view base, std::string_view where, OptText const& workspace,
        Value const& value)
    {
        // The workspace test goes before the list's own condition, which may end in ORDER BY.
        auto sql = fmt::format("SELECT {} FROM calendar_entries WHERE {}{} AND {}", ENTRY_COLS, base, workspace ? " AND workspace_id = ?3" : "", where);
        auto statement = TV_TRY(db.prepare(sql));
        // The value keeps its C++ type: a day text for the planned_date lists, an integer for
        // completed_at. SQLite orders numbers and text apart, so the type has to suit the column.
        TV_TRY_VOID(statement.bind(1, value));
        // ?3 stands in the SQL only when a workspace is given; binding it otherwise would address
        // a parameter the statement does not have.
        if (workspace)
            TV_TRY_VOID(statement.bind(3, *workspace));
        return collect_strict(statement);
    }

    // Writes only the fields that are given, either to one occurrence or to the entry's own row.
    // The caller holds the lock and has checked the right to write.
    Result<void> write_move(sql::Connection& db, MoveInput const& move, std::int64_t now)
    {
        if (move.occurrence_unix) {
            // One occurrence: its override takes the block and column; the series row stays.
            auto value = find_override(db, move.id, *move.occurrence_unix).value_or(Override {});
            // The override starts from the one already stored for this occurrence, so fields the
            // move leaves out keep their values; the action is set whatever it was before.
            value.action = "modified";
            // An occurrence takes only start, end and status from the move; the remaining fields
            // belong to the entry's row.
            if (move.start_unix)
                value.start_unix = move.start_unix;
            if (move.end_unix)
                value.end_unix = move.end_unix;
            if (move.status_id)
                value.status_id = move.status_id;
            return put_override(db, move.id, *move.occurrence_unix, value);
        }
        // COALESCE(?n, column) keeps the stored value when the argument is NULL. A move with
        // nothing but a status changes the status and updated_at; it also means a move cannot
        // clear a field.
        return db.execute("UPDATE calendar_entries SET planned_date = COALESCE(?2, planned_date), start_unix = COALESCE(?3, start_unix), "
                          "end_unix = COALESCE(?4, end_unix), status_id = COALESCE(?5, status_id), sort_order = COALESCE(?6, sort_order), "
                          "today_bite_minutes = COALESCE(?7, today_bite_minutes), updated_at = ?8 WHERE id = ?1 AND user_id = 'local'",
            move.id, move.planned_date, move.start_unix, move.end_unix, move.status_id, move.sort_order, move.today_bite_minutes, now);
    }

} // namespace

Result<void> move_entry(App& app, MoveInput const& move)
{
    auto* state = TV_TRY(db_state(app));
    OptText workspace;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& db = guard.connection();
        // Comes before the write under the same lock, so a refused check leaves the entry
        // untouched and sends no event.
        TV_TRY_VOID(check_entry_write(app, db, move.id));
        TV_TRY_VOID(write_move(db, move, now_unix(app)));
        // Looked up inside the lock; the event below is sent once the guard is gone.
        workspace = workspace_of(db, move.id);
    }
    emit_changed(app, workspace);
    return {};
}

// Puts a task off to another day, counts the deferral and optionally books the minutes already
// worked on it.
Result<void> defer_entry(App& app, std::string const& id, std::string const& to_date, OptInt consume_minutes)
{
    auto* state = TV_TRY(db_state(app));
    // Only a positive amount of work counts as done.
    OptInt consumed = consume_minutes && *consume_minutes > 0 ? consume_minutes : std::nullopt;
    OptText workspace;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& db = guard.connection();
        TV_TRY_VOID(check_entry_write(app, db, id));
        // The time block is cleared, since it belonged to the day being left, and
        // first_planned_date is filled only if it was still NULL, so later deferrals keep it.
        // Minutes add up but stop at the estimate: with 50 done, 30 more and an estimate of 60 the
        // result is 60, without an estimate 80. Without consumed minutes done_minutes stays as it
        // is, even NULL.
        TV_TRY_VOID(db.execute("UPDATE calendar_entries SET planned_date = ?2, defer_count = defer_count + 1, "
                               "first_planned_date = COALESCE(first_planned_date, ?2), start_unix = NULL, end_unix = NULL, "
                               "done_minutes = CASE WHEN ?3 IS NULL THEN done_minutes "
                               "  WHEN estimate_minutes IS NOT NULL THEN MIN(estimate_minutes, COALESCE(done_minutes, 0) + ?3) "
                               "  ELSE COALESCE(done_minutes, 0) + ?3 END, "
                               "updated_at = ?4 WHERE id = ?1 AND user_id = 'local'",
            id, to_date, consumed, now_unix(app)));
        workspace = workspace_of(db, id);
    }
    emit_changed(app, workspace);
    return {};
}

// Reads all four lists under one hold of the lock, so they describe the same state. The first
// three split the open tasks by planned date: before today, today, and later or none. A task in
// flight can also appear in the first or third.
Result<PlannerCandidates> planner_candidates(App& app, OptText const& workspace_id, std::string const& today)
{
    auto* state = TV_TRY(db_state(app));
    auto guard = TV_TRY(state->db.lock_or_error());
    auto& db = guard.connection();
    PlannerCandidates out;
    // Dates are compared as text, which matches their order in time only if today is written in
    // the same year-month-day form as the stored dates.
    out.rolled_over = TV_TRY(select_tasks(db, OPEN_TASKS, "planned_date IS NOT NULL AND planned_date < ?1 ORDER BY planned_date, sort_order",
        workspace_id, today));
    out.due_today = TV_TRY(select_tasks(db, OPEN_TASKS, "planned_date = ?1 ORDER BY sort_order", workspace_id, today));
    // Tasks with neither date come first: SQLite sorts NULL before every text.
    out.backlog = TV_TRY(select_tasks(db, OPEN_TASKS,
        "(planned_date IS NULL OR planned_date > ?1) ORDER BY priority DESC, defer_count DESC, "
        "COALESCE(first_planned_date, planned_date) ASC LIMIT 40",
        workspace_id, today));
    // Binds the same ?1, but here it leaves out today's tasks, which due_today already shows.
    out.in_flight = TV_TRY(select_tasks(db, OPEN_TASKS, IN_FLIGHT, workspace_id, today));
    return out;
}

// The day's closing view: what was finished, what is left of today's plan and what is still
// running elsewhere. One lock covers the three reads.
Result<ShutdownSummary> shutdown_summary(App& app, OptText const& workspace_id, std::string const& today, std::int64_t day_start_unix)
{
    auto* state = TV_TRY(db_state(app));
    auto guard = TV_TRY(state->db.lock_or_error());
    auto& db = guard.connection();
    ShutdownSummary out;
    // OPEN_TASKS cannot serve here, as it demands that completed_at is NULL. The window includes
    // its start and excludes its end: a start of 1000 takes completions from 1000 to 87399.
    out.completed_today = TV_TRY(select_tasks(db, "user_id = 'local' AND type = 'task'",
        "completed_at >= ?1 AND completed_at < ?1 + 86400 ORDER BY completed_at DESC", workspace_id, day_start_unix));
    // The same condition as the planner's due_today list; a task completed meanwhile has dropped
    // out because OPEN_TASKS no longer matches it.
    out.unfinished_today = TV_TRY(select_tasks(db, OPEN_TASKS, "planned_date = ?1 ORDER BY sort_order", workspace_id, today));
    out.in_flight = TV_TRY(select_tasks(db, OPEN_TASKS, IN_FLIGHT, workspace_id, today));
    return out;
}

// An ordered object keeps the keys in the order they are set here, where the plain JSON type would
// sort them by name.
nlohmann::ordered_json to_json(PlannerCandidates const& lists)
{
    auto out = nlohmann::ordered_json::object();
    out["rolledOver"] = to_json(lists.rolled_over);
    out["dueToday"] = to_json(lists.due_today);
    out["backlog"] = to_json(lists.backlog);
    out["inFlight"] = to_json(lists.in_flight);
    return out;
}

nlohmann::ordered_json to_json(ShutdownSummary const& lists)
{
    auto out = nlohmann::ordered_json::object();
    out["completedToday"] = to_json(lists.completed_today);
    out["unfinishedToday"] = to_json(lists.unfinished_today);
    out["inFlight"] = to_json(lists.in_flight);
    return out;
}

// Adds the planner's commands; the two that write answer null, the two that read answer their
// lists.
void register_planner_commands(commands::Registry& registry)
{
    using commands::Call;
    registry.add("move_entry", [](Call& call) -> Result<Json> {
        MoveInput move;
        move.id = TV_TRY(call.required<std::string>("id"));
        // An argument that is not given stays an empty optional, which write_move takes as "keep
        // the stored value".
        move.planned_date = TV_TRY(call.optional<std::string>("plannedDate"));
        move.start_unix = TV_TRY(call.optional<std::int64_t>("startUnix"));
        move.end_unix = TV_TRY(call.optional<std::int64_t>("endUnix"));
        move.status_id = TV_TRY(call.optional<std::string>("statusId"));
        move.sort_order = TV_TRY(call.optional<double>("sortOrder"));
        // Its presence alone decides whether the move goes to one occurrence's override or to the
        // entry's row.
        move.occurrence_unix = TV_TRY(call.optional<std::int64_t>("occurrenceUnix"));
        move.today_bite_minutes = TV_TRY(call.optional<std::int64_t>("todayBiteMinutes"));
        TV_TRY_VOID(move_entry(call.app(), move));
        return Json(nullptr);
    });
    registry.add("defer_entry", [](Call& call) -> Result<Json> {
        auto id = TV_TRY(call.required<std::string>("id"));
        auto to_date = TV_TRY(call.required<std::string>("toDate"));
        auto consume = TV_TRY(call.optional<std::int64_t>("consumeMinutes"));
        TV_TRY_VOID(defer_entry(call.app(), id, to_date, consume));
        return Json(nullptr);
    });
    registry.add("planner_candidates", [](Call& call) -> Result<commands::Answer> {
        auto workspace = TV_TRY(call.optional<std::string>("workspaceId"));
        // The caller says which day it is; the lists use neither the clock nor a time zone of
        // their own.
        auto today = TV_TRY(call.required<std::string>("today"));
        return to_json(TV_TRY(planner_candidates(call.app(), workspace, today)));
    });
    registry.add("shutdown_summary", [](Call& call) -> Result<commands::Answer> {
        auto workspace = TV_TRY(call.optional<std::string>("workspaceId"));
        auto today = TV_TRY(call.required<std::string>("today"));
        // Must be the start of the same day as "today": the completed list uses this value and the
        // other two use the date, so a mismatch would mix two days in one summary.
        auto day_start = TV_TRY(call.required<std::int64_t>("dayStartUnix"));
        return to_json(TV_TRY(shutdown_summary(call.app(), workspace, today, day_start)));
    });
}

} // namespace tovelin::calendar
