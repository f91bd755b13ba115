#pragma once

#include "core/app.h"
#include "headless/headless_shell.h"
#include "message_limits.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// `tovelin --headless`: the whole program on the in-memory shell, driven by JSON lines.
//
// Input, one object per line:
//   {"id":1,"cmd":"name","args":{...},"from":"main"}   an IPC call ("args" default {}, "from" default "main")
//   {"id":2,"ctl":"close","label":"main"}               a close request of a window (answers whether it closed)
//   {"id":3,"ctl":"focus","label":"main"}               the window gains focus
//   {"id":4,"ctl":"emit","event":"theme-changed","payload":true,"from":"main"}   a page emits an event
//   {"id":5,"ctl":"eval","label":"main","script":"..."} runs a script in a view (it reports by emitting events)
//   {"id":6,"ctl":"quit"}                               exit status 0 at once, without the quit grace
// Output, one object per line: {"id":1,"ok":<result>} or {"id":1,"err":"<text>"}, and every
// emitted event as {"event":"name","target":"label or *","payload":<json>}. End of input quits as
// closing "main" does. A line longer than MAX_LINE_BYTES or nested deeper than
// shell::MAX_JSON_DEPTH is answered with an error and reading goes on with the next line.
namespace tovelin::startup {

// The longest input line read, in bytes, without its line break.
inline constexpr std::size_t MAX_LINE_BYTES = shell::MAX_MESSAGE_BYTES;

// Cuts the input into lines as it arrives, looking at each byte once. A line longer than the
// limit is reported once, as soon as it passes the limit, and the rest of it is skipped up to its
// line break, so an endless line costs no memory.
class LineSplitter {
public:
    struct Line {
        std::string text; // without the line break; empty when too long
        bool too_long { false };
    };

    explicit LineSplitter(std::size_t max_line_bytes = MAX_LINE_BYTES)
        : m_max_line_bytes(max_line_bytes)
    {
    }

    // The lines that `chunk` completes or reports too long, in input order.
    [[nodiscard]] std::vector<Line> feed(std::string_view chunk);
    // The input ended: its last line when that had no line break.
    [[nodiscard]] std::optional<Line> finish();

private:
    std::size_t m_max_line_bytes;
    std::string m_pending;
    bool m_skipping { false };
};

// Speaks the protocol with either shell: the headless one, or the GTK one under `--drive`.
class HeadlessDriver {
public:
    // `write_line` receives each output line without its line break, on the main thread.
    HeadlessDriver(headless::HeadlessShell& shell, std::function<void(std::string const&)> write_line);
    HeadlessDriver(shell::Shell& shell, shell::Driven& driven, std::function<void(std::string const&)> write_line);

    // Handles one input line; call on the main thread.
    void handle_line(std::string_view line);
    // Answers an input line that was longer than MAX_LINE_BYTES; call on the main thread.
    void refuse_long_line();
    // The input ended: quit through the home window's close path.
    void end_of_input();
    // Tells end_of_input whether the App's quit grace is running (it then ends the program itself).
    void set_quitting_probe(std::function<bool()> quitting) { m_quitting = std::move(quitting); }
    // What the "sleep-hidden-tabs" control runs: every hidden tab counts as idle for the sleep time
    // and one sweep of the idle tabs runs (false: there are no tabs yet). A measurement of sleeping
    // tabs needs it; nobody waits half an hour for the sweep.
    void set_hidden_tabs_sleeper(std::function<bool()> sleeper) { m_sleep_hidden_tabs = std::move(sleeper); }

private:
    void answer(nlohmann::json const& id, bool ok, std::string const& json_or_error);
    void handle_control(nlohmann::json const& id, nlohmann::json const& message);

    shell::Shell& m_shell;
    shell::Driven& m_driven;
    std::shared_ptr<std::function<void(std::string const&)>> m_write_line;
    std::function<bool()> m_quitting;
    std::function<bool()> m_sleep_hidden_tabs;
};

// The text of the member `key` of a JSON object text exactly as written (the last one when given
// twice); none when absent. `object_text` must be valid JSON.
[[nodiscard]] std::optional<std::string_view> raw_member(std::string_view object_text, std::string_view key);

// Runs the program headless: start-up, then lines from `input_fd` until exit. `app` receives the
// application and outlives the call; the caller ends the process with the returned status.
int run_headless(std::optional<std::filesystem::path> data_dir, int input_fd, std::FILE* output, std::unique_ptr<App>& app);

// `tovelin --drive`: the same protocol on another shell (the real one). Call on the main thread
// before start-up, so its events are printed too; reads lines from `input_fd` and answers on
// `output` until the handle is released, which stops the reader (before the shell goes away).
// `app` is the slot start-up fills; it must outlive the handle.
[[nodiscard]] std::shared_ptr<void> start_driver(shell::Shell& shell, shell::Driven& driven, int input_fd, std::FILE* output,
                                                 std::unique_ptr<App> const& app);

} // namespace tovelin::startup
