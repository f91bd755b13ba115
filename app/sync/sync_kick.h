#pragma once

#include <atomic>

namespace tovelin::sync {

// Set by anyone, without a lock, when local work should go up soon: the sync loop then starts its
// next cycle after 3 seconds instead of 8 and clears it.
inline std::atomic<bool> SYNC_KICK { false };

} // namespace tovelin::sync
