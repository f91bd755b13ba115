#pragma once

#include "core/app.h"
#include "core/clock.h"
#include "core/scheduler.h"
#include "shell.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

// The navigation-stall watch: a tab navigation that stays silent gets a wait note after 5 s, one
// automatic reload at 7 s (20 s after a redirect or for sign-in pages) and the stalled state when
// the reload stays silent too, with telemetry of what happened.
namespace tovelin::windows::navstall {

// The automatic reload a stalled navigation got.
struct ReloadMark {
    std::string url;
    Clock::Steady at;
    std::uint64_t fuse { 0 };
};

// One watched tab's navigation.
struct NavState {
    std::string url;
    std::optional<ReloadMark> reload;
    std::uint64_t seq { 0 };
    std::uint32_t reloads { 0 };
    bool settled { false };
    bool responded { false };
    bool finished { false };
    // The one pending stall check of this tab, and the one pending load check with the
    // navigation it belongs to: a page cannot pile up checks by repeating its signals.
    Scheduler::TaskId check { 0 };
    Scheduler::TaskId load_check { 0 };
    std::uint64_t load_check_seq { 0 };
};

// The watch's records, one per watched tab, owned by the App.
struct NavStallState {
    std::mutex mutex; // guards tabs
    std::map<std::string, NavState, std::less<>> tabs;
};

// Time is the App's clock and every check waits on the App's scheduler: at most one stall check and
// one load check are pending per tab.

// A navigation event of any web view; only tab views are watched. Main thread.
void on_event(App&, std::string const& label, shell::NavEvent const&);
// The navigation (tab, seq) is over: a newer one started or it settled.
[[nodiscard]] bool done(App&, std::string const& tab_id, std::uint64_t seq);
// Checks of the tab waiting on the scheduler (0, 1 or 2).
[[nodiscard]] std::size_t pending_checks(App&, std::string const& tab_id);
// The tab's document has its DOM: 6 s later, a load that still has not finished releases the
// spinner and asks the page what it is waiting for.
void on_dom_ready(App&, std::string const& tab_id);
// The page's answer ("tvloadstall").
void on_evidence(App&, std::string const& workspace_id, std::string const& tab_id, nlohmann::json const& report);
// Emits "stall-telemetry" unless the address has no origin.
void emit_telemetry(App&, std::string const& workspace_id, std::string const& tab_id, std::string const& url, std::uint64_t fuse,
    std::optional<std::uint64_t> recovered_ms, std::string_view note);
// Forgets the tab's record and its pending checks (the tab closed).
void forget(App&, std::string const& tab_id);

// The script that reports which of the page's scripts, style sheets and frames have not loaded.
[[nodiscard]] std::string_view evidence_script();

} // namespace tovelin::windows::navstall
