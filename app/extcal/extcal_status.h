#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/expected.h"
#include "core/sql.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// The status of one workspace's calendar link as the screens read it.
namespace tovelin::extcal {

// The answer of "extcal_status". Absent keys give the readers' defaults.
struct ExtCalStatus {
    std::optional<std::string> provider;
    std::optional<std::string> status;
    std::optional<std::string> account_email;
    std::optional<std::string> calendar_id;
    std::optional<std::string> calendar_name;
    bool blocks_time { true };
    bool hide_mirrors { false };
    bool roaming_pending { false };
    bool first_pull_in_flight { false };
    std::string writeback { "ask" };
    bool export_local { true };
    std::optional<std::string> read_only_refused;
};

// The record with its camelCase field names.
[[nodiscard]] nlohmann::json to_json(ExtCalStatus const&);

// Reads the link of `workspace_id`: the stored keys under one hold of the guard, then, without it,
// whether a roamed copy waits for the vault and whether the account's first sync is still
// bringing links in. Fails only with the poisoned-lock text.
[[nodiscard]] Result<ExtCalStatus> link_status(App&, DbState&, std::string const& workspace_id);

// The only writers of a link's status. Both log the change, stamp `status_at` when the status
// really changes and record the change for the next announcement; the caller holds the guard.
// Answer the previous status. A change to the status already stored writes only its log line.
std::optional<std::string> set_status(App&, sql::Connection&, std::string const& workspace_id, std::string const& status,
    std::string const& reason);
// Takes the guard itself; nothing without the database state or on a poisoned lock.
void set_status_via_app(App&, std::string const& workspace_id, std::string const& status, std::string const& reason);
// Announces the status changes recorded since the last call, in order: one
// "extcal-status-changed" event each, and for a link that needs reconnecting (unless the change
// came with a roamed copy) the notification "Calendar needs reconnecting", held while a focus
// phase silences alerts. Takes the guard itself, briefly; called at the start of every sync cycle.
void announce_status_flips(App&);
// Records, for the next announcement, that the link's status went to none (the link is being
// removed by the caller); nothing when it had none. The caller holds the guard.
void note_status_removed(App&, sql::Connection&, std::string const& workspace_id, std::string const& reason);
// Removes the status with its stamps and reconnect notes; records "none" when there was one.
std::optional<std::string> clear_status(App&, sql::Connection&, std::string const& workspace_id, std::string const& reason);

} // namespace tovelin::extcal
