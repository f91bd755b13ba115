#pragma once

#include "core/app.h"
#include "core/expected.h"
#include "core/sql.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the workspace commands need from subsystems built above this library (session, teams,
// external calendars, window handling), handed to the workspaces object (workspaces/workspaces.h)
// by start-up. A call whose subsystem is not built yet keeps its default here (see each comment).
namespace tovelin::workspaces {

class Services {
public:
    virtual ~Services() = default;
    // The signed-in account id, or none when signed out. Default: none.
    virtual std::optional<std::string> current_account() { return std::nullopt; }
    // Shares a new sub-workspace with its parent's team; may block on the network (never called
    // under the database lock). Default: "not implemented: team_share_sub".
    virtual Result<void> team_share_sub(std::string const& /*parent_id*/, std::string const& /*sub_id*/) { return fail("not implemented: team_share_sub"); }
    // Removes the imported external-calendar entries of a workspace being archived; answers how
    // many went. Called with the database lock held. Default: 0.
    virtual std::int64_t purge_for_archive(sql::Connection& /*connection*/, std::string const& /*workspace_id*/, std::optional<std::string> const& /*account_id*/)
    {
        return 0;
    }
    // Removes the sealed calendar link of a workspace being deleted. Called with the lock held.
    // Default: nothing.
    virtual void remove_extcal_with(sql::Connection& /*connection*/, std::string const& /*workspace_id*/) { }
    // Closes the windows of these workspaces and waits until their web data is no longer in use.
    // Called without the database lock. Default: nothing.
    virtual void close_workspace_windows(std::vector<std::string> const& /*workspace_ids*/) { }
};

// The calls the commands make, through the services the App's workspaces object was given.
[[nodiscard]] std::optional<std::string> current_account(App&);
[[nodiscard]] Result<void> team_share_sub(App&, std::string const& parent_id, std::string const& sub_id);
std::int64_t purge_for_archive(App&, sql::Connection&, std::string const& workspace_id, std::optional<std::string> const& account_id);
void remove_extcal_with(App&, sql::Connection&, std::string const& workspace_id);
void close_workspace_windows(App&, std::vector<std::string> const& workspace_ids);

} // namespace tovelin::workspaces
