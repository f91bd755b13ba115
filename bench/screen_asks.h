#pragma once

#include "headless/headless_shell.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

// A screen asking the main thread a small question one time after another while a bench's work
// runs: each question is posted to the main thread and waited for, then the next one follows 2 ms
// later; how long each waited from the post to its answer is recorded.
namespace tovelin::bench {

class ScreenAsks {
public:
    // `ask`, run on the main thread, sends the question and calls the function it is given when the
    // answer comes.
    ScreenAsks(headless::HeadlessShell& shell, std::function<void(std::function<void()>)> ask)
        : m_shell(shell)
        , m_ask(std::move(ask))
        , m_screen([this] { run(); })
    {
    }
    ScreenAsks(ScreenAsks const&) = delete;
    ScreenAsks& operator=(ScreenAsks const&) = delete;
    ~ScreenAsks()
    {
        if (m_screen.joinable())
            stop();
    }

    // Stops asking; the question still on its way is answered (for up to ten seconds) and the main
    // thread's queue run empty.
    void stop()
    {
        m_stop = true;
        m_shell.run_until([&] { return !m_pending.load(); }, std::chrono::seconds(10));
        m_screen.join();
        m_shell.run_until_idle();
    }

    [[nodiscard]] std::chrono::nanoseconds longest() const { return std::chrono::nanoseconds(m_longest_ns.load()); }
    [[nodiscard]] std::int64_t answers() const { return m_answers.load(); }

private:
    using Steady = std::chrono::steady_clock;

    void run()
    {
        while (!m_stop.load()) {
            m_pending = true;
            auto posted = Steady::now();
            bool queued = m_shell.post_to_main([this, posted] {
                m_ask([this, posted] {
                    auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - posted).count();
                    m_longest_ns = std::max(m_longest_ns.load(), waited);
                    ++m_answers;
                    m_pending = false;
                });
            });
            if (!queued)
                break;
            while (m_pending.load() && !m_stop.load())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    headless::HeadlessShell& m_shell;
    std::function<void(std::function<void()>)> m_ask;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_pending { false };
    std::atomic<std::int64_t> m_longest_ns { 0 };
    std::atomic<std::int64_t> m_answers { 0 };
    std::thread m_screen;
};

} // namespace tovelin::bench
