#pragma once

#include "core/commands.h"
#include "core/expected.h"
#include "vault/vault.h"

#include <cstdint>
#include <string_view>

// The vault's credentials without their secrets, for the passwords screen. Nothing is cached:
// every call opens the entries again and wipes each plaintext once its row is built. The sealed
// entries are read under the database and vault locks and opened after both are let go, so a list
// of thousands holds neither while it decrypts; the commands run on the worker pool.
namespace tovelin::vault {

// 0 below 10 characters; else 1, plus one each for lower and upper case letters together, an
// ASCII digit, and a character that is neither a letter nor a number.
[[nodiscard]] std::uint8_t password_strength(std::string_view password);
// Unicode scalar values of valid UTF-8.
[[nodiscard]] std::uint32_t character_count(std::string_view text);

// Rows {id, origin, username, scope} visible from a workspace, personal ones left out; for the
// empty id the two personal vaults. With `fills_here` a workspace's rows are every row that fills
// there: the personal vaults its chain offers too (the one kept from team workspaces only where
// there is no team), so its passwords screen lists what a person finds filled in its tabs.
enum class Personal { Left, FillsHere };
[[nodiscard]] Result<commands::Answer> list_credentials(Vault& vault, std::string_view workspace_id, Personal personal = Personal::Left);
// Every entry of every vault whose key is held, with its workspace, strength, length, reuse,
// change time and whether it may be revealed.
[[nodiscard]] Result<commands::Answer> list_all_credentials(Vault& vault);
// Personal entries offered in the workspace; the vault need not be unlocked.
[[nodiscard]] Result<std::uint32_t> personal_fill_count(Vault& vault, std::string_view workspace_id);

} // namespace tovelin::vault
