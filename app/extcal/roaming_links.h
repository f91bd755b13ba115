#pragma once

#include "core/app.h"
#include "core/expected.h"
#include "core/sql.h"
#include "vault/vault.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The sealed copies of calendar links that roam between the user's devices: each link's durable
// settings, sealed with the vault's account key into the synced row "extcal:<workspaceId>" of
// `roaming_secrets`, and opened again on the account's other devices after a pull or at unlock.
// The cloud only ever holds the sealed form.
//
// Functions taking a connection expect the caller to hold the database guard; those taking the
// App take the locks themselves, one at a time (never the database and the vault lock together).
namespace tovelin::extcal::roaming {

// The settings that roam, in the order they are read. Tokens for one session (`access_token`,
// `expires_at`) and the pull cursor stay on the device.
inline constexpr std::string_view SEALED_SETTINGS[] = { "provider", "refresh_token", "account_email", "calendar_id", "calendar_name", "status",
    "status_at", "blocks_time", "hide_mirrors", "writeback", "export_local" };

// "extcal.<workspaceId>.<name>".
[[nodiscard]] std::string key(std::string_view workspace_id, std::string_view name);
// The stored text; none for no row, a value that is not text, and every error.
[[nodiscard]] std::optional<std::string> kv_get(sql::Connection&, std::string const& key);
Result<void> kv_set(sql::Connection&, std::string const& key, std::string const& value);
Result<void> kv_del(sql::Connection&, std::string const& key);

// True when the workspace's sealed link copy ("extcal:<workspaceId>", kind "extcal") is stored;
// false when it is not or the read fails.
[[nodiscard]] bool pending_extcal(sql::Connection&, std::string const& workspace_id);

// The workspaces that have a link on this device (a `provider` setting); empty when the read fails.
[[nodiscard]] std::vector<std::string> local_links(sql::Connection&);

// Marks every link of this device for sealing again at the next unlock (the account key changed).
void mark_all_links_dirty(sql::Connection&, std::string_view reason);

// Builds, seals and stores the workspace's row with `account_key`; a link without a provider or a
// refresh token has nothing to roam and its row is deleted instead. The error text of a failed
// serialisation, seal or row write; the markers stay as they were then.
[[nodiscard]] Result<void> seal_link_with(App&, sql::Connection&, std::span<std::uint8_t const> account_key, std::string const& workspace_id);

// The link's settings changed: seals them when the vault is unlocked, else marks the link
// (`roam_dirty`) for sealing at the next unlock. Nothing on a poisoned lock; never fails the caller.
void seal_extcal(App&, std::string const& workspace_id);

// Deletes the workspace's sealed row and its markers; the cloud sync carries the deletion.
void remove_extcal_with(sql::Connection&, std::string const& workspace_id);
// The same, taking the guard itself; nothing on a poisoned lock.
void remove_extcal(App&, std::string const& workspace_id);

// Applies one sealed row to the workspace's link: true when restored, false when this device
// keeps its own (a change waiting to be sealed, or a stamp as new as the row's). An error text
// when the row cannot be decoded, opened or read, or names another workspace.
[[nodiscard]] Result<bool> restore_link_with(App&, sql::Connection&, std::span<std::uint8_t const> account_key, std::string const& workspace_id,
    std::string const& enc_blob, std::int64_t updated_at);

// After a cloud pull that brought rows of `roaming_secrets` (id, deleted), in pull order: restores
// the links whose rows changed (while the vault is unlocked) and drops the links whose row was
// deleted elsewhere, then tells the calendar views. No lock may be held by the caller.
void after_pull(App&, std::vector<std::pair<std::string, bool>> const& changes);

// At every unlock, with the database guard and the vault lock held: restores every sealed link,
// then seals this device's links that wait for it. The workspaces restored.
[[nodiscard]] std::vector<std::string> on_unlock(App&, sql::Connection&, vault::Unlocked const& keys);

// "calendar-changed-<ws>" for each workspace, then "calendar-changed" once; nothing for none.
void announce_restored(App&, std::vector<std::string> const& workspace_ids);

// The UTC time of a sealing stamp (milliseconds) for log lines, or the number when it is no date.
[[nodiscard]] std::string seal_time(std::int64_t milliseconds);

} // namespace tovelin::extcal::roaming
