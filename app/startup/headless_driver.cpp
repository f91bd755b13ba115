#include "startup/headless_driver.h"

#include "core/app.h"
#include "core/debug_log.h"
#include "core/threads.h"
#include "startup/quit_grace.h"
#include "startup/startup.h"
#include "tabs/tabs.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_sleep.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace tovelin::startup {

namespace {

std::string encode(nlohmann::json const& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

constexpr std::string_view WHITESPACE = " \t\r\n";

std::size_t skip_whitespace(std::string_view text, std::size_t at)
{
    while (at < text.size() && WHITESPACE.find(text[at]) != std::string_view::npos)
        ++at;
    return at;
}

// The end of the string starting at `at` (on its opening quote).
std::size_t skip_string(std::string_view text, std::size_t at)
{
    ++at;
    while (at < text.size() && text[at] != '"')
        at += text[at] == '\\' ? 2 : 1;
    return std::min(at + 1, text.size());
}

// The end of the value starting at `at`.
std::size_t skip_value(std::string_view text, std::size_t at)
{
    if (at >= text.size())
        return at;
    if (text[at] == '"')
        return skip_string(text, at);
    if (text[at] == '{' || text[at] == '[') {
        int depth = 0;
        while (at < text.size()) {
            char c = text[at];
            if (c == '"') {
                at = skip_string(text, at);
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            if (c == '}' || c == ']') {
                if (--depth == 0)
                    return at + 1;
            }
            ++at;
        }
        return at;
    }
    while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' && WHITESPACE.find(text[at]) == std::string_view::npos)
        ++at;
    return at;
}

} // namespace

std::optional<std::string_view> raw_member(std::string_view text, std::string_view key)
{
    std::optional<std::string_view> found;
    auto at = skip_whitespace(text, 0);
    if (at >= text.size() || text[at] != '{')
        return std::nullopt;
    at = skip_whitespace(text, at + 1);
    while (at < text.size() && text[at] == '"') {
        auto key_end = skip_string(text, at);
        // Keys may carry escapes; decode them rather than compare the raw bytes.
        auto name = nlohmann::json::parse(text.substr(at, key_end - at), nullptr, false);
        at = skip_whitespace(text, key_end);
        if (at >= text.size() || text[at] != ':')
            return std::nullopt;
        at = skip_whitespace(text, at + 1);
        auto value_end = skip_value(text, at);
        if (name.is_string() && name.get_ref<std::string const&>() == key)
            found = text.substr(at, value_end - at);
        at = skip_whitespace(text, value_end);
        if (at < text.size() && text[at] == ',')
            at = skip_whitespace(text, at + 1);
    }
    return found;
}

std::vector<LineSplitter::Line> LineSplitter::feed(std::string_view chunk)
{
    std::vector<Line> lines;
    while (!chunk.empty()) {
        auto newline = chunk.find('\n');
        auto piece = chunk.substr(0, newline);
        if (!m_skipping) {
            if (piece.size() > m_max_line_bytes - m_pending.size()) {
                lines.push_back(Line { {}, true });
                m_pending = {};
                m_skipping = true;
            } else {
                m_pending.append(piece);
            }
        }
        if (newline == std::string_view::npos)
            break;
        if (!m_skipping)
            lines.push_back(Line { std::exchange(m_pending, {}), false });
        m_skipping = false;
        chunk.remove_prefix(newline + 1);
    }
    return lines;
}

std::optional<LineSplitter::Line> LineSplitter::finish()
{
    bool had_line = !m_skipping && !m_pending.empty();
    m_skipping = false;
    if (!had_line)
        return std::nullopt;
    return Line { std::exchange(m_pending, {}), false };
}

HeadlessDriver::HeadlessDriver(headless::HeadlessShell& shell, std::function<void(std::string const&)> write_line)
    : HeadlessDriver(shell, shell, std::move(write_line))
{
}

HeadlessDriver::HeadlessDriver(shell::Shell& shell, shell::Driven& driven, std::function<void(std::string const&)> write_line)
    : m_shell(shell)
    , m_driven(driven)
    , m_write_line(std::make_shared<std::function<void(std::string const&)>>(std::move(write_line)))
{
    auto write = m_write_line;
    m_driven.set_driven_observer([write](shell::DrivenEvent const& event) {
        auto payload = event.payload.empty() ? std::string("null") : event.payload;
        (*write)(fmt::format(R"({{"event":{},"target":{},"payload":{}}})", encode(event.name), encode(event.target), payload));
    });
}

void HeadlessDriver::answer(nlohmann::json const& id, bool ok, std::string const& json_or_error)
{
    if (ok)
        (*m_write_line)(fmt::format(R"({{"id":{},"ok":{}}})", encode(id), json_or_error.empty() ? "null" : json_or_error));
    else
        (*m_write_line)(fmt::format(R"({{"id":{},"err":{}}})", encode(id), encode(json_or_error)));
}

void HeadlessDriver::handle_control(nlohmann::json const& id, nlohmann::json const& message)
{
    auto const& control = message["ctl"];
    if (!control.is_string()) {
        answer(id, false, "\"ctl\" must be a string");
        return;
    }
    auto text_field = [&](char const* name, std::string fallback) -> std::optional<std::string> {
        auto found = message.find(name);
        if (found == message.end() || found->is_null())
            return fallback;
        if (!found->is_string())
            return std::nullopt;
        return found->get<std::string>();
    };
    auto const& kind = control.get_ref<std::string const&>();
    if (kind == "quit") {
        answer(id, true, "null");
        m_shell.exit(0);
        return;
    }
    if (kind == "close" || kind == "focus") {
        auto label = text_field("label", "main");
        if (!label) {
            answer(id, false, "\"label\" must be a string");
            return;
        }
        if (!m_shell.has_window(*label)) {
            answer(id, false, "no window labelled " + *label);
            return;
        }
        if (kind == "focus") {
            (void)m_shell.focus_window(*label); // the driver answers the step; a missing window is seen in the next query
            answer(id, true, "null");
            return;
        }
        auto decision = m_driven.driven_close_request(*label);
        answer(id, true, decision == shell::CloseDecision::Allow ? "true" : "false");
        return;
    }
    if (kind == "emit") {
        auto event = message.find("event");
        auto from = text_field("from", "main");
        if (event == message.end() || !event->is_string() || !from) {
            answer(id, false, "\"event\" and \"from\" must be strings");
            return;
        }
        auto payload = message.value("payload", nlohmann::json(nullptr));
        m_driven.driven_page_emit(*from, event->get<std::string>(), encode(payload));
        answer(id, true, "null");
        return;
    }
    if (kind == "eval") {
        // Runs a script in one view, as the shell would on the program's behalf; what the script
        // reports comes back as the events it emits.
        auto label = text_field("label", "main");
        auto script = message.find("script");
        if (!label || script == message.end() || !script->is_string()) {
            answer(id, false, "\"label\" and \"script\" must be strings");
            return;
        }
        if (!m_shell.has_webview(*label) && !m_shell.has_window(*label)) {
            answer(id, false, "no view labelled " + *label);
            return;
        }
        auto done = m_shell.evaluate_script(*label, script->get_ref<std::string const&>());
        answer(id, done.has_value(), done ? "null" : done.error());
        return;
    }
    if (kind == "sleep-hidden-tabs") {
        if (!m_sleep_hidden_tabs || !m_sleep_hidden_tabs()) {
            answer(id, false, "no tabs to put to sleep yet");
            return;
        }
        // The sweep puts the tabs to sleep in a task of the main loop: the answer goes after it.
        auto write = m_write_line;
        if (!m_shell.post_to_main([write, id] { (*write)(fmt::format(R"({{"id":{},"ok":null}})", encode(id))); }))
            answer(id, false, "the program is ending");
        return;
    }
    answer(id, false, "unknown ctl: " + kind);
}

void HeadlessDriver::refuse_long_line()
{
    answer(nullptr, false, fmt::format("malformed line: longer than {} bytes", MAX_LINE_BYTES));
}

void HeadlessDriver::handle_line(std::string_view line)
{
    auto first = line.find_first_not_of(WHITESPACE);
    if (first == std::string_view::npos)
        return;
    if (line.size() > MAX_LINE_BYTES) {
        refuse_long_line();
        return;
    }
    // The object model is copied and printed recursively: a deep line is refused before the
    // parse. Its id is still echoed when it is a shallow value, found without parsing the line.
    if (!shell::json_depth_within(line)) {
        nlohmann::json id = nullptr;
        if (auto raw = raw_member(line, "id"); raw && shell::json_depth_within(*raw)) {
            id = nlohmann::json::parse(*raw, nullptr, false);
            if (id.is_discarded())
                id = nullptr;
        }
        answer(id, false, fmt::format("malformed line: nested deeper than {} levels", shell::MAX_JSON_DEPTH));
        return;
    }
    auto message = nlohmann::json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        answer(nullptr, false, "malformed line: expected one JSON object");
        return;
    }
    auto id = message.value("id", nlohmann::json(nullptr));
    if (message.contains("ctl")) {
        handle_control(id, message);
        return;
    }
    auto command = message.find("cmd");
    if (command == message.end() || !command->is_string()) {
        answer(id, false, "malformed line: \"cmd\" (a string) or \"ctl\" is required");
        return;
    }
    auto from = message.value("from", nlohmann::json("main"));
    if (!from.is_string()) {
        answer(id, false, "malformed line: \"from\" must be a string");
        return;
    }
    // The argument object goes on as written, so a reader that refuses duplicate keys sees them.
    std::string args_text = "{}";
    if (auto raw = raw_member(line, "args")) {
        if (!message["args"].is_object()) {
            answer(id, false, "malformed line: \"args\" must be a JSON object");
            return;
        }
        args_text = std::string(*raw);
    }
    auto write = m_write_line;
    m_driven.driven_invoke(from.get<std::string>(), command->get<std::string>(), args_text, [write, id](bool ok, std::string text) {
        if (ok)
            (*write)(fmt::format(R"({{"id":{},"ok":{}}})", encode(id), text.empty() ? "null" : text));
        else
            (*write)(fmt::format(R"({{"id":{},"err":{}}})", encode(id), encode(text)));
    });
}

void HeadlessDriver::end_of_input()
{
    if (m_shell.has_window("main")) {
        (void)m_shell.close_window("main"); // fails only when the window closed meanwhile
        return;
    }
    // No home window left to close: a running grace ends the program; otherwise nothing will.
    if (!m_quitting || !m_quitting())
        m_shell.exit(0);
}

namespace {

// The driver, its output and the thread that reads its input; releasing it stops the reader.
class DriverSession {
public:
    DriverSession(shell::Shell& shell, shell::Driven& driven, std::FILE* output, std::unique_ptr<App> const& app)
        : m_shell(shell)
        , m_driven(driven)
        , m_output(output)
        , m_driver(shell, driven, [this](std::string const& line) { write(line); })
    {
        // Input may end before start-up has made its record; no quit has begun then.
        m_driver.set_quitting_probe([&app] { return app && app->try_state<startup::Progress>() && quit::quitting(*app); });
        m_driver.set_hidden_tabs_sleeper([&app] {
            if (!app || !app->try_state<tabs::Tabs>())
                return false;
            {
                auto& parked = tabs::PARKED_AT(*app);
                std::lock_guard lock(parked.mutex);
                for (auto& [id, since] : parked.at)
                    since = std::min(since, app->clock().steady_now() - tabs::SLEEP_AFTER);
            }
            tabs::sweep_idle_tabs(*app);
            return true;
        });
    }
    ~DriverSession()
    {
        stop_reading();
        m_driven.set_driven_observer(nullptr);
    }
    DriverSession(DriverSession const&) = delete;
    DriverSession& operator=(DriverSession const&) = delete;

