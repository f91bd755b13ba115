/*
 * Starts time tracking from a calendar task and adds up the minutes tracked for it. start_task
 * collects what the timer needs under the database lock, updates the card if the user may write
 * the calendar, then releases the lock and passes workspace, category and project to the task_time
 * hooks. task_actual_minutes sums the hook's time entries from the task's start stamp on; without
 * that stamp, a workspace or a category the total is 0.
 */
#include "calendar/calendar_task_time.h"

#include "calendar/calendar_board.h"
#include "calendar/calendar_people.h"
#include "core/app.h"
#include "core/db_handle.h"
#include "workspaces/workspace_store_prefs.h"

namespace tovelin::calendar {

namespace {


    Result<DbState*> db_state(App& app)
    {
        auto* state = app.try_state<DbState>();
        if (!state)
            return fail("database is not open");
        return state;
    }

    struct TaskFacts {
        std::string workspace_id;
        std::string category_id;
        OptText project_id;
    };

} // namespace

Result<void> start_task(App& app, std::string const& entry_id)
{
    auto& hooks = of(app).task_time();
    auto* state = TV_TRY(db_state(app));
    TaskFacts task;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& db = guard.connection();
        OptText workspace;
        OptText own_category;
        {
            // The type filter makes an entry of another type look like a missing one, and a failed
            // query gives the same answer.
            auto statement = db.prepare("SELECT workspace_id, category_id, project_id FROM calendar_entries WHERE id = ?1 AND type = 'task'");
            if (!statement || !statement->bind(1, entry_id))
                return fail("Task not found");
            auto row = statement->step();
            if (!row || !*row)
                return fail("Task not found");
            workspace = statement->column_optional_text(0);
            own_category = statement->column_optional_text(1);
            task.project_id = statement->column_optional_text(2);
        }
        if (!workspace)
            return fail("This task isn't in a workspace, so it can't track time.");
        task.workspace_id = *workspace;
        // The first source that answers wins: the task's own category, the workspace's default,
        // then the one the hook finds. The choice serves the timer and is not written to the
        // entry.
        auto category = own_category;
        if (!category)
            category = workspaces::default_category_id(db, task.workspace_id);
        if (!category)
            category = hooks.first_category_id(db, task.workspace_id);
        if (!category)
            return fail("This workspace has no categories to track against.");
        task.category_id = *category;

        // The timer is the user's own time; the card's stamps and column are the workspace's, and
        // change only when the user may write its calendar.
        bool writes_card = static_cast<bool>(check_calendar_write(app, db, workspace));
        // Must be read before the update below fills the stamp; afterwards a first start would
        // look like a repeated one and "Started" would not be logged.
        auto was_started = db.query_i64("SELECT started_at_unix IS NOT NULL FROM calendar_entries WHERE id = ?1", entry_id);
        bool started_before = was_started && *was_started && **was_started != 0;
        // COALESCE below keeps the first start: a card stamped 1000 and started again at 5000
        // keeps started_at_unix 1000 and gets updated_at 5000.
        auto now = now_unix(app);
        // The tracked time is in the journal already; the card's start stamp is a courtesy.
        if (writes_card)
            (void)db.execute("UPDATE calendar_entries SET started_at_unix = COALESCE(started_at_unix, ?2), updated_at = ?2 WHERE id = ?1", entry_id, now);
        if (!started_before && writes_card)
            (void)write_entry_log(db, entry_id, "auto", "Started", now); // an automatic line is a courtesy; the change it notes stands

        OptText first_column;
        if (writes_card && task.project_id) {
            if (auto first = db.query_text("SELECT id FROM calendar_statuses WHERE project_id = ?1 ORDER BY sort_order, name LIMIT 1", *task.project_id);
                first && *first)
                first_column = **first;
        }
        if (auto target = writes_card ? in_progress_status_for(db, entry_id) : std::nullopt) {
            OptText current;
            if (auto stored = db.query_text("SELECT status_id FROM calendar_entries WHERE id = ?1", entry_id); stored && *stored)
                current = **stored;
            // Only a card that is on no column yet, or still waits in the first one, moves.
            if (!current || (current == first_column && *current != target->id)) {
                // The card stays in its column and the timer runs on; the move is a courtesy.
                (void)db.execute("UPDATE calendar_entries SET status_id = ?2, updated_at = ?3 WHERE id = ?1", entry_id, target->id, now_unix(app));
                // An automatic line is a courtesy; the change it notes stands.
                (void)write_entry_log(db, entry_id, "auto", "Moved to " + target->name, now_unix(app));
            }
        }
    }
    // The guard's block has closed, so the lock taken above is not held during these calls. The
    // workspace opens before the timer starts in it, and emit_changed is reached only when both
    // succeed.
    TV_TRY_VOID(hooks.open_workspace(task.workspace_id));
    TV_TRY_VOID(hooks.timer_start(task.workspace_id, task.category_id, task.project_id));
    emit_changed(app, task.workspace_id);
    return {};
}

Result<std::int64_t> task_actual_minutes(App& app, std::string const& entry_id)
{
    auto& hooks = of(app).task_time();
    auto* state = TV_TRY(db_state(app));
    OptText workspace;
    OptText category;
    OptInt started;
    OptInt completed;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        auto statement = TV_TRY(guard->prepare("SELECT workspace_id, category_id, started_at_unix, completed_at FROM calendar_entries WHERE id = ?1"));
        TV_TRY_VOID(statement.bind(1, entry_id));
        if (!TV_TRY(statement.step()))
            return fail("Query returned no rows");
        // NULL passes, but a value of the wrong storage type is reported as an error before the
        // reads below.
        for (int column : { 0, 1 })
            if (!statement.column_is_null(column) && statement.column_type(column) != sql::ColumnType::Text)
                return fail(statement.column_type_error(column));
        for (int column : { 2, 3 })
            if (!statement.column_is_null(column) && statement.column_type(column) != sql::ColumnType::Integer)
                return fail(statement.column_type_error(column));
        workspace = statement.column_optional_text(0);
        category = statement.column_optional_text(1);
        started = statement.column_optional_i64(2);
        completed = statement.column_optional_i64(3);
    }
    if (!workspace || !category || !started)
        return std::int64_t { 0 };
    // An unfinished task counts up to now. With start 1000 and completion 4600 the hook is asked
    // for 1000 to 4601.
    auto end = completed ? *completed : now_unix(app);
    auto spans = TV_TRY(hooks.list_time_entries(*workspace, *started, end + 1));
    // Seconds are summed before dividing, so two spans of 30 seconds make 1 minute; the remainder
    // is dropped, so 119 seconds also give 1.
    std::int64_t seconds = 0;
    for (auto const& span : spans)
        if (span.category_id == *category)
            seconds += span.duration_seconds;
    return seconds / 60;
}

} // namespace tovelin::calendar
