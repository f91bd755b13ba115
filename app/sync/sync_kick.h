#pragma once

#include "core/app.h"

#include <atomic>

namespace tovelin::sync {

// Set by anyone, without a lock, when local work should go up soon: the App's sync loop then
// starts its next cycle after 3 seconds instead of 8 and clears it. Each App has its own, made
// by start-up before the timer and the sync object that both hold it, so one account's local work
// never hurries another's loop.
struct SyncKick {
    std::atomic<bool> pending { false };
    void kick() { pending.store(true, std::memory_order_relaxed); }
};

// The App's kick; asking before start-up made it is a programming error.
[[nodiscard]] SyncKick& sync_kick(App& app);

} // namespace tovelin::sync
