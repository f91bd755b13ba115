#pragma once

#include "core/app.h"
#include "core/expected.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// Which window shows which workspace's tabs (groups), which tabs own a built web view (the live
// set) and the hop to the main thread. Memory only; rebuilt as windows open and tabs are shown.
// A window id is the `window_id` of `tabs`: the workspace id for a main window, the torn-off
// window's label for a torn-off window.
namespace tovelin::tabs {

struct GroupInfo {
    std::string workspace_id;
    std::string window_label; // the shell's label of the hosting window
    std::optional<std::string> active_tab;
    bool torn { false };
    bool operator==(GroupInfo const&) const = default;
};

// Managed state: window id -> group. Readers get copies.
struct Groups {
    std::mutex mutex;
    std::map<std::string, GroupInfo, std::less<>> by_window;
};

// Managed state: ids of tabs whose web view is live.
struct TabViews {
    std::mutex mutex;
    std::set<std::string, std::less<>> live;
};

// Managed state: serialises the asynchronous tab commands; one holder at a time.
struct TabOps {
    std::mutex lock;
};

// Tab id -> time on the App's steady clock its view was last hidden.
struct ParkedAt {
    std::mutex mutex;
    std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> at;
};
[[nodiscard]] ParkedAt& PARKED_AT(App&);
// Counts a sending of the keyboard to the chrome of window `window_id` (Ctrl+L, find).
void note_chrome_asked(App&, std::string_view window_id);
// How often the keyboard was sent to that window's chrome so far.
[[nodiscard]] std::uint64_t chrome_asks(App&, std::string_view window_id);

// The calls into the window layer the tabs object was given (tabs.h).
[[nodiscard]] Result<void> build_view(App&, std::string_view window_label, std::string_view workspace_id, std::string_view tab_id,
    std::string_view url);
void lift_chrome(App&, std::string_view window_label);
void note_tab_closed(App&, std::string_view tab_id);
[[nodiscard]] bool view_is_capturing(App&, std::string_view view_label);

void register_group(App&, std::string_view window_id, std::string_view workspace_id, std::string_view window_label, bool torn,
    std::optional<std::string> active_tab);
// The workspace's main window "ws_<safe id>" with the start tab active and marked live.
void register_main_group(App&, std::string_view workspace_id, std::string_view start_tab);
[[nodiscard]] std::optional<GroupInfo> group_info(App&, std::string_view window_id);
void set_group_active(App&, std::string_view window_id, std::optional<std::string> tab_id);
void remove_group(App&, std::string_view window_id);
// Drops the live marks of the window's tabs, then forgets the group. Closes no view.
void on_window_destroyed(App&, std::string_view window_id);
[[nodiscard]] std::optional<std::string> active_tab_label(App&, std::string_view window_id);
// The label of the group's active tab view: "no active tab" or "active tab webview not found".
[[nodiscard]] Result<std::string> group_webview(App&, std::string_view window_id);

[[nodiscard]] bool tab_is_live(App&, std::string_view tab_id);
void mark_live(App&, std::string_view tab_id);
// Clears the tab's park time, its sleep mark and its live mark; true when it was live.
bool drop_live(App&, std::string_view tab_id);
// Makes sure the tab has a web view in the group's window (main thread).
void ensure_tab_live(App&, std::string_view window_id, std::string_view tab_id, std::string_view url);
void focus_window(App&, std::string_view window_label);
// Runs the step on the main thread and waits; at once on the main thread. Fails with the shell's
// message when the loop no longer takes work (the step then has not run).
[[nodiscard]] Result<void> run_on_main_await(App&, std::function<void()> step);

} // namespace tovelin::tabs
