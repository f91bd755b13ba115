/*
 * Stores projects in SQLite and converts them between JSON, input records and table rows. Input
 * goes through parse_project_input into a ProjectInput, which create_project and update_project
 * write; rows come back through row_to_project, which fetch_project and list_projects share.
 * Writers take the database lock, check permission, change the rows, release the lock and only
 * then announce the change. Three orders must stay in step: FIELDS with the switch in read, and
 * PROJECT_COLS with the column numbers in row_to_project.
 */
#include "calendar/calendar_projects.h"

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/field_bounds.h"
#include "workspaces/workspace_store_text.h"

#include <fmt/format.h>

#include <array>
#include <limits>

namespace tovelin::calendar {

namespace {

    using Json = nlohmann::json;

    // The state belongs to the App; callers only borrow the pointer. A missing state becomes an
    // ordinary error here, so callers can use the pointer without testing it.
    Result<DbState*> db_state(App& app)
    {
        auto* state = app.try_state<DbState>();
        if (!state)
            return fail("database is not open");
        return state;
    }

    // A missing value becomes JSON null, so its key still appears in the output.
    Json opt(OptText const& value) { return value ? Json(*value) : Json(nullptr); }
    Json opt(std::optional<double> const& value) { return value ? Json(*value) : Json(nullptr); }

    // Only Text is tested by the parser: it makes a missing key an error. The type checks
    // themselves sit in the switch of read.
    enum class Shape { OptText, Text, OptInt, OptReal };

    struct Field {
        char const* key;
        Shape shape;
    };

    // The position is the contract: it is the index read switches on and the place of the value in
    // the array form. A new field needs its own case in read and a new count in the length
    // message. Without a case it would fall to the default and be written to currency.
    constexpr std::array<Field, 13> FIELDS = { {
        { "workspaceId", Shape::OptText },
        { "name", Shape::Text },
        { "description", Shape::OptText },
        { "colour", Shape::OptText },
        { "leadUserId", Shape::OptText },
        { "startDate", Shape::OptText },
        { "dueDate", Shape::OptText },
        { "status", Shape::OptText },
        { "priority", Shape::OptInt },
        { "billingType", Shape::OptText },
        { "feeAmount", Shape::OptReal },
        { "budgetAmount", Shape::OptReal },
        { "currency", Shape::OptText },
    } };

    // Converts one value and stores it in the member that belongs to the index. On a wrong type it
    // returns an error without the key name, which parse_project_input adds.
    Result<void> read(Json const& value, std::size_t index, ProjectInput& in)
    {
        auto text = [&](OptText& into) -> Result<void> {
            if (value.is_null())
                into.reset();
            else if (value.is_string())
                into = value.get<std::string>();
            else
                return fail(commands::describe_mismatch(value, "a string"));
            return {};
        };
        // Any JSON number will do, so 1200 is taken as 1200.0; a number written as a string is
        // refused.
        auto real = [&](std::optional<double>& into) -> Result<void> {
            if (value.is_null())
                into.reset();
            else if (value.is_number())
                into = value.get<double>();
            else
                return fail(commands::describe_mismatch(value, "f64"));
            return {};
        };
        switch (index) {
        case 0: return text(in.workspace_id);
        // The name is the one field that may not be null, since null isn't a string. An empty
        // string passes here and is refused later, after trimming.
        case 1:
            if (!value.is_string())
                return fail(commands::describe_mismatch(value, "a string"));
            in.name = value.get<std::string>();
            return {};
        case 2: return text(in.description);
        case 3: return text(in.colour);
        case 4: return text(in.lead_user_id);
        case 5: return text(in.start_date);
        case 6: return text(in.due_date);
        case 7: return text(in.status);
        case 8:
            if (value.is_null()) {
                in.priority.reset();
                return {};
            }
            // The JSON library keeps large positive integers as unsigned and counts them as
            // integers too. Without this test 9223372036854775808, one above the signed maximum,
            // would pass the next check and turn negative in the conversion.
            if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                return fail(fmt::format("invalid value: integer `{}`, expected i64", value.get<std::uint64_t>()));
            // A number with a fraction part is refused even when it is whole: 3 is accepted, 3.0
            // is not.
            if (!value.is_number_integer())
                return fail(commands::describe_mismatch(value, "i64"));
            in.priority = value.get<std::int64_t>();
            return {};
        case 9: return text(in.billing_type);
        case 10: return real(in.fee_amount);
        case 11: return real(in.budget_amount);
        default: return text(in.currency);
        }
    }

