#pragma once

#include "core/expected.h"
#include "core/sql.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovelin {
class App;
}

// What the workspace commands need from modules built above this library (session, teams,
// external calendars, window handling). Those modules install their functions in each App at
// start-up; until one is installed, its call does nothing (see each comment).
namespace tovelin::workspace_store {

struct Services {
    // The signed-in account id, or none when signed out.
    std::function<std::optional<std::string>(App&)> current_account;
    // Shares a new sub-workspace with its parent's team; may block on the network (never called
    // under the database lock).
    std::function<Result<void>(App&, std::string const& parent_id, std::string const& sub_id)> team_share_sub;
    // Removes the imported external-calendar entries of a workspace being archived; answers how
    // many went. Called with the database lock held.
    std::function<std::int64_t(sql::Connection&, std::string const& workspace_id, std::optional<std::string> const& account_id)>
        purge_for_archive;
    // Removes the sealed calendar link of a workspace being deleted. Called with the lock held.
    std::function<void(sql::Connection&, std::string const& workspace_id)> remove_extcal_with;
    // Closes the windows of these workspaces and waits until their web data is no longer in use.
    // Called without the database lock.
    std::function<void(App&, std::vector<std::string> const& workspace_ids)> close_workspace_windows;
};

// Replaces the App's installed services; call at start-up, before any command runs.
void install_services(App&, Services services);

// The calls the commands make. Without an installed function:
[[nodiscard]] std::optional<std::string> current_account(App&); // none
[[nodiscard]] Result<void> team_share_sub(
    App&, std::string const& parent_id, std::string const& sub_id); // "not implemented: team_share_sub"
std::int64_t purge_for_archive(App&, sql::Connection&, std::string const& workspace_id, std::optional<std::string> const& account_id); // 0
void remove_extcal_with(App&, sql::Connection&, std::string const& workspace_id); // nothing
void close_workspace_windows(App&, std::vector<std::string> const& workspace_ids); // nothing

} // namespace tovelin::workspace_store
