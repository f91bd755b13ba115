#pragma once

#include "core/app.h"
#include "core/expected.h"
#include "extcal/extcal_description.h"
#include "extcal/extcal_round_gate.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The external-calendars subsystem object: the provider addresses and client registrations of
// this build, and the process-wide records of the link engine (status changes waiting to be
// announced, refused sync tokens, the round gate and the full-pull floor). Start-up makes it;
// the folder's free functions reach it through `extcal::of(app)`.
namespace tovelin::extcal {

// Where the providers' services are, and this application's registrations with them. Each is a
// build setting, overridden by the environment variable of the same name (see extcal.cpp), so
// that a trial on one machine can send every request to the local stand-in. Bases carry no
// trailing slash; the paths are appended.
struct Endpoints {
    std::string google_accounts;  // the consent page's host ("/o/oauth2/v2/auth")
    std::string google_oauth;     // token grants ("/token") and revocation ("/revoke")
    std::string google_api;       // Google Calendar API v3 ("/calendar/v3/...")
    std::string ms_login;         // Microsoft identity platform ("/common/oauth2/v2.0/...")
    std::string ms_graph;         // Microsoft Graph ("/v1.0/...")
    std::string google_client_id;
    std::string google_client_secret;
    std::string ms_client_id;

    [[nodiscard]] std::string google_token_url() const { return google_oauth + "/token"; }
    [[nodiscard]] std::string ms_token_url() const { return ms_login + "/common/oauth2/v2.0/token"; }
};

// The build's endpoints with the environment's overrides.
[[nodiscard]] Endpoints configured_endpoints();

// One status change not yet announced to the user.
struct StatusFlip {
    std::string workspace_id;
    std::string status; // "none" for a removal
    std::string reason;
};

// The in-app connection window the sign-in opens the provider's consent pages in; it belongs to
// the windows above, which start-up hands in.
class ConnectionWindow {
public:
    virtual ~ConnectionWindow() = default;
    // Any thread; answers before the window exists.
    virtual Result<void> open(std::string url, std::string title, std::string note) = 0;
    virtual void close_all() = 0;
};

class ExtCal;

// A held round of one workspace; letting it go ends the round for the gate.
class RoundGate {
public:
    RoundGate(ExtCal& owner, std::string workspace_id);
    ~RoundGate();
    RoundGate(RoundGate const&) = delete;
    RoundGate& operator=(RoundGate const&) = delete;

private:
    ExtCal& m_owner;
    std::string m_workspace_id;
};

class ExtCal {
public:
    ExtCal(App& app, ConnectionWindow& window, std::optional<Endpoints> endpoints = std::nullopt);
    // Stops and joins the sign-in threads still waiting.
    ~ExtCal();
    ExtCal(ExtCal const&) = delete;
    ExtCal& operator=(ExtCal const&) = delete;

    [[nodiscard]] App& app() { return m_app; }
    [[nodiscard]] ConnectionWindow& window() { return m_window; }
    [[nodiscard]] Endpoints endpoints() const;
    // Tests point one App's provider requests at their own stand-in.
    void replace_endpoints_for_testing(Endpoints endpoints);

    // Status changes: appended under the caller's database guard, taken out by the announcer.
    // `bounded` keeps at most 200 (the oldest goes).
    void record_flip(StatusFlip flip, bool bounded);
    [[nodiscard]] std::vector<StatusFlip> take_flips();

    // Rounds in a row whose Google sync token was refused; the new count (saturating).
    std::uint32_t note_token_refused(std::string const& workspace_id);
    void clear_token_refused(std::string const& workspace_id);

    // None when a push or pull round of the workspace is already running.
    [[nodiscard]] std::optional<std::unique_ptr<RoundGate>> round_begin(std::string const& workspace_id);

    // The full-pull floor: at most one full-window pull per 300 s while its cause lasts.
    [[nodiscard]] bool full_pull_held(std::string const& workspace_id);
    void arm_full_pull_floor(std::string const& workspace_id, std::string reason);
    void clear_full_pull_floor(std::string const& workspace_id);

    // The pushes paused after a rate-limit answer (see extcal_round_gate.h).
    [[nodiscard]] PushCooldown& push_cooldown() { return m_push_cooldown; }

    // True the first time a workspace is named (the log lines that appear once per run).
    bool first_incremental(std::string const& workspace_id);
    bool first_unknown_address(std::string const& workspace_id);

    // Flow ids whose sign-in thread runs in this process.
    void flow_live(std::string const& flow_id);
    void flow_dead(std::string const& flow_id);
    [[nodiscard]] bool flow_is_live(std::string const& flow_id);
    // The connection window is one for the whole program: opening it for a sign-in replaces
    // whatever it showed, so only the sign-in that opened it last may close it.
    void window_taken_by(std::string const& flow_id);
    // True (and the window no longer anybody's) when `flow_id` opened it last.
    [[nodiscard]] bool window_given_back(std::string const& flow_id);
    // Keeps a sign-in thread until the object goes, which stops and joins it.
    void keep_thread(std::jthread thread);

    // Entry descriptions read from the providers (extcal_event_description).
    [[nodiscard]] DescriptionCache& descriptions() { return m_descriptions; }

private:
    friend class RoundGate;
    void round_end(std::string const& workspace_id);

    struct Floor {
        std::int64_t armed_at { 0 };
        std::string reason;
        std::optional<std::int64_t> logged_at;
    };

    App& m_app;
    ConnectionWindow& m_window;
    mutable std::mutex m_endpoints_mutex; // guards m_endpoints
    Endpoints m_endpoints;
    std::mutex m_flips_mutex; // guards m_flips
    std::vector<StatusFlip> m_flips;
    std::mutex m_refused_mutex; // guards m_refused
    std::map<std::string, std::uint32_t> m_refused;
    std::mutex m_rounds_mutex; // guards m_rounds
    std::set<std::string> m_rounds;
    std::mutex m_floor_mutex; // guards m_floor
    std::map<std::string, Floor> m_floor;
    PushCooldown m_push_cooldown;
    std::mutex m_seen_mutex; // guards m_incremental_seen and m_told
    std::set<std::string> m_incremental_seen;
    std::set<std::string> m_told;
    std::mutex m_flows_mutex; // guards m_live_flows
    std::multiset<std::string> m_live_flows;
    std::optional<std::string> m_window_flow; // guarded by m_flows_mutex
    DescriptionCache m_descriptions;
    std::mutex m_threads_mutex; // guards m_threads
    std::vector<std::jthread> m_threads;
};

// The App's external-calendars object; start-up makes it, so asking before is a programming error.
[[nodiscard]] ExtCal& of(App&);

} // namespace tovelin::extcal
