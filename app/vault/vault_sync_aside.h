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

} // namespace tovelin::vault
