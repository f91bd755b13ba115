#pragma once

#include "core/sql.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which rate applies to a workspace, a person, a category and a day, from the dated bands of the
// rate cards, falling back from the most specific cell to broader ones.
namespace tovelin::billing {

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

// The four cells tried, most specific first ('' is the wildcard).
[[nodiscard]] std::vector<RateCell> rate_cells(std::string_view workspace, std::string_view person, std::string_view category);

// Never fails: a cell whose query fails counts as having no band. The caller holds the lock.
[[nodiscard]] ResolvedRate resolve(sql::Connection&, std::string_view workspace, std::string_view person, std::string_view category,
    std::string_view date);

} // namespace tovelin::billing
