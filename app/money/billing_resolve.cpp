/*
 * Answers which cost rate, bill rate and currency apply on a day by walking an ordered list of
 * cells and picking, per column, the band in force. `resolve_rate` and `ensure_rate_covers` turn
 * the caller's person into the one the bands are stored under, take the database lock and go
 * through a `Resolver`, which caches each cell's bands per column. When no rate applies,
 * `ensure_rate_covers` looks through the same cells for a priced band and can move its start back
 * to the day. Days are compared as text, so they must be in the "YYYY-MM-DD" form, where byte
 * order is calendar order.
 */
#include "money/billing_resolve.h"

#include "core/app.h"
#include "money/billing_rates.h"
#include "money/billing_services.h"

#include <fmt/format.h>

#include <algorithm>

#include <utility>

namespace tovelin::money::billing {

namespace {

    // Passed through the Resolver's methods as an int and cast back there; the number is also part
    // of the cache key, so the three columns of one cell are cached apart.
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

    // How the stored start compares with the day, as SQLite compares the two in
    // `effective_from <= ?`: text byte by byte, a number before any text, a blob after it.
    bool starts_by(sql::ColumnType type, std::string_view from, std::string_view date)
    {
        // For text, a start of "2024-03-01" is in force on "2024-03-15" but not on "2024-02-28". A
        // numeric start passes here, and `resolve_column` then turns its band down because it has
        // no day to report.
        switch (type) {
        case sql::ColumnType::Text:
            return from <= date;
        case sql::ColumnType::Integer:
        case sql::ColumnType::Float:
            return true;
        case sql::ColumnType::Blob:
        case sql::ColumnType::Null:
            return false;
        }
        return false;
    }

    // An unset value becomes an explicit JSON null, which keeps its key in the output.
    nlohmann::ordered_json or_null(std::optional<double> const& value)
    {
        return value ? nlohmann::ordered_json(*value) : nullptr;
    }
    nlohmann::ordered_json or_null(std::optional<std::string> const& value)
    {
        return value ? nlohmann::ordered_json(*value) : nullptr;
    }

    // Inside the Resolver's own methods the name `Band` means the nested type, not this one.
    struct Band {
        std::string id;
        std::string effective_from;
    };

