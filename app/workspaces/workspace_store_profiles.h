#pragma once

#include "core/app.h"
#include "core/expected.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The profile folders of the workspaces' web data: <app data>/accounts/<account>/workspaces while
// someone is signed in (moved there once from the older shared <app data>/workspaces), else the
// shared folder. Each workspace's folder is named by its id and holds "session_cookies.bin", the
// repair marker "repair.pending" and the engine's own store folder.
namespace tovelin::workspaces {

inline constexpr std::string_view REPAIR_MARKER = "repair.pending";

// One plain file-name component: not empty, not "." or "..", no separator or NUL.
[[nodiscard]] bool is_plain_component(std::string_view name);

// Fails when the application data folder is unknown, or when the signed-in account's id cannot
// name a folder (it comes from the service). Any thread; holds no lock.
[[nodiscard]] Result<std::filesystem::path> profiles_root(App&);
// Writes "1" to the workspace's repair marker; the profile folder is not created. Silent on failure.
void write_repair_pending(App&, std::string_view workspace_id);

// The App's armed sentinels: (workspace id, file) pairs; disarming deletes the file.
struct Sentinels {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::filesystem::path>> armed;
};
[[nodiscard]] Sentinels& SENTINELS(App&);
// Disarms every sentinel (before an update installs, so the exit counts as clean).
void clear_all_profile_sentinels(App&);
// Disarms the sentinels of these workspaces.
void clear_sentinels_of(App&, std::vector<std::string> const& workspace_ids);

} // namespace tovelin::workspaces
