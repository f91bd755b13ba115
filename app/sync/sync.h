#pragma once

#include "core/app.h"
#include "core/expected.h"
#include "core/sql.h"
#include "sync/sync_kick.h"
#include "sync/sync_members.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The sync subsystem: the session, the client of the product API and the identity service, and
// the background round that sends and fetches changes. What it calls in subsystems built above it
// is written here as small interfaces that start-up hands to its constructor.
namespace tovelin::sync {

// Told when the signed-in account changes (the timer follows the account).
class AccountEvents {
public:
    virtual ~AccountEvents() = default;
    virtual void signed_in(std::string const& account_id) = 0;
    virtual void signed_out() = 0;
};

// Unlocks the vault with the device's key once a session exists.
class DeviceUnlock {
public:
    virtual ~DeviceUnlock() = default;
    virtual void unlock_device() = 0;
};

// Closes workspace windows: every one at sign-out (main thread only), or those of workspaces
// whose data leaves this device (any thread, waits until they are closed; never called under the
// database lock, since closing a window writes to the database).
class WorkspaceWindows {
public:
    virtual ~WorkspaceWindows() = default;
    virtual void close_all_workspace_windows() = 0;
    virtual void close_workspace_windows(std::vector<std::string> const& workspace_ids) = 0;
};

// The periodic work of other subsystems that a sync round drives, in the round's order. A step
// whose subsystem is not built keeps its default here, which does nothing.
class RoundSteps {
public:
    virtual ~RoundSteps() = default;
    // Every wake-up, signed in or not: status changes of calendar links become alerts and events.
    virtual void announce_status_flips() { }
    // The time-segment sync: a count of records, or a message ("auth401…", "upgrade426…").
    virtual Result<std::uint64_t> sync_segments(std::string const& /*token*/, std::string const& /*account*/) { return std::uint64_t { 0 }; }
    // Chat outbox and chat updates.
    virtual void poll_chat_updates() { }
    virtual void vault_sync_tick(std::string const& /*token*/) { }
    // Before the push: invoice numbers given offline are offered to the account's series.
    virtual void confirm_invoice_numbers() { }
    // After a round that applied changes; each locks the database itself.
    virtual void scan_new_invites() { }
    virtual void heal_foreign_stamps() { }
    virtual void heal_orphan_stamps() { }
    virtual void heal_archived_imports() { }
    // Lock held by the caller: rows inserted.
    virtual std::int64_t roam_default_tasks_once(sql::Connection& /*connection*/) { return 0; }
    // Lock held by the caller: workspaces whose calendar link is connected.
    virtual std::vector<std::string> connected_workspaces(sql::Connection& /*connection*/) { return {}; }
    virtual Result<std::uint64_t> push_workspace(std::string const& /*workspace*/) { return std::uint64_t { 0 }; }
    virtual Result<std::uint64_t> sync_workspace(std::string const& /*workspace*/) { return std::uint64_t { 0 }; }
    // A pulled live-timer record of another device (payload none for a deletion); no lock held.
    virtual void live_inbox_apply(std::optional<nlohmann::json> const& /*payload*/, std::string const& /*id*/) { }
    // The (id, deleted) pairs of one page's `roaming_secrets` records; no lock held.
    virtual void roaming_after_pull(std::vector<std::pair<std::string, bool>> const& /*pairs*/) { }
};

// What the subsystem keeps for one App; made by start-up (and by test fixtures) and owned by the
// App. The free functions of app/sync reach it through `app.state<sync::Sync>()`.
class Sync {
public:
    struct Upward {
        AccountEvents& account;
        DeviceUnlock& device;
        WorkspaceWindows& windows;
        RoundSteps& round;
    };

    Sync(App& app, SyncKick& kick, Upward upward)
        : m_app(app)
        , m_kick(kick)
        , m_upward(upward)
    {
    }
    Sync(Sync const&) = delete;
    Sync& operator=(Sync const&) = delete;

    [[nodiscard]] App& app() { return m_app; }
    [[nodiscard]] SyncKick& kick() { return m_kick; }
    [[nodiscard]] AccountEvents& account_events() { return m_upward.account; }
    [[nodiscard]] DeviceUnlock& device_unlock() { return m_upward.device; }
    [[nodiscard]] WorkspaceWindows& workspace_windows() { return m_upward.windows; }
    [[nodiscard]] RoundSteps& round_steps() { return m_upward.round; }

    [[nodiscard]] RuntimeState& runtime() { return m_runtime; }
    [[nodiscard]] LoopState& loop() { return m_loop; }
    [[nodiscard]] FirstRoundState& first_round() { return m_first_round; }
    [[nodiscard]] RefusalsReported& refusals_reported() { return m_refusals_reported; }
    [[nodiscard]] ApiDefaultTimeout& api_default_timeout() { return m_api_default_timeout; }
    [[nodiscard]] RecoveryPending& recovery_pending() { return m_recovery_pending; }
    [[nodiscard]] RecoveryRetryAddress& recovery_retry_address() { return m_recovery_retry_address; }
    [[nodiscard]] CycleLanes& lanes() { return m_lanes; }

private:
    App& m_app;
    SyncKick& m_kick;
    Upward m_upward;

    RuntimeState m_runtime;
    LoopState m_loop;
    FirstRoundState m_first_round;
    RefusalsReported m_refusals_reported;
    ApiDefaultTimeout m_api_default_timeout;
    RecoveryPending m_recovery_pending;
    RecoveryRetryAddress m_recovery_retry_address;
    // Last: a step still running uses the members above, so its thread is joined first.
    CycleLanes m_lanes;
};

// The App's sync object; start-up makes it, so asking before is a programming error.
[[nodiscard]] Sync& of(App&);

} // namespace tovelin::sync
