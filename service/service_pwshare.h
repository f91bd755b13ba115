#pragma once

#include "service_account.h"
#include "service_store.h"
#include "service_sync.h"

#include <filesystem>

namespace tovelin::service {

// GET /v1/vault/team-members/{workspace}: every member of the workspace's team with the X25519
// public key the member published (absent until they publish one), answered only to the
// workspace's owner, who manages its team vault; anyone else gets 403. Only public keys are kept,
// in `folder`/sync.db beside the memberships. With `test_mode`, POST /__test/vault-public-key
// {"email","publicKey"} publishes an account's key (a null key withdraws it).
PatternRoute install_pwshare(AddRoute const& add, Store& store, std::filesystem::path const& folder, bool test_mode);

} // namespace tovelin::service
