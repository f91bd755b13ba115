#pragma once

#include "core/sql.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The writing side of a Google pull round: the round's event items become rows of
// `calendar_entries` and overrides of imported series; a series that is not one plain rule is
// replaced by its instances. Both applies run with the caller's guard held, the external-calendar
// triggers silenced, and never fail: a statement that fails is skipped.
namespace tovelin::extcal {

// Writes the items in two passes (events and series first, then changed and cancelled
// occurrences); adds the rows changed to `applied` and the ids of series whose instances must be
// read to `series`. `now` is Unix seconds.
void apply_google_events(sql::Connection&, std::string const& workspace_id, nlohmann::json const& items, std::optional<std::string> const& account,
    std::int64_t now, std::uint64_t& applied, std::vector<std::string>& series);

// Replaces the series' imported master by its instances; adds the rows changed to `applied`.
void apply_google_series(sql::Connection&, std::string const& workspace_id, std::string const& series_id, nlohmann::json const& instances,
    std::optional<std::string> const& account, std::int64_t now, std::uint64_t& applied);

// Deletes the imported master row of the series (never one exported from here) and its overrides.
std::uint64_t drop_master(sql::Connection&, std::string const& workspace_id, std::string const& series_id);
// Deletes the instance rows of the series: ids "<series>_<digit>...", the series id matched as
// literal text.
std::uint64_t drop_materialised(sql::Connection&, std::string const& workspace_id, std::string const& series_id);
// Refreshes the guests of a series exported from here; true when such a row changed.
bool google_keep_local_series(sql::Connection&, std::string const& workspace_id, std::string const& event_id, nlohmann::json const& item);

} // namespace tovelin::extcal
