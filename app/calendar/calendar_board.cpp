/*
 * Keeps a project's board: creates, changes, orders and deletes its columns, lists them with their
 * cards, and moves cards between them. The writing functions share one path: get the DbState, take
 * its lock, check that the user may write, run the SQL, and announce the change once the locked
 * block has ended. Column names carry meaning here: the word lists decide whether a new column
 * counts as done and whether a move into a column counts as starting work. Moving a card therefore
 * also sets or clears its completion stamp, may set its start stamp, and adds lines to the entry's
 * log.
 */
#include "calendar/calendar_board.h"

#include "calendar/calendar_people.h"
#include "core/app.h"
#include "core/db_handle.h"
#include "workspaces/workspace_store_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tovelin::calendar {

namespace {

    using Json = nlohmann::json;

    // Turns a DbState the App does not hold into an error, so callers leave through TV_TRY before
    // they reach for the lock.
    Result<DbState*> db_state(App& app)
    {
        auto* state = app.try_state<DbState>();
        if (!state)
            return fail("database is not open");
        return state;
    }

    // Keep these words and those below in lower case: only the column name is folded before the
    // search, so a capital letter here would never match.
    constexpr std::array<std::string_view, 5> DONE_WORDS = { "done", "complete", "finished", "shipped", "delivered" };
    constexpr std::array<std::string_view, 4> IN_PROGRESS_WORDS = { "progress", "doing", "started", "active" };

    // Lower-cases ASCII letters only. The words looked for are ASCII, and no character outside
    // ASCII lower-cases into one of their letters, so a match is the same as after full Unicode
    // lower-casing.
    std::string lowered(std::string_view text)
    {
        std::string out(text);
        std::ranges::transform(out, out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        return out;
    }

    // Searches for substrings, not whole words: "In Progress" becomes "in progress", which
    // contains "progress". N is deduced, so lists of different lengths share this one function.
    template<std::size_t N>
    bool holds_any(std::string_view name, std::array<std::string_view, N> const& words)
    {
        auto low = lowered(name);
        return std::ranges::any_of(words, [&](std::string_view word) { return low.find(word) != std::string::npos; });
    }

} // namespace

bool names_done(std::string_view name) { return holds_any(name, DONE_WORDS); }
bool names_in_progress(std::string_view name) { return holds_any(name, IN_PROGRESS_WORDS); }

Json to_json(Status const& s)
{
    Json out = Json::object();
    out["id"] = s.id;
    out["projectId"] = s.project_id;
    out["name"] = s.name;
    out["sortOrder"] = s.sort_order;
    out["isDone"] = s.is_done;
    // An unset colour is written as null instead of being left out, so the key is present for
    // every status.
    out["colour"] = s.colour ? Json(*s.colour) : Json(nullptr);
    return out;
}

Result<Status> row_to_status(sql::Statement& row)
{
    // Types are checked before values are read, so a null or a wrongly typed cell becomes an error
    // naming its column and not a converted value.
    for (int column : { 0, 1, 2 })
        if (row.column_type(column) != sql::ColumnType::Text)
            return fail(row.column_type_error(column));
    for (int column : { 3, 4 })
        if (row.column_type(column) != sql::ColumnType::Integer)
            return fail(row.column_type_error(column));
    // The colour is the one column that may be null.
    if (!row.column_is_null(5) && row.column_type(5) != sql::ColumnType::Text)
        return fail(row.column_type_error(5));
    // The values are given by position, so the order of the SELECT list, of these reads and of the
    // fields of Status must change together. Any non-zero is_done reads as true.
    return Status { row.column_text(0), row.column_text(1), row.column_text(2), row.column_i64(3), row.column_i64(4) != 0,
        row.column_optional_text(5) };
}

std::optional<StatusRef> in_progress_status_for(sql::Connection& db, std::string_view entry_id)
{
    auto project = db.query_text("SELECT project_id FROM calendar_entries WHERE id = ?1", entry_id);
    // The first test covers a failed query, the second an entry that has no project; both mean
    // there is no column to offer.
    if (!project || !*project)
        return std::nullopt;
    auto statement = db.prepare("SELECT id, name FROM calendar_statuses WHERE project_id = ?1 AND is_done = 0 ORDER BY sort_order");
    if (!statement || !statement->bind(1, **project))
        return std::nullopt;
    // The open columns are gathered before one is chosen, because a match by name further along
    // wins over the second position.
    std::vector<StatusRef> open;
    // A failed step ends the loop just as the last row does, so the choice is made from the
    // columns read so far.
    while (statement->step().value_or(false)) {
        // A badly typed row is passed over, which also means it does not count towards the second
        // position below.
        if (statement->column_type(0) != sql::ColumnType::Text || statement->column_type(1) != sql::ColumnType::Text)
            continue;
        open.push_back({ statement->column_text(0), statement->column_text(1) });
    }
    // With To do, Ready and Doing open, in that order, Doing is returned although Ready comes
    // before it.
    for (auto const& column : open)
        if (names_in_progress(column.name))
            return column;
    // With To do and Ready open neither name matches, so Ready is returned; with To do alone there
    // is no answer.
    if (open.size() >= 2)
        return open[1];
    return std::nullopt;
}

namespace {

