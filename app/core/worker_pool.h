#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tovelin {

// The shared async runtime: task commands and spawned tasks run here.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t workers);
    ~WorkerPool();
    WorkerPool(WorkerPool const&) = delete;
    WorkerPool& operator=(WorkerPool const&) = delete;

    // Queues a task; false after shutdown. Safe from any thread.
    bool spawn(std::function<void()> task);
    // Stops taking tasks, finishes the queued ones and joins the workers.
    void shutdown();
    // Waits until nothing is queued and no task is running (tests, so that work spawned by an
    // earlier step is over before the next one starts); false when `timeout` of real time passed
    // first.
    [[nodiscard]] bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void run_worker(std::stop_token);
    std::mutex m_mutex; // guards m_queue, m_running and m_stopping
    std::condition_variable_any m_ready;
    std::condition_variable_any m_idle;
    std::deque<std::function<void()>> m_queue;
    std::size_t m_running { 0 };
    bool m_stopping { false };
    std::vector<std::jthread> m_workers;
};

} // namespace tovelin
