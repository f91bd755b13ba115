/*
 * Stores expenses and serves them as the commands save_expense, list_expenses and delete_expense.
 * A saved record is checked against a field table, turned into an ExpenseInput, written under the
 * database lock and read back as an Expense, which is then answered as JSON. Saving and deleting
 * ask billing::check_money_write before they touch a row, while listing does not ask. Reading rows
 * relies on one shared column list, whose order the row reader follows by index.
 */
#include "money/expenses.h"

#include "core/commands.h"
#include "money/billing_services.h"
#include "money/money_common.h"

#include <fmt/format.h>

#include <array>

namespace tovelin::money::expenses {

namespace {

    using money::Field;
    using money::Shape;
    using Json = nlohmann::json;

    // row_to_expense reads these by position, 0 for id up to 10 for invoice_id, so a column added
    // or moved here must be moved there too.
    constexpr std::string_view COLUMNS
        = "id, workspace_id, project_id, category_id, date_unix, description, amount_minor, billable, bill_amount_minor, currency, invoice_id";

    // The last value marks a field that must be present. The fields marked true are the ones
    // parse_expense_input dereferences without a test, so the two must change together.
    constexpr std::array FIELDS = {
        Field { "id", Shape::Text, false },
        Field { "workspaceId", Shape::Text, true },
        Field { "projectId", Shape::Text, false },
        Field { "categoryId", Shape::Text, false },
        Field { "dateUnix", Shape::Integer, true },
        Field { "description", Shape::Text, true },
        Field { "amountMinor", Shape::Integer, true },
        Field { "billable", Shape::Boolean, true },
        Field { "billAmountMinor", Shape::Integer, false },
        Field { "currency", Shape::Text, true },
    };

    Result<ExpenseInput> read_input(commands::Call& call)
    {
        auto record = TV_TRY(call.required<Json>("expense"));
        std::vector<std::string> order;
        // A parsed Json object keeps neither the order of its keys nor a repeated key, so both are
        // taken from the raw argument text. Without that text the order stays empty and no
        // duplicate is reported.
        if (auto keys = call.args_text().empty() ? std::nullopt : commands::object_keys(call.args_text(), "expense")) {
            if (keys->duplicate)
                return fail(call.shape_message("expense", fmt::format("duplicate field `{}`", *keys->duplicate)));
            order = keys->order;
        }
        auto input = parse_expense_input(record, order);
        if (!input)
            return fail(call.shape_message("expense", input.error()));
        return input;
    }