    // The earliest band that sets any rate, in the first cell (in fallback order) holding one,
    // whatever its start.
    std::optional<Band> earliest_priced_band(sql::Connection& db, std::vector<RateCell> const& cells)
    {
        // A failed query, an empty cell or a non-text id or start just moves the search on to the
        // next cell. A band that sets only a currency is not priced and is never chosen.
        for (auto const& cell : cells) {
            auto statement = db.prepare("SELECT id, effective_from FROM billing_rates "
                                        "WHERE user_id = ?1 AND workspace_id = ?2 AND person_id = ?3 AND category_id = ?4 "
                                        "AND (cost_rate IS NOT NULL OR bill_rate IS NOT NULL) ORDER BY effective_from ASC LIMIT 1");
            if (!statement || !statement->bind_all(LOCAL_USER, cell.workspace_id, cell.person_id, cell.category_id))
                continue;
            auto row = statement->step();
            if (!row || !*row)
                continue;
            if (statement->column_type(0) != sql::ColumnType::Text || statement->column_type(1) != sql::ColumnType::Text)
                continue;
            return Band { statement->column_text(0), statement->column_text(1) };
        }
        return std::nullopt;
    }

} // namespace

nlohmann::ordered_json to_json(ResolvedRate const& rate)
{
    nlohmann::ordered_json out;
    out["costRate"] = or_null(rate.cost_rate);
    out["billRate"] = or_null(rate.bill_rate);
    out["currency"] = or_null(rate.currency);
    out["effectiveFrom"] = or_null(rate.effective_from);
    return out;
}

nlohmann::ordered_json to_json(RateCoverage const& coverage)
{
    nlohmann::ordered_json out;
    out["covered"] = coverage.covered;
    out["backdatedFrom"] = or_null(coverage.backdated_from);
    return out;
}

std::vector<RateCell> rate_cells(std::string_view workspace, std::string_view person, std::string_view category)
{
    // For the user's own cells the category outranks the workspace: with w "w1" and c "dev" the
    // order is (w1, dev), ('', dev), (w1, ''), ('', ''), so a global "dev" rate beats the default
    // rate of w1.
    std::string w(workspace), p(person), c(category);
    if (p == "local")
        return { { w, "local", c }, { "", "local", c }, { w, "local", "" }, { "", "local", "" } };
    // Another person's own cells come first, then the 'local' ones of the same workspace. The
    // global sheet is not consulted unless the workspace given is itself ''.
    return { { w, p, c }, { w, p, "" }, { w, "local", c }, { w, "local", "" } };
}

ResolvedRate resolve(
    sql::Connection& db, std::string_view workspace, std::string_view person, std::string_view category, std::string_view date)
{
    // The cache lasts for this one call, so the answer reflects the table as it is now.
    return Resolver(db).resolve(workspace, person, category, date);
}

Resolver::Bands const& Resolver::bands(RateCell const& cell, int column)
{
    std::array<std::string, 4> key { cell.workspace_id, cell.person_id, cell.category_id, std::to_string(column) };
    if (auto known = m_bands.find(key); known != m_bands.end())
        return known->second;
    // The entry is created before the query runs, so a failure is remembered as an empty list and
    // not retried by this Resolver. The returned reference stays valid as more cells are added,
    // because a std::map does not move its elements.
    auto& out = m_bands[key];
    auto name = column_name(static_cast<Column>(column));
    // The day is left out of the query so that one read serves every later day. Rows where this
    // column is null are skipped, so a newer band that sets only the bill rate does not hide an
    // older cost rate.
    auto statement = m_db->prepare(fmt::format("SELECT {0}, effective_from FROM billing_rates WHERE user_id = ?1 AND workspace_id = ?2 "
                                               "AND person_id = ?3 AND category_id = ?4 AND {0} IS NOT NULL ORDER BY effective_from DESC",
        name));
    if (!statement || !statement->bind_all("local", cell.workspace_id, cell.person_id, cell.category_id))
        return out;
    while (true) {
        auto row = statement->step();
        if (!row) {
            // A cell that cannot be read counts as having no band.
            out.clear();
            break;
        }
        if (!*row)
            break;
        Band band;
        // SQLite can store any type in a column, so the type is kept with the value and
        // `resolve_column` decides whether it is usable.
        band.value_type = statement->column_type(0);
        if (band.value_type == sql::ColumnType::Text)
            band.text = statement->column_text(0);
        else if (band.value_type == sql::ColumnType::Integer || band.value_type == sql::ColumnType::Float)
            band.number = statement->column_double(0);
        band.from_type = statement->column_type(1);
        if (band.from_type == sql::ColumnType::Text || band.from_type == sql::ColumnType::Blob)
            band.effective_from = statement->column_text(1);
        out.push_back(std::move(band));
    }
    return out;
}

// The latest band on or before the day that sets the column, in the first cell that has one; a
// cell whose latest such band holds a value of the wrong type gives way to the next cell.
std::optional<Resolver::Found> Resolver::resolve_column(std::vector<RateCell> const& cells, std::string_view date, int column)
{
    for (auto const& cell : cells) {
        auto const& all = bands(cell, column);
        // The list runs latest first, so the first match is the band in force: with starts
        // 2024-06-01 and 2024-01-01, the day 2024-03-10 passes over the first and takes the
        // second.
        auto band = std::ranges::find_if(all, [&](Band const& b) { return starts_by(b.from_type, b.effective_from, date); });
        if (band == all.end())
            continue;
        Found found;
        if (static_cast<Column>(column) == Column::Currency) {
            if (band->value_type != sql::ColumnType::Text)
                continue;
            found.text = band->text;
        } else {
            if (band->value_type != sql::ColumnType::Integer && band->value_type != sql::ColumnType::Float)
                continue;
            found.number = band->number;
        }
        // Moves on to the next cell, not to an older band of this one.
        if (band->from_type != sql::ColumnType::Text)
            continue;
        found.effective_from = band->effective_from;
        return found;
    }
    return std::nullopt;
}

ResolvedRate Resolver::resolve(std::string_view workspace, std::string_view person, std::string_view category, std::string_view date)
{
    auto cells = rate_cells(workspace, person, category);
    ResolvedRate out;
    // Each column walks the cells on its own, so the cost rate may come from one cell and the bill
    // rate from another.
    auto cost = resolve_column(cells, date, static_cast<int>(Column::CostRate));
    auto bill = resolve_column(cells, date, static_cast<int>(Column::BillRate));
    auto currency = resolve_column(cells, date, static_cast<int>(Column::Currency));
    if (cost)
        out.cost_rate = cost->number;
    if (bill)
        out.bill_rate = bill->number;
    if (currency)
        out.currency = currency->text;
    // One start is reported for up to three bands: the bill rate's if there is one, else the cost
    // rate's. A currency alone leaves it unset.
    if (bill)
        out.effective_from = bill->effective_from;
    else if (cost)
        out.effective_from = cost->effective_from;
    return out;
}

std::string today(App& app)
{
    return local_day(app.clock().wall_seconds());
}

std::string viewer_for(App& app, std::string_view workspace, std::optional<std::string> const& person)
{
    if (!person || *person == LOCAL_USER)
        return LOCAL_USER;
    auto& found = services(app);
    auto account = found.current_account();
    // Someone else's id, or any id while no account is known, is used as given.
    if (!account || *account != *person)
        return *person;
    // The user's own account id: their bands are 'local' where they own the workspace, and kept
    // under the account id by the owner where they are only a member.
    auto role = found.member_role_of(workspace);
    if (!role || *role == "owner")
        return LOCAL_USER;
    return *person;
}

Result<ResolvedRate> resolve_rate(App& app, DbState& state, std::optional<std::string> const& workspace,
    std::optional<std::string> const& category, std::optional<std::string> const& date, std::optional<std::string> const& person)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    auto workspace_id = workspace.value_or("");
    auto viewer = viewer_for(app, workspace_id, person);
    auto day = date ? *date : today(app);
    return resolve(guard.connection(), workspace_id, viewer, category.value_or(""), day);
}

