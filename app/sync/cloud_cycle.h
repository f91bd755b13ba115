#pragma once

#include "core/app.h"
#include "sync/cloud_pull.h"

#include <cstdint>
#include <string>

// One round of the application's periodic cloud work, its steps one after another. Each step runs
// on a thread of its own and is waited for at most 20 seconds of the App's clock: a step still
// running then (a reply that trickles in) goes on alone and is not started again by later rounds
// until it ends, so it never holds up the steps after it.
namespace tovelin::sync {

// The collection the segment sync's entries are counted under in `CycleOutcome::kinds`.
inline constexpr std::string_view SEGMENTS_KIND = "time_segments";

struct CycleOutcome {
    std::uint64_t applied { 0 };
    AppliedKinds kinds; // what the applied records were, by collection
    bool saw_auth401 { false };
    bool saw_upgrade426 { false };
    bool saw_transport_error { false };
};

// Push, pull, segment sync, the member block, chat, vault tick and mail poll. Never fails as a
// whole: each step's failure is logged and reaches the caller only through the flags; a step left
// running adds nothing to them. Blocks.
[[nodiscard]] CycleOutcome run_cycle(App&, std::string const& token, std::string const& account_id);

} // namespace tovelin::sync
