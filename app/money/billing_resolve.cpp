#include "money/billing_resolve.h"

#include <fmt/format.h>

#include <utility>

namespace tovelin::billing {

namespace {

    enum class Column { CostRate, BillRate, Currency };

    // Fixed column names: the statement text never takes a name from input.
    char const* column_name(Column column)
    {
        switch (column) {
        case Column::CostRate:
            return "cost_rate";
        case Column::BillRate:
            return "bill_rate";
        case Column::Currency:
            return "currency";
        }
        return "cost_rate";
    }

    struct Found {
        double number { 0 };
        std::string text;
        std::string effective_from;
    };

    // The latest band on or before the day that sets the column, in the first cell that has one.
    std::optional<Found> resolve_col(sql::Connection& db, std::vector<RateCell> const& cells, std::string_view date, Column column)
    {
        auto name = column_name(column);
        auto sql = fmt::format("SELECT {0}, effective_from FROM billing_rates WHERE user_id = ?1 AND workspace_id = ?2 AND person_id = ?3 "
                               "AND category_id = ?4 AND effective_from <= ?5 AND {0} IS NOT NULL ORDER BY effective_from DESC LIMIT 1",
            name);
        for (auto const& cell : cells) {
            auto statement = db.prepare(sql);
            if (!statement || !statement->bind_all("local", cell.workspace_id, cell.person_id, cell.category_id, date))
                continue;
            auto row = statement->step();
            if (!row || !*row)
                continue;
            auto type = statement->column_type(0);
            Found found;
            if (column == Column::Currency) {
                if (type != sql::ColumnType::Text)
                    continue;
                found.text = statement->column_text(0);
            } else {
                if (type != sql::ColumnType::Integer && type != sql::ColumnType::Float)
                    continue;
                found.number = statement->column_double(0);
            }
            if (statement->column_type(1) != sql::ColumnType::Text)
                continue;
            found.effective_from = statement->column_text(1);
            return found;
        }
        return std::nullopt;
    }

} // namespace

std::vector<RateCell> rate_cells(std::string_view workspace, std::string_view person, std::string_view category)
{
    std::string w(workspace), p(person), c(category);
    if (p == "local")
        return { { w, "local", c }, { "", "local", c }, { w, "local", "" }, { "", "local", "" } };
    return { { w, p, c }, { w, p, "" }, { w, "local", c }, { w, "local", "" } };
}

ResolvedRate resolve(sql::Connection& db, std::string_view workspace, std::string_view person, std::string_view category, std::string_view date)
{
    auto cells = rate_cells(workspace, person, category);
    ResolvedRate out;
    auto cost = resolve_col(db, cells, date, Column::CostRate);
    auto bill = resolve_col(db, cells, date, Column::BillRate);
    auto currency = resolve_col(db, cells, date, Column::Currency);
    if (cost)
        out.cost_rate = cost->number;
    if (bill)
        out.bill_rate = bill->number;
    if (currency)
        out.currency = currency->text;
    if (bill)
        out.effective_from = bill->effective_from;
    else if (cost)
        out.effective_from = cost->effective_from;
    return out;
}

} // namespace tovelin::billing
