#pragma once

#include "core/expected.h"
#include "core/sql.h"

// The tables of each workspace's bookmark tree: bookmarks and their folders.
namespace tovelin::library {

// Creates, each only if missing, the tables `bookmarks` and `bookmark_folders` with their scope
// indexes, then brings older databases up to date: `parent_id` is added to `bookmarks` (so it is
// that table's last column everywhere), bookmarks without a parent are put on the bar and the
// index of each parent's bookmarks is made; `bookmark_children`, each parent's count of children,
// is kept by triggers (counted from the rows the first time); `bookmark_folder_deletions` lists
// the folders a delete is still removing (bookmarks::FOLDER_DELETIONS). Runs at every open of an account database, before the
// sync step re-creates the change triggers of these synced tables. Fails only when the creation
// batch or that index fails; the caller holds the connection alone.
[[nodiscard]] Result<void> init_bookmarks(sql::Connection&);

} // namespace tovelin::library
