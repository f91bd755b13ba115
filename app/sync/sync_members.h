#pragma once

#include "core/clock.h"
#include "core/scheduler.h"
#include "sync/sync_kratos.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

// The bookkeeping the sync files keep for one App while it runs. Each struct belongs to the file
// named beside it; the Sync object holds one of each, so two Apps in one process keep theirs apart.
namespace tovelin::sync {

// cloud_runtime.cpp: the role map of shared workspaces, the sets that stop a repeat within the
// run, the stop of the background round and the mail poll's gate.
struct RuntimeState {
    // Taken only for a copy or a replacement; never while waiting for the database lock.
    std::mutex roles_mutex; // guards roles and grants
    std::optional<std::map<std::string, std::string, std::less<>>> roles;
    // The grants and levels of the same list, replaced together with the roles.
    struct Grants {
        bool contacts { false };
        bool funnel { false };
        std::string calendar { "rw" };
        bool emails { false };
        std::string projects { "rw" };
        std::string files { "rw" };
    };
    std::map<std::string, Grants, std::less<>> grants;

    std::mutex sets_mutex; // guards grant_attempted and unknown_seen
    std::set<std::string> grant_attempted;
    std::set<std::string> unknown_seen;

    std::stop_source stop;
    std::atomic<std::int64_t> next_mail_poll { 0 };
};

// cloud_loop.cpp: the wait between rounds and what the rounds count.
struct LoopState {
    std::mutex mutex; // guards everything up to `wakeups`
    std::condition_variable changed;
    bool started { false };
    bool stopping { false };
    bool waiting { false };
    bool running { false };
    Clock::Steady wait_start {};
    Scheduler::TaskId kick_task { 0 };
    Scheduler::TaskId round_task { 0 };
    std::uint64_t wakeups { 0 };

    // Touched only by the round, and rounds never overlap.
    std::uint64_t round_number { 0 };
    std::uint32_t failures { 0 };
    std::optional<Clock::Steady> outage_start;
    std::uint32_t refusals { 0 };
    bool signed_out { false };
    bool upgrade_announced { false };
};

// cloud_first_round.cpp: the account whose first round completed in this run.
struct FirstRoundState {
    std::mutex mutex; // guards account
    std::optional<std::string> account;
};

// cloud_push.cpp: refusals already reported in this run, as "{collection}:{id}".
struct RefusalsReported {
    std::mutex mutex; // guards keys
    std::vector<std::string> keys;
};

// cloud_cycle.cpp: the steps of a round that ran past the round's patience, still running on
// threads of their own. A step named in `busy` is not started again until it ends.
struct CycleLanes {
    std::mutex mutex; // guards busy and threads
    std::condition_variable changed;
    std::set<std::string, std::less<>> busy;
    // Declared last: joined (on the stop of a round's requests, or their end) before the rest goes.
    std::map<std::string, std::jthread, std::less<>> threads;
};

// sync_api.cpp: the time limit of a request that sets none (none: the client's own).
struct ApiDefaultTimeout {
    std::mutex mutex; // guards limit and stall
    std::optional<std::chrono::milliseconds> limit;
    // A reply silent for this long is abandoned, whatever the whole-request limit.
    std::chrono::seconds stall { 20 };
};

// sync_kratos.cpp: the settings flow a recovery left for the password step.
struct RecoveryPending {
    std::mutex mutex; // guards settings
    std::optional<RecoverySettings> settings;
};

// sync_recovery.cpp: the address whose reset left a settings flow for a retry. The kept flow sets
// that account's password, so a finish for another address must not reuse it.
struct RecoveryRetryAddress {
    std::mutex mutex; // guards email
    std::string email;
};

} // namespace tovelin::sync
