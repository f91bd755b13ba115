/*
 * Picks the folder the workspace profiles live in and maintains the marker files that go with
 * them. The root is worked out again on every call from the signed-in account and what is on disk,
 * so a sign-in changes the answer. Writing the repair marker starts from that root, while the two
 * clearing functions use only the paths kept in the App's armed list, under its mutex.
 */
#include "workspaces/workspace_store_profiles.h"

#include "core/debug_log.h"
#include "workspaces/workspace_store_services.h"
#include "workspaces/workspaces_state.h"

#include <algorithm>
#include <atomic>
#include <fstream>

namespace tovelin::workspaces {

bool is_plain_component(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Result<std::filesystem::path> profiles_root(App& app)
{
    auto const& data = app.data_dir();
    if (data.empty())
        return fail("the application data folder is unknown");
    auto shared = data / "workspaces";
    auto account = current_account(app);
    if (!account)
        return shared;
    // Never another account's folder, nor one outside "accounts".
    if (!is_plain_component(*account))
        return fail("the signed-in account's id cannot name a folder");
    auto per_account = data / "accounts" / *account / "workspaces";
    std::error_code ec;
    // An account folder that exists wins, so a shared folder found beside it stays where it is.
    if (std::filesystem::is_directory(per_account, ec))
        return per_account;
    // With neither folder there is nothing to move; the path is returned whether or not creating
    // it worked.
    if (!std::filesystem::is_directory(shared, ec)) {
        std::filesystem::create_directories(per_account, ec);
        return per_account;
    }
    // rename makes no missing parents, so accounts/<id> has to exist first.
    std::filesystem::create_directories(per_account.parent_path(), ec);
    std::error_code moved;
    std::filesystem::rename(shared, per_account, moved);
    if (!moved) {
        debug::logf("PROFILE-PER-ACCOUNT: the Workspace profiles moved to accounts/{}. (this computer's first account on this build)", *account);
        return per_account;
    }
    // exchange returns the old value, so only the first failed move is logged.
    if (!workspaces::of(app).books().profile_move_failed_noted.exchange(true))
        debug::logf("PROFILE-PER-ACCOUNT: could not move the Workspace profiles to accounts/{} - {}; the shared folder is used this run",
            *account, moved.message());
    return shared;
}

void write_repair_pending(App& app, std::string_view workspace_id)
{
    auto root = profiles_root(app);
    if (!root)
        return;
    auto folder = *root / std::string(workspace_id);
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return;
    std::ofstream out(folder / std::string(REPAIR_MARKER), std::ios::binary | std::ios::trunc);
    out << '1';
    // Closing flushes the buffered byte, so the test below also catches a write that failed late.
    out.close();
    if (out)
        debug::logf("sentinel ws={}: repair.pending written", workspace_id);
}

Sentinels& SENTINELS(App& app) { return workspaces::of(app).books().sentinels; }

void clear_all_profile_sentinels(App& app)
{
    auto& sentinels = SENTINELS(app);
    std::lock_guard lock(sentinels.mutex);
    auto taken = std::exchange(sentinels.armed, {});
    for (auto const& [id, path] : taken) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    if (!taken.empty())
        debug::logf("sentinel: disarmed {} profile(s) for a known-clean exit", taken.size());
}

void clear_sentinels_of(App& app, std::vector<std::string> const& workspace_ids)
{
    auto& sentinels = SENTINELS(app);
    std::lock_guard lock(sentinels.mutex);
    // The predicate also deletes the file: with a and b armed and only b asked for, a stays armed
    // while b loses its file and its entry.
    std::erase_if(sentinels.armed, [&](auto const& pair) {
        if (std::find(workspace_ids.begin(), workspace_ids.end(), pair.first) == workspace_ids.end())
            return false;
        std::error_code ec;
        std::filesystem::remove(pair.second, ec);
        return true;
    });
}

} // namespace tovelin::workspaces
