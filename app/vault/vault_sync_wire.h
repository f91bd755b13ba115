#pragma once

#include "core/expected.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The JSON records the vault travels in between this device and the product API: the pull reply,
// the push body, the team backfill page and the team member keys. Byte fields stay base64 text
// here; whoever applies a record decodes them and skips that record alone when one does not
// decode. Reading is strict: a missing required key, a key given twice, a value of the wrong JSON
// type, a fraction where an integer belongs or anything after the document makes the whole text
// unreadable. The authenticator fields are the exception: later additions, so a record whose
// `auth`, `generation`, `revision`, `sig` or `signer` does not read keeps an authenticator (or a
// signature) that never matches and is refused alone.
namespace tovelin::vault::wire {

struct Identity {
    std::string kdf_salt;
    std::string recovery_salt;
    std::string enc_usk_master;
    std::string enc_usk_recovery;
    std::string public_key;
    std::string enc_private_key;
    std::int64_t updated_at { 0 };
    // The account's signing public key (vault_auth.h), base64, published for the teams it owns;
    // none from devices that did not publish one.
    std::optional<std::string> signing_key;
};

struct Vault {
    std::string vault_id;
    std::string kind;
    std::optional<std::string> workspace_id;
    bool inherit_parent { false };
    std::int64_t updated_at { 0 };
    bool deleted { false };
    // The authenticator (vault_auth.h), base64; none on records written before there were any.
    std::optional<std::string> auth;
    // A team vault's: its owner's signature and signing public key, base64 (vault_auth.h).
    std::optional<std::string> sig;
    std::optional<std::string> signer;
};

struct Key {
    std::string vault_id;
    // None for the account's own copy (the row's recipient is 'local').
    std::optional<std::string> recipient_account_id;
    std::string wrapped_vk;
    std::int64_t updated_at { 0 };
    bool deleted { false };
    // Counts the keys this copy has held: a rotation writes the next one.
    std::optional<std::int64_t> generation;
    std::optional<std::string> auth;
    // A copy a team vault's owner wrote for a member: the owner's signature and signing key.
    std::optional<std::string> sig;
    std::optional<std::string> signer;
};

struct Entry {
    std::string entry_id;
    std::string vault_id;
    std::string enc_blob;
    std::int64_t updated_at { 0 };
    bool deleted { false };
    // Counts the entry's changes: every change this account makes writes the next one.
    std::optional<std::int64_t> revision;
    std::optional<std::string> auth;
};

struct Cursors {
    std::int64_t identity { 0 };
    std::int64_t vaults { 0 };
    std::int64_t keys { 0 };
    std::int64_t entries { 0 };
};

struct PullResp {
    std::optional<Identity> identity;
    std::vector<Vault> vaults;
    std::vector<Key> keys;
    std::vector<Entry> entries;
    Cursors cursors;
    bool more { false };
};

struct PushBody {
    std::optional<Identity> identity;
    std::vector<Vault> vaults;
    std::vector<Key> keys;
    std::vector<Entry> entries;
};

struct BackfillResp {
    Vault vault;
    std::vector<Entry> entries;
    bool more { false };
    std::int64_t next_since { 0 };
};

struct MemberKey {
    std::string account_id;
    std::optional<std::string> public_key;
};

// Compact JSON, keys in wire order.
[[nodiscard]] std::string write_identity(Identity const& identity);
[[nodiscard]] std::string write_push_body(PushBody const& body);

[[nodiscard]] Result<Identity> read_identity(std::string_view text);
[[nodiscard]] Result<PullResp> read_pull_resp(std::string_view text);
[[nodiscard]] Result<BackfillResp> read_backfill(std::string_view text);
// The `members` list of a member-keys reply (possibly empty).
[[nodiscard]] Result<std::vector<MemberKey>> read_members(std::string_view text);

} // namespace tovelin::vault::wire
