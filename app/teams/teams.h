#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/db_open.h"
#include "core/expected.h"
#include "core/sql.h"
#include "sync/sync.h"
#include "sync/sync_session.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Working with other accounts on one workspace: the memberships of the signed-in account, the
// roster, invitations, access and budgets, leaving, job roles and free/busy. The product API
// decides every rule; this side carries the requests, reads the replies strictly and keeps the
// local copy of a workspace in line with what the user may still see.
namespace tovelin::teams {

// What the subsystem keeps for one App; made by start-up after sync's objects, owned by the App.
class Teams {
public:
    Teams(App& app, sync::Sync& sync, sync::SyncSession& session)
        : m_app(app)
        , m_sync(sync)
        , m_session(session)
    {
    }
    Teams(Teams const&) = delete;
    Teams& operator=(Teams const&) = delete;

    [[nodiscard]] App& app() { return m_app; }
    [[nodiscard]] sync::Sync& sync() { return m_sync; }
    // The session token, or "Not signed in." (asked before any request is sent).
    [[nodiscard]] Result<std::string> token();

private:
    App& m_app;
    sync::Sync& m_sync;
    sync::SyncSession& m_session;
};

// --- Replies read strictly -------------------------------------------------------------------

// The shapes the product API's team replies are read into. Each reads one JSON text whole: a key
// given twice, trailing text, a missing required key or a value of the wrong type anywhere fails
// the whole reply; keys a record does not list are dropped; the answer holds every key of the
// record in its order, absent optional values as null and missing stamps as 0.
enum class Shape {
    Memberships,   // {"memberships":[Membership]} -> the array
    MembersResult, // TeamMembersResult
    Roster,        // Roster
    MyInvites,     // {"invitations":[MyInvite]} -> the array
    PendingInvites, // {"invites":[PendingInvite]} -> the array
    Contacts,      // {"contacts":[Contact]} -> the array
};
[[nodiscard]] Result<nlohmann::ordered_json> read_reply(std::string_view body, Shape shape);

// --- Requests --------------------------------------------------------------------------------

// The path of a team resource: "/v1/teams/" and each piece as one percent-encoded segment.
[[nodiscard]] std::string team_path(std::initializer_list<std::string_view> pieces);
// An authenticated GET read as `shape`; transport, status and decoding failures answer the
// client's own text.
[[nodiscard]] Result<nlohmann::ordered_json> get_read(Teams&, std::string const& token, std::string const& path, Shape shape);

// The account's memberships as records; stores each workspace's member count on the way.
[[nodiscard]] Result<nlohmann::ordered_json> team_memberships(Teams&);
// Lock held by the caller. Writes only the counts that are new or changed (a workspace given
// twice: the later count); rows of workspaces not given stay. Answers the rows written.
[[nodiscard]] Result<std::uint64_t> store_member_counts(sql::Connection&, std::vector<std::pair<std::string, std::int64_t>> const& counts,
                                                        std::int64_t now_seconds);

// Leaves the workspace on the server, then removes its rows (and its sub-workspaces') here and
// drops it from the remembered memberships.
[[nodiscard]] Result<void> team_leave(Teams&, std::string const& workspace_id);
// Lock held by the caller: `list` split at ",", empty pieces and `workspace_id` dropped.
[[nodiscard]] std::string without_membership(std::string_view list, std::string_view workspace_id);

// Accepts the invitation and brings the workspace's synced rows in at once; answers the
// workspace's id ("" when the reply named none). A failed download is logged, not answered.
[[nodiscard]] Result<std::string> team_accept_invite(Teams&, std::string const& invite_id);
// Shares a sub-workspace with the team of its parent.
[[nodiscard]] Result<void> team_share_sub(Teams&, std::string const& parent_id, std::string const& sub_id);

// The job roles of a workspace's members (a free label such as a trade), kept in the synced
// table `member_roles`.
[[nodiscard]] Result<void> member_role_set(App&, std::string const& workspace_id, std::string const& account_id, std::string const& role);
[[nodiscard]] Result<nlohmann::ordered_json> member_roles_list(App&, std::string const& workspace_id);

// The team commands.
void register_module(commands::Registry& registry);

} // namespace tovelin::teams
