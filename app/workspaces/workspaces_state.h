#pragma once

#include "core/clock.h"
#include "workspaces/workspace_store_profiles.h"
#include "workspaces/workspace_store_urls.h"
#include "workspaces/workspaces.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The bookkeeping the workspace code keeps per App, held by the App's `workspaces::Workspaces`
// (reached with `workspaces::of(app).books()`). Each record keeps its own lock.
namespace tovelin::workspaces {

// The last chrome height each window reported.
struct ChromeHeights {
    std::mutex mutex; // guards heights
    std::vector<std::pair<std::string, double>> heights; // at most one pair per label
};

// The windows whose chrome is expanded.
struct ExpandedChrome {
    std::mutex mutex; // guards labels
    std::set<std::string, std::less<>> labels;
};

// When the App last started a print of its own, per print key.
struct PrintShownAt {
    std::mutex mutex; // guards by_key
    std::unordered_map<std::string, Clock::Steady> by_key;
};

// The workspaces whose permanent delete has begun in this run. Its mutex is also held across
// every write into a profile folder (unless_deleted), so marking a workspace waits for a write in
// progress and no write starts after it.
struct DeletedWorkspaces {
    std::mutex mutex; // guards ids
    std::set<std::string, std::less<>> ids;
};

struct WorkspacesBooks {
    ChromeHeights chrome_heights;
    ExpandedChrome expanded_chrome;
    PrevTabUrls prev_tab_urls;
    PrintShownAt print_shown_at;
    Sentinels sentinels;
    DeletedWorkspaces deleted;
    // Whether the App already logged that the shared profiles could not be moved (once per run).
    std::atomic<bool> profile_move_failed_noted { false };
};

} // namespace tovelin::workspaces
