/*
 * Removes rows that stand for a whole Outlook series once its occurrences are rows of their own,
 * after carrying over what was added to them here. heal_stale_master takes rows of provider origin
 * and heal_local_master those made here; both lead to heal_master_row, which merges the row into
 * one occurrence, while a repeating local entry goes through handover_series, which spreads it
 * over the occurrences in hand. In these moves the source row is deleted last, so a failed step
 * keeps it for another attempt. Where a local row has to stay, guard_row can mark it as one with
 * guests and as synced.
 */
#include "extcal/extcal_ms_heal.h"

#include "calendar/calendar_zone.h"
#include "core/debug_log.h"
#include "extcal/extcal_cleanups.h"
#include "extcal/extcal_dates.h"
#include "extcal/extcal_links.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tovelin::extcal {

namespace {

    // Filled into the single target by heal_master_row where the target has no value. The array
    // size is part of the type: raising it without adding a name leaves a null pointer for
    // keep_or_take.
    constexpr std::array<char const*, 18> MERGED_COLUMNS { "project_id", "category_id", "status_id", "colour", "deal_id", "assignee_user_id",
        "estimate_minutes", "planned_date", "first_planned_date", "due_unix", "completed_at", "attachments", "buffer_before_minutes",
        "buffer_after_minutes", "remind_offset_minutes", "started_at_unix", "today_bite_minutes", "done_minutes" };
    // Copied onto each occurrence in hand. Planned and due dates are left out, as handover_series
    // works them out per occurrence.
    constexpr std::array<char const*, 9> EVERY_OCCURRENCE_COLUMNS { "category_id", "colour", "deal_id", "assignee_user_id", "estimate_minutes",
        "attachments", "buffer_before_minutes", "buffer_after_minutes", "remind_offset_minutes" };
    // Progress goes to one occurrence alone: 30 done minutes copied onto four rows would add up to
    // 120.
    constexpr std::array<char const*, 5> ANCHOR_COLUMNS { "project_id", "status_id", "started_at_unix", "today_bite_minutes", "done_minutes" };
    constexpr std::int64_t MATCH_WINDOW = 3600;
    // This is 14 hours in seconds. An all-day start is midnight UTC, and a local midnight can lie
    // up to 14 hours from it.
    constexpr std::int64_t MATCH_WINDOW_ALL_DAY = 50'400;

    // Each statement built with this must bind the source row as ?2. The column name goes into the
    // SQL as it is, so pass constants only.
    std::string source(char const* column) { return fmt::format("(SELECT m.{} FROM calendar_entries m WHERE m.id = ?2)", column); }

    // The target's own value wins: "colour" gives colour = COALESCE(colour, (SELECT m.colour
    // ...)), so a second run changes nothing that is already set.
    template<std::size_t N>
    std::string keep_or_take(std::array<char const*, N> const& columns)
    {
        std::string out;
        for (auto const* column : columns) {
            if (!out.empty())
                out += ", ";
            out += fmt::format("{} = COALESCE({}, {})", column, column, source(column));
        }
        return out;
    }

    struct Row {
        std::string id;
        std::optional<std::int64_t> start;
        bool all_day { false };
    };

    // The query must give the id in column 0 and the start in column 1; column 2 is read only when
    // `with_all_day` is set. No row, a NULL id and a failed query all come back as none.
    std::optional<Row> first_row(sql::Connection& connection, std::string_view sql, std::string const& a, std::string const& b,
        std::optional<std::string> const& c = std::nullopt, bool with_all_day = false)
    {
        auto statement = connection.prepare(sql);
        if (!statement)
            return std::nullopt;
        auto bound = c ? statement->bind_all(a, b, *c) : statement->bind_all(a, b);
        if (!bound)
            return std::nullopt;
        auto row = statement->step();
        if (!row || !*row || statement->column_is_null(0))
            return std::nullopt;
        return Row { statement->column_text(0), statement->column_optional_i64(1), with_all_day && statement->column_optional_i64(2).value_or(0) != 0 };
    }

    // "%Y-%m-%d" of an instant on this computer's clock face.
    std::optional<std::string> local_date(std::int64_t instant)
    {
        auto wall = calendar::to_wall(calendar::machine_zone_or_utc(), instant);
        if (!wall)
            return std::nullopt;
        // Zero padding makes text order equal date order, which handover_series relies on when it
        // compares with today.
        return fmt::format("{:04}-{:02}-{:02}", wall->year, wall->month, wall->day);
    }

