/*
 * Keeps the state that sign-ins, pulls and pushes share while the App runs, and works out the
 * provider addresses at construction. The records sit in groups behind separate mutexes, and no
 * method here holds two of them at once. A round starts by taking a RoundGate from round_begin and
 * ends when that gate is destroyed, which calls back into round_end. The full-pull floor is armed
 * with a reason, asked before a pull and cleared by workspace id.
 */
#include "extcal/extcal.h"

#include "core/debug_log.h"

#include <cstdlib>

namespace tovelin::extcal {

namespace {

    constexpr std::size_t MAX_FLIPS = 200;
    constexpr std::int64_t FLOOR_SECONDS = 300;
    constexpr std::int64_t FLOOR_LOG_EVERY = 600;

    // The environment wins over the build, as it does for the accounting hosts.
    std::string setting(char const* name, char const* built, bool address)
    {
        // An environment variable that is set but empty counts as unset, so the build's value
        // stays.
        std::string value = built;
        if (char const* from_env = std::getenv(name); from_env && *from_env)
            value = from_env;
        // Strips repeated slashes too: "host//" becomes "host". Client ids and the secret come
        // with `address` false and keep their text as it is.
        while (address && value.ends_with('/'))
            value.pop_back();
        return value;
    }

} // namespace

Endpoints configured_endpoints()
{
    return Endpoints {
        .google_accounts = setting("TOVELIN_GOOGLE_ACCOUNTS_URL", TOVELIN_BUILD_GOOGLE_ACCOUNTS_URL, true),
        .google_oauth = setting("TOVELIN_GOOGLE_OAUTH_URL", TOVELIN_BUILD_GOOGLE_OAUTH_URL, true),
        .google_api = setting("TOVELIN_GOOGLE_CALENDAR_API_URL", TOVELIN_BUILD_GOOGLE_CALENDAR_API_URL, true),
        .ms_login = setting("TOVELIN_MS_LOGIN_URL", TOVELIN_BUILD_MS_LOGIN_URL, true),
        .ms_graph = setting("TOVELIN_MS_GRAPH_URL", TOVELIN_BUILD_MS_GRAPH_URL, true),
        .google_client_id = setting("TOVELIN_GOOGLE_CLIENT_ID", TOVELIN_BUILD_GOOGLE_CLIENT_ID, false),
        .google_client_secret = setting("TOVELIN_GOOGLE_CLIENT_SECRET", TOVELIN_BUILD_GOOGLE_CLIENT_SECRET, false),
        .ms_client_id = setting("TOVELIN_MS_CLIENT_ID", TOVELIN_BUILD_MS_CLIENT_ID, false),
    };
}

RoundGate::RoundGate(ExtCal& owner, std::string workspace_id)
    : m_owner(owner)
    , m_workspace_id(std::move(workspace_id))
{
}

// The gate holds a plain reference, so it must be gone before its ExtCal is.
RoundGate::~RoundGate() { m_owner.round_end(m_workspace_id); }

ExtCal::ExtCal(App& app, ConnectionWindow& window, std::optional<Endpoints> endpoints)
    : m_app(app)
    , m_window(window)
    , m_endpoints(endpoints ? std::move(*endpoints) : configured_endpoints())
{
}

ExtCal::~ExtCal()
{
    // The list is moved out so that the mutex is free during the joins; a thread that needs it
    // meanwhile would otherwise never finish.
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(m_threads_mutex);
        threads = std::move(m_threads);
    }
    // All are asked to stop before the first join, so they wind down side by side instead of one
    // after another.
    for (auto& thread : threads)
        thread.request_stop();
    // The jthreads join as they go.
}

void ExtCal::flow_live(std::string const& flow_id)
{
    std::lock_guard lock(m_flows_mutex);
    m_live_flows.insert(flow_id);
}

void ExtCal::flow_dead(std::string const& flow_id)
{
    std::lock_guard lock(m_flows_mutex);
    m_live_flows.erase(flow_id);
}

bool ExtCal::flow_is_live(std::string const& flow_id)
{
    std::lock_guard lock(m_flows_mutex);
    return m_live_flows.contains(flow_id);
}

void ExtCal::window_taken_by(std::string const& flow_id)
{
    std::lock_guard lock(m_flows_mutex);
    m_window_flow = flow_id;
}

bool ExtCal::window_given_back(std::string const& flow_id)
{
    std::lock_guard lock(m_flows_mutex);
    // A sign-in that ends after another took the window finds the other's id here and must leave
    // the window open. A second call for the same flow also answers false, as the first one reset
    // the record.
    if (m_window_flow != flow_id)
        return false;
    m_window_flow.reset();
    return true;
}

