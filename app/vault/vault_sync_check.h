#pragma once

#include "core/sql.h"
#include "platform/secret.h"
#include "vault/vault.h"
#include "vault/vault_sync_wire.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Whether a pulled vault row, key copy or entry is taken, and why not. A record is taken when it
// proves it comes from a holder of the keys (its authenticator, vault_auth.h), or, for a team vault
// another member shares, when this account is a member of that team who does not own it and the
// record carries the signature of the team's owner, by the signing key this device pinned for that
// workspace the first time it took one of its team records (trust on first use). A record
// written before there were authenticators is taken once when it says what this device already
// holds. Everything else waits aside, named with its reason; nothing the service writes can plant
// a vault, roll a key or entry back, or delete one.
namespace tovelin::vault {

enum class Verdict {
    Take, // apply it
    Moot, // an unauthenticated copy of what this device holds: nothing to apply
    Aside, // keep it aside with its reason
};

struct Judged {
    Verdict verdict { Verdict::Aside };
    std::string reason;
    // Taken as this account's own (authenticated by it), not as another member's team vault.
    bool own { false };
    // A team record taken on its owner's signature while no owner key was pinned for its
    // workspace: the caller pins this one (base64) once the record is applied.
    std::optional<std::string> pin_signer;
    std::string pin_workspace;
    // Set aside because it is signed by another key than the one pinned for its workspace: that
    // key (base64), which the person may choose to trust (`trust_owner_key`).
    std::optional<std::string> other_signer;
    std::string other_workspace;
};

// What a record is judged with.
struct Judge {
    sql::Connection& connection;
    // The authenticator key of the account's own vault rows and key copies; none while locked.
    platform::SecretBytes const* records { nullptr };
    RoleOf const& role_of;
    // The key of a vault: held, or proven by a key copy this same run took; none when not here.
    std::function<platform::SecretBytes const*(std::string const& vault_id)> vault_key;
    // The key material held now; none while locked.
    Unlocked const* keys { nullptr };
};

inline constexpr char const* WHY_LOCKED = "waits for this device to unlock";
inline constexpr char const* WHY_FORGED = "its authenticator does not match: it was not written by this account's devices";
inline constexpr char const* WHY_UNAUTHENTICATED = "it carries no authenticator and differs from what this device holds";
inline constexpr char const* WHY_NOT_SHARED = "a team vault of a workspace this account is not a member of";
inline constexpr char const* WHY_PERSONAL = "it would delete this account's personal vault";
inline constexpr char const* WHY_OLDER_KEY = "an older key than this device holds (a replay)";
inline constexpr char const* WHY_OLDER_ENTRY = "an older revision than this device holds (a replay)";
inline constexpr char const* WHY_NO_VAULT_KEY = "its vault's key is not on this device";
inline constexpr char const* WHY_NO_VAULT = "its vault is not on this device";
inline constexpr char const* WHY_UNSIGNED = "it carries no signature of the team's owner and differs from what this device holds";
inline constexpr char const* WHY_BAD_SIGNATURE = "its signature does not match: it was not signed by the key it names";
// The start of the reason, which goes on to name the workspace and the new key's fingerprint.
inline constexpr char const* WHY_OWNER_KEY_CHANGED = "the team owner's key changed";

[[nodiscard]] Judged judge_vault(Judge const& judge, wire::Vault const& vault);
// `wrapped`: the key copy's bytes.
[[nodiscard]] Judged judge_key(Judge const& judge, wire::Key const& key, std::span<std::uint8_t const> wrapped);
// `sealed`: the entry's bytes.
[[nodiscard]] Judged judge_entry(Judge const& judge, wire::Entry const& entry, std::span<std::uint8_t const> sealed);

// The owner signing key (base64) this device pinned for a workspace's team; none before its first.
[[nodiscard]] std::optional<std::string> pinned_owner_key(sql::Connection& connection, std::string const& workspace_id);
void pin_owner_key(sql::Connection& connection, std::string const& workspace_id, std::string const& signer);
// Replaces the pinned owner key of a workspace with one the person chose to trust.
void replace_owner_key(sql::Connection& connection, std::string const& workspace_id, std::string const& signer);
// What a person compares: `crypto::key_fingerprint` of a signing key given as base64; empty when
// it is no key.
[[nodiscard]] std::string signer_fingerprint(std::string const& signer);

// Whether a team vault of this workspace is another member's, shared with this account.
[[nodiscard]] bool shared_with_account(RoleOf const& role_of, std::optional<std::string> const& workspace_id);

} // namespace tovelin::vault
