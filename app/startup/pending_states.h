#pragma once

#include <mutex>
#include <optional>
#include <semaphore>
#include <string>

// Managed states and process-wide values that start-up registers for subsystems whose modules do
// not exist yet. Each holds only what start-up puts into it. They live in their own namespace so
// that the real types, when their modules land, cannot be confused with these by the state
// registry; the module that lands replaces its entry here and start-up registers the real type.
namespace tovelin::pending {

// The signed-in session as start-up restores it.
struct SessionData {
    std::string token;
    std::string account_id;
    std::optional<std::string> email;
};

// A lock around the optional signed-in session.
struct SyncSession {
    explicit SyncSession(std::optional<SessionData> restored)
        : session(std::move(restored))
    {
    }
    std::mutex mutex; // guards session
    std::optional<SessionData> session;
};

// Registered empty by start-up.
struct UploadCancels { };
struct VaultState { };
struct CaptureState { };
struct PomodoroState { };
struct TimerManager { };
struct TornWindows { };
struct PreserveTorn { };

} // namespace tovelin::pending
