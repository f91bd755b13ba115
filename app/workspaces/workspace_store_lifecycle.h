#pragma once

#include "core/db_handle.h"
#include "core/expected.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tovelin {
class App;
}

// Archiving, unarchiving and deleting workspaces for good.
namespace tovelin::workspace_store {

// Stamps the workspace and its active sub-workspaces with one `archived_at` value and purges
// their imported calendar entries. Emits "workspaces-changed".
[[nodiscard]] Result<void> archive_workspace(App&, DbState&, std::string const& id);

// Clears the workspace's stamp and those of its sub-workspaces archived with it (stamps less
// than 5 seconds apart). Emits "workspaces-changed".
[[nodiscard]] Result<void> unarchive_workspace(App&, DbState&, std::string const& id);

// Removes the workspace and its sub-workspaces: their rows in every table with a `workspace_id`
// column (the sync outbox excepted, so the deletions are pushed), their invoices, settings and
// calendar links, in one transaction; then their profile folders with the saved session cookies.
// Emits nothing.
[[nodiscard]] Result<void> delete_workspace_permanently(App&, DbState&, std::string const& id);

// The folder of a workspace's saved web data beside the web engine's own: <profiles root>/<id>,
// where the root is <data>/accounts/<account>/workspaces when signed in and that folder exists,
// else <data>/workspaces. None when the id or the account id could leave their folder.
[[nodiscard]] std::optional<std::filesystem::path> profile_folder(App&, std::string const& workspace_id);

} // namespace tovelin::workspace_store
