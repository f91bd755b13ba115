#include "workspaces/workspace_store_services.h"

#include "core/installed.h"

namespace tovelin::workspace_store {

namespace {

    Services snapshot(App& app) { return tovelin::installed<Services>(app); }

} // namespace

void install_services(App& app, Services services) { tovelin::install(app, std::move(services)); }

std::optional<std::string> current_account(App& app)
{
    auto services = snapshot(app);
    return services.current_account ? services.current_account(app) : std::nullopt;
}

Result<void> team_share_sub(App& app, std::string const& parent_id, std::string const& sub_id)
{
    auto services = snapshot(app);
    if (!services.team_share_sub)
        return fail("not implemented: team_share_sub");
    return services.team_share_sub(app, parent_id, sub_id);
}

std::int64_t purge_for_archive(App& app, sql::Connection& connection, std::string const& workspace_id, std::optional<std::string> const& account_id)
{
    auto services = snapshot(app);
    return services.purge_for_archive ? services.purge_for_archive(connection, workspace_id, account_id) : 0;
}

void remove_extcal_with(App& app, sql::Connection& connection, std::string const& workspace_id)
{
    auto services = snapshot(app);
    if (services.remove_extcal_with)
        services.remove_extcal_with(connection, workspace_id);
}

void close_workspace_windows(App& app, std::vector<std::string> const& workspace_ids)
{
    auto services = snapshot(app);
    if (services.close_workspace_windows)
        services.close_workspace_windows(app, workspace_ids);
}

} // namespace tovelin::workspace_store
