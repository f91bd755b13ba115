#pragma once

#include "core/app.h"

#include <cstdint>
#include <string>

// One round of the application's periodic cloud work, its steps strictly one after another.
namespace tovelin::sync {

struct CycleOutcome {
    std::uint64_t applied { 0 };
    bool saw_auth401 { false };
    bool saw_upgrade426 { false };
    bool saw_transport_error { false };
};

// Push, pull, segment sync, the member block, chat, vault tick and mail poll. Never fails as a
// whole: each step's failure is logged and reaches the caller only through the flags. Blocks.
[[nodiscard]] CycleOutcome run_cycle(App&, std::string const& token, std::string const& account_id);

} // namespace tovelin::sync
