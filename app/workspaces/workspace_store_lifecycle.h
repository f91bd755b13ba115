#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/expected.h"
#include "core/sql.h"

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
// settings and calendar links; then, last, their profile folders with the saved session cookies.
// From its start the workspaces count as deleted (see unless_deleted), so nothing writes into
// their folders once they are gone. The workspaces' own rows go first, in one transaction (a
// failure there deletes nothing), and their ids are kept in the database until the rest is gone;
// the rest goes a slice at a time, so other commands wait for one slice at most. A failure after
// the first transaction is answered, the workspaces stay deleted and the rest waits for
// finish_interrupted_deletes. Emits nothing. Runs off the main thread.
[[nodiscard]] Result<void> delete_workspace_permanently(App&, DbState&, std::string const& id);

// Finishes the deletes a failure or a quit cut short: the rows still naming a workspace whose
// own row went. Off the main thread; start-up runs it on the worker pool.
[[nodiscard]] Result<void> finish_interrupted_deletes(App&, DbState&);

// The table of the ids of workspaces whose delete has begun and not ended.
[[nodiscard]] Result<void> init_deletions_table(sql::Connection&);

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