    // An all-day start is midnight UTC, so reading it on the local clock could give the wrong day:
    // 1,704,067,200 is 1 January 2024, but still 31 December at UTC-5.
    std::optional<std::string> occurrence_date(std::optional<std::int64_t> start, bool all_day)
    {
        if (!start)
            return std::nullopt;
        if (all_day) {
            auto date = all_day_date(*start);
            return date.empty() ? std::nullopt : std::optional(date);
        }
        return local_date(*start);
    }

    // Copies (and with `remove_source` moves) the entry's tags, activity log, date overrides and
    // invitation answers from one row to another. Stops at the first step that fails and answers
    // false: the caller then keeps the source row, so nothing still on it is deleted with it, and
    // a later round runs the move again (the copies ignore what already moved).
    bool move_people(sql::Connection& connection, std::string const& from, std::string const& to, bool remove_source)
    {
        if (!connection.execute(
                "INSERT OR IGNORE INTO entry_tags (entry_id, tag_id) SELECT ?2, tag_id FROM entry_tags WHERE entry_id = ?1", from, to))
            return false;
        // handover_series passes false: it gives the log to one occurrence and applies the
        // overrides itself, so both must still be on the source row.
        if (remove_source) {
            if (!connection.execute("DELETE FROM entry_tags WHERE entry_id = ?1", from)
                || !connection.execute("UPDATE calendar_entry_log SET entry_id = ?2 WHERE entry_id = ?1", from, to)
                || !connection.execute("UPDATE calendar_overrides SET master_id = ?2 WHERE master_id = ?1", from, to))
                return false;
        }
        for (auto const* table : { "calendar_invite_answers", "calendar_invite_acks" }) {
            if (!connection.execute(
                    fmt::format(
                        "INSERT OR IGNORE INTO {0} (entry_id, status, at) SELECT ?2, status, at FROM {0} WHERE entry_id = ?1", table),
                    from, to))
                return false;
            if (remove_source && !connection.execute(fmt::format("DELETE FROM {} WHERE entry_id = ?1", table), from))
                return false;
        }
        return true;
    }

} // namespace

// Given guests replace the stored list; without them an empty list gets the placeholder "(series)"
// and a filled one stays. The WHERE clause skips rows already in that state, so a second call
// returns 0 and heal_local_master answers Kept, not Guarded.
std::uint64_t guard_row(sql::Connection& connection, std::string const& entry_id, std::optional<std::string> const& guests)
{
    std::optional<std::string> given = guests && !guests->empty() && *guests != "[]" ? guests : std::nullopt;
    auto done = connection.execute("UPDATE calendar_entries SET attendee_emails = COALESCE(?2, CASE WHEN attendee_emails IS NULL OR attendee_emails = '[]' "
                                   "THEN json_array('(series)') ELSE attendee_emails END), sync_state = 'synced' WHERE id = ?1 AND "
                                   "(attendee_emails IS NOT COALESCE(?2, CASE WHEN attendee_emails IS NULL OR attendee_emails = '[]' THEN json_array('(series)') "
                                   "ELSE attendee_emails END) OR sync_state IS NOT 'synced')",
        entry_id, given);
    return done ? static_cast<std::uint64_t>(connection.changes()) : 0;
}

std::uint64_t delete_master_row(sql::Connection& connection, std::string const& row_id)
{
    if (!connection.execute("DELETE FROM calendar_entries WHERE id = ?1", row_id))
        return 0;
    // Taken before the next statement, which would replace the count.
    auto deleted = static_cast<std::uint64_t>(connection.changes());
    // A queued change left behind is swept by the next push, which drops those of entries that are gone.
    if (deleted > 0)
        (void)connection.execute("DELETE FROM extcal_writeback WHERE entry_id = ?1", row_id);
    return deleted;
}

