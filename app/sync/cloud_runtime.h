#pragma once

#include "core/app.h"
#include "core/expected.h"
#include "core/sql.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What cloud sync keeps for one application while it runs: the role map of shared workspaces and
// the sets that stop a repeat within the run. One per App (held by its Sync object), so two
// installations in one process keep theirs apart.
namespace tovelin::sync {

// The user's role in a workspace shared with them, from the map the sync cycle fills; none before
// the first successful memberships fetch of the run and for a workspace not in it.
[[nodiscard]] std::optional<std::string> member_role_of(App&, std::string_view workspace_id);
[[nodiscard]] bool member_roles_loaded(App&);
// Replaces the map whole (the later entry of a workspace listed twice wins); no workspace keeps a
// contacts or funnel grant.
void set_member_roles(App&, std::vector<std::pair<std::string, std::string>> const& roles);

// The user's role in a shared workspace and the grants that go beyond it.
struct MemberAccess {
    std::string role;
    bool contacts { false }; // may hold and change the workspace's contacts and client profile
    bool funnel { false };   // may hold and change its deals
    std::string calendar { "rw" }; // the calendar's access level: "none", "read", "rw" (or "create"); any other text only reads
    bool emails { false };   // may hold and change the e-mails filed against its contacts
    // The projects' access level: "rw" changes projects and their board columns, "create" also
    // adds and deletes projects; "none", "read" or any other text only read.
    std::string projects { "rw" };
    // The files' access level: "rw" (or "create") adds and changes files, "none" reaches none,
    // "read" or any other text only reads.
    std::string files { "rw" };
};
// Replaces the map whole from a memberships list, roles and grants together.
void set_member_access(App&, std::vector<std::pair<std::string, MemberAccess>> const& access);
// The role and grants in a workspace, from the same map as `member_role_of`.
[[nodiscard]] std::optional<MemberAccess> member_access_of(App&, std::string_view workspace_id);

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
