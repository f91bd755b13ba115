#pragma once

#include "core/app.h"
#include "core/expected.h"
#include "workspaces/workspaces_window_geometry.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Opening a workspace in a window of its own: the open modes, the window build on the main thread
// (window, active tab view, rail, toolbar) and the window's events.
namespace tovelin::windows {

// Managed state: ids of the workspaces whose window exists.
struct OpenWorkspaces {
    std::mutex mutex;
    std::set<std::string, std::less<>> ids;
};

[[nodiscard]] std::vector<std::string> open_workspace_ids(App&);

// What opening hands to the main-thread build.
struct WindowBuildRequest {
    std::string window_label;
    std::string name;
    std::string workspace_id;
    std::string tab_id;
    std::string tab_url;
    std::vector<std::string> replace; // same-family windows to close once the new one stands
    workspaces::WinGeom geometry;
};

// The body of "open_workspace": succeeds for an archived workspace without doing anything, focuses
// an open window, else builds one. Any thread; never holds the database lock while it waits.
[[nodiscard]] Result<void> open_workspace(App&, std::string_view workspace_id);
// Unminimises, shows and focuses the window when it exists. Main thread.
void focus_step(App&, std::string_view window_label);
// Builds the window; the error message, or none on success. Main thread.
[[nodiscard]] std::optional<std::string> build_window(App&, WindowBuildRequest const&);

// Keeps a chrome view (toolbar, rail) from ever showing a scrolled state.
extern char const* const CHROME_PIN_SCRIPT;
// Runs CHROME_PIN_SCRIPT in a chrome view built by a window build once its page has loaded (the
// shell injects user scripts into tab views only). Other views are left alone. Main thread.
void pin_chrome_view(App&, std::string_view view_label);
// Lets pin_chrome_view act on a chrome view built elsewhere (a torn-off window's toolbar).
void note_chrome_view(App&, std::string label);

// Asks every workspace window to close (the quit grace). Main thread.
void close_all_workspace_windows(App&);
// Asks the windows of these workspaces to close. Any thread.
void close_workspace_windows(App&, std::vector<std::string> const& workspace_ids);


// "open-workspaces-changed" with the open ids; nothing when the state is not registered.
void emit_open_workspaces(App&);

} // namespace tovelin::windows