    // The reader sleeps until input comes or the session ends: stopping writes to a pipe of its
    // own that the reader watches beside the input, so an idle program is not woken ten times a
    // second to look. Without that pipe (none could be made) it looks in short slices.
    void start_reading(int input_fd)
    {
        if (::pipe2(m_wake, O_CLOEXEC) != 0)
            m_wake[0] = m_wake[1] = -1;
        m_reader = spawn_thread("driver-input", [this, input_fd, wake_fd = m_wake[0]](std::stop_token token) {
            LineSplitter splitter;
            std::vector<char> buffer(64 * 1024);
            while (!token.stop_requested()) {
                pollfd watch[2] { { input_fd, POLLIN, 0 }, { wake_fd, POLLIN, 0 } };
                int ready = ::poll(watch, wake_fd >= 0 ? 2 : 1, wake_fd >= 0 ? -1 : 100);
                if (ready == 0)
                    continue;
                if (ready < 0 && errno == EINTR)
                    continue;
                // Only the stop's byte: the loop's test ends the reader.
                if (ready > 0 && watch[0].revents == 0)
                    continue;
                ssize_t count = ready < 0 ? -1 : ::read(input_fd, buffer.data(), buffer.size());
                if (count < 0 && errno == EINTR)
                    continue;
                auto post = [&](LineSplitter::Line line) {
                    if (line.too_long)
                        m_shell.post_to_main([this] { m_driver.refuse_long_line(); });
                    else
                        m_shell.post_to_main([this, text = std::move(line.text)] { m_driver.handle_line(text); });
                };
                if (count <= 0) {
                    if (auto last = splitter.finish())
                        post(std::move(*last));
                    m_shell.post_to_main([this] { m_driver.end_of_input(); });
                    return;
                }
                for (auto& line : splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(count))))
                    post(std::move(line));
            }
        });
    }

