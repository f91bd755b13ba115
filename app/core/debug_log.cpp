/*
 * Stamps and escapes each message, then sends it to stderr, to a bounded ring in memory and, once
 * init() has set a path, to a file. init() first moves the files of earlier runs aside, so that
 * debug_dump_previous() can offer the end of the last session for a while after start-up, while
 * debug_dump() answers from the ring. All functions share one State with two mutexes; the code
 * holds only one of them at a time, so there is no lock order to keep.
 */
#include "core/debug_log.h"

#include "core/build_info.h"
#include "core/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace tovelin::debug {

namespace {

// One log for the process: lines come from code that has no App at hand (library edges, panics,
// threads winding down), and the program runs one App.
struct State {
    std::mutex ring_mutex;
    std::deque<std::string> ring;
    std::mutex sink_mutex; // guards the set-once path and start instant
    std::optional<std::filesystem::path> file;
    std::optional<std::chrono::steady_clock::time_point> started;
    std::vector<std::string> early_traces; // trace lines from before the file existed; guarded by sink_mutex
};

State& state()
{
    static State* s = new State; // never destroyed: threads may log during exit
    return *s;
}

std::optional<std::filesystem::path> file_path()
{
    // Returns a copy, so callers do their file work without holding sink_mutex.
    auto& s = state();
    std::lock_guard lock(s.sink_mutex);
    return s.file;
}

void append_to_file(std::filesystem::path const& path, std::string const& line)
{
    // The log may name ids and sizes of the user's data, so only the owner reads it.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // The newline joins the text before writing, so that line and ending normally go out in one
    // append and lines from other threads do not land between them. The loop covers a write that
    // takes only part of the buffer.
    std::string out = line + "\n";
    char const* data = out.data();
    std::size_t left = out.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written <= 0)
            break;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    ::close(fd);
}

// Texts from web pages reach the log: every control character is written escaped, so one call
// is always exactly one line and nothing can forge lines of its own. The Unicode line breaks
// (NEL, U+2028, U+2029) and the other C1 controls are escaped too.
std::string one_line(std::string message)
{
    // Gives the number of bytes to escape at position i, or 0 for ordinary text: 1 for a newline,
    // 2 for NEL (C2 85), 3 for U+2028 (E2 80 A8).
    auto needs_escape = [](std::string_view text, std::size_t i) -> std::size_t {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            return 1;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return 2;
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80
            && (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            return 3;
        return 0;
    };
    // Most of the work is skipped for a message with nothing to escape: it is returned as it came.
    std::size_t i = 0;
    while (i < message.size() && needs_escape(message, i) == 0)
        ++i;
    if (i == message.size())
        return message;
    std::string out = message.substr(0, i);
    while (i < message.size()) {
        auto length = needs_escape(message, i);
        if (length == 0) {
            out += message[i++];
            continue;
        }
        auto c = static_cast<unsigned char>(message[i]);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (length == 1)
            out += fmt::format("\\x{:02x}", c);
        else if (length == 2)
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(message[i + 1]));
        else
            out += fmt::format("\\u{:04x}", 0x2000 + (static_cast<unsigned char>(message[i + 2]) - 0x80));
        i += length;
    }
    return out;
}

} // namespace

std::string stamp()
{
    auto now = std::chrono::system_clock::now();
    auto seconds = std::chrono::system_clock::to_time_t(now);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local {};
    localtime_r(&seconds, &local);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
    return buffer;
}

void trace(std::string_view phase)
{
    using Millis = std::chrono::duration<double, std::milli>;
    // Set by the first call, so every later trace counts from that moment; the monotonic figure is
    // the raw steady clock.
    static auto const first = std::chrono::steady_clock::now();
    auto now = std::chrono::steady_clock::now();
    auto line = fmt::format("trace: {} +{:.1f} ms (monotonic {:.3f})", phase, Millis(now - first).count(), Millis(now.time_since_epoch()).count());
    {
        // The first steps come before the file is opened; init() writes them there.
        auto& s = state();
        std::lock_guard lock(s.sink_mutex);
        if (!s.file)
            s.early_traces.push_back(stamp() + " " + line);
    }
    log(std::move(line));
}

void log(std::string message)
{
    // Escaped once here, so stderr, the ring and the file all get the same single line.
    std::string line = stamp() + " " + one_line(std::move(message));
    std::fprintf(stderr, "%s\n", line.c_str());
    auto& s = state();
    {
        std::lock_guard lock(s.ring_mutex);
        s.ring.push_back(line);
        while (s.ring.size() > RING_LINES)
            s.ring.pop_front();
    }
    // Until init() sets the path, a line reaches only stderr and the ring.
    if (auto path = file_path())
        append_to_file(*path, line);
}

std::filesystem::path rotated_path(std::filesystem::path const& log_file, int n)
{
    // Both branches append the number to the full name: "a.log" with 1 gives "a.log.1", and
    // "a.txt" gives "a.txt.1".
    auto path = log_file;
    auto extension = path.extension().string();
    if (extension == ".log")
        path.replace_extension(fmt::format(".log.{}", n));
    else
        path += fmt::format(".{}", n);
    return path;
}

