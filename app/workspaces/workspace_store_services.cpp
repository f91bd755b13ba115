/*
 * Connects the workspace functions to the App: the Workspaces object in the App's state gives
 * access to the services and the shared books, and the free functions look it up on each call and
 * forward to the services.
 */
#include "workspaces/workspace_store_services.h"

#include "core/app.h"
#include "workspaces/workspaces.h"
#include "workspaces/workspaces_state.h"

namespace tovelin::workspaces {

Workspaces::Workspaces(App& app, Services& services)
    : m_app(app)
    , m_services(services)
    , m_books(std::make_unique<WorkspacesBooks>())
{
}

// Destroying the books needs their complete type, which this file has.
Workspaces::~Workspaces() = default;

Workspaces& of(App& app) { return app.state<Workspaces>(); }

std::optional<std::string> current_account(App& app) { return workspaces::of(app).services().current_account(); }

Result<void> team_share_sub(App& app, std::string const& parent_id, std::string const& sub_id)
{
    return workspaces::of(app).services().team_share_sub(parent_id, sub_id);
}

std::int64_t purge_for_archive(App& app, sql::Connection& connection, std::string const& workspace_id, std::optional<std::string> const& account_id)
{
    return workspaces::of(app).services().purge_for_archive(connection, workspace_id, account_id);
}

// Works on the caller's connection and returns nothing, so unlike team_share_sub it hands back no
// error.
void remove_extcal_with(App& app, sql::Connection& connection, std::string const& workspace_id)
{
    workspaces::of(app).services().remove_extcal_with(connection, workspace_id);
}

void close_workspace_windows(App& app, std::vector<std::string> const& workspace_ids)
{
    workspaces::of(app).services().close_workspace_windows(workspace_ids);
}

} // namespace tovelin::workspaces