    // A board column changes as its project does.
    Result<void> check_status_write(App& app, sql::Connection& db, std::string const& status_id)
    {
        // The project is found through the column's own row, so this has to run while that row
        // still exists.
        auto project = db.query_text("SELECT project_id FROM calendar_statuses WHERE id = ?1", status_id);
        if (!project || !*project)
            return {};
        return check_project_write(app, db, **project);
    }

} // namespace

Result<Status> create_status(App& app, std::string const& project_id, std::string const& name)
{
    // The trimmed title is what gets tested, stored and returned, so a name of blanks is refused
    // like an empty one.
    auto title = trimmed(name);
    if (title.empty())
        return fail("Column name is required");
    auto* state = TV_TRY(db_state(app));
    // The done flag is derived from the title: "Shipped to client" starts as a done column,
    // "Review" does not. The sort order 0 is a placeholder until the project's columns have been
    // looked at.
    Status status { workspaces::new_uuid(), project_id, title, 0, names_done(title), std::nullopt };
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& db = guard.connection();
        // A column of no project would show on no board and could never be reached again.
        if (!TV_TRY(db.query_i64("SELECT COUNT(*) FROM calendar_projects WHERE id = ?1", project_id)).value_or(0))
            return fail("Project not found");
        TV_TRY_VOID(check_project_write(app, db, project_id));
        // The new column goes last: orders 0, 1 and 4 give 5, and a project without columns gives
        // 0. Should this query fail, the column is still created, with order 0.
        if (auto order = db.query_i64("SELECT COALESCE(MAX(sort_order) + 1, 0) FROM calendar_statuses WHERE project_id = ?1", project_id);
            order && *order)
            status.sort_order = **order;
        TV_TRY_VOID(db.execute("INSERT INTO calendar_statuses (id, project_id, name, sort_order, is_done) VALUES (?1, ?2, ?3, ?4, ?5)",
            status.id, project_id, title, status.sort_order, status.is_done));
    }
    // Sent after the block above has ended, so the database guard is already gone when the event
    // goes out.
    app.emit("calendar-changed", nullptr);
    return status;
}

Result<void> update_status(App& app, std::string const& id, OptText const& name, std::optional<bool> const& is_done, OptText const& colour)
{
    auto* state = TV_TRY(db_state(app));
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        TV_TRY_VOID(check_status_write(app, guard.connection(), id));
        // Stays null when no name was given, which the UPDATE reads as "keep the stored one".
        OptText new_name;
        if (name)
            new_name = trimmed(*name);
        // ?5 says whether a colour was given at all: the empty text clears it.
        OptText new_colour = colour && !colour->empty() ? colour : std::nullopt;
        // A null ?2 or ?3 keeps the stored value. The colour can also go back to null, so null
        // alone cannot mean "keep": no colour makes ?5 false and keeps it, an empty text makes ?5
        // true with a null ?4 and clears it, and a non-empty text replaces it.
        TV_TRY_VOID(guard->execute("UPDATE calendar_statuses SET name = COALESCE(?2, name), is_done = COALESCE(?3, is_done), "
                                   "colour = CASE WHEN ?5 THEN ?4 ELSE colour END WHERE id = ?1",
            id, new_name, is_done, new_colour, colour.has_value()));
    }
    app.emit("calendar-changed", nullptr);
    return {};
}

