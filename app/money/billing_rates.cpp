/*
 * Stores hourly rates as dated bands in billing_rates and reads them back as Rate values.
 * Workspace, person and category together form a cell, and each band of a cell applies from its
 * effective_from day. set_rate picks a start and inserts or updates one band, delete_rate removes
 * one and stretches the earliest one left, and both list functions feed the same columns to
 * row_to_rate. Every public function that touches the table takes the database lock itself, so
 * none may be called while the lock is already held by the caller.
 */
#include "money/billing_rates.h"

#include "money/billing_services.h"

#include "core/field_bounds.h"

#include <fmt/format.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <ctime>

namespace tovelin::money::billing {

namespace {

    // row_to_rate reads these by position, 0 to 7, so the order here and the indexes there must
    // change together.
    constexpr char const* RATE_COLUMNS = "id, workspace_id, person_id, category_id, effective_from, cost_rate, bill_rate, currency";

    std::string new_band_id()
    {
        uuid_t raw;
        uuid_generate_random(raw);
        // A UUID in text form has 36 characters, and uuid_unparse_lower adds a terminating zero.
        char text[37];
        uuid_unparse_lower(raw, text);
        return text;
    }

    // Refuses a value of any other type, null included, instead of reading it as text.
    Result<std::string> text_column(sql::Statement& row, int column)
    {
        if (row.column_type(column) != sql::ColumnType::Text)
            return fail(row.column_type_error(column));
        return row.column_text(column);
    }

    Result<std::optional<std::string>> optional_text_column(sql::Statement& row, int column)
    {
        if (row.column_is_null(column))
            return std::optional<std::string> {};
        return std::optional<std::string>(TV_TRY(text_column(row, column)));
    }

    Result<std::optional<double>> optional_number_column(sql::Statement& row, int column)
    {
        auto type = row.column_type(column);
        if (type == sql::ColumnType::Null)
            return std::optional<double> {};
        // Integers are accepted as well, so a whole rate such as 80 reads correctly however the
        // column stored it.
        if (type != sql::ColumnType::Float && type != sql::ColumnType::Integer)
            return fail(row.column_type_error(column));
        return std::optional<double>(row.column_double(column));
    }

    // Undoes the value_or("") of set_rate: empty text in the table stands for no workspace or no
    // category.
    std::optional<std::string> none_when_empty(std::string text)
    {
        if (text.empty())
            return std::nullopt;
        return text;
    }

    // Keeps the key in the output with a null value, so a reader of to_json finds the same eight
    // keys for every rate.
    nlohmann::ordered_json or_null(std::optional<std::string> const& value)
    {
        return value ? nlohmann::ordered_json(*value) : nullptr;
    }
    nlohmann::ordered_json or_null(std::optional<double> const& value)
    {
        return value ? nlohmann::ordered_json(*value) : nullptr;
    }

    // Expects a statement that is already bound. The first unreadable row ends the reading with
    // its error, so a caller gets the whole list or none of it.
    Result<std::vector<Rate>> collect(sql::Statement& statement)
    {
        std::vector<Rate> rates;
        while (TV_TRY(statement.step()))
            rates.push_back(TV_TRY(row_to_rate(statement)));
        return rates;
    }

