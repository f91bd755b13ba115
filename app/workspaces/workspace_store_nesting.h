#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/expected.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Nesting workspaces one level deep, the pending placeholders and the archived team rosters.
namespace tovelin::workspaces {

inline constexpr std::string_view NEST_SELF = "A workspace can't contain itself.";
inline constexpr std::string_view NEST_UNDER_SUB = "Sub-workspaces can't hold their own subs - nesting is one level deep.";
inline constexpr std::string_view NEST_HAS_SUBS = "This workspace has sub-workspaces of its own - nesting is one level deep.";

// Files the workspace under the top-level workspace `parent_id` (copying its search engine), or
// makes it top-level when the parent is none or blank. Refuses, changing nothing: the workspace
// itself as parent, a parent that is a sub-workspace, an unknown parent, and a workspace that has
// sub-workspaces of its own (archived ones included, so unarchiving cannot make two levels).
// Emits "workspaces-changed" after releasing the lock.
[[nodiscard]] Result<void> nest_workspace(App&, DbState&, std::string const& id, std::optional<std::string> const& parent_id);

struct PendingWorkspace {
    std::string id;
    std::string name;
    std::optional<std::string> colour;
    std::optional<std::string> owner_name;
};

[[nodiscard]] nlohmann::json to_json(PendingWorkspace const&);

// Placeholders whose id is not a local workspace yet, by name (ASCII case folded).
[[nodiscard]] Result<std::vector<PendingWorkspace>> list_pending_workspaces(DbState&);

// The stored roster text, none when there is none.
[[nodiscard]] Result<std::optional<std::string>> get_archived_roster(DbState&, std::string const& workspace_id);
// Stores the text unchanged, replacing an earlier one.
[[nodiscard]] Result<void> set_archived_roster(DbState&, std::string const& workspace_id, std::string const& roster_json);
[[nodiscard]] Result<void> clear_archived_roster(DbState&, std::string const& workspace_id);

} // namespace tovelin::workspaces
