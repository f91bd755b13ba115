#pragma once

#include "service_account.h"
#include "service_store.h"
#include "service_sync.h"

#include <filesystem>

namespace tovelin::service {

// The vault's ciphertext store, kept in `folder`/sync.db: POST /v1/vault/push, GET /v1/vault/pull
// (paged by four cursors), GET /v1/vault/team-members/{workspace} (403 unless the caller owns the
// workspace) and GET /v1/vault/team-backfill/{vault}?since= (404 unless the caller holds a live key
// copy of the vault). Records are kept as the devices sent them: only sealed blobs, never a key or
// a password in the clear. An identity with another public key than the account's stored one is
// taken only once no live vault-key copy is addressed to the account (after a vault reset);
// otherwise the whole push is refused with 409 and nothing of it is kept. Answers the routes whose
// path holds an id.
PatternRoute install_vault_sync(Store& store, std::filesystem::path const& folder);

} // namespace tovelin::service
