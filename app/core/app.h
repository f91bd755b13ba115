#pragma once

#include "core/clock.h"
#include "core/expected.h"
#include "core/scheduler.h"
#include "core/state_registry.h"
#include "core/worker_pool.h"

#include "shell.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>

// The application handle: the shell, the managed state objects, the worker pool and the data
// folder. Created once by start-up and passed to every command and background thread.
namespace tovelin {

namespace commands {
class Registry;
}
class Schema;

class App {
public:
    // `clock` defaults to the system clock; tests pass a ManualClock they move by hand.
    App(shell::Shell& shell, std::filesystem::path data_dir, std::size_t workers = 4, Clock* clock = nullptr);
    ~App();
    App(App const&) = delete;
    App& operator=(App const&) = delete;

    [[nodiscard]] shell::Shell& shell() { return m_shell; }
    [[nodiscard]] std::filesystem::path const& data_dir() const { return m_data_dir; }
    void set_data_dir(std::filesystem::path dir) { m_data_dir = std::move(dir); }
    [[nodiscard]] StateRegistry& states() { return m_states; }
    // This App's command bodies: the subsystems fill it while start-up builds them.
    [[nodiscard]] commands::Registry& commands() { return *m_commands; }
    // The tables every database of this App gets, in the order of their steps.
    [[nodiscard]] Schema& schema() { return *m_schema; }
    [[nodiscard]] WorkerPool& pool() { return m_pool; }
    // The one clock and the one scheduler of delayed work.
    [[nodiscard]] Clock& clock() { return m_clock; }
    [[nodiscard]] Scheduler& scheduler() { return m_scheduler; }
    // The watchdog's own thread on the same clock: a slow task of the scheduler above (one that
    // waits for the database lock the frozen main thread holds) never hides the freeze.
    [[nodiscard]] Scheduler& watch_scheduler() { return m_watch_scheduler; }

    // The state, or nullptr while start-up has not registered it.
    template<typename T>
    [[nodiscard]] T* try_state() { return m_states.try_get<T>(); }
    // The state; asking before start-up registered it is a programming error.
    template<typename T>
    [[nodiscard]] T& state()
    {
        T* found = m_states.try_get<T>();
        TV_VERIFY(found != nullptr);
        return *found;
    }

    // Emits to every view from any thread: hops to the main thread when needed. The payload's keys
    // go out in the order they were put in; a plain json payload (keys sorted) converts as it is.
    void emit(std::string_view event, nlohmann::ordered_json const& payload);
    void emit_to(std::string_view label, std::string_view event, nlohmann::ordered_json const& payload);

private:
    shell::Shell& m_shell;
    std::filesystem::path m_data_dir;
    Clock& m_clock;
    // Before the pool: a worker may answer a command until the pool has joined it.
    std::unique_ptr<commands::Registry> m_commands;
    std::unique_ptr<Schema> m_schema;
    StateRegistry m_states;
    WorkerPool m_pool;
    // Last, so it is stopped first: no delayed task runs once the rest of the App is going away.
    Scheduler m_scheduler;
    Scheduler m_watch_scheduler;
};

} // namespace tovelin
