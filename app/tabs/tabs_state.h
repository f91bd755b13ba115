#pragma once

#include "core/clock.h"
#include "tabs/tabs.h"
#include "tabs/tabs_commands_views.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_guards.h"
#include "tabs/tabs_records.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// The bookkeeping the tab code keeps per App, held by the App's `tabs::Tabs` (reached with
// `tabs::of(app).books()`). Each record keeps its own lock.
namespace tovelin::tabs {

// The pages that opened new tabs lately, with their strikes and the pages blocked for storming.
struct RecentOpens {
    std::mutex mutex; // guards the three collections together
    std::vector<std::pair<std::string, GuardClock::time_point>> opens;
    std::unordered_map<std::string, std::uint32_t> strikes;
    std::unordered_set<std::string> blacklist;
};

// How many times each address was opened automatically in this run.
struct AutoOpenCounts {
    std::mutex mutex; // guards by_url
    std::unordered_map<std::string, std::uint32_t> by_url;
};

struct FollowThrough {
    std::mutex mutex; // guards links
    std::vector<std::pair<std::string, std::string>> links; // (tab id, deep link), one per tab
};

// The tabs whose mail exemption was logged once already.
struct MailExemptLogged {
    std::mutex mutex; // guards tabs
    std::unordered_set<std::string> tabs;
};

// The new tabs each source tab opened lately: a page that varies its addresses is still one page.
struct TabOpens {
    std::mutex mutex; // guards by_tab
    std::unordered_map<std::string, std::vector<Clock::Steady>> by_tab;
};

struct FullscreenWindows {
    std::mutex mutex; // guards labels
    std::vector<std::string> labels;
};

// The tab views the tab commands work on; the live views unless a test installed its own.
struct PortSlot {
    std::mutex mutex; // guards port
    std::shared_ptr<TabViewPort> port;
};

// How often the keyboard was sent to each window's own chrome (Ctrl+L, find), by window id: a
// page's focus given at a tab switch is not asked again once the person moved the keyboard there.
struct ChromeAsks {
    std::mutex mutex; // guards by_window
    std::unordered_map<std::string, std::uint64_t> by_window;
};

// Where a tab goes once its own view has no entry left that way: a screen and a web page are
// views of two kinds, so typing an address into a screen's tab replaces the tab, and the new
// view's history starts there. Kept for this run only, by tab id.
struct SwapTrail {
    std::optional<std::string> back;    // the screen the tab showed before its page
    std::optional<std::string> forward; // the page the tab was brought back from
};

struct SwapTrails {
    std::mutex mutex; // guards by_tab
    std::unordered_map<std::string, SwapTrail> by_tab;
};

struct TabsBooks {
    RecentOpens recent;
    AutoOpenCounts counts;
    FollowThrough follow_through;
    MailExemptLogged mail_exempt_logged;
    TabOpens tab_opens;
    FullscreenWindows fullscreen;
    PortSlot port;
    // Until start-up has registered the managed TabOps, this lock keeps the same promise.
    std::mutex early_tab_ops;
    AudibleTabs audible;
    SleptTabs slept;
    ParkedAt parked_at;
    ChromeAsks chrome_asks;
    SwapTrails trails;
};

} // namespace tovelin::tabs
