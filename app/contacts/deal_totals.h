#pragma once

#include "core/expected.h"
#include "core/sql.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Each board column's count and totals, kept as deals are written, so a page of a column reads a
// few rows of sums instead of every deal of its stage.
namespace tovelin::contacts {

// `deal_totals`: per workspace, stage and currency (as stored, none included), how many deals
// there are and their one-off and monthly values in minor units, kept by triggers on `deals`
// whichever code writes them (a save, a delete, a pulled record, a scrub). Filled from the deals
// the first time.
[[nodiscard]] Result<void> init_deal_totals(sql::Connection&);

struct StageTotals {
    std::int64_t deals { 0 };
    std::int64_t once_minor { 0 };
    std::int64_t monthly_minor { 0 };
};

// The stage's totals over every deal of the workspace in it. Only whole minor units count (a value
// stored otherwise is a deal without a value). A sum past the 64-bit range is refused, not shown
// wrapped.
[[nodiscard]] Result<StageTotals> stage_totals(sql::Connection&, std::string const& workspace_id, std::string const& stage);

// Up to `most` of the currencies the workspace's deals are kept in (none counting as one).
[[nodiscard]] Result<std::vector<std::optional<std::string>>> deal_currencies(sql::Connection&, std::string const& workspace_id, int most);

} // namespace tovelin::contacts
