/*
 * Derives wall-clock readings that are never negative from a clock's raw milliseconds, and
 * supplies the shared clock that reads the operating system.
 */
#include "timer_clock.h"

#include <time.h>

namespace tovelin::timer_core {

std::int64_t Clock::wall_unix() const
{
    auto ms = wall_unix_ms();
    // Division drops the fraction: 1999 ms gives 1. Without the sign test, -1500 ms would give -1.
    return ms < 0 ? 0 : ms / 1000;
}

std::int64_t Clock::wall_unix_ms_or_zero() const
{
    auto ms = wall_unix_ms();
    return ms < 0 ? 0 : ms;
}

namespace {

class SystemClock final : public Clock {
public:
    std::chrono::nanoseconds monotonic() const override
    {
        timespec now {};
        clock_gettime(CLOCK_BOOTTIME, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }
    std::int64_t wall_unix_ms() const override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
};

} // namespace

Clock& system_clock()
{
    // Built on the first call and shared by all later ones, so the returned reference stays valid
    // until program exit.
    static SystemClock clock;
    return clock;
}

} // namespace tovelin::timer_core
