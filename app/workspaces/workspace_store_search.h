#pragma once

#include "core/db_handle.h"
#include "core/expected.h"

#include <nlohmann/json.hpp>

#include <string_view>

// The Home window's search over workspace names, stickies, bookmarks and tabs.
namespace tovelin::workspaces {

// Answers {workspaces (8 at most), stickies (8), tabs (10), bookmarks (8)}: substring matches,
// ASCII case folded, never inside an archived workspace, never an internal "tovelin://" tab.
// A blank query answers four empty lists without taking the lock; otherwise the lock is held for
// all four queries so the lists come from one state of the database.
[[nodiscard]] Result<nlohmann::json> home_search(DbState&, std::string_view query);

} // namespace tovelin::workspaces
