#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace tovelin {
class App;
}

// Main-thread watchdog, start-up stall monitor and breadcrumbs.
namespace tovelin::watchdog {

inline std::atomic<bool> SETUP_DONE { false };

// Names the current start-up stage for stall reports.
void stage(std::string_view name);
[[nodiscard]] std::string current_stage();
// Leaves a breadcrumb (the last eight appear in stall reports).
void note(std::string text);
[[nodiscard]] std::string crumb_trail();

// Starts the start-up stall monitor (until SETUP_DONE).
void watch_startup();
// Starts the heartbeat and the watcher threads.
void start(App&);

} // namespace tovelin::watchdog
