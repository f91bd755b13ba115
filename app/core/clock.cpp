/*
 * Turns wall-clock readings into Unix counts and runs a hand-driven clock that calls its watchers
 * after each jump. One mutex guards the times and the watcher list; a second is held while
 * callbacks run, and code needing both takes that second one first. A jump releases the first
 * before waking, so callbacks can read the new time.
 */
#include "core/clock.h"

namespace tovelin {

std::int64_t Clock::wall_ms() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(wall_now().time_since_epoch()).count();
}

std::int64_t Clock::wall_seconds() const
{
    return std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count();
}

std::uint64_t unix_millis_now()
{
    auto millis = SystemClock::instance().wall_ms();
    // Cast unclamped, -1 would wrap to 2^64 - 1.
    return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

std::int64_t unix_seconds_now()
{
    auto seconds = SystemClock::instance().wall_seconds();
    return seconds < 0 ? 0 : seconds;
}

SystemClock& SystemClock::instance()
{
    static SystemClock clock;
    return clock;
}

ManualClock::ManualClock(Wall wall)
    : m_steady(std::chrono::hours(1))
    , m_wall(wall)
{
}

Clock::Steady ManualClock::steady_now() const
{
    std::lock_guard lock(m_mutex);
    return m_steady;
}

Clock::Wall ManualClock::wall_now() const
{
    std::lock_guard lock(m_mutex);
    return m_wall;
}

std::uint64_t ManualClock::watch(std::function<void()> wake)
{
    std::lock_guard lock(m_mutex);
    auto id = m_next_watch++;
    m_watchers.emplace_back(id, std::move(wake));
    return id;
}

void ManualClock::unwatch(std::uint64_t id)
{
    // Waits out a wake in progress. A callback must not call this itself: its thread already holds
    // this non-recursive mutex.
    std::lock_guard waking(m_wake_mutex);
    std::lock_guard lock(m_mutex);
    std::erase_if(m_watchers, [id](auto const& entry) { return entry.first == id; });
}

void ManualClock::advance(std::chrono::milliseconds span)
{
    {
        std::lock_guard lock(m_mutex);
        m_steady += span;
        m_wall += span;
    }
    wake_all();
}

void ManualClock::set_wall(Wall wall)
{
    {
        std::lock_guard lock(m_mutex);
        m_wall = wall;
    }
    wake_all();
}

void ManualClock::wake_all()
{
    std::lock_guard waking(m_wake_mutex);
    std::vector<std::function<void()>> wakes;
    {
        // Copied so callbacks run without m_mutex; a watcher one of them adds waits for the next
        // jump.
        std::lock_guard lock(m_mutex);
        for (auto const& entry : m_watchers)
            wakes.push_back(entry.second);
    }
    for (auto const& wake : wakes)
        wake();
}

} // namespace tovelin
