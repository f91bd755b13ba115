#pragma once

#include "core/app.h"
#include "headless/headless_shell.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace tovelin::testing {

// Ends the App's background work at the end of a test: no delayed task starts any more, and the
// pool finishes what it holds. A task still running may be waiting for a step on the main thread,
// so the loop keeps turning while the pool winds down (joining it without that can hang for good).
inline void stop_app_work(App& app, headless::HeadlessShell& shell)
{
    app.scheduler().shutdown();
    std::atomic<bool> stopped { false };
    std::thread stopper([&] {
        app.pool().shutdown();
        stopped = true;
    });
    shell.run_until([&] { return stopped.load(); }, std::chrono::seconds(30));
    stopper.join();
}

} // namespace tovelin::testing
