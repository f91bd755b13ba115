#pragma once

#include "core/sql.h"

#include <string>

// The sealed copies of calendar links that roam between the user's devices (`roaming_secrets`).
namespace tovelin::roaming {

// True when the workspace's sealed link copy ("extcal:<workspaceId>", kind "extcal") is stored;
// false when it is not or the read fails. The caller holds the database guard.
[[nodiscard]] bool pending_extcal(sql::Connection&, std::string const& workspace_id);

} // namespace tovelin::roaming
