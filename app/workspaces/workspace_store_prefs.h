#pragma once

#include "core/db_handle.h"
#include "core/expected.h"
#include "core/sql.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Per-workspace preferences: default time category, auto-share of sub-workspaces and the
// password-sharing mode.
namespace tovelin::workspaces {

inline constexpr std::string_view UNKNOWN_SHARING_MODE = "Unknown password sharing mode.";

// These three run on a connection whose lock the caller holds, on any thread, and never fail.
// The roaming "default_task.<id>" value wins (an empty one means none); else the local row.
[[nodiscard]] std::optional<std::string> default_category_id(sql::Connection&, std::string const& workspace_id);
// "approve" when stored exactly so, "all" otherwise.
[[nodiscard]] std::string password_sharing_mode(sql::Connection&, std::string const& workspace_id);
// Copies local default categories that do not roam yet into the roaming store; the number of
// rows inserted, 0 on failure.
[[nodiscard]] std::int64_t roam_default_tasks_once(sql::Connection&);

// Command bodies; each holds the database lock for its whole work.
[[nodiscard]] Result<std::optional<std::string>> get_default_category(DbState&, std::string const& workspace_id);
[[nodiscard]] Result<void> set_default_category(DbState&, std::string const& workspace_id, std::optional<std::string> const& category_id);
[[nodiscard]] Result<bool> workspace_auto_share(DbState&, std::string const& id);
[[nodiscard]] Result<void> set_workspace_auto_share(DbState&, std::string const& id, bool enabled);
[[nodiscard]] Result<std::string> workspace_password_sharing(DbState&, std::string const& id);
[[nodiscard]] Result<void> set_workspace_password_sharing(DbState&, std::string const& id, std::string const& mode);

} // namespace tovelin::workspaces