// Cards of the deleted column go to `reassign_to`, or are left without a status when it is null.
Result<void> delete_status(App& app, std::string const& id, OptText const& reassign_to)
{
    auto* state = TV_TRY(db_state(app));
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        TV_TRY_VOID(check_status_write(app, guard.connection(), id));
        // Moving the cards out changes them: only for one who may write the project's calendar.
        if (auto cards = guard->query_i64("SELECT count(*) FROM calendar_entries WHERE status_id = ?1", id); cards && cards->value_or(0) > 0) {
            // The workspace is reached by a join through the column's row, so this lookup has to
            // come before the DELETE.
            auto workspace = guard->query_text("SELECT p.workspace_id FROM calendar_statuses s JOIN calendar_projects p ON p.id = s.project_id WHERE s.id = ?1", id);
            TV_TRY_VOID(check_calendar_write(app, guard.connection(), workspace ? *workspace : OptText {}));
        }
        // The cards move out first: when that fails the column stays with them.
        TV_TRY_VOID(guard->execute("UPDATE calendar_entries SET status_id = ?2 WHERE status_id = ?1", id, reassign_to));
        TV_TRY_VOID(guard->execute("DELETE FROM calendar_statuses WHERE id = ?1", id));
    }
    app.emit("calendar-changed", nullptr);
    return {};
}

Result<void> reorder_statuses(App& app, std::vector<std::string> const& ordered_ids)
{
    auto* state = TV_TRY(db_state(app));
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        // All ids are checked before the first write, so a refused column leaves the whole order
        // as it was.
        for (auto const& id : ordered_ids)
            TV_TRY_VOID(check_status_write(app, guard.connection(), id));
        // The place in the list becomes the sort order: b, c, a are stored as 0, 1, 2. Columns not
        // in the list keep their number.
        for (std::size_t at = 0; at < ordered_ids.size(); ++at)
            TV_TRY_VOID(guard->execute("UPDATE calendar_statuses SET sort_order = ?2 WHERE id = ?1", ordered_ids[at], std::int64_t(at)));
    }
    app.emit("calendar-changed", nullptr);
    return {};
}

nlohmann::ordered_json to_json(BoardData const& board)
{
    Json statuses = Json::array();
    for (auto const& status : board.statuses)
        statuses.push_back(to_json(status));
    // An ordered object keeps its keys as inserted, so the output reads project, statuses, cards;
    // a plain json object would sort them by name.
    auto out = nlohmann::ordered_json::object();
    out["project"] = to_json(board.project);
    out["statuses"] = std::move(statuses);
    out["cards"] = to_json(board.cards);
    return out;
}

Result<BoardData> list_board(App& app, std::string const& project_id)
{
    auto* state = TV_TRY(db_state(app));
    auto guard = TV_TRY(state->db.lock_or_error());
    auto& db = guard.connection();
    BoardData board;
    board.project = TV_TRY(fetch_project(db, project_id));
    // The column list follows the order row_to_status reads. The name settles ties between equal
    // sort orders.
    auto columns = TV_TRY(db.prepare("SELECT id, project_id, name, sort_order, is_done, colour FROM calendar_statuses WHERE project_id = ?1 "
                                     "ORDER BY sort_order ASC, name ASC"));
    TV_TRY_VOID(columns.bind(1, project_id));
    while (TV_TRY(columns.step()))
        board.statuses.push_back(TV_TRY(row_to_status(columns)));
    // Cards come back as one list, not grouped by column, and a task without a status is included
    // too. Entries of other types in the project are left out.
    auto cards = TV_TRY(db.prepare(fmt::format("SELECT {} FROM calendar_entries WHERE user_id = ?1 AND project_id = ?2 AND type = 'task' "
                                               "ORDER BY sort_order ASC, COALESCE(start_unix, 0) ASC",
        ENTRY_COLS)));
    TV_TRY_VOID(cards.bind_all("local", project_id));
    board.cards = TV_TRY(collect_strict(cards));
    // The tag ids are filled in by a further lookup for each card, under the same lock as the
    // queries above.
    for (auto& card : board.cards)
        card.tag_ids = tag_ids_for(db, card.id);
    return board;
}