    // SQLite types values and not just columns, so an amount may come back as an integer; both
    // number types are read as double. NULL gives an empty value, while text or a blob is an
    // error.
    Result<std::optional<double>> opt_real(sql::Statement& statement, int column)
    {
        switch (statement.column_type(column)) {
        case sql::ColumnType::Null: return std::optional<double> {};
        case sql::ColumnType::Integer:
        case sql::ColumnType::Float: return std::optional<double>(statement.column_double(column));
        default: return fail(statement.column_type_error(column));
        }
    }

    // NULL is a valid answer here, but a number isn't converted to text: a value of another type
    // is reported as an error.
    Result<OptText> opt_text(sql::Statement& statement, int column)
    {
        if (statement.column_is_null(column))
            return OptText {};
        if (statement.column_type(column) != sql::ColumnType::Text)
            return fail(statement.column_type_error(column));
        return OptText(statement.column_text(column));
    }

    // For columns that must hold a value: NULL fails the type test just as a number does.
    Result<std::string> text(sql::Statement& statement, int column)
    {
        if (statement.column_type(column) != sql::ColumnType::Text)
            return fail(statement.column_type_error(column));
        return statement.column_text(column);
    }

    // The board every new project starts with.
    struct SeedColumn {
        char const* name;
        int order;
        bool done;
    };
    // The orders run 0, 1, 2 from left to right, and only the last column marks its tasks as done.
    constexpr std::array<SeedColumn, 3> SEED_COLUMNS = { { { "To do", 0, false }, { "In progress", 1, false }, { "Done", 2, true } } };

} // namespace

// Sixteen columns, read by number from 0 to 15. Adding one in the middle shifts the numbers after
// it, so row_to_project has to change with it.
char const* const PROJECT_COLS = "id, workspace_id, name, description, colour, lead_user_id, start_date, due_date, status, priority, "
                                 "billing_type, fee_amount, budget_amount, currency, sort_order, archived_at";

// The keys match those of the input, plus id, sortOrder and archived. Archiving is shown as a yes
// or no; the time it happened isn't sent.
Json to_json(Project const& p)
{
    Json out = Json::object();
    out["id"] = p.id;
    out["workspaceId"] = opt(p.workspace_id);
    out["name"] = p.name;
    out["description"] = opt(p.description);
    out["colour"] = p.colour;
    out["leadUserId"] = opt(p.lead_user_id);
    out["startDate"] = opt(p.start_date);
    out["dueDate"] = opt(p.due_date);
    out["status"] = p.status;
    out["priority"] = p.priority;
    out["billingType"] = p.billing_type;
    out["feeAmount"] = opt(p.fee_amount);
    out["budgetAmount"] = opt(p.budget_amount);
    out["currency"] = opt(p.currency);
    out["sortOrder"] = p.sort_order;
    out["archived"] = p.archived;
    return out;
}

Result<ProjectInput> parse_project_input(Json const& input)
{
    ProjectInput parsed;
    // The array form has no keys, so all 13 places must be there, with null for an optional field
    // that is left out.
    if (input.is_array()) {
        if (input.size() != FIELDS.size())
            return fail(fmt::format("invalid length {}, expected struct ProjectInput with 13 elements", input.size()));
        for (std::size_t i = 0; i < FIELDS.size(); ++i) {
            auto done = read(input[i], i, parsed);
            if (!done)
                return fail(fmt::format("{} (`{}`)", done.error(), FIELDS[i].key));
        }
        return parsed;
    }
    if (!input.is_object())
        return fail(commands::describe_mismatch(input, "struct ProjectInput"));
    // The loop looks up the known keys, so an unknown key in the object is ignored without an
    // error.
    for (std::size_t i = 0; i < FIELDS.size(); ++i) {
        auto found = input.find(FIELDS[i].key);
        if (found == input.end()) {
            if (FIELDS[i].shape == Shape::Text)
                return fail(fmt::format("missing field `{}`", FIELDS[i].key));
            // A missing optional key leaves the member empty, exactly as null does. Later code
            // can't tell the two apart, which matters in update_project.
            continue;
        }
        auto done = read(*found, i, parsed);
        if (!done)
            return fail(fmt::format("{} for `{}`", done.error(), FIELDS[i].key));
    }
    return parsed;
}

// Expects a statement that already stands on a row of PROJECT_COLS. The first value of an
// unexpected type ends the conversion with an error, so no half-filled project is returned.
Result<Project> row_to_project(sql::Statement& row)
{
    Project p;
    p.id = TV_TRY(text(row, 0));
    p.workspace_id = TV_TRY(opt_text(row, 1));
    p.name = TV_TRY(text(row, 2));
    p.description = TV_TRY(opt_text(row, 3));
    p.colour = TV_TRY(text(row, 4));
    p.lead_user_id = TV_TRY(opt_text(row, 5));
    p.start_date = TV_TRY(opt_text(row, 6));
    p.due_date = TV_TRY(opt_text(row, 7));
    p.status = TV_TRY(text(row, 8));
    if (row.column_type(9) != sql::ColumnType::Integer)
        return fail(row.column_type_error(9));
    p.priority = row.column_i64(9);
    p.billing_type = TV_TRY(text(row, 10));
    p.fee_amount = TV_TRY(opt_real(row, 11));
    p.budget_amount = TV_TRY(opt_real(row, 12));
    p.currency = TV_TRY(opt_text(row, 13));
    auto order = TV_TRY(opt_real(row, 14));
    // opt_real lets NULL through, but a project must have a sort position, so an empty one is an
    // error here.
    if (!order)
        return fail(row.column_type_error(14));
    p.sort_order = *order;
    // Any stored value means archived, whatever time it holds; NULL means active.
    p.archived = !row.column_is_null(15);
    return p;
}

// Takes a connection and not the App, so the caller must already hold the lock. This lets writers
// read a row back within the same locked block.
Result<Project> fetch_project(sql::Connection& db, std::string_view id)
{
    auto statement = TV_TRY(db.prepare(fmt::format("SELECT {} FROM calendar_projects WHERE id = ?1", PROJECT_COLS)));
    TV_TRY_VOID(statement.bind(1, id));
    if (!TV_TRY(statement.step()))
        return fail("Query returned no rows");
    return row_to_project(statement);
}

Result<Project> create_project(App& app, ProjectInput const& input)
{
    auto name = trimmed(input.name);
    if (name.empty())
        return fail("Project name is required");
    auto* state = TV_TRY(db_state(app));
    // Declared outside the locked block because it is still needed after the lock is released.
    Project project;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& db = guard.connection();
        if (input.workspace_id)
            TV_TRY_VOID(bounds::names_workspace(db, "workspaceId", *input.workspace_id));
        TV_TRY_VOID(check_projects_write(app, db, input.workspace_id, true));
        // The project and its three columns belong together: any error below returns before the
        // commit.
        auto transaction = TV_TRY(sql::Transaction::begin(db));
        auto id = workspaces::new_uuid();
        // A new project goes to the end of its workspace: with orders 0, 1 and 2.5 it gets 3.5,
        // and the first one gets 0. IS is used because "= NULL" matches nothing, and personal
        // projects have a NULL workspace. If the query fails the order stays 0 and the project is
        // still created.
        double order = 0;
        if (auto statement = db.prepare("SELECT COALESCE(MAX(sort_order) + 1, 0) FROM calendar_projects WHERE user_id = ?1 AND (workspace_id IS ?2)")) {
            if (statement->bind_all("local", input.workspace_id) && statement->step().value_or(false))
                order = statement->column_double(0);
        }
        // The defaults fill only absent values; an empty string that was sent is stored as it is.
        // Description, dates, amounts and currency have no default and stay NULL.
        TV_TRY_VOID(db.execute("INSERT INTO calendar_projects (id, user_id, workspace_id, name, description, colour, lead_user_id, start_date, "
                               "due_date, status, priority, billing_type, fee_amount, budget_amount, currency, sort_order) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
            id, "local", input.workspace_id, name, input.description, input.colour.value_or("#534AB7"), input.lead_user_id.value_or("local"),
            input.start_date, input.due_date, input.status.value_or("active"), input.priority.value_or(1), input.billing_type.value_or("hourly"),
            input.fee_amount, input.budget_amount, input.currency, order));
        for (auto const& column : SEED_COLUMNS)
            TV_TRY_VOID(db.execute("INSERT INTO calendar_statuses (id, project_id, name, sort_order, is_done) VALUES (?1, ?2, ?3, ?4, ?5)",
                workspaces::new_uuid(), id, column.name, column.order, column.done));
        // Read back before the commit, on the same connection, which sees its own uncommitted
        // rows. The answer thus shows what was stored, defaults included.
        project = TV_TRY(fetch_project(db, id));
        TV_TRY_VOID(transaction.commit());
    }
    // The block above has ended, so the lock is free again by the time the change is announced.
    emit_changed(app, input.workspace_id);
    return project;
}

