#pragma once

#include "core/expected.h"
#include "platform/secret.h"
#include "vault/vault_sync_wire.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What proves that a vault record on the wire was written by a holder of the keys and not by the
// service, which stores and relays every record but holds no key. The account's own vault rows and
// its own key copies carry an HMAC-SHA256 under a subkey of the account key; every entry carries
// one under a subkey of its vault's key (team members hold that key too, the service never). The
// message binds every field the record is applied by, its time stamp, its generation (key copies)
// or revision (entries) and its sealed bytes, so a record can be neither altered, moved to
// another id, re-stamped newer nor turned into a deletion.
//
// A team vault's row and the key copies its owner writes for members carry, besides, the owner's
// Ed25519 signature over the same message and the owner's signing public key: a member cannot
// check the owner's HMAC, so it checks the signature against the owner key it pinned the first
// time it took that team's vault. The signing key is derived from the account key, so the service
// never holds its private half.
//
// A message is a sequence of fields: text and bytes as a 4-byte big-endian length and the bytes,
// integers as 8 bytes big-endian (two's complement), flags as one byte 0 or 1, an optional text as
// the byte 0 when absent or the byte 1 and the text. The first field names the record's kind.
namespace tovelin::vault::auth {

using Bytes = std::vector<std::uint8_t>;
using platform::SecretBytes;

inline constexpr std::string_view RECORDS_LABEL = "tovelin-vault-records-v1";
inline constexpr std::string_view ENTRIES_LABEL = "tovelin-vault-entries-v1";
inline constexpr std::string_view SIGNING_LABEL = "tovelin-vault-signing-v1";

struct SigningKey {
    Bytes public_key; // 32 bytes
    SecretBytes secret; // libsodium's 64-byte form: seed || public key
};

// HKDF-SHA256(account key, info RECORDS_LABEL): authenticates vault rows and own key copies.
[[nodiscard]] Result<SecretBytes> records_key(std::span<std::uint8_t const> account_key);
// HKDF-SHA256(vault key, info ENTRIES_LABEL): authenticates the vault's entries.
[[nodiscard]] Result<SecretBytes> entries_key(std::span<std::uint8_t const> vault_key);

// The Ed25519 key pair whose seed is HKDF-SHA256(account key, info SIGNING_LABEL).
[[nodiscard]] Result<SigningKey> signing_key(std::span<std::uint8_t const> account_key);

// "vault", vault id, kind, workspace (optional), inherit-parent, deleted, updated-at.
[[nodiscard]] Bytes vault_message(wire::Vault const& vault);
// "key", vault id, recipient ("" for the account's own copy), generation, deleted, updated-at,
// the wrapped key's bytes.
[[nodiscard]] Bytes key_message(wire::Key const& key, std::span<std::uint8_t const> wrapped);
// "entry", entry id, vault id, revision, deleted, updated-at, the sealed entry's bytes.
[[nodiscard]] Bytes entry_message(wire::Entry const& entry, std::span<std::uint8_t const> sealed);

// The tag as base64 text, as the wire carries it.
[[nodiscard]] std::string tag(std::span<std::uint8_t const> key, Bytes const& message);
// Whether `tag` (base64 text; none fails) is the message's tag under `key`.
[[nodiscard]] bool verify(std::span<std::uint8_t const> key, Bytes const& message, std::optional<std::string> const& tag);

// The detached Ed25519 signature of the message, as base64 text.
[[nodiscard]] std::string signature(SigningKey const& key, Bytes const& message);
// Whether `signature` (base64 text; none fails) is the message's signature by `public_key`.
[[nodiscard]] bool signature_matches(std::span<std::uint8_t const> public_key, Bytes const& message, std::optional<std::string> const& signature);

} // namespace tovelin::vault::auth
