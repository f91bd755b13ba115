#pragma once

#include "core/expected.h"
#include "core/sql.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovelin {
class App;
}

// What cloud sync keeps for one application while it runs: the role map of shared workspaces,
// the sets that stop a repeat within the run, and the periodic work of other subsystems that a
// sync round drives. One per App, so two installations in one process keep theirs apart.
namespace tovelin::sync {

// Steps of subsystems built above cloud sync, called from the sync round. Start-up installs the
// ones that exist; a step left empty does nothing.
struct CycleHooks {
    // Every wake-up, signed in or not: status changes of calendar links become alerts and events.
    std::function<void(App&)> announce_status_flips;
    // The time-segment sync: a count of records, or a message ("auth401…", "upgrade426…").
    std::function<Result<std::uint64_t>(App&, std::string const& token, std::string const& account)> sync_segments;
    // Chat outbox and chat updates; the count is dropped.
    std::function<void(App&)> poll_chat_updates;
    std::function<void(App&, std::string const& token)> vault_sync_tick;
    // After a round that applied changes; each locks the database itself.
    std::function<void(App&)> scan_new_invites;
    std::function<void(App&)> heal_foreign_stamps;
    std::function<void(App&)> heal_orphan_stamps;
    std::function<void(App&)> heal_archived_imports;
    // Lock held by the caller: rows inserted.
    std::function<std::int64_t(sql::Connection&)> roam_default_tasks_once;
    // Lock held by the caller: workspaces whose calendar link is connected.
    std::function<std::vector<std::string>(sql::Connection&)> connected_workspaces;
    std::function<Result<std::uint64_t>(App&, std::string const& workspace)> push_workspace;
    std::function<Result<std::uint64_t>(App&, std::string const& workspace)> sync_workspace;
    // A pulled live-timer record of another device (payload none for a deletion); no lock held.
    std::function<void(App&, std::optional<nlohmann::json> const& payload, std::string const& id)> live_inbox_apply;
    // The (id, deleted) pairs of one page's `roaming_secrets` records; no lock held.
    std::function<void(App&, std::vector<std::pair<std::string, bool>> const& pairs)> roaming_after_pull;
};

void install_cycle_hooks(App&, CycleHooks hooks);
[[nodiscard]] CycleHooks cycle_hooks(App&);

// The user's role in a workspace shared with them, from the map the sync cycle fills; none before
// the first successful memberships fetch of the run and for a workspace not in it.
[[nodiscard]] std::optional<std::string> member_role_of(App&, std::string_view workspace_id);
[[nodiscard]] bool member_roles_loaded(App&);
// Replaces the map whole (the later entry of a workspace listed twice wins).
void set_member_roles(App&, std::vector<std::pair<std::string, std::string>> const& roles);

// Adds the workspace to the ones whose re-grant backfill was tried in this run; false when it
// was there already.
bool note_grant_backfill_attempt(App&, std::string const& workspace_id);
// Adds a collection without a local table; true when it was not seen before in this run.
bool note_unknown_collection(App&, std::string const& collection);

// The stop of the background round: requests of a round carry it, so stopping the loop abandons
// a request in flight.
[[nodiscard]] std::stop_token round_stop(App&);
void request_round_stop(App&);

// The mail poll's gate: Unix seconds before which the poll does nothing (0 at start).
[[nodiscard]] std::int64_t mail_next_poll(App&);
void set_mail_next_poll(App&, std::int64_t unix_seconds);

} // namespace tovelin::sync
