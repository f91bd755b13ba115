#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/expected.h"
#include "core/sql.h"

#include <cstdint>
#include <string_view>

// Each workspace's bookmark tree: bookmarks and folders under the two fixed roots "bar" (the
// bookmarks bar) and "other".
namespace tovelin::library::bookmarks {

inline constexpr std::string_view ROOT_BAR = "bar";
inline constexpr std::string_view ROOT_OTHER = "other";
inline constexpr std::string_view CHANGED_EVENT = "bookmarks-changed-";

// One more than the highest position among the parent's children in both tables, or 0 when it
// has none or the read fails. The caller holds the database lock.
[[nodiscard]] std::int64_t next_position(sql::Connection&, std::string_view workspace_id, std::string_view parent_id);

// A deleted folder leaves the tree at once: its row goes in one short transaction, which lists
// it and every folder below it here; their bookmarks and folders then go a slice at a time, and
// the list is emptied with the last of them. Until then every read that does not walk the tree
// from its roots (a look-up by address, the suggestions, Home's search) leaves out a bookmark
// whose parent is listed (`NOT_BEING_DELETED`, the bookmark's table named `bookmarks`).
inline constexpr char const* FOLDER_DELETIONS = "bookmark_folder_deletions";
inline constexpr char const* NOT_BEING_DELETED = "NOT EXISTS (SELECT 1 FROM bookmark_folder_deletions AS d WHERE d.id = bookmarks.parent_id)";

// Removes what the folders listed in FOLDER_DELETIONS still hold (a delete cut short by a
// failure or a quit), a slice at a time, then empties the list. Emits nothing. Runs off the main
// thread.
[[nodiscard]] Result<void> finish_interrupted_folder_deletes(App&, DbState&);

// Registers the ten bookmark commands.
void register_commands(commands::Registry& registry);

} // namespace tovelin::library::bookmarks
