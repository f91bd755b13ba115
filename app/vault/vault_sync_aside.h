#pragma once

#include "core/sql.h"
#include "vault/vault_sync_wire.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

// How the sync store keeps a pulled record aside or waiting in `vault_sync_state`: as JSON with
// its authenticator fields, the identity it is checked with and why it waits.
namespace tovelin::vault {

// The identity a record set aside is checked with: this device's (`own`, its fingerprint), or
// during a split the account's identity that waits for the user.
[[nodiscard]] std::string aside_identity(sql::Connection& connection, std::string const& own);
// Whether a record set aside belongs to that identity.
[[nodiscard]] bool of_identity(std::string const& text, std::string const& identity);

[[nodiscard]] std::string key_text(wire::Key const& key, std::string const& identity, std::string const& why);
[[nodiscard]] std::optional<wire::Key> read_key_text(std::string const& text);
[[nodiscard]] std::string vault_text(wire::Vault const& vault, std::string const& identity, std::string const& why);
[[nodiscard]] std::optional<wire::Vault> read_vault_text(std::string const& text);
// `own_vault_only`: the entry came on a team vault's backfill page.
[[nodiscard]] std::string entry_text(wire::Entry const& entry, bool own_vault_only, std::string const& identity, std::string const& why = "");
[[nodiscard]] std::optional<std::pair<wire::Entry, bool>> read_entry_text(std::string const& text);

// A vault row or key copy kept aside for being signed by another owner key than the pinned one
// carries its workspace ("ownerKeyWorkspace"), so the person can trust that key for it.
[[nodiscard]] std::string with_owner_key_workspace(std::string const& text, std::optional<std::string> const& other_signer,
                                                   std::string const& workspace_id);
// The other signer (base64) of a record that waits aside for the workspace, signed by the key of
// that fingerprint; none when no such record waits.
[[nodiscard]] std::optional<std::string> waiting_owner_key(sql::Connection& connection, std::string const& workspace_id,
                                                           std::string const& fingerprint);

} // namespace tovelin::vault
