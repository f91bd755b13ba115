#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/expected.h"
#include "core/sql.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The rate cards: dated bands of a cost rate and a bill rate per cell (workspace, person,
// category), '' being the wildcard of the workspace (the global sheet) and of the category (the
// person's default rate). A band runs from its start day until the next band of its cell starts.
// Rates are major units per hour. Every statement matches the owner 'local'.
namespace tovelin::money::billing {

inline constexpr char const* LOCAL_USER = "local";
// The start of time: a band from this day covers every earlier day too.
inline constexpr char const* START_OF_TIME = "1970-01-01";

struct Rate {
    std::string id;
    std::optional<std::string> workspace_id; // none for the global sheet ('' in the table)
    std::string person_id;
    std::optional<std::string> category_id; // none for the person's default rate
    std::string effective_from;
    std::optional<double> cost_rate;
    std::optional<double> bill_rate;
    std::optional<std::string> currency;
};

// The arguments of `set_rate`; every field may be left out.
struct RateWrite {
    std::optional<std::string> workspace_id;
    std::optional<std::string> category_id;
    std::optional<std::string> effective_from;
    std::optional<double> cost_rate;
    std::optional<double> bill_rate;
    std::optional<std::string> currency;
    std::optional<std::string> person_id;
};

// Keys in the order id, workspaceId, personId, categoryId, effectiveFrom, costRate, billRate, currency.
[[nodiscard]] nlohmann::ordered_json to_json(Rate const&);

// The local calendar day of a Unix time, "YYYY-MM-DD".
[[nodiscard]] std::string local_day(std::int64_t unix_seconds);

// One row of "id, workspace_id, person_id, category_id, effective_from, cost_rate, bill_rate, currency".
[[nodiscard]] Result<Rate> row_to_rate(sql::Statement&);

// Writes a band. Without a start, the cell's first band covers all time, a cell whose only band
// starts at the start of time is edited in place, and any other cell gets a band from `today`.
// An existing band of the same cell and start keeps its id and takes all three values (a value not
// given becomes null). Locks the database. A shared workspace's bands are changed only as the
// user's role there allows (check_money_write).
[[nodiscard]] Result<void> set_rate(App&, DbState&, RateWrite const&, std::string const& today, std::int64_t now_unix);
// Deletes a band; the earliest remaining band of its cell then starts at the start of time. An
// unknown id deletes nothing and succeeds. The same check as set_rate.
[[nodiscard]] Result<void> delete_rate(App&, DbState&, std::string const& id);
// One person's sheet of one workspace (none = the global sheet); default rates first, then by
// category, newest band first.
[[nodiscard]] Result<std::vector<Rate>> list_rates(
    DbState&, std::optional<std::string> const& workspace_id, std::optional<std::string> const& person_id);
// Every person's bands of a workspace, by person, category, newest band first.
[[nodiscard]] Result<std::vector<Rate>> list_workspace_rates_all(DbState&, std::string const& workspace_id);

} // namespace tovelin::money::billing
