/*
 * Starts a program with pipes on its standard input and output, then talks to it line by line
 * under deadlines. The constructor prepares everything before the fork, and the parent keeps one
 * end of each pipe. read_line gathers raw bytes in m_pending and cuts lines from it, while wait
 * collects the exit status and forgets the pid. A descriptor or pid of -1 means there is none, and
 * the other methods test for that.
 */
#include "sync/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace tovelin::testing {

ChildProcess::ChildProcess(std::vector<std::string> const& argv, std::map<std::string, std::string> const& environment,
                           std::filesystem::path const& stderr_file)
{
    int input[2];
    int output[2];
    // O_CLOEXEC closes the original pipe ends at execve, while the copies made by dup2 stay open.
    // Otherwise the child would hold the write end of its own input and never see it end.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
        return;
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        auto equals = text.find('=');
        if (equals != std::string::npos)
            merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (auto const& [name, value] : environment)
        merged[name] = value;
    std::vector<std::string> env_text;
    for (auto const& [name, value] : merged)
        env_text.push_back(name + "=" + value);
    std::vector<char*> env_pointers;
    for (auto& text : env_text)
        env_pointers.push_back(text.data());
    // Both pointer lists point into strings owned by env_text and args, so those must not change
    // before execve. They are built before the fork because a child forked from a threaded process
    // may only make async-signal-safe calls until it executes.
    env_pointers.push_back(nullptr);
    std::vector<std::string> args(argv);
    std::vector<char*> arg_pointers;
    for (auto& text : args)
        arg_pointers.push_back(text.data());
    arg_pointers.push_back(nullptr);
    auto error_path = stderr_file.string();

    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        // If the file cannot be opened, the child keeps the parent's standard error. If execve
        // fails, the child leaves with status 127.
        int error_fd = ::open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (error_fd >= 0)
            ::dup2(error_fd, STDERR_FILENO);
        ::execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    m_input = input[1];
    m_output = output[0];
}

ChildProcess::~ChildProcess()
{
    close_input();
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        (void)wait(std::chrono::seconds(10));
    }
    if (m_output >= 0)
        ::close(m_output);
}

void ChildProcess::write_line(std::string const& line)
{
    auto text = line + "\n";
    std::size_t written = 0;
    while (m_input >= 0 && written < text.size()) {
        // A pipe may take only part of the text, so the loop goes on from the first unwritten
        // byte.
        auto count = ::write(m_input, text.data() + written, text.size() - written);
        if (count <= 0)
            return;
        written += static_cast<std::size_t>(count);
    }
}

void ChildProcess::close_input()
{
    if (m_input >= 0)
        ::close(m_input);
    m_input = -1;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (auto newline = m_pending.find('\n'); newline != std::string::npos) {
            auto line = m_pending.substr(0, newline);
            // After reading "a\nb" this answers "a" and keeps "b" until its newline arrives.
            m_pending.erase(0, newline + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_output < 0)
            return std::nullopt;
        pollfd watch { m_output, POLLIN, 0 };
        if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        auto count = ::read(m_output, buffer, sizeof buffer);
        // At the end of output, text without a closing newline stays in m_pending and is not
        // returned.
        if (count <= 0)
            return std::nullopt;
        m_pending.append(buffer, static_cast<std::size_t>(count));
    }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0)
        return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        auto done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            // Death by a signal is told as 128 plus its number, so SIGTERM (15) gives 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            // The killed child has been reaped, so its pid may be given to another process and
            // must not be signalled again.
            m_pid = -1;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace tovelin::testing
