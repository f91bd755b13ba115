#pragma once

#include "core/clock.h"
#include "core/expected.h"
#include "core/sql.h"
#include "vault/vault.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where a credential lives: the five vault kinds, the chain of vaults one workspace sees, and
// finding or making the vault of a kind. Every function runs under the caller's database guard;
// the ones that take `Unlocked` also under the caller's vault lock.
namespace tovelin::vault {

inline constexpr std::string_view KIND_WORKSPACE = "workspace";
inline constexpr std::string_view KIND_TEAM = "team";
inline constexpr std::string_view KIND_TREE = "tree";
inline constexpr std::string_view KIND_PERSONAL_XTEAM = "personal_xteam";
inline constexpr std::string_view KIND_PERSONAL = "personal";

inline constexpr char const* NEEDS_WORKSPACE = "This scope needs a workspace.";
inline constexpr char const* MISSING_VAULT_KEY = "missing vault key";

// "Unknown credential scope '<scope>'."
[[nodiscard]] std::string unknown_scope(std::string_view scope);
// The three kinds that belong to one workspace.
[[nodiscard]] bool kind_has_workspace(std::string_view kind);

// The vault ids visible from a workspace, in the order a lookup prefers them: its "workspace",
// "team" and "tree" vaults, its parent's "tree" vault, "personal_xteam" (not for team workspaces)
// and "personal". Never fails: what cannot be read is left out.
[[nodiscard]] std::vector<std::string> scope_chain(sql::Connection& connection, std::string_view workspace_id);

// The first live vault of a kind owned by this account; with a workspace id for the workspace
// kinds. No order is asked for: a duplicate from another device is folded away by maintenance.
[[nodiscard]] std::optional<std::string> find_vault(sql::Connection& connection, std::string_view kind,
                                                    std::optional<std::string_view> workspace_id);

// The live vault of a kind (and workspace), or a new one with a fresh key, which is added to
// `keys`. The caller checks that the kind is one of the five and that a workspace is given exactly
// for the three workspace kinds. The vault row and its key row are written together or not at all.
[[nodiscard]] Result<std::string> get_or_create_vault(sql::Connection& connection, Unlocked& keys, Clock const& clock, std::string_view kind,
                                                      std::optional<std::string_view> workspace_id);

// A new vault of a kind with the given key, which is added to `keys`; the vault row and its key
// row are written together or not at all. For work that sealed entries for the vault before it
// was made; the caller has checked that none of the kind exists.
[[nodiscard]] Result<std::string> create_vault(sql::Connection& connection, Unlocked& keys, Clock const& clock, std::string_view kind,
                                               std::optional<std::string_view> workspace_id, SecretBytes key);

// More than one member recorded for the workspace.
[[nodiscard]] bool is_team_workspace(sql::Connection& connection, std::string_view workspace_id);

// Whether the user may see the secrets of a vault's entries: any vault but a team vault another
// member shared, and that one too for its owners and admins.
[[nodiscard]] bool can_reveal_in_vault(sql::Connection& connection, Neighbours& neighbours, std::string_view vault_id);

// A random version-4 UUID, lower-case and hyphenated.
[[nodiscard]] std::string new_uuid();

} // namespace tovelin::vault
