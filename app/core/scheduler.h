#pragma once

#include "core/clock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// Delayed work of the whole application on one thread and one clock. A task runs once its time has
// come on the clock the scheduler was given; cancelling before then means it never runs. Tasks
// must be short and must not wait for the main thread (post to it instead): one slow task delays
// every other. Shutdown drops what is pending and joins, so no task outlives the App.
namespace tovelin {

class Scheduler {
public:
    using TaskId = std::uint64_t;

    explicit Scheduler(Clock& clock);
    ~Scheduler();
    Scheduler(Scheduler const&) = delete;
    Scheduler& operator=(Scheduler const&) = delete;

    // Runs `task` once `delay` has passed on the clock; answers its id, or 0 after shutdown.
    // `name` names the task in the log when it fails.
    TaskId after(std::chrono::milliseconds delay, std::string name, std::function<void()> task);
    // Forgets a task that has not started; true when it was pending.
    bool cancel(TaskId id);
    // Drops every pending task and stops the thread; waits for a running task to finish.
    void shutdown();

    [[nodiscard]] Clock& clock() { return m_clock; }
    // Tasks waiting for their time.
    [[nodiscard]] std::size_t pending() const;
    // Waits until no task is due on the clock and none is running (tests, after moving a manual
    // clock); false when `timeout` of real time passed first.
    [[nodiscard]] bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    struct Task {
        TaskId id;
        std::string name;
        std::function<void()> body;
    };
    void run(std::stop_token const& stop);
    [[nodiscard]] bool due_locked() const;

    Clock& m_clock;
    std::uint64_t m_watch { 0 };
    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable_any m_changed;
    std::multimap<Clock::Steady, Task> m_tasks;
    TaskId m_next { 1 };
    bool m_running_task { false };
    bool m_stopped { false };
    std::jthread m_thread;
};

} // namespace tovelin