void ExtCal::keep_thread(std::jthread thread)
{
    std::lock_guard lock(m_threads_mutex);
    m_threads.push_back(std::move(thread));
}

Endpoints ExtCal::endpoints() const
{
    // Callers get a copy, so a later replacement does not change addresses already in use.
    std::lock_guard lock(m_endpoints_mutex);
    return m_endpoints;
}

void ExtCal::replace_endpoints_for_testing(Endpoints endpoints)
{
    std::lock_guard lock(m_endpoints_mutex);
    m_endpoints = std::move(endpoints);
}

void ExtCal::record_flip(StatusFlip flip, bool bounded)
{
    std::lock_guard lock(m_flips_mutex);
    // Measured before the append: with 200 waiting, a bounded call makes it 201 and then drops the
    // oldest, leaving 200.
    bool was_full = m_flips.size() >= MAX_FLIPS;
    m_flips.push_back(std::move(flip));
    if (bounded && was_full)
        m_flips.erase(m_flips.begin());
}

std::vector<StatusFlip> ExtCal::take_flips()
{
    std::lock_guard lock(m_flips_mutex);
    // Leaves an empty list behind under the lock, so a change is handed out once.
    return std::exchange(m_flips, {});
}

std::uint32_t ExtCal::note_token_refused(std::string const& workspace_id)
{
    std::lock_guard lock(m_refused_mutex);
    auto& count = m_refused[workspace_id];
    // Stops at the maximum, since one more step would wrap the count round to 0.
    if (count != UINT32_MAX)
        ++count;
    return count;
}

void ExtCal::clear_token_refused(std::string const& workspace_id)
{
    std::lock_guard lock(m_refused_mutex);
    m_refused.erase(workspace_id);
}

std::optional<std::unique_ptr<RoundGate>> ExtCal::round_begin(std::string const& workspace_id)
{
    std::lock_guard lock(m_rounds_mutex);
    // The insert is both test and claim: of two threads starting a round for one workspace, one
    // adds the id and the other gets none.
    if (!m_rounds.insert(workspace_id).second)
        return std::nullopt;
    return std::make_unique<RoundGate>(*this, workspace_id);
}

void ExtCal::round_end(std::string const& workspace_id)
{
    std::lock_guard lock(m_rounds_mutex);
    m_rounds.erase(workspace_id);
}

bool ExtCal::full_pull_held(std::string const& workspace_id)
{
    auto now = m_app.clock().wall_seconds();
    std::lock_guard lock(m_floor_mutex);
    auto found = m_floor.find(workspace_id);
    if (found == m_floor.end())
        return false;
    auto& floor = found->second;
    auto elapsed = now - floor.armed_at;
    // Armed at 1000, a pull at 1120 is held with 180 s to go, and one at 1300 runs. The entry
    // stays after that until it is armed again or cleared.
    if (elapsed >= FLOOR_SECONDS)
        return false;
    // The first held pull after arming logs a line and the next ones stay quiet, which keeps a
    // pull that is retried often from filling the log.
    if (!floor.logged_at || now - *floor.logged_at >= FLOOR_LOG_EVERY) {
        debug::logf("extcal: pull {} held back - the full-window pull {}s ago {}; the next full pull runs in {}s (CAL-FULL-PULL-LOOP)", workspace_id,
            elapsed, floor.reason, FLOOR_SECONDS - elapsed);
        floor.logged_at = now;
    }
    return true;
}

void ExtCal::arm_full_pull_floor(std::string const& workspace_id, std::string reason)
{
    auto now = m_app.clock().wall_seconds();
    std::lock_guard lock(m_floor_mutex);
    // Arming again replaces the whole entry: the 300 s start anew and the next held pull logs
    // again.
    m_floor[workspace_id] = Floor { now, std::move(reason), std::nullopt };
}

void ExtCal::clear_full_pull_floor(std::string const& workspace_id)
{
    std::lock_guard lock(m_floor_mutex);
    m_floor.erase(workspace_id);
}

bool ExtCal::first_incremental(std::string const& workspace_id)
{
    std::lock_guard lock(m_seen_mutex);
    return m_incremental_seen.insert(workspace_id).second;
}

bool ExtCal::first_unknown_address(std::string const& workspace_id)
{
    std::lock_guard lock(m_seen_mutex);
    return m_told.insert(workspace_id).second;
}

ExtCal& of(App& app) { return app.state<ExtCal>(); }

} // namespace tovelin::extcal
