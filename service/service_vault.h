#pragma once

#include "service_store.h"
#include "service_sync.h"

#include <filesystem>

namespace tovelin::service {

// POST /v1/migration/passwords: the logins the earlier cloud kept for the signed-in account, kept
// in `folder`/sync.db. With `test_mode`, POST /__test/v1-passwords {"email","items","skipped",
// "unusable","needsMigration"} sets what an account's earlier cloud holds.
void install_vault(AddRoute const& add, Store& store, std::filesystem::path const& folder, bool test_mode);

} // namespace tovelin::service
