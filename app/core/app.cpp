/*
 * Builds the application handle and carries events to the shell: the payload becomes text on the
 * calling thread, then goes out at once on the main thread or is queued for it from elsewhere.
 */
#include "core/app.h"

#include "core/commands.h"
#include "core/db_open.h"
#include "core/debug_log.h"

namespace tovelin {

[[noreturn]] void verify_failed(char const* expression, char const* file, int line)
{
    // Logged first, because abort ends the process without running destructors.
    debug::log(fmt::format("PANIC: verification failed: {} at {}:{}", expression, file, line));
    std::abort();
}

// A clock passed in is only referenced, so it must outlive the App. Both schedulers take m_clock,
// which is declared, and so bound, before them.
App::App(shell::Shell& shell, std::filesystem::path data_dir, std::size_t workers, Clock* clock)
    : m_shell(shell)
    , m_data_dir(std::move(data_dir))
    , m_clock(clock ? *clock : SystemClock::instance())
    , m_commands(std::make_unique<commands::Registry>())
    , m_schema(std::make_unique<Schema>())
    , m_pool(workers)
    , m_scheduler(m_clock)
    , m_watch_scheduler(m_clock)
{
}

// Defaulted here because the unique_ptr members need the complete Registry and Schema to delete
// them.
App::~App() = default;

void App::emit(std::string_view event, nlohmann::ordered_json const& payload)
{
    // Invalid UTF-8 is replaced instead of throwing out of the emit.
    auto text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (m_shell.is_main_thread()) {
        m_shell.emit(event, text);
        return;
    }
    m_shell.post_to_main([this, event = std::string(event), text = std::move(text)] { m_shell.emit(event, text); });
}

void App::emit_to(std::string_view label, std::string_view event, nlohmann::ordered_json const& payload)
{
    auto text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (m_shell.is_main_thread()) {
        m_shell.emit_to(label, event, text);
        return;
    }
    m_shell.post_to_main([this, label = std::string(label), event = std::string(event), text = std::move(text)] {
        m_shell.emit_to(label, event, text);
    });
}

} // namespace tovelin