// Absent fields are treated in two ways. Colour, status, priority and billing type keep their
// stored value through COALESCE; description, lead, dates, amounts and currency are overwritten
// with NULL. An input of just a name and priority 3 therefore keeps the colour but clears the due
// date and the fee, so callers should send the full record.
Result<Project> update_project(App& app, std::string const& id, ProjectInput const& input)
{
    auto name = trimmed(input.name);
    if (name.empty())
        return fail("Project name is required");
    auto* state = TV_TRY(db_state(app));
    Project project;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& db = guard.connection();
        TV_TRY_VOID(check_project_write(app, db, id));
        // A project never changes workspace: the input's workspace is not used here.
        TV_TRY_VOID(db.execute("UPDATE calendar_projects SET name = ?2, description = ?3, colour = COALESCE(?4, colour), lead_user_id = ?5, "
                               "start_date = ?6, due_date = ?7, status = COALESCE(?8, status), priority = COALESCE(?9, priority), "
                               "billing_type = COALESCE(?10, billing_type), fee_amount = ?11, budget_amount = ?12, currency = ?13 "
                               "WHERE id = ?1 AND user_id = ?14",
            id, name, input.description, input.colour, input.lead_user_id, input.start_date, input.due_date, input.status, input.priority,
            input.billing_type, input.fee_amount, input.budget_amount, input.currency, "local"));
        // An id that matches no row updates nothing without an SQL error; this read is what turns
        // it into one.
        project = TV_TRY(fetch_project(db, id));
    }
    // The workspace comes from the stored row, since the one in the input plays no part in an
    // update.
    emit_changed(app, project.workspace_id);
    return project;
}

