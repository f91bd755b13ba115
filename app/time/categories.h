#pragma once

#include "core/commands.h"
#include "core/expected.h"
#include "core/sql.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

// Time categories: the synced table `categories` of the account database, the seven global rows
// every account starts with, what a workspace sees, and the lookups the timer uses.
namespace tovelin::time::categories {

// "gcat-" ids come from this: ASCII letters lower-cased, digits kept, every other character "-".
[[nodiscard]] std::string default_cat_id(std::string_view name);

// Creates the table, adds sort_order, seeds the global rows that are absent.
[[nodiscard]] Result<void> init_categories(sql::Connection&);

// The lookups never fail: a database error reads as none or the empty set.
[[nodiscard]] std::set<std::string> visible_category_ids(sql::Connection&, std::string const& workspace_id);
[[nodiscard]] std::optional<std::string> first_category_id(sql::Connection&, std::string const& workspace_id);
[[nodiscard]] std::optional<std::string> general_work_id(sql::Connection&);
[[nodiscard]] std::optional<std::string> admin_non_chargeable_id(sql::Connection&);

// Registers the six commands.
void register_commands(commands::Registry& registry);

} // namespace tovelin::time::categories
