#pragma once

#include <chrono>
#include <cstdint>

// The two clocks the journal reads. The application hands in its own (tests a hand-moved one);
// without one the journal reads the system.
namespace tovelin::timer_core {

class Clock {
public:
    virtual ~Clock() = default;
    // A clock that never jumps with the wall clock; only differences between readings count.
    [[nodiscard]] virtual std::chrono::nanoseconds monotonic() const = 0;
    // Milliseconds since the Unix epoch (negative before 1970).
    [[nodiscard]] virtual std::int64_t wall_unix_ms() const = 0;

    // Whole Unix seconds; 0 when the clock reads before 1970.
    [[nodiscard]] std::int64_t wall_unix() const;
    // Unix milliseconds; 0 when the clock reads before 1970.
    [[nodiscard]] std::int64_t wall_unix_ms_or_zero() const;
};

// The system's clocks. The monotonic reading is CLOCK_BOOTTIME: it keeps counting while the
// machine is suspended, so a sleep shows up as a gap and is never recorded as work.
[[nodiscard]] Clock& system_clock();

} // namespace tovelin::timer_core