    Result<DbState*> db(commands::Call& call) { return call.state<DbState>("state"); }

} // namespace

Result<ExpenseInput> parse_expense_input(Json const& record, std::vector<std::string> const& order)
{
    // This has to come first: the dereferences below count on each required field being there with
    // the right shape.
    TV_TRY_VOID(money::check_record(record, FIELDS, "ExpenseInput", order));
    ExpenseInput input;
    input.id = money::text_field(record, "id");
    input.workspace_id = *money::text_field(record, "workspaceId");
    input.project_id = money::text_field(record, "projectId");
    input.category_id = money::text_field(record, "categoryId");
    input.date_unix = *money::integer_field(record, "dateUnix");
    input.description = *money::text_field(record, "description");
    input.amount_minor = *money::integer_field(record, "amountMinor");
    input.billable = *money::boolean_field(record, "billable");
    input.bill_amount_minor = money::integer_field(record, "billAmountMinor");
    input.currency = *money::text_field(record, "currency");
    return input;
}

nlohmann::ordered_json to_json(Expense const& expense)
{
    // An ordered object keeps the keys in the order they are assigned. The optional ones are
    // assigned too, so a caller finds the same eleven keys for every expense.
    nlohmann::ordered_json out;
    out["id"] = expense.id;
    out["workspaceId"] = expense.workspace_id;
    out["projectId"] = money::or_null(expense.project_id);
    out["categoryId"] = money::or_null(expense.category_id);
    out["dateUnix"] = expense.date_unix;
    out["description"] = expense.description;
    out["amountMinor"] = expense.amount_minor;
    out["billable"] = expense.billable;
    out["billAmountMinor"] = money::or_null(expense.bill_amount_minor);
    out["currency"] = expense.currency;
    out["invoiceId"] = money::or_null(expense.invoice_id);
    return out;
}

Result<Expense> row_to_expense(sql::Statement const& row)
{
    Expense expense;
    expense.id = TV_TRY(money::text_at(row, 0));
    expense.workspace_id = TV_TRY(money::text_at(row, 1));
    expense.project_id = TV_TRY(money::optional_text_at(row, 2));
    expense.category_id = TV_TRY(money::optional_text_at(row, 3));
    expense.date_unix = TV_TRY(money::i64_at(row, 4));
    expense.description = TV_TRY(money::text_at(row, 5));
    expense.amount_minor = TV_TRY(money::i64_at(row, 6));
    // The flag is stored as an integer; 0 reads as false and anything else as true.
    expense.billable = TV_TRY(money::i64_at(row, 7)) != 0;
    expense.bill_amount_minor = TV_TRY(money::optional_i64_at(row, 8));
    expense.currency = TV_TRY(money::text_at(row, 9));
    expense.invoice_id = TV_TRY(money::optional_text_at(row, 10));
    return expense;
}

Result<Expense> save_expense(App& app, DbState& state, ExpenseInput const& input)
{
    // The guard lives to the end of the function, so the permission checks, the write and the
    // read-back see one state of the database.
    auto guard = TV_TRY(state.db.lock_or_error());
    auto& connection = guard.connection();
    // This covers the workspace the expense is going to; the block below covers the one it is
    // leaving, which only the stored row can tell.
    TV_TRY_VOID(billing::check_money_write(app, connection, input.workspace_id));
    if (input.id) {
        auto current = TV_TRY(connection.query_text("SELECT workspace_id FROM expenses WHERE id = ?1", *input.id));
        // With an expense stored under "a" and an input naming "b", both are asked. An unknown id,
        // or an unchanged workspace, needs no second question.
        if (current && *current != input.workspace_id)
            TV_TRY_VOID(billing::check_money_write(app, connection, *current));
    }
    // A given id that matches no row is still used as it is, so the insert creates the expense
    // under the caller's id.
    auto id = input.id ? *input.id : money::new_uuid();
    // One statement serves both creating and overwriting. What the SET list leaves out survives an
    // overwrite, so adding invoice_id there would let a plain save alter the stamp.
    TV_TRY_VOID(connection.execute(
        "INSERT INTO expenses (id, user_id, workspace_id, project_id, category_id, date_unix, description, amount_minor, billable, "
        "bill_amount_minor, currency) VALUES (?1, 'local', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
        "ON CONFLICT(id) DO UPDATE SET workspace_id = excluded.workspace_id, project_id = excluded.project_id, "
        "category_id = excluded.category_id, date_unix = excluded.date_unix, description = excluded.description, "
        "amount_minor = excluded.amount_minor, billable = excluded.billable, bill_amount_minor = excluded.bill_amount_minor, "
        "currency = excluded.currency",
        id, input.workspace_id, input.project_id, input.category_id, input.date_unix, input.description, input.amount_minor,
        static_cast<std::int64_t>(input.billable ? 1 : 0), input.bill_amount_minor, input.currency));
    // The row is read back rather than built from the input, because the input has no invoice
    // stamp and an overwritten expense may carry one.
    auto statement = TV_TRY(connection.prepare(fmt::format("SELECT {} FROM expenses WHERE id = ?1", COLUMNS)));
    TV_TRY_VOID(statement.bind(1, id));
    if (!TV_TRY(statement.step()))
        return fail("Query returned no rows");
    return row_to_expense(statement);
}

Result<std::vector<Expense>> list_expenses(DbState& state, std::string const& workspace_id, std::int64_t start, std::int64_t end)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    // The end is exclusive: with start 100 and end 200, an expense at 100 is listed and one at 200
    // is left to the next range, so adjoining ranges count nothing twice.
    auto statement = TV_TRY(guard->prepare(fmt::format("SELECT {} FROM expenses WHERE workspace_id = ?1 AND date_unix >= ?2 AND "
                                                       "date_unix < ?3 ORDER BY date_unix DESC, created_at DESC",
        COLUMNS)));
    TV_TRY_VOID(statement.bind_all(workspace_id, start, end));
    std::vector<Expense> out;
    while (TV_TRY(statement.step()))
        out.push_back(TV_TRY(row_to_expense(statement)));
    return out;
}

Result<void> delete_expense(App& app, DbState& state, std::string const& id)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    auto current = TV_TRY(guard->query_text("SELECT workspace_id FROM expenses WHERE id = ?1", id));
    // Without a row there is no workspace to ask about, and the DELETE below then matches nothing
    // and still succeeds.
    if (current)
        TV_TRY_VOID(billing::check_money_write(app, guard.connection(), *current));
    return guard->execute("DELETE FROM expenses WHERE id = ?1", id);
}

void register_commands(commands::Registry& registry)
{
    using commands::Call;
    using commands::JsonText;
    registry.add_text("save_expense", [](Call& call) -> Result<JsonText> {
        auto* state = TV_TRY(db(call));
        auto input = TV_TRY(read_input(call));
        return JsonText { money::dump(to_json(TV_TRY(save_expense(call.app(), *state, input)))) };
    });
    registry.add_text("list_expenses", [](Call& call) -> Result<JsonText> {
        auto* state = TV_TRY(db(call));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto start = TV_TRY(call.required<std::int64_t>("startUnix"));
        auto end = TV_TRY(call.required<std::int64_t>("endUnix"));
        auto answer = nlohmann::ordered_json::array();
        for (auto const& expense : TV_TRY(list_expenses(*state, workspace, start, end)))
            answer.push_back(to_json(expense));
        return JsonText { money::dump(answer) };
    });
    registry.add("delete_expense", [](Call& call) -> Result<Json> {
        auto* state = TV_TRY(db(call));
        auto id = TV_TRY(call.required<std::string>("id"));
        TV_TRY_VOID(delete_expense(call.app(), *state, id));
        // A deletion has nothing to report, so success is answered as JSON null.
        return Json(nullptr);
    });
}

} // namespace tovelin::money::expenses
