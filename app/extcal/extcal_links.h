#pragma once

#include "core/app.h"
#include "core/sql.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The link settings of a workspace's external calendar: text rows of `app_settings` under the keys
// "extcal.<workspaceId>.<name>". Every read and write of them goes through these functions.
//
// The connection forms expect the caller to hold the database guard; the `_via_app` forms take it
// themselves and must not be called while the caller holds it (the lock is not re-entrant).
namespace tovelin::extcal {

// "extcal.<workspaceId>.<name>"; the workspace id goes in as it is.
[[nodiscard]] std::string k(std::string_view workspace_id, std::string_view name);

// The stored text of a key; none when there is no row, the value is not text or the read fails.
[[nodiscard]] std::optional<std::string> kv_get(sql::Connection&, std::string const& key);
// Upserts one key. A failure is logged ("extcal: app_settings write failed for <key> - <error>")
// and not reported: callers go on as if the write had happened.
void kv_set(sql::Connection&, std::string const& key, std::string const& value);
// kv_get of k(workspace_id, name).
[[nodiscard]] std::optional<std::string> field(sql::Connection&, std::string_view workspace_id, std::string_view name);

// Take the guard themselves; none / nothing without the database state or on a poisoned lock.
[[nodiscard]] std::optional<std::string> kv_get_via_app(App&, std::string const& key);
void kv_set_via_app(App&, std::string const& key, std::string const& value);

// Typed readers with their defaults; only the exact texts below count.
// True only for "1".
[[nodiscard]] bool hide_mirrors(sql::Connection&, std::string_view workspace_id);
// False only for "0": an absent key exports.
[[nodiscard]] bool exports_local(sql::Connection&, std::string_view workspace_id);
// "never" or "always" when stored exactly so, else "ask".
[[nodiscard]] std::string writeback_pref(sql::Connection&, std::string_view workspace_id);

// The provider's name in messages: "Google", "Outlook" (for "ms", "outlook", "microsoft") or
// "external" for anything else and for none.
[[nodiscard]] std::string provider_label(std::optional<std::string_view> provider);

// What became of the workspace that holds a link: `Live` (it exists and is not archived) and
// `Archived` carry its name; `Gone` means no such row, or a row that could not be read.
struct LinkOwner {
    enum class State { Live, Archived, Gone };
    State state { State::Gone };
    std::string name;
};

[[nodiscard]] LinkOwner link_owner(sql::Connection&, std::string const& workspace_id);

// The workspaces whose link status is "connected" and whose workspace is live (neither archived
// nor gone), in key order; empty when the read fails.
[[nodiscard]] std::vector<std::string> connected_workspaces(sql::Connection&);

} // namespace tovelin::extcal
