#pragma once

#include "core/app.h"

#include <atomic>

namespace tovelin::sync {

// Set by anyone, without a lock, when local work should go up soon: the App's sync loop then
// starts its next cycle after 3 seconds instead of 8 and clears it. Each App has its own, so one
// account's local work never hurries another's loop.
struct SyncKick {
    std::atomic<bool> pending { false };
    void kick() { pending.store(true, std::memory_order_relaxed); }
};

[[nodiscard]] inline SyncKick& sync_kick(App& app) { return app.states().ensure<SyncKick>(); }

} // namespace tovelin::sync