Result<void> move_card(App& app, std::string const& entry_id, std::string const& status_id, std::optional<double> const& sort_order)
{
    auto* state = TV_TRY(db_state(app));
    // Declared outside the locked block because emit_changed needs it after the lock is released.
    OptText workspace;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& db = guard.connection();
        TV_TRY_VOID(check_entry_write(app, db, entry_id));
        // An unknown status or a failed read counts as a column that is not done.
        auto done_flag = db.query_i64("SELECT is_done FROM calendar_statuses WHERE id = ?1", status_id);
        bool column_done = done_flag && *done_flag && **done_flag != 0;

        // Read before the UPDATE below, so the flags tell how the card stood before the move;
        // afterwards a fresh completion could not be told from an old one.
        struct Facts {
            bool started;
            bool completed;
            bool series;
        };
        // Stays empty when the row cannot be read; the log then gets neither a "Completed" nor a
        // "Started" line.
        std::optional<Facts> card;
        if (auto statement = db.prepare("SELECT started_at_unix IS NOT NULL, completed_at IS NOT NULL, recurrence_rule IS NOT NULL "
                                        "FROM calendar_entries WHERE id = ?1");
            statement && statement->bind(1, entry_id) && statement->step().value_or(false))
            card = Facts { statement->column_i64(0) != 0, statement->column_i64(1) != 0, statement->column_i64(2) != 0 };

        // A series row is never completed as a whole by a move.
        bool completing = column_done && !(card && card->series);
        auto now = now_unix(app);
        // COALESCE keeps the first completion: a card completed at 100 and moved at 500 to another
        // done column still says 100. A move to a column that is not done clears the stamp. A null
        // sort order leaves the card's place number alone.
        TV_TRY_VOID(db.execute("UPDATE calendar_entries SET status_id = ?2, sort_order = COALESCE(?3, sort_order), "
                               "completed_at = CASE WHEN ?4 THEN COALESCE(completed_at, ?5) ELSE NULL END, updated_at = ?5 "
                               "WHERE id = ?1 AND user_id = ?6",
            entry_id, status_id, sort_order, completing, now, "local"));

        // Remains empty when the status has no row, and then no "Moved to" line is written.
        std::string name;
        if (auto stored = db.query_text("SELECT name FROM calendar_statuses WHERE id = ?1", status_id); stored && *stored)
            name = **stored;
        // An automatic line is a courtesy; the change it notes stands.
        if (!name.empty())
            (void)write_entry_log(db, entry_id, "auto", "Moved to " + name, now);
        if (completing) {
            // An automatic line is a courtesy; the change it notes stands.
            if (card && !card->completed)
                (void)write_entry_log(db, entry_id, "auto", "Completed", now);
        } else if (card && !card->started && names_in_progress(name)) {
            // Reached only when no start stamp was found, so a card that goes back and returns to
            // an in-progress column keeps its first start time.
            auto started = now_unix(app);
            // A missing start stamp leaves only the card's start time blank; the move stands.
            (void)db.execute("UPDATE calendar_entries SET started_at_unix = ?2 WHERE id = ?1", entry_id, started);
            (void)write_entry_log(db, entry_id, "auto", "Started", started); // an automatic line is a courtesy; the change it notes stands
        }
        workspace = workspace_of(db, entry_id);
    }
    emit_changed(app, workspace);
    return {};
}

} // namespace tovelin::calendar
