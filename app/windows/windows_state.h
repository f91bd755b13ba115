#pragma once

#include "core/app.h"
#include "vault/sessioncookies.h"
#include "windows/navstall.h"
#include "windows/workspaces_tab_view.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

// The bookkeeping of the window layer per App, registered by `install_window_layer` with the
// layer's other states (asking before is a programming error). Each record keeps its own lock.
namespace tovelin::windows {

// What each tab view was built for, by view label.
struct TabViewContexts {
    std::mutex mutex; // guards by_label
    std::map<std::string, TabViewContext, std::less<>> by_label;
};

// Labels of the chrome views the window builds made.
struct ChromeViews {
    std::mutex mutex; // guards labels
    std::set<std::string, std::less<>> labels;
};

// The visit each tab's last navigation start recorded, until the next one: a load that fails
// takes its visit back.
struct StartedVisits {
    std::mutex mutex; // guards by_tab
    std::map<std::string, std::string, std::less<>> by_tab;
};

struct WindowBooks {
    TabViewContexts contexts;
    ChromeViews chrome_views;
    StartedVisits started_visits;
    // The navigation-stall watch's records, one per watched tab.
    navstall::NavStallState navstall;
    // The workspaces whose saved cookies were replayed in this run.
    vault::sessioncookies::Booted booted_cookies;
    // The connection windows' serial numbers, from 0.
    std::atomic<std::uint64_t> broker_serial { 0 };
};

[[nodiscard]] inline WindowBooks& window_books(App& app) { return app.state<WindowBooks>(); }

} // namespace tovelin::windows
