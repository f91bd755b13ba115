#pragma once

#include "core/sql.h"

#include <array>
#include <string_view>

// Page zoom remembered per workspace and site origin, in `zoom_levels`. A factor within 0.001 of
// 1 is never stored: a missing row means 1.0.
namespace tovelin::workspaces {

inline constexpr std::array<double, 15> ZOOM_LADDER { 0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0 };

// The stored factor, 1.0 without a row or on an error. Caller holds the lock.
[[nodiscard]] double zoom_get(sql::Connection&, std::string_view workspace_id, std::string_view origin);
// Stores the factor, or deletes the row for a factor of 1; errors are ignored. Caller holds the lock.
void zoom_set(sql::Connection&, std::string_view workspace_id, std::string_view origin, double factor);
// The factor after a toolbar action: "reset" gives 1.0, "in" the next larger ladder step from
// the step nearest to `current` (a tie goes to the smaller step), anything else the next smaller.
[[nodiscard]] double next_zoom_factor(double current, std::string_view action);

} // namespace tovelin::workspaces
