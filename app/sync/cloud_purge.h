#pragma once

#include "core/sql.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Removing, on this device only, what the user lost access to. Nothing is queued for the server
// and no external-calendar delete or write-back is queued.
namespace tovelin::sync {

// Deletes the workspace, its sub-workspaces and their rows in every synced table that has a
// `workspace_id` column. Lock held by the caller; a transaction is begun (and committed) only
// when none is open. Failures of single statements are passed over.
void purge_workspace_local(sql::Connection&, std::string const& workspace_id);

// Deletes the workspace's rows from the listed tables (names from the caller's fixed lists);
// answers how many rows went.
std::uint64_t purge_resource_local(sql::Connection&, std::string const& workspace_id, std::span<std::string_view const> tables);

} // namespace tovelin::sync
