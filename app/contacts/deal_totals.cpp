#include "contacts/deal_totals.h"

#include "money/money_common.h"

#include <fmt/format.h>

namespace tovelin::contacts {

namespace {

    // A deal's one-off and monthly value in the row `row` (NEW, OLD or the table): only a whole
    // number of minor units is money the board can add to the cent.
    std::string once_of(char const* row)
    {
        return fmt::format("CASE WHEN typeof({0}.value_minor) = 'integer' AND {0}.value_cadence IS NOT 'monthly' THEN {0}.value_minor ELSE 0 END", row);
    }
    std::string monthly_of(char const* row)
    {
        return fmt::format("CASE WHEN typeof({0}.value_minor) = 'integer' AND {0}.value_cadence IS 'monthly' THEN {0}.value_minor ELSE 0 END", row);
    }

    // Adds (sign "+") or takes away (sign "-") the deal in `row` from its workspace's, stage's and
    // currency's sums. `IS` matches a deal without a currency to the row of those without one,
    // which a key could not hold; a row that comes to no deals goes, so the currencies named are
    // those of deals still kept.
    std::string add(char const* row, char const* sign)
    {
        auto key = fmt::format("workspace_id = {0}.workspace_id AND stage = {0}.stage AND currency IS {0}.currency", row);
        return fmt::format("INSERT INTO deal_totals (workspace_id, stage, currency, deals, once_minor, monthly_minor) "
                           "SELECT {0}.workspace_id, {0}.stage, {0}.currency, 0, 0, 0 WHERE NOT EXISTS (SELECT 1 FROM deal_totals WHERE {1}); "
                           "UPDATE deal_totals SET deals = deals {2} 1, once_minor = once_minor {2} ({3}), monthly_minor = monthly_minor {2} ({4}) "
                           "WHERE {1}; "
                           "DELETE FROM deal_totals WHERE {1} AND deals = 0;",
            row, key, sign, once_of(row), monthly_of(row));
    }

    // The sums of `filter`'s deals, written afresh. sum() refuses to pass the 64-bit range rather
    // than wrap, so a failure here is a total too large to keep exactly.
    std::string refill(char const* filter)
    {
        return fmt::format("INSERT INTO deal_totals (workspace_id, stage, currency, deals, once_minor, monthly_minor) "
                           "SELECT workspace_id, stage, currency, count(*), sum(({1})), sum(({2})) FROM deals {0} GROUP BY workspace_id, stage, currency",
            filter, once_of("deals"), monthly_of("deals"));
    }

    // A stage whose kept sums are no longer whole numbers (SQLite turns an addition past the 64-bit
    // range into a floating number, which cannot come back exact) is summed again from its deals.
    Result<void> recount(sql::Connection& connection, std::string const& workspace_id, std::string const& stage)
    {
        TV_TRY_VOID(connection.exec("SAVEPOINT deal_totals_recount"));
        auto written = connection.execute("DELETE FROM deal_totals WHERE workspace_id = ?1 AND stage = ?2", workspace_id, stage);
        if (written)
            written = connection.execute(refill("WHERE workspace_id = ?1 AND stage = ?2"), workspace_id, stage);
        if (!written)
            (void)connection.exec("ROLLBACK TO deal_totals_recount"); // the sums kept stay as they were
        (void)connection.exec("RELEASE deal_totals_recount"); // it fails only when the savepoint above is not open
        if (!written)
            return fail(fmt::format("The {} column's total is too large to show.", stage));
        return {};
    }