// Looks for a row stored under the series id itself. A NULL origin counts as provider.
// `occurrences` holds external ids, not row ids.
HealOutcome heal_stale_master(
    sql::Connection& connection, std::string const& workspace_id, std::string const& series_id, std::vector<std::string> const& occurrences, std::int64_t now)
{
    auto row = first_row(connection,
        "SELECT id, start_unix FROM calendar_entries WHERE workspace_id = ?1 AND external_provider = 'ms' AND external_id = ?2 "
        "AND COALESCE(external_origin, 'provider') = 'provider'",
        workspace_id, series_id);
    if (!row)
        return HealOutcome::Nothing;
    return heal_master_row(connection, workspace_id, row->id, row->start, occurrences, now);
}

// A row without local data is simply deleted. Otherwise its data needs an occurrence row to go to;
// with none found the answer is Kept and the row stays.
HealOutcome heal_master_row(sql::Connection& connection, std::string const& workspace_id, std::string const& row_id, std::optional<std::int64_t> start,
    std::vector<std::string> const& occurrences, std::int64_t now)
{
    if (!entry_has_local_data(connection, row_id))
        return delete_master_row(connection, row_id) > 0 ? HealOutcome::Removed : HealOutcome::Nothing;
    std::vector<Row> candidates;
    for (auto const& occurrence : occurrences) {
        if (auto found = first_row(connection,
                "SELECT id, start_unix FROM calendar_entries WHERE workspace_id = ?1 AND external_provider = 'ms' AND external_id = ?2 "
                "AND COALESCE(external_origin, 'provider') = 'provider' AND id <> ?3",
                workspace_id, occurrence, row_id))
            candidates.push_back(*found);
    }
    if (candidates.empty())
        return HealOutcome::Kept;
    // Picks the occurrence with the row's own start, else the earliest start, else the first
    // found. With a row at 1,000 and occurrences at 400 and 1,000 the second is taken; with 400
    // and 700 the first. The pointer is into `candidates`, which must not change from here on.
    Row const* target = nullptr;
    if (start) {
        auto same = std::ranges::find_if(candidates, [&](Row const& candidate) { return candidate.start == start; });
        if (same != candidates.end())
            target = &*same;
    }
    if (!target) {
        for (auto const& candidate : candidates) {
            if (candidate.start && (!target || *candidate.start < *target->start))
                target = &candidate;
        }
    }
    if (!target)
        target = &candidates.front();
    // Priority 1 is treated as unset and gives way to the row's value. is_milestone and
    // defer_count take the larger value, not a sum, so merging again after a failure doesn't count
    // twice: 2 and 3 give 3.
    auto moved = connection.execute("UPDATE calendar_entries SET " + keep_or_take(MERGED_COLUMNS)
            + ", priority = CASE WHEN priority = 1 THEN " + source("priority") + " ELSE priority END, is_milestone = MAX(is_milestone, COALESCE("
            + source("is_milestone") + ", 0)), defer_count = MAX(defer_count, COALESCE(" + source("defer_count") + ", 0)), updated_at = ?3 WHERE id = ?1",
        target->id, row_id, now);
    if (!moved) {
        debug::logf("extcal: ms heal {} - could not move data off master {} ({}) - kept", workspace_id, row_id, moved.error());
        return HealOutcome::Kept;
    }
    // The master goes only once everything of it is on the occurrence: a step that fails keeps it,
    // and the next pull merges again (every step keeps what already moved).
    auto guests_moved = connection.execute("UPDATE calendar_entries SET attendees = " + source("attendees")
            + " WHERE id = ?1 AND (attendees IS NULL OR attendees = '[]' OR attendees = json_array(created_by)) AND " + source("attendees")
            + " IS NOT NULL AND attendees IS NOT " + source("attendees"),
        target->id, row_id);
    // The statement above takes the attendees over where the occurrence has none or just its
    // creator. `true` moves tags, log, overrides and answers off the row, since it is deleted
    // next.
    if (!guests_moved || !move_people(connection, row_id, target->id, true)) {
        debug::logf("extcal: ms heal {} - could not move guests, tags or log off master {} - kept", workspace_id, row_id);
        return HealOutcome::Kept;
    }
    return delete_master_row(connection, row_id) > 0 ? HealOutcome::Merged : HealOutcome::Kept;
}

