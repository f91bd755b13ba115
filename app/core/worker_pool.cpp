/*
 * Runs queued tasks on a fixed set of threads. A spawned task goes to the back of a queue under
 * the mutex, and a woken worker takes the oldest one and runs it outside the lock. Shutdown
 * refuses new tasks, but the workers leave only once the queue is empty.
 */
#include "core/worker_pool.h"

#include "core/threads.h"

#include <fmt/format.h>

namespace tovelin {

WorkerPool::WorkerPool(std::size_t workers)
{
    for (std::size_t i = 0; i < workers; ++i)
        m_workers.push_back(spawn_thread(fmt::format("worker-{}", i), [this](std::stop_token token) { run_worker(token); }));
}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::spawn(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return false;
        m_queue.push_back(std::move(task));
    }
    m_ready.notify_one();
    return true;
}

void WorkerPool::shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && m_workers.empty())
            return;
        m_stopping = true;
    }
    m_ready.notify_all();
    for (auto& worker : m_workers) {
        // A task may itself bring the pool down, and a thread cannot join itself, so that worker
        // is detached.
        if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
            worker.join();
        else if (worker.joinable())
            worker.detach();
    }
    m_workers.clear();
}

bool WorkerPool::wait_idle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, timeout, [this] { return m_queue.empty() && m_running == 0; });
}

void WorkerPool::run_worker(std::stop_token)
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // The wait ended with nothing queued, so the pool is stopping.
            if (m_queue.empty())
                return;
            task = std::move(m_queue.front());
            m_queue.pop_front();
            // Counted under the same lock that took the task off the queue, so wait_idle cannot
            // see an empty queue while this task is still to run.
            ++m_running;
        }
        // A failing task ends alone; the worker carries on with the next one.
        run_guarded("task", task);
        task = nullptr; // captures die before anyone sees the task as done
        {
            std::lock_guard lock(m_mutex);
            --m_running;
        }
        m_idle.notify_all();
    }
}

} // namespace tovelin
