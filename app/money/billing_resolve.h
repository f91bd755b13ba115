#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/expected.h"
#include "core/sql.h"

#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which rate applies to a workspace, a person, a category and a day, from the dated bands of the
// rate cards, falling back from the most specific cell to broader ones.
namespace tovelin::money::billing {

struct RateCell {
    std::string workspace_id;
    std::string person_id;
    std::string category_id;
};

struct ResolvedRate {
    std::optional<double> cost_rate;
    std::optional<double> bill_rate;
    std::optional<std::string> currency;
    std::optional<std::string> effective_from;
};

struct RateCoverage {
    bool covered { false };
    // When not covered: the start of the band that can be (or was) moved back to the day.
    std::optional<std::string> backdated_from;
};

// Keys in the order costRate, billRate, currency, effectiveFrom; all four always present.
[[nodiscard]] nlohmann::ordered_json to_json(ResolvedRate const&);
// Keys in the order covered, backdatedFrom.
[[nodiscard]] nlohmann::ordered_json to_json(RateCoverage const&);

// The four cells tried, most specific first ('' is the wildcard).
[[nodiscard]] std::vector<RateCell> rate_cells(std::string_view workspace, std::string_view person, std::string_view category);

// Never fails: a cell whose query fails counts as having no band. The caller holds the lock.
[[nodiscard]] ResolvedRate resolve(
    sql::Connection&, std::string_view workspace, std::string_view person, std::string_view category, std::string_view date);

// The rates of many (workspace, person, category, day) under one hold of the lock, as `resolve`
// answers each: a cell's bands are read once, when it is first asked about, and every later day
// is answered from them, so pricing each entry of a report costs a read per cell, not a dozen
// queries per entry. Lives no longer than the caller's hold of the lock.
class Resolver {
public:
    explicit Resolver(sql::Connection& db)
        : m_db(&db)
    {
    }

    [[nodiscard]] ResolvedRate resolve(std::string_view workspace, std::string_view person, std::string_view category, std::string_view date);

private:
    // One band of a cell as stored, for one of the three columns.
    struct Band {
        sql::ColumnType value_type { sql::ColumnType::Null };
        double number { 0 };
        std::string text;
        sql::ColumnType from_type { sql::ColumnType::Null };
        std::string effective_from;
    };
    struct Found {
        double number { 0 };
        std::string text;
        std::string effective_from;
    };
    // Latest first, as the bands' order by their start.
    using Bands = std::vector<Band>;

    Bands const& bands(RateCell const& cell, int column);
    std::optional<Found> resolve_column(std::vector<RateCell> const& cells, std::string_view date, int column);

    sql::Connection* m_db;
    std::map<std::array<std::string, 4>, Bands, std::less<>> m_bands;
};

// Today in the device's local time zone by the App's clock, "YYYY-MM-DD".
[[nodiscard]] std::string today(App&);

// The person under whom a workspace's bands record this person's rates: 'local' for the user's
// own time in a workspace they own (or when no person is given), the account id as given in a
// workspace shared with them, where the owner keeps their bands under that id.
[[nodiscard]] std::string viewer_for(App&, std::string_view workspace, std::optional<std::string> const& person);

// The rate that applies; missing arguments are '' (workspace, category), today and 'local'.
// Locks the database; fails only on a poisoned lock.
[[nodiscard]] Result<ResolvedRate> resolve_rate(App&, DbState&, std::optional<std::string> const& workspace,
    std::optional<std::string> const& category, std::optional<std::string> const& date, std::optional<std::string> const& person);

// Whether a rate applies on the day; when none does, names the earliest band (in fallback order)
// that has a rate and, with `apply`, moves its start back to the day. Fails with the database's
// text when the move is refused (the cell already has a band starting that day).
[[nodiscard]] Result<RateCoverage> ensure_rate_covers(App&, DbState&, std::optional<std::string> const& workspace,
    std::optional<std::string> const& category, std::string const& date, std::optional<std::string> const& person, bool apply);

} // namespace tovelin::money::billing
