/*
 * Changes, deletes and completes calendar entries, either whole or for part of a series. scope_of
 * turns the caller's text and occurrence into one of three scopes: a single occurrence is written
 * as an override beside the entry, this-and-future ends the series at the occurrence, and all
 * touches the entry's own row. Each public function checks write access and does its work under
 * one hold of the database lock, then announces the change after releasing it. Imported entries
 * are held to tighter rules: they cannot be split or moved to another workspace.
 */
#include "calendar/calendar_edits.h"

#include "calendar/calendar_series.h"
#include "calendar/calendar_zone.h"
#include "core/app.h"
#include "core/db_handle.h"

namespace tovelin::calendar {

namespace {


    enum class Scope { This, ThisAndFuture, All };

    // Without an occurrence the scope is All whatever the text says, so "this" alone still means
    // the whole entry. That is why the other two cases may dereference the occurrence unchecked.
    // An unknown text also falls back to All.
    Scope scope_of(OptText const& text, OptInt occurrence)
    {
        if (!occurrence || !text)
            return Scope::All;
        if (*text == "this")
            return Scope::This;
        if (*text == "this_and_future")
            return Scope::ThisAndFuture;
        return Scope::All;
    }

    Result<DbState*> db_state(App& app)
    {
        auto* state = app.try_state<DbState>();
        if (!state)
            return fail("database is not open");
        return state;
    }

    // The given list replaces the old one completely, so an empty list removes all tags. OR IGNORE
    // keeps a tag listed twice from failing the edit.
    Result<void> replace_tags(sql::Connection& db, std::string const& id, std::vector<std::string> const& tags)
    {
        TV_TRY_VOID(db.execute("DELETE FROM entry_tags WHERE entry_id = ?1", id));
        for (auto const& tag : tags)
            TV_TRY_VOID(db.execute("INSERT OR IGNORE INTO entry_tags (entry_id, tag_id) VALUES (?1, ?2)", id, tag));
        return {};
    }

    Result<void> update_whole(sql::Connection& db, std::string const& id, EntryInput const& input, std::int64_t now)
    {
        // Compared with the stored workspace before anything is written, so a refused move changes
        // nothing.
        if (is_imported(db, id)) {
            auto stored = workspace_of(db, id);
            if (stored != input.workspace_id)
                return fail(STAYS_MESSAGE);
        }
        // The old zone and rule are read here because the UPDATE below overwrites both.
        OptText current_zone;
        bool was_series = false;
        if (auto statement = db.prepare("SELECT tz, recurrence_rule IS NOT NULL AND trim(recurrence_rule) <> '' FROM calendar_entries WHERE id = ?1");
            statement && statement->bind(1, id) && statement->step().value_or(false)) {
            current_zone = statement->column_optional_text(0);
            was_series = statement->column_i64(1) != 0;
        }
        // A given zone wins. Otherwise an entry without a rule ends up with no zone, an existing
        // series keeps the one it has, even none, and an entry that has just become a series takes
        // its stored zone or else the machine's.
        OptText zone;
        if (input.tz)
            zone = input.tz;
        else if (input.recurrence_rule && !trimmed(*input.recurrence_rule).empty())
            zone = was_series ? current_zone : current_zone ? current_zone : machine_tz_name();
        // Null means the caller said nothing about attendees and the stored ones may stay; an
        // empty list is not null and replaces them.
        OptText attendees = input.attendees ? OptText(id_list_json(*input.attendees)) : std::nullopt;
        // Set only for an assignee given as a plain id, not "local" and not a text with an @; it
        // lets the attendees follow the assignee below.
        OptText moved_to;
        if (input.assignee_user_id && *input.assignee_user_id != "local" && input.assignee_user_id->find('@') == std::string::npos)
            moved_to = id_list_json({ *input.assignee_user_id });
        // Most columns take the input as it is, so a null clears them; attendees, assignee and
        // attachments keep their value on null, and first_planned_date keeps the first date it
        // ever got. SQLite evaluates the right-hand sides against the old row, so the attendees
        // test sees the former assignee: a list of just u1 becomes u2 when the task passes from u1
        // to u2, while a list of u1 and u3 stays.
        TV_TRY_VOID(db.execute(
            "UPDATE calendar_entries SET workspace_id = ?2, type = ?3, title = ?4, notes = ?5, category_id = ?6, project_id = ?7, status_id = ?8, "
            "start_unix = ?9, end_unix = ?10, all_day = ?11, estimate_minutes = ?12, planned_date = ?13, due_unix = ?14, "
            "remind_offset_minutes = ?15, tz = ?16, recurrence_rule = ?17, priority = ?18, first_planned_date = COALESCE(first_planned_date, ?19), "
            "updated_at = ?20, is_milestone = ?22, away = ?23, colour = ?24, "
            "attendees = CASE WHEN ?25 IS NOT NULL THEN ?25 "
            "  WHEN ?30 IS NOT NULL AND (attendees IS NULL OR attendees = json_array(assignee_user_id)) THEN ?30 ELSE attendees END, "
            "assignee_user_id = COALESCE(?26, assignee_user_id), buffer_before_minutes = ?27, buffer_after_minutes = ?28, "
            "attachments = CASE WHEN ?29 IS NULL THEN attachments ELSE ?29 END WHERE id = ?1 AND user_id = ?21",
            id, input.workspace_id, input.type, trimmed(input.title), input.notes, input.category_id, input.project_id, input.status_id,
            input.start_unix, input.end_unix, input.all_day, input.estimate_minutes, input.planned_date, input.due_unix, input.remind_offset_minutes,
            zone, input.recurrence_rule, input.priority.value_or(1), input.planned_date, now, "local", input.is_milestone, input.away, input.colour,
            attendees, input.assignee_user_id, input.buffer_before_minutes, input.buffer_after_minutes, input.attachments, moved_to));
        return replace_tags(db, id, input.tag_ids);
    }

} // namespace

// An external id alone is not enough. The entry must also come from the provider, which a null
// origin counts as, or have attendee emails; an entry of another origin with an empty email list
// is not imported.
bool is_imported(sql::Connection& db, std::string_view id)
{
    auto found = db.query_i64("SELECT 1 FROM calendar_entries WHERE id = ?1 AND external_id IS NOT NULL AND "
                              "(COALESCE(external_origin, 'provider') = 'provider' OR (attendee_emails IS NOT NULL AND attendee_emails <> '[]'))",
        id);
    return found && *found;
}

Result<CalendarEntry> update_entry(App& app, std::string const& id, EntryInput const& input, OptText const& edit_scope, OptInt occurrence)
{
    if (trimmed(input.title).empty())
        return fail("Title is required");
    auto author = current_account_of(app);
    auto* state = TV_TRY(db_state(app));
    auto now = now_unix(app);
    CalendarEntry answer;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& db = guard.connection();
        // The entry where it is and where the edit puts it (a new series part, or a move).
        TV_TRY_VOID(check_entry_write(app, db, id));
        TV_TRY_VOID(check_calendar_write(app, db, input.workspace_id));
        switch (scope_of(edit_scope, occurrence)) {
        case Scope::ThisAndFuture: {
            // Refused before set_until runs, so the imported series is left whole.
            if (is_imported(db, id))
                return fail(SPLIT_CHANGE_MESSAGE);
            // The old series is ended first and loses its overrides from this occurrence on; the
            // input then becomes a new entry. The answer is that new entry, so its id differs from
            // the one passed in.
            TV_TRY_VOID(set_until(db, id, *occurrence, now));
            drop_overrides_from(db, id, *occurrence);
            auto made = TV_TRY(insert_entry(db, input, author, now));
            answer = TV_TRY(fetch_entry(db, made));
            break;
        }
        case Scope::This: {
            // Starts from the override already stored, so what this edit does not set, such as a
            // completion stamp, survives it.
            auto value = find_override(db, id, *occurrence).value_or(Override {});
            value.action = "modified";
            value.title = trimmed(input.title);
            value.notes = input.notes;
            value.start_unix = input.start_unix;
            value.end_unix = input.end_unix;
            value.category_id = input.category_id;
            value.status_id = input.status_id;
            TV_TRY_VOID(put_override(db, id, *occurrence, value));
            // Fetches the entry by its own id; the edited values were stored in the override, not
            // in the entry's row.
            answer = TV_TRY(fetch_entry(db, id));
            break;
        }
        case Scope::All:
            TV_TRY_VOID(update_whole(db, id, input, now));
            answer = TV_TRY(fetch_entry(db, id));
            break;
        }
    }
    emit_changed(app, input.workspace_id);
    return answer;
}

