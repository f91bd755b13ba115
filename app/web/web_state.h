#pragma once

#include "web/web_crash.h"
#include "web/web_engine.h"
#include "web/web_find.h"
#include "web/web_popups.h"
#include "shell.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The bookkeeping the web subsystem keeps for the App's run, one struct per topic. `web::Web` owns
// one of each; only the files of this folder reach into them (through `Web`'s accessors). Each
// mutex guards the fields declared next to it.
namespace tovelin::web {

// Tab views by label, with the tab and workspace they show.
struct TabViewRecords {
    std::mutex mutex; // guards records
    std::vector<TabOfView> records;
};

// Views showing (or about to show) the program's crash page, and the error page that replaces a
// failed load.
struct ProgramPages {
    std::mutex crash_mutex; // guards crash_showing and crash_expected
    std::set<std::string, std::less<>> crash_showing;
    std::set<std::string, std::less<>> crash_expected; // the crash page is on its way into these views
    std::mutex error_mutex; // guards error_pending and error_showing
    std::set<std::string, std::less<>> error_pending;
    std::set<std::string, std::less<>> error_showing;
};

// What the page-message bridge remembers: kinds and features already logged once, each tab's last
// reported (url, title), and the tabs whose current document has reported ready.
struct BridgeState {
    std::mutex seen_mutex; // guards seen_kinds
    std::set<std::string, std::less<>> seen_kinds;
    std::mutex noted_mutex; // guards noted_features
    std::set<std::string, std::less<>> noted_features;
    std::mutex title_mutex; // guards last_title
    std::map<std::string, std::pair<std::string, std::string>, std::less<>> last_title;
    std::mutex ready_mutex; // guards ready_tabs
    std::set<std::string, std::less<>> ready_tabs;
};

// Each tab's newest popup label, and every popup of the run by label with its opener tab.
struct PopupState {
    std::mutex by_tab_mutex; // guards by_tab
    std::vector<std::pair<std::string, std::string>> by_tab; // tab id, newest popup label
    std::mutex owners_mutex; // guards owners
    std::vector<std::pair<std::string, PopupOwner>> owners;
};

// Keys with the time they were last noted; a key appears once.
template<typename Key>
struct TimedList {
    std::mutex mutex; // guards entries
    std::vector<std::pair<Key, PopupClock::time_point>> entries;

    void replace(Key const& key, PopupClock::time_point when)
    {
        std::lock_guard lock(mutex);
        std::erase_if(entries, [&](auto const& entry) { return entry.first == key; });
        entries.emplace_back(key, when);
    }
};

struct PrintState {
    // Popup labels and when their print dialog was last shown.
    TimedList<std::string> printed_at;
    // Tabs that asked to print a popup that was not up yet, and when.
    TimedList<std::string> pending;
    // Print windows still waiting for their first finished load.
    std::mutex windows_mutex; // guards waiting_windows
    std::set<std::string, std::less<>> waiting_windows;
};

// Downloads on their way to disk, by the shell's download id.
struct InFlight {
    std::string row_id;
    std::string workspace_id;
    std::filesystem::path path;
};
struct InFlightTable {
    std::mutex mutex; // guards entries
    std::map<std::uint64_t, InFlight> entries;
};

struct FindList {
    std::mutex mutex; // guards records
    std::vector<FindRecord> records;
};

// Views capturing camera or microphone.
struct LiveCapture {
    std::string label;
    std::string tab_id;
    std::int64_t since { 0 };
    bool cam { false };
    bool mic { false };
};
struct LiveList {
    std::mutex mutex; // guards entries
    std::vector<LiveCapture> entries; // in order of first report
};

// The page records' steps, run one at a time in order on the pool.
struct PageRecords {
    std::mutex mutex; // guards steps and busy
    std::condition_variable settled;
    std::deque<std::function<void()>> steps;
    // A step is running, or a run of the waiting steps is on its way to the pool.
    bool busy { false };
};

// Camera and microphone requests waiting for the user's answer, by prompt id. Only the main thread
// touches the map, so it needs no lock.
struct PendingPrompt {
    std::string workspace_id;
    std::string origin;
    std::vector<std::int64_t> kinds;
    shell::MediaDecision decision;
};
struct PendingPrompts {
    std::map<std::uint64_t, PendingPrompt> by_id;
};

// Render-process crashes per tab.
struct CrashEntry {
    std::string tab_id;
    std::uint32_t count { 0 };
    CrashClock::time_point last;
};
struct CrashCounts {
    std::mutex mutex; // guards entries
    std::vector<CrashEntry> entries;
};

// The login each tab last offered to save, and when a submit of it was last heard.
struct SubmittedLogin {
    std::string tab_id;
    std::string origin;
    std::string username;
    std::chrono::steady_clock::time_point heard;
};
struct SubmittedLogins {
    std::mutex mutex; // guards entries
    std::vector<SubmittedLogin> entries; // one per tab, oldest first
};

} // namespace tovelin::web
