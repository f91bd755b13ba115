#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace tovelin {

// Starts a named thread. An exception escaping `body` is logged as "PANIC: {}" and ends that
// thread alone instead of the process.
std::jthread spawn_thread(std::string name, std::function<void(std::stop_token)> body);

// Runs `body`, logging an escaping exception as "PANIC: {}"; true when it finished normally.
bool run_guarded(std::string const& where, std::function<void()> const& body);

// The current thread's name, or "unnamed thread".
std::string current_thread_name();
void set_current_thread_name(std::string const& name);

} // namespace tovelin