void init(std::filesystem::path const& log_file)
{
    auto& s = state();
    {
        // Once a path is set, a further call returns before it can rotate the running session's
        // own log away.
        std::lock_guard lock(s.sink_mutex);
        if (s.file)
            return;
    }
    // Oldest first: .1 must move to .2 before the current log takes the name .1, or the older
    // session would be overwritten. Missing files are normal on early runs, so these errors are
    // dropped.
    std::error_code ignored;
    std::filesystem::remove(rotated_path(log_file, 2), ignored);
    std::filesystem::rename(rotated_path(log_file, 1), rotated_path(log_file, 2), ignored);
    // Kept apart from the ignored errors because it decides which closing message is logged.
    std::error_code no_previous;
    std::filesystem::rename(log_file, rotated_path(log_file, 1), no_previous);
    int fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Saved at once, since the formatting and logging that follow may change errno.
        int error = errno;
        log(fmt::format("debug: file sink init FAILED at {} - {}", log_file.string(), std::strerror(error)));
    } else {
        ::close(fd);
    }
    {
        // From here log() also writes to the file. The path is set even if the open above failed,
        // so each later line tries to open it again.
        std::lock_guard lock(s.sink_mutex);
        s.file = log_file;
        if (!s.started)
            s.started = std::chrono::steady_clock::now();
    }
    log(version_line());
    std::vector<std::string> early;
    {
        std::lock_guard lock(s.sink_mutex);
        // With the path set, trace() adds nothing more here, so this takes all that were waiting.
        // They go straight to the file with their original times, because log() has already put
        // them on stderr and in the ring.
        early.swap(s.early_traces);
    }
    for (auto const& line : early)
        append_to_file(log_file, line);
    if (no_previous)
        log(fmt::format("debug: file sink -> {}", log_file.string()));
    else
        log(fmt::format("debug: file sink -> {} (previous session in .log.1)", log_file.string()));
}

std::string version_line() { return fmt::format("Tovelin {} build {}", build_info::VERSION, build_info::BUILD_STAMP); }

std::string debug_dump()
{
    std::string joined;
    {
        auto& s = state();
        std::lock_guard lock(s.ring_mutex);
        for (std::size_t i = 0; i < s.ring.size(); ++i) {
            if (i)
                joined += '\n';
            joined += s.ring[i];
        }
    }
    auto path = file_path();
    std::string file_text = path ? path->string() : "(no file sink)";
    return fmt::format("=== {} | full log: {} ===\n{}", version_line(), file_text, joined);
}

std::optional<std::string> debug_dump_previous()
{
    auto& s = state();
    std::optional<std::filesystem::path> path;
    std::optional<std::chrono::steady_clock::time_point> started;
    {
        std::lock_guard lock(s.sink_mutex);
        path = s.file;
        started = s.started;
    }
    if (!started || !path)
        return std::nullopt;
    // The steady clock keeps a change of the system time from altering the age.
    auto age = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *started).count();
    if (age > PREVIOUS_OFFER_SECONDS)
        return std::nullopt;
    auto previous = rotated_path(*path, 1);
    std::ifstream in(previous, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string content = buffer.str();
    if (content.empty())
        return std::nullopt;
    // Only the end of a long log is kept. The cut may fall inside a character or a line, so the
    // text passes through valid_utf8 and then loses everything up to its first newline: with a
    // limit of 4 bytes, "ab\ncd\nef" is cut to "d\nef" and ends as "ef".
    bool cut = content.size() > PREVIOUS_TAIL_BYTES;
    std::string tail = text::valid_utf8(cut ? std::string_view(content).substr(content.size() - PREVIOUS_TAIL_BYTES) : std::string_view(content));
    if (cut) {
        auto newline = tail.find('\n');
        if (newline != std::string::npos)
            tail.erase(0, newline + 1);
    }
    return fmt::format("=== PREVIOUS session ({}) - this app started {}s before the report ===\n{}", previous.string(), age, tail);
}

std::string truncate_utf8(std::string const& text, std::size_t characters)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // Continuation bytes (10xxxxxx) are not counted, so the cut falls only where a new
        // character starts: "aéb" limited to 2 gives "aé", which is three bytes.
        if ((c & 0xC0) != 0x80) {
            if (count == characters)
                return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

// The limit applies before log() escapes the text, so the written line can be longer.
void debug_note(std::string const& line) { log("UI: " + truncate_utf8(line, NOTE_CHARACTERS)); }

std::string debug_log_path()
{
    auto path = file_path();
    return path ? text::valid_utf8(path->string()) : std::string();
}

namespace testing {

void reset()
{
    // Clearing the path lets init() run again in the same process.
    auto& s = state();
    {
        std::lock_guard lock(s.sink_mutex);
        s.file.reset();
        s.started.reset();
        s.early_traces.clear();
    }
    std::lock_guard lock(s.ring_mutex);
    s.ring.clear();
}

void set_started_ago(std::chrono::seconds age)
{
    auto& s = state();
    std::lock_guard lock(s.sink_mutex);
    // Moves the start into the past, so the time limit in debug_dump_previous() can be reached
    // without waiting.
    s.started = std::chrono::steady_clock::now() - age;
}

} // namespace testing

} // namespace tovelin::debug
