#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"
#include "vault/vault_records.h"

#include <optional>
#include <string_view>

// Finding the saved credential of a page: the same origin anywhere in the workspace's scope
// chain, else the first credential of the same site (same scheme and registrable domain) in
// chain order, from the vaults whose key is unlocked. Reads only.
namespace tovelin::vault {

// The credential to fill into a page without asking; none when the vault is locked, the database
// cannot be had or nothing matches. Takes the database lock itself.
[[nodiscard]] std::optional<EntryBlob> match_for_autofill(App& app, std::string_view workspace_id, std::string_view origin);

// The entry a person picked, for the page at `page_origin` of a tab of the workspace: it must
// live in a vault the workspace sees and belong to the page's site, so that a pick made for one
// page never reaches another site the tab moved to meanwhile.
[[nodiscard]] Result<EntryBlob> entry_for_fill(Vault& vault, std::string_view workspace_id, std::string_view entry_id,
                                               std::string_view page_origin);

inline constexpr char const* NOT_THIS_SITE = "that credential is not for this site";

// "match_credentials", "origin_has_credential", "credentials_for_origin".
void register_match_commands(commands::Registry& registry);

} // namespace tovelin::vault
