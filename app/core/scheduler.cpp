/*
 * One thread sleeps on m_changed until the earliest entry of m_tasks is due on the given clock,
 * then takes that entry out and runs it with the mutex released. New tasks, cancels, shutdown and
 * the clock's watch callback wake it through that condition variable, where wait_idle listens too.
 * Shared state changes only under m_mutex.
 */
#include "core/scheduler.h"

#include "core/threads.h"

namespace tovelin {

Scheduler::Scheduler(Clock& clock)
    : m_clock(clock)
{
    m_watch = m_clock.watch([this] {
        // Taking the mutex keeps the wake-up from falling between a waiter's look at the clock and
        // its sleep.
        std::lock_guard lock(m_mutex);
        m_changed.notify_all();
    });
    m_thread = spawn_thread("scheduler", [this](std::stop_token stop) { run(stop); });
}

Scheduler::~Scheduler() { shutdown(); }

Scheduler::TaskId Scheduler::after(std::chrono::milliseconds delay, std::string name, std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    if (m_stopped)
        return 0;
    auto id = m_next++;
    // Tasks due at the same instant run in the order they were added, as a multimap keeps equal
    // keys in insertion order.
    m_tasks.emplace(m_clock.steady_now() + delay, Task { id, std::move(name), std::move(task) });
    m_changed.notify_all();
    return id;
}

bool Scheduler::cancel(TaskId id)
{
    std::lock_guard lock(m_mutex);
    // A started task has already left m_tasks, so cancelling it answers false and it runs on.
    for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
        if (it->second.id == id) {
            m_tasks.erase(it);
            m_changed.notify_all();
            return true;
        }
    }
    return false;
}

void Scheduler::shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped && !m_thread.joinable())
            return;
        m_stopped = true;
        m_tasks.clear();
    }
    if (m_watch != 0) {
        m_clock.unwatch(m_watch);
        m_watch = 0;
    }
    m_thread.request_stop();
    {
        // wait_idle does not watch the stop token, so it needs this notify to see m_stopped.
        std::lock_guard lock(m_mutex);
        m_changed.notify_all();
    }
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
    else if (m_thread.joinable())
        m_thread.detach(); // shut down from one of its own tasks: the loop ends once that task returns
}

std::size_t Scheduler::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_tasks.size();
}

bool Scheduler::due_locked() const { return !m_tasks.empty() && m_tasks.begin()->first <= m_clock.steady_now(); }

bool Scheduler::wait_idle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_stopped || (!m_running_task && !due_locked()); });
}

void Scheduler::run(std::stop_token const& stop)
{
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested() && !m_stopped) {
        if (m_tasks.empty()) {
            m_changed.wait(lock, stop, [this] { return m_stopped || !m_tasks.empty(); });
            continue;
        }
        auto first = m_tasks.begin();
        auto now = m_clock.steady_now();
        if (first->first > now) {
            // Copied because `first` may be erased by cancel during the wait. With a task due at
            // 500 ms, adding one for 200 ms changes the size and restarts the loop with the
            // earlier time.
            auto at = first->first;
            auto before = m_tasks.size();
            auto changed = [&] {
                return m_stopped || m_tasks.size() != before || m_tasks.empty() || m_tasks.begin()->first != at || m_clock.steady_now() >= at;
            };
            if (m_clock.manual())
                m_changed.wait(lock, stop, changed);
            else
                m_changed.wait_for(lock, stop, at - now, changed);
            continue;
        }
        Task task = std::move(first->second);
        m_tasks.erase(first);
        m_running_task = true;
        // Tasks may call after or cancel, which lock m_mutex themselves.
        lock.unlock();
        run_guarded(task.name, task.body);
        task.body = nullptr; // captures die outside the lock, before anyone sees the task as done
        lock.lock();
        m_running_task = false;
        m_changed.notify_all();
    }
}

} // namespace tovelin
