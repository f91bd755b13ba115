/*
 * Runs work on named threads and turns an exception that escapes it into a log line, since one
 * leaving a thread's entry function would terminate the process.
 */
#include "core/threads.h"

#include "core/debug_log.h"

#include <pthread.h>

#include <exception>

namespace tovelin {

namespace {
// Per thread by nature: each thread names itself.
thread_local std::string t_thread_name;
}

std::string current_thread_name() { return t_thread_name.empty() ? "unnamed thread" : t_thread_name; }

void set_current_thread_name(std::string const& name)
{
    t_thread_name = name;
    // Linux refuses a name longer than 15 bytes outright, so the system gets a cut one;
    // t_thread_name keeps it whole.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

bool run_guarded(std::string const& where, std::function<void()> const& body)
{
    try {
        body();
        return true;
    } catch (std::exception const& error) {
        debug::log(fmt::format("PANIC: {} panicked: {}", where, error.what()));
    } catch (...) {
        debug::log(fmt::format("PANIC: {} panicked: unknown error", where));
    }
    return false;
}

std::jthread spawn_thread(std::string name, std::function<void(std::stop_token)> body)
{
    // Both are moved into the thread's own callable, so they outlive this call's parameters.
    return std::jthread([name = std::move(name), body = std::move(body)](std::stop_token token) {
        set_current_thread_name(name);
        run_guarded(fmt::format("thread '{}'", name), [&] { body(token); });
    });
}

} // namespace tovelin