// Works on one row of local origin under the series id. A repeating entry goes to handover_series;
// a plain one is merged by heal_master_row if it carries no notes and is an event. `read` false
// means no merging: `occurrences` is not used and the row is at most guarded.
HealOutcome heal_local_master(sql::Connection& connection, std::string const& workspace_id, std::string const& series_id, std::vector<std::string> const& occurrences,
    bool read, std::optional<std::string> const& guests, std::int64_t now)
{
    auto statement = connection.prepare("SELECT id, start_unix, recurrence_rule IS NOT NULL AND recurrence_rule <> '' FROM calendar_entries "
                                        "WHERE workspace_id = ?1 AND external_provider = 'ms' AND external_id = ?2 AND external_origin IS 'local'");
    if (!statement || !statement->bind_all(workspace_id, series_id))
        return HealOutcome::Nothing;
    auto step = statement->step();
    if (!step || !*step || statement->column_is_null(0))
        return HealOutcome::Nothing;
    auto row_id = statement->column_text(0);
    auto start = statement->column_optional_i64(1);
    bool repeating = statement->column_i64(2) != 0;
    auto guarded = [&] { return guard_row(connection, row_id, guests) > 0 ? HealOutcome::Guarded : HealOutcome::Kept; };
    bool has_guests = guests && !guests->empty() && *guests != "[]";
    if (repeating) {
        if (read) {
            auto code = handover_series(connection, workspace_id, row_id, occurrences, now);
            if (code != HealOutcome::Kept)
                return code;
        }
        // Without a guest list a repeating entry is left unmarked, so it doesn't get the
        // placeholder of guard_row.
        return has_guests ? guarded() : HealOutcome::Kept;
    }
    // Work queued under the series id that stays is refused by the send check, which sees a series
    // master, and settled then.
    (void)connection.execute("DELETE FROM extcal_tombstones WHERE provider = 'ms' AND external_id = ?1", series_id);
    (void)connection.execute("DELETE FROM extcal_writeback WHERE workspace_id = ?1 AND provider = 'ms' AND external_id = ?2", workspace_id, series_id);
    // heal_master_row carries neither notes nor type, so a row with either to lose is not merged.
    // Notes of spaces alone count as none, and a failed read counts as something to keep.
    auto keeps = connection.query_i64("SELECT (notes IS NOT NULL AND trim(notes) <> '') OR type IS NOT 'event' FROM calendar_entries WHERE id = ?1", row_id);
    if (!keeps || !*keeps || **keeps != 0) {
        if (read)
            debug::logf("extcal: ms heal {} - one of ours under series {} carries notes or is a task - kept, guarded", workspace_id, series_id);
        return guarded();
    }
    if (read) {
        auto code = heal_master_row(connection, workspace_id, row_id, start, occurrences, now);
        if (code != HealOutcome::Kept)
            return code;
    }
    return guarded();
}

