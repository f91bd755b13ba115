#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/expected.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Archiving, unarchiving and deleting workspaces for good.
namespace tovelin::workspaces {

// Stamps the workspace and its active sub-workspaces with one `archived_at` value and purges
// their imported calendar entries. Emits "workspaces-changed".
[[nodiscard]] Result<void> archive_workspace(App&, DbState&, std::string const& id);

// Clears the workspace's stamp and those of its sub-workspaces archived with it (stamps less
// than 5 seconds apart). Emits "workspaces-changed".
[[nodiscard]] Result<void> unarchive_workspace(App&, DbState&, std::string const& id);

// Removes the workspace and every workspace below it, however deep: their rows in every table with
// a `workspace_id` column (the sync outbox excepted, so the deletions are pushed), their invoices,
// settings and calendar links, in one transaction; then, last, their profile folders with the saved
// session cookies. From its start the workspaces count as deleted (see unless_deleted), so nothing
// writes into their folders once they are gone. Emits nothing.
[[nodiscard]] Result<void> delete_workspace_permanently(App&, DbState&, std::string const& id);

// True once a permanent delete of the workspace has begun in this run. Any thread.
[[nodiscard]] bool is_being_deleted(App&, std::string_view workspace_id);
// Runs `write` (a write into the workspace's profile folder) unless a permanent delete of the
// workspace has begun; a delete that begins meanwhile waits until `write` is done, so the delete's
// removal of the folder always comes after it. True when `write` ran. `write` must be short and
// must not take the database lock. Any thread.
bool unless_deleted(App&, std::string_view workspace_id, std::function<void()> const& write);

// The folder of a workspace's saved web data beside the web engine's own: <profiles root>/<id>,
// where the root is <data>/accounts/<account>/workspaces when signed in and that folder exists,
// else <data>/workspaces. None when the id or the account id could leave their folder.
[[nodiscard]] std::optional<std::filesystem::path> profile_folder(App&, std::string const& workspace_id);

} // namespace tovelin::workspaces
