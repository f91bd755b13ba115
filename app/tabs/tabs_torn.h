#pragma once

#include "core/app.h"
#include "core/expected.h"
#include "core/sql.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Torn-off windows outside any one window's code: their numbering, their saved geometry in
// `torn_windows`, the registry of the open ones and the set of those whose rows must outlive their
// closing (their workspace's main window is closing them). A torn window's label is also the
// `window_id` of its tabs.
namespace tovelin::tabs {

inline constexpr std::string_view TORN_LABEL_PREFIX = "torn_";

// At least five characters and beginning with "torn_".
[[nodiscard]] bool is_torn_window_id(std::string_view window_id);

struct TornInfo {
    std::string workspace_id;
    std::int64_t seq { 0 };
};

// Managed state: label -> entry of every open torn window, added when the window is built and
// removed when it is destroyed.
struct TornWindows {
    std::mutex mutex;
    std::unordered_map<std::string, TornInfo> by_label;

    // The labels of the workspace's open torn windows, in no particular order.
    [[nodiscard]] static std::vector<std::string> windows_for(App&, std::string_view workspace_id);
};

// Managed state: labels whose row and tabs survive the window's coming destruction.
struct PreserveTorn {
    std::mutex mutex;
    std::set<std::string, std::less<>> labels;
};

struct TornWindowInfo {
    std::string id;
    std::string title; // "Window {}"
};
[[nodiscard]] nlohmann::json to_json(std::vector<TornWindowInfo> const&);

// The `seq` for a new torn window of the workspace: one past the highest, 1 for the first and on
// any database error. The caller holds the lock.
[[nodiscard]] std::int64_t next_torn_seq(sql::Connection&, std::string_view workspace_id);
// The workspace's open torn windows as (seq, label), ascending by seq.
[[nodiscard]] std::vector<std::pair<std::int64_t, std::string>> torn_windows_ordered(App&, std::string_view workspace_id);
// Retitles the workspace's open torn windows "Window N — Tovelin", numbered from 1 by seq. Main
// thread.
void renumber_torn_windows(App&, std::string_view workspace_id);
// The open torn windows numbered as above ("Window N"); never fails.
[[nodiscard]] std::vector<TornWindowInfo> list_torn_windows(App&, std::string_view workspace_id);
// Stores the window's position and size in its row; stores nothing when either cannot be read.
// Main thread.
void torn_window_save_geom(App&, std::string_view label);
void mark_preserve_torn(App&, std::string_view label);
// Takes the label out of the set; true when it was there.
[[nodiscard]] bool take_preserve_torn(App&, std::string_view label);
// Re-shows the torn window's active tab view on the main thread, later; fails only when the task
// cannot be posted.
[[nodiscard]] Result<void> reveal_torn_tab(App&, std::string_view window_id);

// The title of a torn window: its workspace's name and its number.
[[nodiscard]] std::string torn_window_title(std::string_view workspace_name, int number);

} // namespace tovelin::tabs