// Spreads a repeating entry over its occurrence rows in a fixed order: check that the progress
// will have a place to go, copy the shared values onto each row, apply the date overrides, give
// progress and log to one anchor row, then clear and delete the entry. A failed write on the way
// answers Kept; Nothing means the entry itself couldn't be read.
HealOutcome handover_series(
    sql::Connection& connection, std::string const& workspace_id, std::string const& row_id, std::vector<std::string> const& occurrences, std::int64_t now)
{
    struct Occ {
        std::string graph_id;
        Row row;
    };
    std::vector<Occ> in_hand;
    for (auto const& occurrence : occurrences) {
        auto found = first_row(connection,
            "SELECT id, start_unix, all_day FROM calendar_entries WHERE workspace_id = ?1 AND external_provider = 'ms' AND external_id = ?2 AND id <> ?3",
            workspace_id, occurrence, row_id, true);
        // Two listed ids may lead to the same row; it is held once, or cancelling it would leave a
        // second copy in the list.
        if (found && std::ranges::none_of(in_hand, [&](Occ const& held) { return held.row.id == found->id; }))
            in_hand.push_back(Occ { occurrence, *found });
    }
    if (in_hand.empty())
        return HealOutcome::Kept;
    auto entry = connection.prepare("SELECT start_unix, external_calendar_id, type FROM calendar_entries WHERE id = ?1");
    if (!entry || !entry->bind_all(row_id))
        return HealOutcome::Nothing;
    auto entry_row = entry->step();
    if (!entry_row || !*entry_row)
        return HealOutcome::Nothing;
    auto entry_start = entry->column_optional_i64(0);
    auto calendar_id = kv_get(connection, k(workspace_id, "calendar_id"));
    if (!calendar_id)
        calendar_id = entry->column_optional_text(1);
    bool task = entry->column_optional_text(2) == "task";
    auto entry_type = entry->column_optional_text(2);
    auto today = local_date(now).value_or("");

    struct Change {
        std::int64_t at { 0 };
        bool cancelled { false };
        std::optional<std::string> title, notes, category, status;
        std::optional<std::int64_t> start, end, completed;
    };
    std::vector<Change> changes;
    if (auto overrides = connection.prepare("SELECT occurrence_unix, action, title, notes, start_unix, end_unix, category_id, status_id, completed_at "
                                            "FROM calendar_overrides WHERE master_id = ?1 ORDER BY occurrence_unix");
        overrides && overrides->bind_all(row_id)) {
        while (true) {
            auto step = overrides->step();
            if (!step || !*step)
                break;
            if (overrides->column_is_null(0))
                continue;
            // The initialisers follow the order of the struct's members, not of the columns:
            // category and status (6, 7) come before start and end (4, 5).
            changes.push_back(Change { overrides->column_i64(0), overrides->column_optional_text(1) == "cancelled", overrides->column_optional_text(2),
                overrides->column_optional_text(3), overrides->column_optional_text(6), overrides->column_optional_text(7), overrides->column_optional_i64(4),
                overrides->column_optional_i64(5), overrides->column_optional_i64(8) });
        }
    }

    // The occurrence in hand an override belongs to: the nearest start within an hour (14 hours
    // for an all-day date), the earlier in hand on a tie.
    auto nearest_to = [](std::vector<Occ>& list, std::int64_t at) {
        auto nearest = list.end();
        std::int64_t best = 0;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (!it->row.start)
                continue;
            auto distance = *it->row.start > at ? *it->row.start - at : at - *it->row.start;
            // With `at` 10,000 and timed starts 12,000 and 14,000 the first is 2,000 away and
            // fits; the second is 4,000 away and beyond the 3,600 allowed.
            if (distance > (it->row.all_day ? MATCH_WINDOW_ALL_DAY : MATCH_WINDOW))
                continue;
            if (nearest == list.end() || distance < best) {
                nearest = it;
                best = distance;
            }
        }
        return nearest;
    };
    // When the cancelled dates would take every occurrence in hand, nothing could take the
    // entry's progress and activity log: it stays as it is rather than lose them.
    {
        // A trial on a copy, in the same order as the real pass below, so both remove the same
        // rows. A matched cancellation takes its row off the list, so the next one has to match
        // another.
        auto survivors = in_hand;
        for (auto const& change : changes) {
            auto found = nearest_to(survivors, change.at);
            if (change.cancelled && found != survivors.end())
                survivors.erase(found);
        }
        auto progress = connection.query_i64("SELECT project_id IS NOT NULL OR status_id IS NOT NULL OR started_at_unix IS NOT NULL OR today_bite_minutes IS NOT NULL "
                                             "OR done_minutes IS NOT NULL OR defer_count <> 0 OR EXISTS (SELECT 1 FROM calendar_entry_log WHERE entry_id = ?1) "
                                             "FROM calendar_entries WHERE id = ?1",
            row_id);
        // An unreadable answer counts as progress. Without any progress the entry may go even if
        // no occurrence is left.
        if (survivors.empty() && (!progress || !*progress || **progress != 0)) {
            debug::logf("extcal: ms series hand-over {} - every occurrence in hand is cancelled here and the entry has progress - kept as it is", workspace_id);
            return HealOutcome::Kept;
        }
    }

    // The entry's value replaces the occurrence's for notes, even if NULL, and for away, confirmed
    // and attendees if set, while keep_or_take prefers the occurrence's own. Origin becomes local,
    // so upsert_event leaves notes and away alone from then on. The due date keeps its distance
    // from the start: an entry at 1,000 due at 4,600 makes an occurrence at 90,000 due at 93,600.
    // ?7 switches the planned and due dates on.
    auto carry = "UPDATE calendar_entries SET type = COALESCE(?6, type), notes = " + source("notes") + ", away = COALESCE(" + source("away")
        + ", away), confirmed = COALESCE(" + source("confirmed") + ", confirmed), attendees = COALESCE(" + source("attendees")
        + ", attendees), external_origin = 'local', external_calendar_id = COALESCE(?5, external_calendar_id), " + keep_or_take(EVERY_OCCURRENCE_COLUMNS)
        + ", priority = CASE WHEN priority = 1 THEN COALESCE(" + source("priority") + ", 1) ELSE priority END, is_milestone = MAX(is_milestone, COALESCE("
        + source("is_milestone") + ", 0)), planned_date = CASE WHEN ?7 AND " + source("planned_date")
        + " IS NOT NULL THEN COALESCE(planned_date, ?3) ELSE planned_date END, first_planned_date = CASE WHEN ?7 AND " + source("first_planned_date")
        + " IS NOT NULL THEN COALESCE(first_planned_date, ?3) ELSE first_planned_date END, due_unix = CASE WHEN ?7 AND " + source("due_unix") + " IS NOT NULL AND "
        + source("start_unix") + " IS NOT NULL AND start_unix IS NOT NULL THEN COALESCE(due_unix, start_unix + (" + source("due_unix") + " - " + source("start_unix")
        + ")) ELSE due_unix END, updated_at = ?4 WHERE id = ?1";
    for (auto const& occ : in_hand) {
        auto date = occurrence_date(occ.row.start, occ.row.all_day);
        // Past or undated occurrences of a task don't get the task type, plan or due date. With
        // today 2024-03-10, the one of 2024-03-09 is left out and that of 2024-03-10 is included.
        bool planning = !(task && (!date || *date < today));
        auto carried = connection.execute(carry, occ.row.id, row_id, date, now, calendar_id, planning ? entry_type : std::nullopt, planning ? 1 : 0);
        if (!carried) {
            debug::logf("extcal: ms series hand-over {} - the entry could not be carried onto an occurrence ({}) - kept as it is", workspace_id, carried.error());
            return HealOutcome::Kept;
        }
        if (!move_people(connection, row_id, occ.row.id, false)) {
            debug::logf(
                "extcal: ms series hand-over {} - the entry's tags and answers could not be carried onto an occurrence - kept as it is",
                workspace_id);
            return HealOutcome::Kept;
        }
    }

    // From here each step must land before the entry goes, or a cancelled date, a changed one or
    // the progress would go with it; a step that fails keeps the entry, and the next pull hands
    // over again.
    auto kept = [&](std::string_view what) {
        debug::logf("extcal: ms series hand-over {} - {} - kept for the next pull", workspace_id, what);
        return HealOutcome::Kept;
    };

    std::size_t cancelled = 0;
    std::size_t changed = 0;
    std::size_t outside = 0;
    for (auto const& change : changes) {
        // Matches against the starts read at the beginning: moving a row below doesn't change
        // `in_hand`, so a moved date can't shift the match of a later one.
        auto nearest = nearest_to(in_hand, change.at);
        if (nearest == in_hand.end()) {
            ++outside;
            continue;
        }
        if (change.cancelled) {
            if (!connection.execute("DELETE FROM calendar_entries WHERE id = ?1", nearest->row.id))
                return kept("a cancelled date could not be removed");
            // The tombstone carries the Outlook id of the occurrence, so it has to be written
            // before `in_hand` drops that element.
            if (calendar_id
                && !connection.execute("INSERT OR IGNORE INTO extcal_tombstones (provider, external_id, workspace_id, origin, calendar_id) "
                                       "VALUES ('ms', ?1, ?2, 'local', ?3)",
                    nearest->graph_id, workspace_id, *calendar_id))
                return kept("a cancelled date could not be queued for Outlook");
            in_hand.erase(nearest);
            ++cancelled;
            continue;
        }
        auto date = occurrence_date(change.start ? change.start : nearest->row.start, nearest->row.all_day);
        bool send = change.title || change.start || change.end || change.completed;
        // A finished date of a task becomes a task even in the past, where the carry step above
        // left the type as it was.
        bool done_task = task && change.completed;
        // completed_at is set without COALESCE, so an override that isn't completed clears it. The
        // planned date follows the date only if the row has one or is a finished task.
        auto carried = connection.execute(
            "UPDATE calendar_entries SET title = COALESCE(?2, title), notes = COALESCE(?3, notes), start_unix = COALESCE(?4, start_unix), "
            "end_unix = COALESCE(?5, end_unix), category_id = COALESCE(?6, category_id), status_id = COALESCE(?7, status_id), "
            "completed_at = ?8, type = CASE WHEN ?12 THEN 'task' ELSE type END, planned_date = CASE WHEN ?9 IS NOT NULL AND "
            "(planned_date IS NOT NULL OR ?12) THEN ?9 ELSE planned_date END, sync_state = CASE WHEN ?10 THEN 'dirty' ELSE sync_state END, "
            "updated_at = ?11 WHERE id = ?1",
            nearest->row.id, change.title, change.notes, change.start, change.end, change.category, change.status, change.completed, date,
            send ? 1 : 0, now, done_task ? 1 : 0);
        if (!carried)
            return kept("a changed date could not be carried");
        ++changed;
    }

    // Same choice as in heal_master_row, among the rows left after the cancellations: equal start,
    // then earliest, then first.
    Occ const* anchor = nullptr;
    for (auto const& occ : in_hand) {
        if (entry_start && occ.row.start == entry_start) {
            anchor = &occ;
            break;
        }
    }
    if (!anchor) {
        for (auto const& occ : in_hand) {
            if (occ.row.start && (!anchor || *occ.row.start < *anchor->row.start))
                anchor = &occ;
        }
    }
    if (!anchor && !in_hand.empty())
        anchor = &in_hand.front();
    // No anchor means that all occurrences were cancelled; the trial above let that pass only for
    // an entry without progress.
    if (anchor) {
        if (!connection.execute("UPDATE calendar_entries SET " + keep_or_take(ANCHOR_COLUMNS) + ", defer_count = MAX(defer_count, COALESCE("
                    + source("defer_count") + ", 0)), updated_at = ?3 WHERE id = ?1",
                anchor->row.id, row_id, now)
            || !connection.execute("UPDATE calendar_entry_log SET entry_id = ?2 WHERE entry_id = ?1", row_id, anchor->row.id))
            return kept("the progress or the activity log could not be carried");
    }
    if (!connection.execute("DELETE FROM entry_tags WHERE entry_id = ?1", row_id))
        return kept("its tags could not be cleared");
    for (auto const* table : { "calendar_invite_answers", "calendar_invite_acks" }) {
        if (!connection.execute(fmt::format("DELETE FROM {} WHERE entry_id = ?1", table), row_id))
            return kept("its invitation answers could not be cleared");
    }
    // Cleared this late because a repeat after an earlier failure reads them again.
    if (!connection.execute("DELETE FROM calendar_overrides WHERE master_id = ?1", row_id))
        return kept("its changed dates could not be cleared");
    if (delete_master_row(connection, row_id) == 0)
        return kept("it could not be removed");
    debug::logf("extcal: ms pull {} - a repeating entry handed over to its Outlook series: {} occurrence(s) in hand, {} cancelled and {} changed one(s) carried, "
                "{} outside the window",
        workspace_id, in_hand.size(), cancelled, changed, outside);
    return HealOutcome::HandedOver;
}

