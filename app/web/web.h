#pragma once

#include "core/app.h"
#include "core/sql.h"
#include "shell.h"
#include "web/web_engine.h"
#include "web/web_state.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The web subsystem: the App's side of the web engine (tab views, their pages' messages, popups,
// print, find, downloads, camera and microphone). One `Web` per App, made by start-up; the free
// functions of this folder reach it through `app.state<web::Web>()`.
namespace tovelin::web {

// What the engine reports about views, by view label. `engine_handlers()` is the web layer's own
// handling; a test may give another.
class EngineEvents {
public:
    virtual ~EngineEvents() = default;
    virtual void navigation(App&, std::string const& label, shell::NavEvent const& event) = 0;
    // Owns the decision: it must answer it, or let it go unanswered (which denies).
    virtual void media_permission(App&, std::string const& label, std::string const& origin, std::string const& kind,
        shell::MediaDecision decision) = 0;
    virtual void process_terminated(App&, std::string const& label) = 0;
    virtual void did_close(App&, std::string const& label) = 0;
    virtual void save_data(App&, std::string const& label, std::vector<std::uint8_t> data, std::string const& suggested_name,
        std::string const& mime_type, std::string const& url) = 0;
    virtual void log(App&, std::string const& line) = 0;
};

// What tab pages reach in the window layer above this one: the navigation events of every view
// (after the engine's own handling), the navigation-stall watch's readiness reports ("tvdomready")
// and load evidence ("tvloadstall"), and throwing a workspace's web data store away when its crash
// page asks.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    virtual void navigation(App&, std::string const& label, shell::NavEvent const& event) = 0;
    virtual void dom_ready(App&, std::string const& tab_id) = 0;
    virtual void load_evidence(App&, std::string const& workspace_id, std::string const& tab_id, nlohmann::json const& report) = 0;
    virtual void repair_storage(App&, std::string const& workspace_id) = 0;
    // A title report of a tab page, database lock held: the unread web mail it changed, as
    // (workspace name, count) pairs to announce once the lock is free.
    virtual std::vector<std::pair<std::string, std::uint64_t>> mail_title(App&, sql::Connection&, std::string const& /*workspace_id*/,
        std::string const& /*tab_id*/, std::string const& /*url*/, std::string const& /*title*/)
    {
        return {};
    }
    virtual void mail_announce(App&, std::vector<std::pair<std::string, std::uint64_t>> const& /*alerts*/) { }
};

// Where a page's note for the running time entry goes ("ctx" with action "note"): the timer.
class PageNotes {
public:
    virtual ~PageNotes() = default;
    virtual void append_note(App&, std::string const& workspace_id, std::string const& text) = 0;
};

// Runs a step on the main thread once a delay has passed. `scheduler_delays()` uses the App's
// clock and scheduler; tests give one that keeps the steps for them to run.
class Delays {
public:
    virtual ~Delays() = default;
    virtual void run_after(App&, std::chrono::milliseconds delay, std::function<void()> step) = 0;
};

// Opens an address as a new tab beside the source tab, in the background. `tabs_opener()` opens it
// through the tabs; tests give one that records the request.
class TabOpener {
public:
    virtual ~TabOpener() = default;
    virtual void open_beside(App&, std::string const& source_tab_id, std::string const& url) = 0;
};

// The defaults of this layer. Each holds no state (all it needs comes with the App it is called
// with), so one object serves every App of the process.
[[nodiscard]] EngineEvents& engine_handlers();
[[nodiscard]] Delays& scheduler_delays();
[[nodiscard]] TabOpener& tabs_opener();

class Web {
public:
    Web(App& app, EngineEvents& engine, WindowEvents& windows, PageNotes& notes, Delays& delays, TabOpener& opener);
    // The shell keeps the engine delegate for its whole life, which may be longer than the App's:
    // from here on the delegate answers as if nobody listened.
    ~Web();
    Web(Web const&) = delete;
    Web& operator=(Web const&) = delete;

    // Attaches this App's engine delegate to the shell (page messages, titles, error pages, PDF
    // scripts, downloads, new windows, page scripts) and logs "engine(linux): lumo hooks
    // installed" each time. Main thread, during start-up; a second call attaches nothing new.
    void connect_engine();

    [[nodiscard]] EngineEvents& engine() { return m_engine; }
    // A tab's display report named the WebGL renderer (EngineBridge::learn_renderer). Any thread.
    void learn_renderer(std::string_view gl) { m_bridge_to_engine->learn_renderer(gl); }
    [[nodiscard]] WindowEvents& windows() { return m_windows; }
    [[nodiscard]] PageNotes& notes() { return m_notes; }
    [[nodiscard]] Delays& delays() { return m_delays; }
    [[nodiscard]] TabOpener& opener() { return m_opener; }

    // The bookkeeping of this folder's files (web_state.h).
    [[nodiscard]] TabViewRecords& tab_views() { return m_tab_views; }
    [[nodiscard]] ProgramPages& program_pages() { return m_program_pages; }
    [[nodiscard]] BridgeState& bridge() { return m_bridge; }
    [[nodiscard]] PopupState& popups() { return m_popups; }
    [[nodiscard]] PrintState& print() { return m_print; }
    [[nodiscard]] InFlightTable& downloads() { return m_downloads; }
    [[nodiscard]] FindList& finds() { return m_finds; }
    [[nodiscard]] LiveList& captures() { return m_captures; }
    [[nodiscard]] PageRecords& page_records() { return m_page_records; }
    [[nodiscard]] PendingPrompts& prompts() { return m_prompts; }
    [[nodiscard]] CrashCounts& crashes() { return m_crashes; }
    [[nodiscard]] SubmittedLogins& submitted_logins() { return m_submitted_logins; }

private:
    App& m_app;
    EngineEvents& m_engine;
    WindowEvents& m_windows;
    PageNotes& m_notes;
    Delays& m_delays;
    TabOpener& m_opener;
    std::shared_ptr<EngineBridge> m_bridge_to_engine;

    TabViewRecords m_tab_views;
    ProgramPages m_program_pages;
    BridgeState m_bridge;
    PopupState m_popups;
    PrintState m_print;
    InFlightTable m_downloads;
    FindList m_finds;
    LiveList m_captures;
    PageRecords m_page_records;
    PendingPrompts m_prompts;
    CrashCounts m_crashes;
    SubmittedLogins m_submitted_logins;
};

} // namespace tovelin::web
