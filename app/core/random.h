#pragma once

#include <cstdint>
#include <span>

namespace tovelin {

// Fills `out` from the system's secure random source; a failing source ends the process with
// "OS CSPRNG unavailable". Any thread.
void fill_random(std::span<std::uint8_t> out);

} // namespace tovelin