Result<void> archive_project(App& app, std::string const& id, bool archived)
{
    auto* state = TV_TRY(db_state(app));
    OptText workspace;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& db = guard.connection();
        TV_TRY_VOID(check_project_write(app, db, id));
        // Left empty when restoring, so the update below sets archived_at back to NULL. When
        // archiving it holds the current Unix time as text; archiving again replaces the earlier
        // time.
        OptText stamp;
        if (archived)
            stamp = std::to_string(now_unix(app));
        TV_TRY_VOID(db.execute("UPDATE calendar_projects SET archived_at = ?2 WHERE id = ?1 AND user_id = ?3", id, stamp, "local"));
        // Read only to learn which workspace to announce. The update is already done, so a failed
        // read isn't reported as an error.
        if (auto project = fetch_project(db, id))
            workspace = project->workspace_id;
    }
    emit_changed(app, workspace);
    return {};
}

Result<void> delete_project(App& app, std::string const& id)
{
    auto* state = TV_TRY(db_state(app));
    OptText workspace;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& db = guard.connection();
        // Must come before the delete, as the row is gone afterwards and both the permission
        // checks and the announcement need its workspace.
        if (auto project = fetch_project(db, id))
            workspace = project->workspace_id;
        // Taking the tasks out of the project changes them: only for one who may write the calendar.
        if (auto tasks = db.query_i64("SELECT count(*) FROM calendar_entries WHERE project_id = ?1", id); tasks && tasks->value_or(0) > 0)
            TV_TRY_VOID(check_calendar_write(app, db, workspace));
        // Both checks stand before the first write, so a refusal leaves tasks, columns and project
        // as they were.
        TV_TRY_VOID(check_projects_write(app, db, workspace, true));
        // The tasks stay, only out of the project and its columns.
        TV_TRY_VOID(db.execute("UPDATE calendar_entries SET project_id = NULL, status_id = NULL WHERE project_id = ?1", id));
        // Columns left behind belong to no project and are never listed.
        (void)db.execute("DELETE FROM calendar_statuses WHERE project_id = ?1", id);
        // The project row goes last, once the tasks have dropped their references to it and to its
        // columns.
        TV_TRY_VOID(db.execute("DELETE FROM calendar_projects WHERE id = ?1 AND user_id = ?2", id, "local"));
    }
    emit_changed(app, workspace);
    return {};
}

// No workspace means no filter: personal projects and those of every workspace come back together.
// This differs from create_project, where an empty workspace means personal only.
Result<std::vector<Project>> list_projects(App& app, OptText const& workspace_id, bool include_archived)
{
    auto* state = TV_TRY(db_state(app));
    // Held to the end of the function, because the statement reads through this connection on
    // every step.
    auto guard = TV_TRY(state->db.lock_or_error());
    std::string query = fmt::format("SELECT {} FROM calendar_projects WHERE user_id = ?1 ", PROJECT_COLS);
    if (!include_archived)
        query += "AND archived_at IS NULL";
    // The leading space matters, since the archive condition above ends without one. Projects with
    // equal sort order are listed by name, with upper and lower case treated alike.
    query += workspace_id ? " AND workspace_id = ?2 ORDER BY sort_order, name COLLATE NOCASE" : " ORDER BY sort_order, name COLLATE NOCASE";
    auto statement = TV_TRY(guard->prepare(query));
    TV_TRY_VOID(statement.bind(1, "local"));
    // The second placeholder exists only in the workspace form of the query, so it is bound under
    // the same condition.
    if (workspace_id)
        TV_TRY_VOID(statement.bind(2, *workspace_id));
    std::vector<Project> out;
    // A single row that can't be converted fails the whole list, so no project is dropped
    // unnoticed.
    while (TV_TRY(statement.step()))
        out.push_back(TV_TRY(row_to_project(statement)));
    return out;
}

} // namespace tovelin::calendar
