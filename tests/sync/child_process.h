#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovelin::testing {

// A child program with its standard input on a pipe and its standard output read line by line;
// standard error goes to a file. Ended (SIGTERM, then waited for) when destroyed.
class ChildProcess {
public:
    // `environment` adds or replaces variables of the current environment for the child.
    ChildProcess(std::vector<std::string> const& argv, std::map<std::string, std::string> const& environment,
                 std::filesystem::path const& stderr_file);
    ~ChildProcess();
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    [[nodiscard]] bool started() const { return m_pid > 0; }
    [[nodiscard]] int pid() const { return m_pid; }
    void write_line(std::string const& line);
    void close_input();
    // The next output line, or none when the deadline passes or the output ends first.
    [[nodiscard]] std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Waits for the exit status; none when the deadline passes (the child is then killed).
    [[nodiscard]] std::optional<int> wait(std::chrono::milliseconds timeout);

private:
    int m_pid { -1 };
    int m_input { -1 };
    int m_output { -1 };
    std::string m_pending;
};

} // namespace tovelin::testing
