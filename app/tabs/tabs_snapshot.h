#pragma once

#include "core/app.h"
#include "core/commands.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

// Which page a window shows right now, as one small record: from the tab's row, unless its live
// view has moved on to another web address.
namespace tovelin::tabs {

struct ActiveTabSnapshot {
    std::string id;
    std::string url;
    std::optional<std::string> title; // none when the row has none or the address is the live one
    bool operator==(ActiveTabSnapshot const&) const = default;
};

void to_json(nlohmann::json& out, ActiveTabSnapshot const& snapshot);

// The window's active tab (the group's, else the row flagged active, else the first by position);
// none when there is no row to report or the database cannot be read. Main thread.
[[nodiscard]] std::optional<ActiveTabSnapshot> active_tab_snapshot(App&, std::string_view workspace_id,
    std::optional<std::string> const& window_id);

void register_snapshot_command(commands::Registry& registry);

} // namespace tovelin::tabs