// Drops the work queued under a refused series id, then deletes the row itself if it is of
// provider origin and holds no local data. The result counts deleted calendar rows, not queue
// rows.
std::uint64_t settle_refused_master(sql::Connection& connection, std::string const& workspace_id, std::string const& provider, std::string const& graph_id)
{
    // What stays is refused again at its next send and settled again.
    (void)connection.execute("DELETE FROM extcal_tombstones WHERE provider = ?1 AND external_id = ?2", provider, graph_id);
    (void)connection.execute("DELETE FROM extcal_writeback WHERE workspace_id = ?1 AND provider = ?2 AND external_id = ?3", workspace_id, provider, graph_id);
    auto row = first_row(connection,
        "SELECT id, NULL FROM calendar_entries WHERE workspace_id = ?1 AND external_provider = ?2 AND external_id = ?3 "
        "AND COALESCE(external_origin, 'provider') = 'provider'",
        workspace_id, provider, graph_id);
    if (!row || entry_has_local_data(connection, row->id))
        return 0;
    if (!connection.execute("DELETE FROM calendar_entries WHERE workspace_id = ?1 AND external_provider = 'ms' AND external_id = ?2 "
                            "AND COALESCE(external_origin, 'provider') = 'provider'",
            workspace_id, graph_id))
        return 0;
    return static_cast<std::uint64_t>(connection.changes());
}

} // namespace tovelin::extcal
