#pragma once

// A child program driven by a bench: spawned in a process group of its own, its output read as
// lines and its trace lines ("trace: <phase> (monotonic <ms>)") collected; the memory of its
// whole process tree; and the JSON-lines driver of `tovelin --drive`.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench_child {

using namespace std::chrono_literals;
using Json = nlohmann::json;

inline double monotonic_ms()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

inline std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return fmt::format("{} {} {} on {} cores", one, five, fifteen, std::thread::hardware_concurrency());
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    auto mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Every process below `root` (by parent id, read from /proc), `root` included.
inline std::vector<pid_t> process_tree(pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    std::error_code listing;
    for (auto const& entry : std::filesystem::directory_iterator("/proc", listing)) {
        auto name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        std::string text;
        // A process that ends while it is read is left out (its file read fails with ESRCH).
        try {
            std::ifstream stat(entry.path() / "stat");
            text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
        } catch (std::exception const&) {
            continue;
        }
        auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        children.emplace(parent, std::stoi(name));
    }
    std::vector<pid_t> tree { root };
    for (std::size_t i = 0; i < tree.size(); ++i) {
        auto [from, to] = children.equal_range(tree[i]);
        for (auto it = from; it != to; ++it)
            tree.push_back(it->second);
    }
    return tree;
}

// Proportional set size of the process tree in MiB: shared pages count once in total.
inline double tree_pss_mib(pid_t root)
{
    double kib = 0;
    for (pid_t pid : process_tree(root)) {
        // A process that ends while it is read counts nothing.
        try {
            std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
            for (std::string line; std::getline(rollup, line);) {
                if (line.starts_with("Pss:"))
                    kib += std::stod(line.substr(4));
            }
        } catch (std::exception const&) {
        }
    }
    return kib / 1024.0;
}

struct Trace {
    std::string phase;
    double at; // monotonic ms
};

// "trace: <phase> [+N ms] (monotonic <ms>)" as both programs write it to standard error.
inline std::optional<Trace> parse_trace(std::string const& line)
{
    static std::regex const form(R"(trace: (.*?)(?: \+[0-9.]+ ms)? \(monotonic ([0-9.]+)\))");
    std::smatch match;
    if (!std::regex_search(line, match, form))
        return std::nullopt;
    return Trace { match[1].str(), std::stod(match[2].str()) };
}

// A child in a process group of its own, standard input on a pipe, standard output and error read
// as lines. Ended with its whole group.
class Child {
public:
    Child(std::vector<std::string> argv, std::map<std::string, std::string> const& extra_env)
    {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (!extra_env.contains(entry.substr(0, entry.find('='))))
                env.push_back(entry);
        }
        for (auto const& [name, value] : extra_env)
            env.push_back(name + "=" + value);
        std::vector<char*> args, envp;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        m_started_at = monotonic_ms();
        if (posix_spawn(&m_pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        m_in = in[1];
        m_out = out[0];
        m_err = err[0];
    }
    ~Child() { end(); }
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;

    [[nodiscard]] pid_t pid() const { return m_pid; }
    [[nodiscard]] double started_at() const { return m_started_at; }

    // Writes one line; the monotonic instant just before the write.
    double write_line(std::string const& line)
    {
        auto text = line + "\n";
        double at = monotonic_ms();
        if (m_in >= 0 && ::write(m_in, text.data(), text.size()) < 0) {
            // A closed pipe shows as a missing answer.
        }
        return at;
    }

    // Reads output until `done` holds over the lines read so far or the time is up.
    bool wait(std::function<bool()> const& done, std::chrono::milliseconds limit = 60s)
    {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left <= 0ms || (m_out < 0 && m_err < 0))
                return false;
            pump(left);
        }
        return true;
    }

    // Sleeps while still reading the output, so that the child never blocks on a full pipe.
    void idle(std::chrono::milliseconds span)
    {
        auto until = std::chrono::steady_clock::now() + span;
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left <= 0ms)
                return;
            if (m_out < 0 && m_err < 0) {
                std::this_thread::sleep_for(left);
                return;
            }
            pump(left);
        }
    }

    std::vector<std::string> out_lines;
    std::vector<Trace> traces;
    std::vector<std::string> err_lines;

    // Ends the whole group: SIGTERM, then SIGKILL to what is left after 10 s.
    void end()
    {
        if (m_pid <= 0)
            return;
        if (m_in >= 0) {
            close(m_in);
            m_in = -1;
        }
        ::kill(-m_pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            pump(100ms);
            if (::kill(-m_pid, 0) != 0)
                break;
        }
        ::kill(-m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        for (int* fd : { &m_out, &m_err }) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
    }

    // Waits for the child to end by itself (after a quit request).
    void wait_exit(std::chrono::milliseconds limit)
    {
        auto until = std::chrono::steady_clock::now() + limit;
        while (m_pid > 0 && std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            pump(100ms);
        }
        end();
    }

private:
    void pump(std::chrono::milliseconds limit)
    {
        pollfd fds[2] = { { m_out, POLLIN, 0 }, { m_err, POLLIN, 0 } };
        if (::poll(fds, 2, static_cast<int>(std::min<long>(limit.count(), 250))) <= 0)
            return;
        read_from(m_out, fds[0].revents, m_out_pending, out_lines);
        read_from(m_err, fds[1].revents, m_err_pending, err_lines);
    }

    void read_from(int& fd, short revents, std::string& pending, std::vector<std::string>& lines)
    {
        if (fd < 0 || !(revents & (POLLIN | POLLHUP)))
            return;
        char buffer[8192];
        auto got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            close(fd);
            fd = -1;
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            auto line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (&lines == &err_lines) {
                if (auto trace = parse_trace(line))
                    traces.push_back(*trace);
            }
            lines.push_back(std::move(line));
        }
    }

    pid_t m_pid { -1 };
    int m_in { -1 };
    int m_out { -1 };
    int m_err { -1 };
    double m_started_at { 0 };
    std::string m_out_pending;
    std::string m_err_pending;
};