Result<RateCoverage> ensure_rate_covers(App& app, DbState& state, std::optional<std::string> const& workspace,
    std::optional<std::string> const& category, std::string const& date, std::optional<std::string> const& person, bool apply)
{
    auto workspace_id = workspace.value_or("");
    auto category_id = category.value_or("");
    auto viewer = viewer_for(app, workspace_id, person);
    auto guard = TV_TRY(state.db.lock_or_error());
    auto& db = guard.connection();
    auto resolved = resolve(db, workspace_id, viewer, category_id, date);
    // A currency without a rate does not count as cover.
    if (resolved.cost_rate || resolved.bill_rate)
        return RateCoverage { true, std::nullopt };
    // Nothing applies on the day, so every priced band of every cell starts after it.
    auto band = earliest_priced_band(db, rate_cells(workspace_id, viewer, category_id));
    // Not covered and no start named: there is no band to move.
    if (!band)
        return RateCoverage {};
    // Without `apply` the band is only reported. The lock is held from the lookup through the
    // update, and a refused permission check returns its error before anything is written.
    if (apply) {
        TV_TRY_VOID(check_money_write(app, db, workspace_id));
        // A clock set before 1970 is stored as 0.
        auto now = std::max<std::int64_t>(app.clock().wall_seconds(), 0);
        TV_TRY_VOID(db.execute("UPDATE billing_rates SET effective_from = ?1, updated_at = ?2 WHERE id = ?3", date, now, band->id));
    }
    // Reports the state found, even after a move: a band from 2024-05-01 moved to 2024-04-10 still
    // gives covered false and the old start, 2024-05-01.
    return RateCoverage { false, band->effective_from };
}

} // namespace tovelin::money::billing
