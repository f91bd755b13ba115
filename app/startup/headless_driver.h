#pragma once

#include "headless/headless_shell.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovelin {
class App;
}

// `tovelin --headless`: the whole program on the in-memory shell, driven by JSON lines.
//
// Input, one object per line:
//   {"id":1,"cmd":"name","args":{...},"from":"main"}   an IPC call ("args" default {}, "from" default "main")
//   {"id":2,"ctl":"close","label":"main"}               a close request of a window (answers whether it closed)
//   {"id":3,"ctl":"focus","label":"main"}               the window gains focus
//   {"id":4,"ctl":"emit","event":"theme-changed","payload":true,"from":"main"}   a page emits an event
//   {"id":5,"ctl":"quit"}                               exit status 0 at once, without the quit grace
// Output, one object per line: {"id":1,"ok":<result>} or {"id":1,"err":"<text>"}, and every
// emitted event as {"event":"name","target":"label or *","payload":<json>}. End of input quits as
// closing "main" does.
namespace tovelin::startup {

class HeadlessDriver {
public:
    // `write_line` receives each output line without its line break, on the main thread.
    HeadlessDriver(headless::HeadlessShell& shell, std::function<void(std::string const&)> write_line);

    // Handles one input line; call on the main thread.
    void handle_line(std::string_view line);
    // The input ended: quit through the home window's close path.
    void end_of_input();

private:
    void answer(nlohmann::json const& id, bool ok, std::string const& json_or_error);
    void handle_control(nlohmann::json const& id, nlohmann::json const& message);

    headless::HeadlessShell& m_shell;
    std::shared_ptr<std::function<void(std::string const&)>> m_write_line;
};

// The text of the member `key` of a JSON object text exactly as written (the last one when given
// twice); none when absent. `object_text` must be valid JSON.
[[nodiscard]] std::optional<std::string_view> raw_member(std::string_view object_text, std::string_view key);

// Runs the program headless: start-up, then lines from `input_fd` until exit. `app` receives the
// application and outlives the call; the caller ends the process with the returned status.
int run_headless(std::optional<std::filesystem::path> data_dir, int input_fd, std::FILE* output, std::unique_ptr<App>& app);

} // namespace tovelin::startup
