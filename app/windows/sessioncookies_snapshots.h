#pragma once

#include "core/app.h"

#include <filesystem>
#include <optional>
#include <string_view>

// Saving the session-only cookies of the workspaces open in this run into their profile
// folders ("session_cookies.bin", sealed under the device key): every 60 seconds, when a
// workspace window is asked to close, and when the quit grace starts. Never for a workspace whose
// permanent delete has begun.
namespace tovelin::windows {

// <profiles root>/<workspace id>/session_cookies.bin; none without a profiles root.
[[nodiscard]] std::optional<std::filesystem::path> store_path(App&, std::string_view workspace_id);
// Asks for one workspace's snapshot: its first non-private tab with a live view gives the store;
// the cookies are read and written later on the main thread. Any thread.
void snapshot_workspace(App&, std::string_view workspace_id);
// Every workspace whose cookies were replayed this run.
void snapshot_all(App&);
// Starts the snapshot of every replayed workspace every 60 seconds on the App's scheduler; it ends
// when the scheduler shuts down with the App. Once per App.
void start(App&);
// The completion: keeps the session-only cookies, seals and writes them, logs the lists.
void write_snapshot(App&, std::string_view workspace_id, std::vector<shell::Cookie> const& cookies);

} // namespace tovelin::windows
