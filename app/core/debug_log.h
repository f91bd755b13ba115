#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

// The one diagnostic channel: standard error, an in-memory ring of the last 5,000 lines and,
// once init() ran, the log file. Safe from any thread, before init and under other locks.
namespace tovelin::debug {

inline constexpr std::size_t RING_LINES = 5000;
inline constexpr std::size_t NOTE_CHARACTERS = 400;
inline constexpr std::int64_t PREVIOUS_OFFER_SECONDS = 1200;
inline constexpr std::size_t PREVIOUS_TAIL_BYTES = 100000;

void log(std::string message);

template<typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args)
{
    log(fmt::format(format, std::forward<Args>(args)...));
}

// Local time as HH:MM:SS.mmm.
std::string stamp();

// One step of the start-up trace: "trace: <phase> +<ms> ms (monotonic <ms>)". The first call of
// the process is the zero of "+ms"; the monotonic instant (the system-wide clock) lets a program
// that started this one line the step up with its own clock.
void trace(std::string_view phase);

// Rotates the files (.log.1, .log.2), starts the file sink and logs the version line.
void init(std::filesystem::path const& log_file);

std::string version_line();
std::string debug_dump();
std::optional<std::string> debug_dump_previous();
void debug_note(std::string const& line);
std::string debug_log_path();

// The path with its extension "log" replaced by "log.<n>".
std::filesystem::path rotated_path(std::filesystem::path const& log_file, int n);

// Cuts text to its first `characters` Unicode scalar values without splitting one.
std::string truncate_utf8(std::string const& text, std::size_t characters);

namespace testing {
// Forgets the file sink, the start instant and the ring, so a test can start afresh.
void reset();
// Pretends init() ran this long ago.
void set_started_ago(std::chrono::seconds age);
} // namespace testing

} // namespace tovelin::debug
