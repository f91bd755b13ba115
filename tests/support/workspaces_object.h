/*
 * Lets a test decide what the workspaces subsystem gets back when it calls out for accounts, team
 * sharing, archiving or window closing. The App owns one double, and the Workspaces object is
 * built on that same double. A test fetches the double from the App and assigns its functions.
 * Each call looks at its function when it runs, so a replacement takes effect from the next call
 * on, even after the Workspaces object is made.
 */
#pragma once

#include "core/app.h"
#include "workspaces/workspaces.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovelin::testing {

// A test's workspace services: each call runs the test's function, or the default of a
// subsystem not built yet.
class WorkspaceServicesDouble final : public workspaces::Services {
public:
    std::function<std::optional<std::string>()> on_current_account;
    std::function<Result<void>(std::string const& parent_id, std::string const& sub_id)> on_team_share_sub;
    std::function<std::int64_t(sql::Connection&, std::string const& workspace_id, std::optional<std::string> const& account_id)> on_purge_for_archive;
    std::function<void(sql::Connection&, std::string const& workspace_id)> on_remove_extcal_with;
    std::function<void(std::vector<std::string> const& workspace_ids)> on_close_workspace_windows;

    // An empty function means the base class answers. A function that is set replaces that answer
    // completely, so returning none here is the test's own answer and does not fall through to the
    // base.
    std::optional<std::string> current_account() override { return on_current_account ? on_current_account() : Services::current_account(); }
    Result<void> team_share_sub(std::string const& parent_id, std::string const& sub_id) override
    {
        return on_team_share_sub ? on_team_share_sub(parent_id, sub_id) : Services::team_share_sub(parent_id, sub_id);
    }
    std::int64_t purge_for_archive(sql::Connection& connection, std::string const& workspace_id, std::optional<std::string> const& account_id) override
    {
        return on_purge_for_archive ? on_purge_for_archive(connection, workspace_id, account_id)
                                    : Services::purge_for_archive(connection, workspace_id, account_id);
    }
    void remove_extcal_with(sql::Connection& connection, std::string const& workspace_id) override
    {
        // With no function set, this call and close_workspace_windows do nothing at all; they do
        // not go to the base class.
        if (on_remove_extcal_with)
            on_remove_extcal_with(connection, workspace_id);
    }
    void close_workspace_windows(std::vector<std::string> const& workspace_ids) override
    {
        if (on_close_workspace_windows)
            on_close_workspace_windows(workspace_ids);
    }
};

// Makes the App's workspaces object the way start-up does, around a double the App owns (reached
// with workspace_services_double(app)).
inline void add_workspaces(App& app)
{
    // The double goes in first because the next line looks it up by type to hand it to the
    // Workspaces constructor.
    app.states().manage(std::make_unique<WorkspaceServicesDouble>(), "WorkspaceServicesDouble");
    app.states().manage(std::make_unique<workspaces::Workspaces>(app, app.state<WorkspaceServicesDouble>()), "Workspaces");
}

inline WorkspaceServicesDouble& workspace_services_double(App& app) { return app.state<WorkspaceServicesDouble>(); }

} // namespace tovelin::testing