    // The start of a write that names none: the first band of a cell covers all time, and so does
    // the edit of a cell whose single band is undated; a cell with dated history grows a band from
    // today. An unreadable cell counts as empty.
    std::string chosen_start(
        sql::Connection& db, std::string const& workspace, std::string const& person, std::string const& category, std::string const& today)
    {
        // The aggregates return one row even for an empty cell, with a count of 0 and a null
        // minimum, so a single query separates the cases.
        auto statement = db.prepare("SELECT COUNT(*), MIN(effective_from) FROM billing_rates "
                                    "WHERE user_id = ?1 AND workspace_id = ?2 AND person_id = ?3 AND category_id = ?4");
        if (!statement || !statement->bind_all(LOCAL_USER, workspace, person, category))
            return START_OF_TIME;
        auto row = statement->step();
        if (!row || !*row)
            return START_OF_TIME;
        auto count = statement->column_i64(0);
        if (count == 0)
            return START_OF_TIME;
        // Returning the band's own start makes the upsert in set_rate meet the same key and edit
        // that band in place.
        if (count == 1 && statement->column_type(1) == sql::ColumnType::Text && statement->column_text(1) == START_OF_TIME)
            return START_OF_TIME;
        // With one band from 2025-03-01 and today 2025-06-10, the write adds a band from
        // 2025-06-10 and leaves the older one as it was. A second write that day finds that start
        // taken and updates the new band.
        return today;
    }

} // namespace

nlohmann::ordered_json to_json(Rate const& rate)
{
    nlohmann::ordered_json out;
    out["id"] = rate.id;
    out["workspaceId"] = or_null(rate.workspace_id);
    out["personId"] = rate.person_id;
    out["categoryId"] = or_null(rate.category_id);
    out["effectiveFrom"] = rate.effective_from;
    out["costRate"] = or_null(rate.cost_rate);
    out["billRate"] = or_null(rate.bill_rate);
    out["currency"] = or_null(rate.currency);
    return out;
}

std::string local_day(std::int64_t unix_seconds)
{
    auto seconds = static_cast<std::time_t>(unix_seconds);
    std::tm local {};
    localtime_r(&seconds, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 give 2025-03. The zero padding
    // makes text order the same as date order, which MIN and ORDER BY on effective_from depend on.
    return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// Needs a statement standing on a row of RATE_COLUMNS. A null id, workspace, person, category or
// start is an error, while both rates and the currency may be null.
Result<Rate> row_to_rate(sql::Statement& row)
{
    Rate rate;
    rate.id = TV_TRY(text_column(row, 0));
    rate.workspace_id = none_when_empty(TV_TRY(text_column(row, 1)));
    rate.person_id = TV_TRY(text_column(row, 2));
    rate.category_id = none_when_empty(TV_TRY(text_column(row, 3)));
    rate.effective_from = TV_TRY(text_column(row, 4));
    rate.cost_rate = TV_TRY(optional_number_column(row, 5));
    rate.bill_rate = TV_TRY(optional_number_column(row, 6));
    rate.currency = TV_TRY(optional_text_column(row, 7));
    return rate;
}

Result<void> set_rate(App& app, DbState& state, RateWrite const& write, std::string const& today, std::int64_t now_unix)
{
    // Stored as empty text and not as null, because SQL treats nulls in a unique key as distinct
    // and the ON CONFLICT below would then not recognise an existing account-wide band.
    auto workspace = write.workspace_id.value_or("");
    auto category = write.category_id.value_or("");
    auto person = write.person_id.value_or(LOCAL_USER);
    // Held from the choice of the start to the insert, so no other holder of this lock can add a
    // band to the cell in between.
    auto guard = TV_TRY(state.db.lock_or_error());
    auto& db = guard.connection();
    // No workspace is the account's own rate, for every workspace.
    if (!workspace.empty())
        TV_TRY_VOID(bounds::names_workspace(db, "workspaceId", workspace));
    TV_TRY_VOID(check_money_write(app, db, workspace));
    auto start = write.effective_from ? *write.effective_from : chosen_start(db, workspace, person, category, today);
    // When the start is already taken, the existing row keeps its id and the fresh one is
    // discarded. Saving a bill rate of 90 over one of 80 with the same start leaves one row, with
    // 90.
    return db.execute("INSERT INTO billing_rates "
                      "(id, user_id, workspace_id, person_id, category_id, effective_from, cost_rate, bill_rate, currency, updated_at) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
                      "ON CONFLICT(user_id, workspace_id, person_id, category_id, effective_from) "
                      "DO UPDATE SET cost_rate = ?7, bill_rate = ?8, currency = ?9, updated_at = ?10",
        new_band_id(), LOCAL_USER, workspace, person, category, start, write.cost_rate, write.bill_rate, write.currency,
        std::max<std::int64_t>(now_unix, 0));
}

// With bands from 1970-01-01, 2025-01-01 and 2025-06-01, deleting the first moves the 2025-01-01
// band back to 1970-01-01. Deleting the last changes no other start, since the earliest one
// already begins there.
Result<void> delete_rate(App& app, DbState& state, std::string const& id)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    auto& db = guard.connection();

    struct Cell {
        std::string workspace, person, category;
    };
    // Has to be filled before the DELETE: the write check needs the workspace, and the search for
    // the remaining bands needs all three values, which are gone with the row.
    std::optional<Cell> cell;
    if (auto read = db.prepare("SELECT workspace_id, person_id, category_id FROM billing_rates WHERE id = ?1 AND user_id = ?2");
        read && read->bind_all(id, LOCAL_USER)) {
        if (auto row = read->step(); row && *row)
            cell = Cell { read->column_text(0), read->column_text(1), read->column_text(2) };
    }
    if (cell)
        TV_TRY_VOID(check_money_write(app, db, cell->workspace));
    TV_TRY_VOID(db.execute("DELETE FROM billing_rates WHERE id = ?1 AND user_id = ?2", id, LOCAL_USER));
    if (!cell)
        return {};

    // The cell's earliest remaining band takes over from the start of time, so no day of the cell
    // that was priced before the delete goes unpriced after it. A failure here keeps the delete.
    auto earliest = db.query_text("SELECT id FROM billing_rates WHERE user_id = ?1 AND workspace_id = ?2 AND person_id = ?3 "
                                  "AND category_id = ?4 ORDER BY effective_from ASC LIMIT 1",
        LOCAL_USER, cell->workspace, cell->person, cell->category);
    // The delete stands; the band keeps its own start.
    if (earliest && *earliest)
        (void)db.execute("UPDATE billing_rates SET effective_from = '1970-01-01' WHERE id = ?1", **earliest);
    return {};
}

// Within a category the newest band comes first, and the rates without a category lead the list
// because empty text sorts before any id.
Result<std::vector<Rate>> list_rates(
    DbState& state, std::optional<std::string> const& workspace_id, std::optional<std::string> const& person_id)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    auto statement
        = TV_TRY(guard->prepare(fmt::format("SELECT {} FROM billing_rates WHERE user_id = ?1 AND workspace_id = ?2 AND person_id = ?3 "
                                            "ORDER BY category_id, effective_from DESC",
            RATE_COLUMNS)));
    TV_TRY_VOID(statement.bind_all(LOCAL_USER, workspace_id.value_or(""), person_id.value_or(LOCAL_USER)));
    return collect(statement);
}

// Sorted by person first, so each person's bands stay together. For a named workspace the
// account's own rates are not included, as they are stored under an empty workspace.
Result<std::vector<Rate>> list_workspace_rates_all(DbState& state, std::string const& workspace_id)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    auto statement = TV_TRY(guard->prepare(fmt::format("SELECT {} FROM billing_rates WHERE user_id = ?1 AND workspace_id = ?2 "
                                                       "ORDER BY person_id, category_id, effective_from DESC",
        RATE_COLUMNS)));
    TV_TRY_VOID(statement.bind_all(LOCAL_USER, workspace_id));
    return collect(statement);
}

} // namespace tovelin::money::billing
