#pragma once

#include "core/app.h"
#include "core/sql.h"

#include <string>

// The sealed copies of calendar links that roam between the user's devices (`roaming_secrets`).
namespace tovelin::extcal::roaming {

// True when the workspace's sealed link copy ("extcal:<workspaceId>", kind "extcal") is stored;
// false when it is not or the read fails. The caller holds the database guard.
[[nodiscard]] bool pending_extcal(sql::Connection&, std::string const& workspace_id);

// The link's settings changed in a way its sealed copy must follow. The sealing itself is not part
// of this build: the link is marked (`extcal.<workspaceId>.roam_dirty` = "1"), the same mark a
// locked vault leaves, so that the sealing seals it when it runs. Takes the guard itself (callers
// release theirs first); nothing on a poisoned lock; never fails the caller.
void seal_extcal(App&, std::string const& workspace_id);

} // namespace tovelin::extcal::roaming
