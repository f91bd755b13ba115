#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// The application's one source of time. Production reads the system clocks; tests hand `App` a
// ManualClock and move it by hand, which also wakes the scheduler.
namespace tovelin {

class Clock {
public:
    using Steady = std::chrono::steady_clock::time_point;
    using Wall = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    [[nodiscard]] virtual Steady steady_now() const = 0;
    [[nodiscard]] virtual Wall wall_now() const = 0;
    // True when time moves only by advance(): waiting on a real deadline is then pointless.
    [[nodiscard]] virtual bool manual() const { return false; }
    // Calls `wake` whenever time jumps; answers an id for unwatch. The system clock never jumps.
    virtual std::uint64_t watch(std::function<void()> /*wake*/) { return 0; }
    virtual void unwatch(std::uint64_t /*id*/) { }

    // Milliseconds since the Unix epoch, from wall_now().
    [[nodiscard]] std::int64_t wall_ms() const;
    // Whole seconds since the Unix epoch, from wall_now().
    [[nodiscard]] std::int64_t wall_seconds() const;
};

// The real clocks.
class SystemClock final : public Clock {
public:
    [[nodiscard]] Steady steady_now() const override { return std::chrono::steady_clock::now(); }
    [[nodiscard]] Wall wall_now() const override { return std::chrono::system_clock::now(); }
    // The process-wide instance (it has no state).
    static SystemClock& instance();
};

// A clock that moves only when told to. Thread-safe.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Wall wall = Wall(std::chrono::seconds(1'800'000'000)));
    [[nodiscard]] Steady steady_now() const override;
    [[nodiscard]] Wall wall_now() const override;
    [[nodiscard]] bool manual() const override { return true; }
    std::uint64_t watch(std::function<void()> wake) override;
    void unwatch(std::uint64_t id) override;

    // Moves both clocks forward and wakes every watcher.
    void advance(std::chrono::milliseconds span);
    // Sets the wall clock alone (a clock change of the system); wakes every watcher.
    void set_wall(Wall wall);

private:
    void wake_all();
    mutable std::mutex m_mutex; // guards the times and the watchers
    std::mutex m_wake_mutex; // held while watchers run, so unwatch never returns during a wake
    Steady m_steady;
    Wall m_wall;
    std::uint64_t m_next_watch { 1 };
    std::vector<std::pair<std::uint64_t, std::function<void()>>> m_watchers;
};

// "Now" for code that has no App (an App's code reads app.clock()): the system clock's Unix
// milliseconds and seconds, 0 before 1970.
[[nodiscard]] std::uint64_t unix_millis_now();
[[nodiscard]] std::int64_t unix_seconds_now();

} // namespace tovelin
