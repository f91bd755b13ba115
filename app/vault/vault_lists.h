#pragma once

#include "core/commands.h"
#include "core/expected.h"
#include "vault/vault.h"

#include <cstdint>
#include <functional>
#include <span>
#include <optional>
#include <string>
#include <string_view>

// The vault's credentials without their secrets, for the passwords screen. The sealed entries are
// read under the database and vault locks and opened after both are let go, so a list of
// thousands holds neither while it decrypts; the commands run on the worker pool. The whole
// lists open every entry at each call and wipe each plaintext once its row is built. The screen's
// pages share one opened list (`ListedLogins`: every login without its password, sorted) that
// lives beside the keys, in memory only, and goes with them; it is made again when an entry, a
// vault or a key changed since (temporary triggers of the connection count the entries' writes,
// whichever code makes them; a commit of another connection is seen too).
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

// What the passwords screen shows of the full list: the rows that fill in a workspace (none: every
// row), personal ones included, under a side-bar filter and a search that ignores case and
// accents (fold_for_search) over the name, origin, site, user name and workspace name, in the
// list's one order (the folded title: the name if set, else the site; then the id, so pages
// neither overlap nor skip), and `limit` of them from `offset`.
struct CredentialView {
    std::optional<std::string> workspace_id;
    // "all", "weak", "reused", "old", "personal", "personal_xteam" or "group" (with `group`, a
    // group's key: "id:<workspace id>" or "name:<workspace name>").
    std::string filter { "all" };
    std::string group;
    std::string search;
    // "Over a year old" is judged against this time (ms since the epoch).
    std::int64_t now_ms { 0 };
    std::int64_t offset { 0 };
    std::int64_t limit { -1 }; // -1: to the end
};
// {rows, total (rows under the filter and search), all (every row), counts: the side bar's counts
// of the rows seen from the workspace: shown, weak, reused, old, personal, xteam and the groups
// {key, workspaceId, name, colour, count} by name}.
[[nodiscard]] Result<commands::Answer> list_credentials_page(Vault& vault, CredentialView const& view);
// Calls `row` with each live entry of the vault as the lists read it (its id, sealed blob and
// change time); a row of another shape is left out and a failure while stepping ends the rows.
[[nodiscard]] Result<void> read_sealed_entries(sql::Connection& connection, std::string const& vault_id,
    std::function<void(std::string id, std::span<std::uint8_t const> sealed, std::int64_t updated_at)> const& row);
// How many entries the pages of the screen's list opened since the process started: a page read
// from the opened list opens none.
[[nodiscard]] std::uint64_t entries_opened_for_pages();
// The site a login without a name is listed as: the host, lower-cased, with a port other than the
// scheme's own (127.0.0.1:3000); the origin itself when it has no host.
[[nodiscard]] std::string listed_site(std::string_view origin);
// Personal entries offered in the workspace; the vault need not be unlocked.
[[nodiscard]] Result<std::uint32_t> personal_fill_count(Vault& vault, std::string_view workspace_id);

} // namespace tovelin::vault