// The instant of the first trace of `phase` at or after index `from`.
inline std::optional<double> trace_at(Child const& child, std::string const& phase, std::size_t from = 0)
{
    for (std::size_t i = from; i < child.traces.size(); ++i) {
        if (child.traces[i].phase == phase)
            return child.traces[i].at;
    }
    return std::nullopt;
}

// The labels of the views that finished a load, with a prefix.
inline std::set<std::string> loaded_views(Child const& child, std::string const& prefix)
{
    std::set<std::string> labels;
    for (auto const& trace : child.traces) {
        if (trace.phase.starts_with("view " + prefix) && trace.phase.ends_with(" loaded"))
            labels.insert(trace.phase.substr(5, trace.phase.size() - 5 - 7));
    }
    return labels;
}

// The first load-finished of a view with the prefix, from trace index `from`, passing `accept`.
inline std::optional<std::pair<std::string, double>> next_load(Child const& child, std::string const& prefix, std::size_t from,
    std::function<bool(std::string const&)> const& accept)
{
    for (std::size_t i = from; i < child.traces.size(); ++i) {
        auto const& phase = child.traces[i].phase;
        if (phase.starts_with("view " + prefix) && phase.ends_with(" loaded")) {
            auto label = phase.substr(5, phase.size() - 5 - 7);
            if (accept(label))
                return std::pair { label, child.traces[i].at };
        }
    }
    return std::nullopt;
}

// PSS sampled every 500 ms from 2 s on, until two samples differ by less than 1 MiB (20 s at most).
inline double settled_pss(Child& child)
{
    child.idle(2s);
    double last = tree_pss_mib(child.pid());
    for (int i = 0; i < 36; ++i) {
        child.idle(500ms);
        double now = tree_pss_mib(child.pid());
        if (std::abs(now - last) < 1.0)
            return now;
        last = now;
    }
    return last;
}

// With --detail: where a settled tree's memory is, one line per process (its role by the name the
// kernel shows, PSS split into anonymous, file-backed and shared-memory pages), so that the two
class Drive {
public:
    explicit Drive(Child& child)
        : m_child(child)
    {
    }
    // Sends a command; its answer line ("ok" or "err").
    Json call(std::string const& command, Json const& args = Json::object(), double* asked = nullptr)
    {
        int id = ++m_next;
        double at = m_child.write_line(Json { { "id", id }, { "cmd", command }, { "args", args }, { "from", "main" } }.dump());
        if (asked)
            *asked = at;
        return wait_for([id](Json const& line) { return line.value("id", -1) == id; }).value_or(Json { { "err", "no answer" } });
    }
    // Sends a line without waiting for its answer; the time it was written.
    double send(Json const& message) { return m_child.write_line(message.dump()); }
    std::optional<Json> control(Json message)
    {
        int id = ++m_next;
        message["id"] = id;
        m_child.write_line(message.dump());
        return wait_for([id](Json const& line) { return line.value("id", -1) == id; });
    }
    std::optional<Json> wait_for(std::function<bool(Json const&)> const& matches, std::chrono::milliseconds limit = 60s)
    {
        std::optional<Json> found;
        m_child.wait(
            [&] {
                for (; m_read < m_child.out_lines.size(); ++m_read) {
                    auto line = Json::parse(m_child.out_lines[m_read], nullptr, false);
                    if (line.is_object() && matches(line)) {
                        found = line;
                        ++m_read;
                        return true;
                    }
                }
                return false;
            },
            limit);
        return found;
    }

private:
    Child& m_child;
    int m_next { 0 };
    std::size_t m_read { 0 };
};

} // namespace bench_child
