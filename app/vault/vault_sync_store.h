#pragma once

#include "core/clock.h"
#include "core/sql.h"
#include "vault/vault.h"
#include "vault/vault_sync_check.h"
#include "vault/vault_sync_wire.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// The vault tables' side of sync: gathering the rows this device changed, clearing their marks
// once the service took them, and writing pulled and backfilled pages. Every function runs on the
// caller's connection under the caller's database guard.
//
// What the service sends may be refused, never allowed to plant, destroy or roll back what this
// device holds: a pulled identity re-wrap replaces the local one only when it opens with the keys
// this device holds (`keys`, none while the vault is locked); a vault row, key copy or entry is
// taken only as vault_sync_check.h judges it, new ones and deletions too. What cannot be checked
// now (locked) or fails the check is set aside in `vault_sync_state` under "aside_..." with its
// reason and the local copy untouched, named in the log, and tried again at every unlock and
// whenever new keys arrive. `role_of` tells the teams this account is a member of.
namespace tovelin::vault {

// At most this many rows of each table go in one push; the rest follow in the next.
inline constexpr int PUSH_ROWS = 500;
// An entry whose base64 text is longer never goes on the wire and stays dirty.
inline constexpr std::size_t LARGEST_PUSHED_ENTRY = 16384;

// What one push sends, with the `updated_at` of every row sent: a row changed since keeps its mark.
struct VaultDirty {
    std::optional<std::int64_t> identity_mark;
    wire::PushBody body;
    std::vector<std::pair<std::string, std::int64_t>> vault_marks;
    std::vector<std::tuple<std::string, std::string, std::int64_t>> key_marks; // vault, recipient, updated_at
    std::vector<std::pair<std::string, std::int64_t>> entry_marks;
};

// None when nothing is dirty. The identity is held back while a split identity waits for the user;
// vault rows, key copies and entries while the vault is locked (`keys` none): they go up only with
// their authenticators.
[[nodiscard]] std::optional<VaultDirty> vault_collect_dirty(sql::Connection& connection, Unlocked const* keys);
void vault_clear_dirty(sql::Connection& connection, VaultDirty const& sent);

// Writes one pulled page; answers the number of rows it changed (the identity counts 1 when it
// was adopted or re-wrapped). A pulled row wins only when strictly newer. `account_id` is the
// signed-in account: a key copy addressed to another account is not this account's and is skipped.
[[nodiscard]] std::uint32_t vault_apply_pull(sql::Connection& connection, Clock const& clock, wire::PullResp const& page,
                                             std::optional<std::string> const& account_id, Unlocked const* keys, RoleOf const& role_of = {});
void vault_store_cursors(sql::Connection& connection, wire::Cursors const& cursors);

// Writes one backfill page of the team vault `vault_id`; answers the entry rows it changed. Only
// rows of that vault are taken: a page cannot reach into another vault.
[[nodiscard]] std::uint32_t vault_apply_backfill(sql::Connection& connection, Clock const& clock, std::string const& vault_id,
                                                 wire::BackfillResp const& page, Unlocked const* keys, RoleOf const& role_of = {});

// Tries again everything set aside with the keys now held: what opens is applied, what is no longer
// newer than the local row is dropped, the rest stays aside. Answers the rows it changed (the
// identity counts 1).
[[nodiscard]] std::uint32_t vault_settle_aside(sql::Connection& connection, Clock const& clock, Unlocked const& keys, RoleOf const& role_of = {});
// How many pulled records wait aside.
[[nodiscard]] std::int64_t vault_aside_count(sql::Connection& connection);
inline constexpr std::size_t ASIDE_LISTED = 20;
// What waits aside, for the passwords screen: {"what": "vault"|"key"|"entry"|"identity", "id", "why"}
// for at most `limit` records.
[[nodiscard]] nlohmann::ordered_json vault_aside_list(sql::Connection& connection, std::size_t limit);

// A pulled entry whose vault names a workspace this database does not hold would be shown by no
// list: it waits (the vault and its keys are stored as they come; key material is never held back)
// and is tried again at the end of every pull, so a workspace arriving on a later page or round
// lets it in. One whose workspace has not come after this many rounds is dropped with a log line;
// the service still holds it.
inline constexpr int WORKSPACE_WAIT_ROUNDS = 10;
// The end of a pull's try: what may go in now is applied like a pulled record (with `keys`, none
// while locked); answers the rows it changed.
[[nodiscard]] std::uint32_t vault_retry_waiting(sql::Connection& connection, Unlocked const* keys, RoleOf const& role_of = {});

// The account key behind the master-password wrapping of the identity re-wrap held aside; only when
// that key also opens this device's own sealed private key to its public key, which proves it is
// this account's key. For an unlock after the master password changed on another device while
// this one was locked.
[[nodiscard]] std::optional<platform::SecretBytes> account_key_by_held_rewrap(sql::Connection& connection, std::string_view master_password);

// The local identity in wire form; none without one.
[[nodiscard]] std::optional<wire::Identity> read_identity_wire(sql::Connection& connection);

} // namespace tovelin::vault