Result<void> delete_entry(App& app, std::string const& id, OptText const& edit_scope, OptInt occurrence)
{
    auto* state = TV_TRY(db_state(app));
    OptText workspace;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& db = guard.connection();
        TV_TRY_VOID(check_entry_write(app, db, id));
        switch (scope_of(edit_scope, occurrence)) {
        case Scope::ThisAndFuture:
            if (is_imported(db, id))
                return fail(SPLIT_DELETE_MESSAGE);
            workspace = workspace_of(db, id);
            TV_TRY_VOID(set_until(db, id, *occurrence, now_unix(app)));
            drop_overrides_from(db, id, *occurrence);
            break;
        case Scope::This: {
            // Built fresh, unlike in an edit: a cancelled occurrence carries over nothing from an
            // earlier change to it.
            Override cancelled;
            cancelled.action = "cancelled";
            TV_TRY_VOID(put_override(db, id, *occurrence, cancelled));
            workspace = workspace_of(db, id);
            break;
        }
        case Scope::All:
            // Has to be read before the DELETE, since the announcement after the lock needs the
            // workspace and the row will be gone.
            workspace = workspace_of(db, id);
            TV_TRY_VOID(db.execute("DELETE FROM calendar_entries WHERE id = ?1 AND user_id = ?2", id, "local"));
            // The entry is gone; a leftover tag or override row names nothing that is shown.
            (void)db.execute("DELETE FROM entry_tags WHERE entry_id = ?1", id);
            (void)db.execute("DELETE FROM calendar_overrides WHERE master_id = ?1", id);
            break;
        }
    }
    emit_changed(app, workspace);
    return {};
}

Result<void> complete_entry(App& app, std::string const& id, bool done, OptInt occurrence)
{
    auto* state = TV_TRY(db_state(app));
    auto now = now_unix(app);
    OptText workspace;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& db = guard.connection();
        TV_TRY_VOID(check_entry_write(app, db, id));
        if (occurrence) {
            // The completion goes into the occurrence's override, so the series row stays open and
            // an earlier change of title or time to this occurrence is kept.
            auto value = find_override(db, id, *occurrence).value_or(Override {});
            value.action = "modified";
            value.completed_at = done ? OptInt(now) : std::nullopt;
            TV_TRY_VOID(put_override(db, id, *occurrence, value));
        } else {
            // Completing again moves the stamp to now, unlike a move between done columns on the
            // board; `done` false clears it.
            TV_TRY_VOID(db.execute("UPDATE calendar_entries SET completed_at = ?2, updated_at = ?3 WHERE id = ?1 AND user_id = ?4", id,
                done ? OptInt(now) : std::nullopt, now, "local"));
        }
        workspace = workspace_of(db, id);
    }
    emit_changed(app, workspace);
    return {};
}

} // namespace tovelin::calendar