    void stop_reading()
    {
        if (m_reader.joinable()) {
            m_reader.request_stop();
            if (m_wake[1] >= 0) {
                char const stop = 1;
                while (::write(m_wake[1], &stop, 1) < 0 && errno == EINTR) {
                }
            }
            m_reader.join();
        }
        for (int& fd : m_wake) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }

private:
    void write(std::string const& line)
    {
        std::lock_guard lock(m_output_mutex);
        std::fputs(line.c_str(), m_output);
        std::fputc('\n', m_output);
        std::fflush(m_output);
    }

    shell::Shell& m_shell;
    shell::Driven& m_driven;
    std::FILE* m_output;
    std::mutex m_output_mutex; // guards m_output
    HeadlessDriver m_driver;
    int m_wake[2] { -1, -1 }; // the stop's pipe: read end watched by the reader, write end by stop_reading
    std::jthread m_reader;
};

} // namespace

std::shared_ptr<void> start_driver(shell::Shell& shell, shell::Driven& driven, int input_fd, std::FILE* output,
                                   std::unique_ptr<App> const& app)
{
    auto session = std::make_shared<DriverSession>(shell, driven, output, app);
    session->start_reading(input_fd);
    return session;
}

int run_headless(std::optional<std::filesystem::path> data_dir, int input_fd, std::FILE* output, std::unique_ptr<App>& app)
{
    // The shell lives until the process ends: worker threads may still post to it after the loop.
    auto& shell = *new headless::HeadlessShell;
    if (auto made = shell.create_window(main_window_spec()); !made) {
        debug::logf("PANIC: could not create the home window: {}", made.error());
        return 1;
    }
    // Ready before start-up, so events emitted while it runs are printed too.
    auto session = std::make_unique<DriverSession>(shell, shell, output, app);

    auto setup = make_setup_step(std::move(data_dir), app);
    if (auto ready = setup(shell); !ready) {
        // As the GTK shell does: a failed setup step is fatal.
        debug::logf("PANIC: setup failed: {}", ready.error());
        return 1;
    }
    if (auto status = shell.exit_status())
        return *status;

    session->start_reading(input_fd);
    auto status = shell.run_until_exit();
    session->stop_reading();
    if (app)
        stop_background_work(*app);
    shell.shutdown();
    // Events of the wind-down above are still printed; nothing is emitted after the shutdown.
    session.reset();
    return status.value_or(0);
}

} // namespace tovelin::startup