    bool add_to(std::int64_t& sum, std::int64_t value) { return !__builtin_add_overflow(sum, value, &sum); }

} // namespace

Result<void> init_deal_totals(sql::Connection& connection)
{
    auto had = TV_TRY(connection.query_i64("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'deal_totals'"));
    TV_TRY_VOID(connection.exec("CREATE TABLE IF NOT EXISTS deal_totals (workspace_id TEXT NOT NULL, stage TEXT NOT NULL, currency TEXT, "
                                "deals INTEGER NOT NULL, once_minor INTEGER NOT NULL, monthly_minor INTEGER NOT NULL);"
                                "CREATE INDEX IF NOT EXISTS idx_deal_totals ON deal_totals (workspace_id, stage, currency);"));
    TV_TRY_VOID(connection.ensure_trigger(
        "trg_deal_totals_ai", fmt::format("CREATE TRIGGER trg_deal_totals_ai AFTER INSERT ON deals BEGIN {} END", add("NEW", "+"))));
    TV_TRY_VOID(connection.ensure_trigger(
        "trg_deal_totals_ad", fmt::format("CREATE TRIGGER trg_deal_totals_ad AFTER DELETE ON deals BEGIN {} END", add("OLD", "-"))));
    TV_TRY_VOID(connection.ensure_trigger("trg_deal_totals_au",
        fmt::format("CREATE TRIGGER trg_deal_totals_au AFTER UPDATE OF workspace_id, stage, currency, value_minor, value_cadence ON deals "
                    "WHEN NEW.workspace_id IS NOT OLD.workspace_id OR NEW.stage IS NOT OLD.stage OR NEW.currency IS NOT OLD.currency "
                    "OR NEW.value_minor IS NOT OLD.value_minor OR NEW.value_cadence IS NOT OLD.value_cadence BEGIN {} {} END",
            add("OLD", "-"), add("NEW", "+"))));
    if (had.value_or(0) > 0)
        return {};
    // A database made before the table: its deals are summed once, in the schema's transaction. A
    // sum past the 64-bit range is kept as a floating total, which the first read sums again.
    if (connection.exec(refill("")))
        return {};
    return connection.exec(fmt::format("INSERT INTO deal_totals (workspace_id, stage, currency, deals, once_minor, monthly_minor) "
                                       "SELECT workspace_id, stage, currency, count(*), total(({0})), total(({1})) FROM deals "
                                       "GROUP BY workspace_id, stage, currency",
        once_of("deals"), monthly_of("deals")));
}

Result<StageTotals> stage_totals(sql::Connection& connection, std::string const& workspace_id, std::string const& stage)
{
    auto too_large = [&] { return fail(fmt::format("The {} column's total is too large to show.", stage)); };
    // The kept rows' sums, or none when a row's sums are not whole numbers.
    auto read = [&]() -> Result<std::optional<StageTotals>> {
        auto statement = TV_TRY(connection.prepare("SELECT deals, once_minor, monthly_minor FROM deal_totals WHERE workspace_id = ?1 AND stage = ?2"));
        TV_TRY_VOID(statement.bind(1, workspace_id));
        TV_TRY_VOID(statement.bind(2, stage));
        StageTotals out;
        while (TV_TRY(statement.step())) {
            for (int column = 0; column < 3; ++column)
                if (statement.column_type(column) != sql::ColumnType::Integer)
                    return std::optional<StageTotals> {};
            if (!add_to(out.deals, statement.column_i64(0)) || !add_to(out.once_minor, statement.column_i64(1))
                || !add_to(out.monthly_minor, statement.column_i64(2)))
                return too_large();
        }
        return std::optional<StageTotals>(out);
    };
    if (auto kept = TV_TRY(read()))
        return *kept;
    TV_TRY_VOID(recount(connection, workspace_id, stage));
    if (auto kept = TV_TRY(read()))
        return *kept;
    return too_large();
}

Result<std::vector<std::optional<std::string>>> deal_currencies(sql::Connection& connection, std::string const& workspace_id, int most)
{
    auto statement = TV_TRY(connection.prepare("SELECT DISTINCT currency FROM deal_totals WHERE workspace_id = ?1 LIMIT ?2"));
    TV_TRY_VOID(statement.bind(1, workspace_id));
    TV_TRY_VOID(statement.bind(2, static_cast<std::int64_t>(most)));
    std::vector<std::optional<std::string>> out;
    while (TV_TRY(statement.step()))
        out.push_back(TV_TRY(money::optional_text_at(statement, 0)));
    return out;
}

} // namespace tovelin::contacts
