#include "loopback_page.h"
#include "window_renderer.h"
#include "support/build_paths.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
#include <tuple>
#include <vector>

extern char** environ;

// Tovelin side by side with the least GTK 4 + WebKitGTK 6 program (bench_least_webkit, a small
// binary of its own). Both are started as separate processes from here, in rounds that alternate
// which side goes first; every figure is reported per side with the median of the per-round
// ratios (program / least) and the machine's load. Both sides do the same work: the same windows
// on screen, the same views in them, the same steps in the same order, each waited for alike.
//
//   launch       exec to the first view's load-finished. The program is the real `tovelin` started
//                as a person starts it (`tovelin --data-dir DIR`, single-instance registration
//                included) on a data folder with a remembered account, so it opens at Home.
//   memory       settled PSS of each whole process tree (every descendant's smaps_rollup): Home
//                alone; Home + a workspace of 1, 10 (all loaded) and 20 (all loaded, then 19 put to
//                sleep by the idle sweep) tabs. The program opens the workspace (its window, the
//                window's toolbar and side strip, the first tab shown), then shows every other tab
//                once and the first again. The least program does the same in its terms: Home's
//                window; on request a second window of the same size with as many related views
//                as the program's window has, placed as the program places them, beside a stack of
//                tab views; the first tab shown, then each other tab shown once (its view made
//                then, as the program's tab becomes live when shown) and the first again. Each
//                tab shown stays until its page loaded and 500 ms more on both sides, so every tab
//                is drawn once, as when a person goes through them. The least program's home and
//                workspace window views draw without compositing, as the program's own views do,
//                and its windows with the renderer the program's windows draw with.
//   new tab      a request for a new tab (the program's create_tab; the least program's new view in
//                the workspace window) to that view's load-finished; apart from it a reload of the
//                shown tab.
//   round trip   commands sent one after another from the home page and answered: the same
//                message text out on both sides (kind, token, command name, JSON arguments), an
//                answer text of the same size back (the least program is given the program's answer
//                to core_version), parsed by the page on both sides. Each side first sits still 2 s
//                on the settled page, then until its main threads are quiet (wait_quiet); 100
//                calls first, not counted (the engine compiles the loop, the first answers warm the
//                caches), then 30 batches of 100, each batch timed on its own (the page's clock
//                counts whole milliseconds, too coarse for one call). The figure is the median of
//                the batch means, so that one batch in which the machine's other work, or a
//                collection of the page's heap, stalled a call does not decide it; the mean of all
//                3,000 calls is a row of its own.
// The program's workspace runs use `tovelin --drive` (the only way to ask it for a workspace
// without a person at the window); its launch run does not.
//
// Needs a display and a session bus: xvfb-run -a dbus-run-session -- build/bench/bench_side_by_side
// Options: --rounds N (default 5); --only SCENARIO (launch, tabs1, tabs10, asleep20; may be given
// more than once) runs only those; --detail prints each settled tree process by process; --stages
// prints every step each side traces during its launch (median instant from exec); --program PATH
// runs another build of the program (to compare before and after a change).
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

double monotonic_ms()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return fmt::format("{} {} {} on {} cores", one, five, fifteen, std::thread::hardware_concurrency());
}

double median(std::vector<double> values)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    auto mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The whole text of a file below /proc; none when it cannot be read to its end. A process that
// ends while its file is read makes the read fail (ESRCH), which a stream would throw for.
std::optional<std::string> read_proc_file(std::string const& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[8192];
    while (true) {
        auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// Every process below `root` (by parent id, read from /proc), `root` included. A process that
// ends while the list is made is left out.
std::vector<pid_t> process_tree(pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    std::error_code failed;
    for (auto const& entry : std::filesystem::directory_iterator("/proc", failed)) {
        auto name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        auto read = read_proc_file(entry.path() / "stat");
        if (!read)
            continue;
        auto const& text = *read;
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

// Proportional set size of the process tree in MiB: shared pages count once in total. None when a
// process of the tree ended while it was measured: that sample is skipped, not counted short.
std::optional<double> tree_pss_mib(pid_t root)
{
    double kib = 0;
    for (pid_t pid : process_tree(root)) {
        auto rollup = read_proc_file(fmt::format("/proc/{}/smaps_rollup", pid));
        if (!rollup)
            return std::nullopt;
        std::istringstream lines(*rollup);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("Pss:"))
                kib += std::stod(line.substr(4));
        }
    }
    return kib / 1024.0;
}

struct Trace {
    std::string phase;
    double at; // monotonic ms
};

// "trace: <phase> [+N ms] (monotonic <ms>)" as both programs write it to standard error.
std::optional<Trace> parse_trace(std::string const& line)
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
std::optional<double> trace_at(Child const& child, std::string const& phase, std::size_t from = 0)
{
    for (std::size_t i = from; i < child.traces.size(); ++i) {
        if (child.traces[i].phase == phase)
            return child.traces[i].at;
    }
    return std::nullopt;
}

// The labels of the views that finished a load, with a prefix.
std::set<std::string> loaded_views(Child const& child, std::string const& prefix)
{
    std::set<std::string> labels;
    for (auto const& trace : child.traces) {
        if (trace.phase.starts_with("view " + prefix) && trace.phase.ends_with(" loaded"))
            labels.insert(trace.phase.substr(5, trace.phase.size() - 5 - 7));
    }
    return labels;
}

// The first load-finished of a view with the prefix, from trace index `from`, passing `accept`.
std::optional<std::pair<std::string, double>> next_load(Child const& child, std::string const& prefix, std::size_t from,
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

// PSS sampled every 500 ms from 2 s on, until two samples in a row differ by less than 1 MiB (20 s
// at most); a sample during which a process of the tree ended is skipped. NaN when no sample could
// be taken.
double settled_pss(Child& child)
{
    child.idle(2s);
    std::optional<double> last;
    for (int i = 0; i < 40; ++i) {
        auto now = tree_pss_mib(child.pid());
        if (now && last && std::abs(*now - *last) < 1.0)
            return *now;
        if (now)
            last = now;
        child.idle(500ms);
    }
    return last.value_or(NAN);
}

// With --detail: where a settled tree's memory is, one line per process (its role by the name the
// kernel shows, PSS split into anonymous, file-backed and shared-memory pages), so that the two
// sides are compared process by process rather than as totals.
bool DETAIL = false;
// With --stages every step the program traces on its way to the first view's load is kept, not
// only the shell's own, so that the set-up's stages can be told apart.
bool STAGES = false;

void print_tree_detail(std::string const& side, std::string const& scenario, pid_t root)
{
    if (!DETAIL)
        return;
    struct Line {
        std::string role;
        pid_t pid;
        double pss, anon, file, shmem;
    };
    std::vector<Line> lines;
    for (pid_t pid : process_tree(root)) {
        auto comm = read_proc_file(fmt::format("/proc/{}/comm", pid));
        auto rollup_text = read_proc_file(fmt::format("/proc/{}/smaps_rollup", pid));
        if (!comm || !rollup_text)
            continue; // ended meanwhile
        std::string name = comm->substr(0, comm->find('\n'));
        std::istringstream rollup(*rollup_text);
        Line line { pid == root ? "ui" : name, pid, 0, 0, 0, 0 };
        for (std::string text; std::getline(rollup, text);) {
            auto value = [&](char const* key) { return text.starts_with(key) ? std::stod(text.substr(std::string_view(key).size())) / 1024.0 : 0.0; };
            line.pss += value("Pss:");
            line.anon += value("Pss_Anon:");
            line.file += value("Pss_File:");
            line.shmem += value("Pss_Shmem:");
        }
        lines.push_back(line);
    }
    double total = 0, anon = 0;
    for (auto const& line : lines) {
        total += line.pss;
        anon += line.anon;
    }
    // The anonymous total beside it: what the tree holds of its own, which the machine's other
    // processes do not move as they move the file-backed share.
    std::printf("detail %s %s: %.1f MiB in %zu processes (anon %.1f)\n", side.c_str(), scenario.c_str(), total, lines.size(), anon);
    for (auto const& line : lines) {
        std::printf("  %-18s %7d pss %7.1f anon %7.1f file %7.1f shmem %6.1f\n", line.role.c_str(), line.pid, line.pss, line.anon, line.file,
            line.shmem);
        if (line.pss < 5.0)
            continue;
        // The largest mappings by name (anonymous ones as "[anon]").
        std::map<std::string, double> by_name;
        std::istringstream smaps(read_proc_file(fmt::format("/proc/{}/smaps", line.pid)).value_or(""));
        static std::regex const header(R"(^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$)");
        std::string name;
        for (std::string text; std::getline(smaps, text);) {
            std::smatch match;
            if (std::regex_match(text, match, header))
                name = match[1].str().empty() ? "[anon]" : match[1].str();
            else if (text.starts_with("Pss:"))
                by_name[name] += std::stod(text.substr(4)) / 1024.0;
        }
        std::vector<std::pair<double, std::string>> sorted;
        for (auto const& [mapping, mib] : by_name)
            sorted.emplace_back(mib, mapping);
        std::ranges::sort(sorted, std::greater {});
        for (std::size_t i = 0; i < std::min<std::size_t>(sorted.size(), 8); ++i)
            std::printf("      %7.1f %s\n", sorted[i].first, sorted[i].second.c_str());
    }
    std::fflush(stdout);
}

// Figures of one run, by name; a missing one means the run failed to reach it.
using Figures = std::map<std::string, double>;

// The processor time of every thread of a process tree so far (ns, from each thread's
// schedstat), by process and thread: "ui main", "ui ReceiveQueue", "WebKitWebProces 1234 main".
// Threads of one name (a pool's) count together.
using ThreadTimes = std::map<std::string, double>;

ThreadTimes tree_thread_times(pid_t root)
{
    ThreadTimes times;
    for (pid_t pid : process_tree(root)) {
        auto comm = read_proc_file(fmt::format("/proc/{}/comm", pid));
        if (!comm)
            continue;
        auto process = pid == root ? std::string("ui") : fmt::format("{} {}", comm->substr(0, comm->find('\n')), pid);
        std::error_code failed;
        for (auto const& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), failed)) {
            auto tid = task.path().filename().string();
            auto name = read_proc_file((task.path() / "comm").string());
            auto stat = read_proc_file((task.path() / "schedstat").string());
            if (!name || !stat)
                continue;
            auto thread = tid == std::to_string(pid) ? std::string("main") : name->substr(0, name->find('\n'));
            while (!thread.empty() && (std::isdigit(static_cast<unsigned char>(thread.back())) || thread.back() == '-'))
                thread.pop_back();
            times[process + " " + thread] += std::stod(stat->substr(0, stat->find(' ')));
        }
    }
    return times;
}

// With --detail: the processor time each thread spent between two snapshots, divided by `per`
// (calls, or seconds), the busiest first; threads under 1 us left out.
void print_thread_times(std::string const& side, std::string const& what, ThreadTimes const& before, ThreadTimes const& after, double per)
{
    if (!DETAIL)
        return;
    std::vector<std::pair<double, std::string>> shares;
    for (auto const& [thread, ns] : after) {
        auto was = before.find(thread);
        double us = (ns - (was == before.end() ? 0.0 : was->second)) / 1000.0 / per;
        if (us >= 1.0)
            shares.emplace_back(us, thread);
    }
    std::ranges::sort(shares, std::greater {});
    std::printf("detail %s processor time %s (us):", side.c_str(), what.c_str());
    for (auto const& [us, thread] : shares)
        std::printf(" %s %.1f;", thread.c_str(), us);
    std::printf("\n");
    std::fflush(stdout);
}

struct Setup {
    std::string program;
    std::string least;
    std::string url;
    std::filesystem::path work;
    std::map<std::string, std::string> program_env;
    // The least program's: GSK_RENDERER as the program's windows draw (window_renderer.h).
    std::map<std::string, std::string> least_env;
    std::map<int, std::string> workspaces; // tab count -> workspace id
    // The program's answer to the round trip's command, as JSON: the least program answers a text
    // of the same size.
    std::string answer;
    // The program's web views, counted from its own traces, so that the least program gets as
    // many: those of Home, and those of a workspace window besides its tabs (toolbar, rail).
    int home_views { 1 };
    int window_views { 0 };
};

constexpr int NEW_TABS = 5;
// How long a tab that was switched to stays shown after its page loaded, on both sides: long
// enough for it to be drawn, as a tab a person switches to is.
constexpr auto SHOWN = 500ms;
constexpr int RELOADS = 5;
// The round trip: calls not counted, then batches of calls, each timed on its own.
constexpr int WARM_CALLS = 100;
constexpr int BATCHES = 30;
constexpr int BATCH_CALLS = 100;
// Both sides sit still this long before the round trip, on the settled page: what each does
// while nothing is asked (its frames, its timers) is shown with --detail, and is there in the
// round trip too.
constexpr auto ROUND_TRIP_IDLE = 2000ms;

// Waits until the tree's main threads together used less than 5% of a core over half a second
// (a redraw of a clock a second is below that), at most 10 s; how long it waited, in ms. The same
// for both sides, so that a one-off stretch of work (the program's Home redraws itself when its
// window takes the focus) is not what the round trip measures; --detail shows it while idle.
double wait_quiet(Child& child)
{
    auto const started = std::chrono::steady_clock::now();
    auto mains = [&] {
        double ns = 0;
        for (auto const& [thread, time] : tree_thread_times(child.pid()))
            if (thread.ends_with(" main"))
                ns += time;
        return ns;
    };
    while (std::chrono::steady_clock::now() - started < 10s) {
        double before = mains();
        child.idle(500ms);
        if (mains() - before < 25e6)
            break;
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// The round trip's figures from the batch means a page reported: their median and their mean.
void round_trip_figures(Figures& figures, std::string const& side, std::vector<double> const& means)
{
    if (means.size() != static_cast<std::size_t>(BATCHES)) {
        std::fprintf(stderr, "%s round trip: %zu of %d batches reported\n", side.c_str(), means.size(), BATCHES);
        return;
    }
    double sum = 0;
    for (double mean : means)
        sum += mean;
    figures["round_trip_us"] = median(means);
    figures["round_trip_mean_us"] = sum / static_cast<double>(means.size());
    if (DETAIL) {
        std::printf("detail %s round trip batch means (us):", side.c_str());
        for (double mean : means)
            std::printf(" %.0f", mean);
        std::printf("\n");
        std::fflush(stdout);
    }
}

// The least program ------------------------------------------------------------------------------

// Writes a request to the least program and waits for its "done" line.
bool least_request(Child& child, std::string const& request)
{
    auto from = child.err_lines.size();
    child.write_line(request);
    return child.wait([&] {
        for (auto i = from; i < child.err_lines.size(); ++i)
            if (child.err_lines[i] == "done " + request)
                return true;
        return false;
    });
}

// With --stages: every step a side traced up to `last`, as "step <phase>" from exec.
void keep_steps(Figures& figures, Child const& child, std::string const& last)
{
    auto until = trace_at(child, last);
    if (!until)
        return;
    for (auto const& trace : child.traces) {
        if (trace.at <= *until)
            figures.try_emplace(fmt::format("step {}", trace.phase), trace.at - child.started_at());
    }
}

// Every traced step of a side's launch, in the order of its median instant, with the time from
// the step before: where the start goes, on each side alike.
void print_steps(std::string const& side, std::vector<Figures> const& rounds)
{
    std::map<std::string, std::vector<double>> steps;
    for (auto const& figures : rounds)
        for (auto const& [name, at] : figures)
            if (name.starts_with("step "))
                steps[name.substr(5)].push_back(at);
    std::vector<std::pair<double, std::string>> order;
    for (auto const& [name, at] : steps)
        order.emplace_back(median(at), name);
    std::ranges::sort(order);
    std::printf("\n%s launch, every traced step (median ms from exec; +ms from the step before; runs seen):\n", side.c_str());
    double before = 0;
    for (auto const& [at, name] : order) {
        std::printf("  %7.1f  +%6.1f  %s (%zu)\n", at, at - before, name.c_str(), steps[name].size());
        before = at;
    }
}

Figures run_least(Setup const& setup, std::string const& scenario, int tabs)
{
    Figures figures;
    auto data = setup.work / "least";
    std::filesystem::create_directories(data);
    // As many views as the program has: Home's at start; with the workspace window its own (which
    // share Home's web process in the program, so they are related views here) and one per tab.
    Child child({ setup.least, "--data-dir", data.string(), "--url", setup.url, "--views", std::to_string(setup.home_views), "--related",
                    std::to_string(setup.window_views), "--answer", setup.answer, "--plain-own", "1" },
        setup.least_env);
    if (!child.wait([&] { return loaded_views(child, "v").size() >= static_cast<std::size_t>(setup.home_views); })) {
        std::fprintf(stderr, "least %s: the home views did not load\n", scenario.c_str());
        return figures;
    }
    int views = setup.home_views;
    if (scenario == "launch") {
        figures["launch_ms"] = *trace_at(child, "view v0 loaded") - child.started_at();
        if (STAGES)
            keep_steps(figures, child, "view v0 loaded");
    } else {
        // The steps the program is driven through, in its order and with its waits: the workspace
        // window with its first tab shown, then every other tab shown once, then the first shown
        // again; each tab shown stays until its page has loaded and had time to be drawn.
        auto shown = [&](int view) {
            auto label = fmt::format("v{}", view);
            if (!child.wait([&] { return loaded_views(child, "v").contains(label); }))
                return false;
            child.idle(SHOWN);
            return true;
        };
        bool done = least_request(child, "open") && shown(views + setup.window_views);
        views += setup.window_views + 1;
        for (int i = 1; i < tabs && done; ++i)
            done = least_request(child, fmt::format("show {}", i)) && shown(views++);
        if (tabs > 1 && done)
            done = least_request(child, "show 0") && shown(views - tabs);
        if (!done || !child.wait([&] { return loaded_views(child, "v").size() >= static_cast<std::size_t>(views); })) {
            std::fprintf(stderr, "least %s %d: %zu of %d views loaded\n", scenario.c_str(), tabs, loaded_views(child, "v").size(), views);
            return figures;
        }
    }
    figures["pss_mib"] = settled_pss(child);
    print_tree_detail("least", fmt::format("{} {}", scenario, tabs), child.pid());
    if (scenario == "tabs" && tabs == 1) {
        // The round trip first, on the settled page; then new tabs, each a view of its own, and
        // reloads of the shown one.
        auto from = child.err_lines.size();
        auto idle_before = tree_thread_times(child.pid());
        child.idle(ROUND_TRIP_IDLE);
        print_thread_times("least", "while idle before the round trip, per second", idle_before, tree_thread_times(child.pid()), ROUND_TRIP_IDLE.count() / 1000.0);
        double quiet_ms = wait_quiet(child);
        if (DETAIL)
            std::printf("detail least quiet after %.0f ms more\n", quiet_ms);
        auto cpu_before = tree_thread_times(child.pid());
        child.write_line(fmt::format("round-trip {} {} {}", WARM_CALLS, BATCHES, BATCH_CALLS));
        child.wait([&] {
            for (auto i = from; i < child.err_lines.size(); ++i)
                if (child.err_lines[i].starts_with("result round-trip "))
                    return true;
            return false;
        });
        for (auto i = from; i < child.err_lines.size(); ++i)
            if (child.err_lines[i].starts_with("result round-trip ")) {
                std::vector<double> means;
                std::istringstream in(child.err_lines[i].substr(18));
                for (double mean = 0; in >> mean && mean > 0;)
                    means.push_back(mean);
                round_trip_figures(figures, "least", means);
            }
        print_thread_times("least", "in the round trip, per call", cpu_before, tree_thread_times(child.pid()), WARM_CALLS + BATCHES * BATCH_CALLS);
        int next = views;
        std::vector<double> firsts, reloads;
        for (int i = 0; i < NEW_TABS; ++i, ++next) {
            auto from = child.traces.size();
            auto label = fmt::format("v{}", next);
            double asked = child.write_line("tab");
            std::optional<std::pair<std::string, double>> done;
            child.wait([&] { return (done = next_load(child, "v", from, [&](auto const& l) { return l == label; })).has_value(); });
            if (done)
                firsts.push_back(done->second - asked);
            child.idle(300ms);
        }
        for (int i = 0; i < RELOADS; ++i) {
            auto from = child.traces.size();
            auto label = fmt::format("v{}", next - 1);
            double asked = child.write_line("reload");
            std::optional<std::pair<std::string, double>> done;
            child.wait([&] { return (done = next_load(child, "v", from, [&](auto const& l) { return l == label; })).has_value(); });
            if (done)
                reloads.push_back(done->second - asked);
            child.idle(300ms);
        }
        figures["new_tab_ms"] = median(firsts);
        figures["reload_ms"] = median(reloads);
    }
    child.write_line("quit");
    child.wait_exit(10s);
    return figures;
}

// The program ----------------------------------------------------------------------------------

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

std::filesystem::path program_data(Setup const& setup) { return setup.work / "program"; }

// A remembered account with workspaces of 1, 10 and 20 tabs, all closed, so that the program
// starts at Home.
bool prepare_program(Setup& setup, std::filesystem::path const& service_folder)
{
    Child child({ setup.program, "--drive", "--data-dir", program_data(setup).string() }, setup.program_env);
    Drive drive(child);
    if (!child.wait([&] { return trace_at(child, "view main loaded").has_value(); })) {
        std::fputs("side by side: the program's home view did not load\n", stderr);
        return false;
    }
    std::optional<std::string> renderer;
    child.wait([&] { return (renderer = gsk_renderer_of(child.err_lines)).has_value(); }, 10s);
    setup.least_env = least_renderer_env(renderer, "side by side");
    child.idle(2s);
    auto not_tab = [](std::string const& label) { return !label.starts_with("tabwv_"); };
    auto home_views = loaded_views(child, "");
    std::erase_if(home_views, [&](std::string const& label) { return !not_tab(label); });
    std::string const email = "bench@x.test";
    std::string const password = "a long enough password";
    auto flow = drive.call("sync_sign_up_start", { { "email", email }, { "password", password } });
    std::string code;
    {
        std::ifstream in(service_folder / "verification-codes.txt");
        for (std::string address, each; in >> address >> each;)
            if (address == email)
                code = each;
    }
    auto finished = drive.call("sync_sign_up_finish", { { "email", email }, { "password", password }, { "name", "Bench" },
                                                         { "flowId", flow["ok"] }, { "code", code }, { "remember", true } });
    if (!finished.contains("ok")) {
        std::fprintf(stderr, "side by side: sign-up failed: %s / %s\n", flow.dump().c_str(), finished.dump().c_str());
        return false;
    }
    auto version = drive.call("core_version");
    if (!version.contains("ok")) {
        std::fprintf(stderr, "side by side: core_version: %s\n", version.dump().c_str());
        return false;
    }
    setup.answer = version["ok"].dump();
    for (int tabs : { 1, 10, 20 }) {
        auto created = drive.call("create_workspace", { { "input", { { "name", fmt::format("bench {}", tabs) } } } });
        auto id = created["ok"].value("id", std::string());
        if (id.empty() || !drive.call("open_workspace", { { "id", id } }).contains("ok")) {
            std::fprintf(stderr, "side by side: workspace: %s\n", created.dump().c_str());
            return false;
        }
        (void)drive.call("navigate_workspace", { { "workspaceId", id }, { "url", setup.url } });
        for (int i = 1; i < tabs; ++i)
            (void)drive.call("create_tab", { { "workspaceId", id }, { "url", setup.url } });
        auto rows = drive.call("get_tabs", { { "workspaceId", id } })["ok"];
        if (!rows.is_array() || rows.size() != static_cast<std::size_t>(tabs)) {
            std::fprintf(stderr, "side by side: workspace of %d tabs has %s\n", tabs, rows.dump().c_str());
            return false;
        }
        (void)drive.call("switch_tab", { { "workspaceId", id }, { "tabId", rows[0]["id"] } });
        if (tabs == 1) {
            // The window's own views, named after its workspace, once its tab has loaded.
            child.wait([&] { return !loaded_views(child, "tabwv_").empty(); });
            child.idle(2s);
            auto safe = id;
            std::ranges::replace(safe, '-', '_');
            auto labels = loaded_views(child, "");
            setup.window_views = static_cast<int>(std::ranges::count_if(
                labels, [&](std::string const& label) { return not_tab(label) && !home_views.contains(label) && label.find(safe) != std::string::npos; }));
        }
        (void)drive.call("close_workspace", { { "id", id } });
        setup.workspaces[tabs] = id;
    }
    setup.home_views = std::max<int>(1, static_cast<int>(home_views.size()));
    (void)drive.control({ { "ctl", "quit" } });
    child.wait_exit(30s);
    return true;
}

// With --detail: the program's own pages (Home, a workspace window's toolbar and side strip) --------
// They share one web process. Its PSS at Home alone and once a workspace window's views are there
// shows what those views add; each view reports the scripts it loaded (its entry, and what the
// front end's loader named for each chunk it fetched) and their sizes as served by the program's
// own scheme, and the JS heap its engine tells a page (WebKitGTK tells none: the process's
// anonymous PSS is where that heap is).

struct OwnPages {
    pid_t pid { 0 };
    double pss { NAN };
    double anon { NAN };
};

// The process's PSS and anonymous PSS in MiB, or none once it ended.
std::optional<std::pair<double, double>> process_pss(pid_t pid)
{
    auto rollup = read_proc_file(fmt::format("/proc/{}/smaps_rollup", pid));
    if (!rollup)
        return std::nullopt;
    double pss = 0, anon = 0;
    std::istringstream lines(*rollup);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Pss:"))
            pss += std::stod(line.substr(4)) / 1024.0;
        else if (line.starts_with("Pss_Anon:"))
            anon += std::stod(line.substr(9)) / 1024.0;
    }
    return std::pair { pss, anon };
}

// At Home, before any workspace window: the one web process of the tree is the own pages' one.
OwnPages own_pages_at_home(Child& child)
{
    OwnPages own;
    if (!DETAIL)
        return own;
    settled_pss(child);
    std::vector<pid_t> web;
    for (pid_t pid : process_tree(child.pid())) {
        auto comm = read_proc_file(fmt::format("/proc/{}/comm", pid)).value_or("");
        if (comm.starts_with("WebKitWebProces"))
            web.push_back(pid);
    }
    if (web.size() != 1) {
        std::printf("detail own pages: %zu web processes at Home, none taken as the own pages'\n", web.size());
        return own;
    }
    own.pid = web.front();
    if (auto now = process_pss(own.pid))
        std::tie(own.pss, own.anon) = *now;
    return own;
}

// Each own view's scripts (bytes as served, counted in the page) and the own pages' process now
// against at Home.
void print_own_views(Child& child, Drive& drive, OwnPages const& home)
{
    if (!DETAIL)
        return;
    std::set<std::string> labels;
    for (auto const& label : loaded_views(child, ""))
        if (!label.starts_with("tabwv_"))
            labels.insert(label);
    static constexpr char const* REPORT = R"JS((async () => {
const names = [...new Set([...document.scripts].map((s) => s.src)
  .concat([...document.querySelectorAll('link[rel=modulepreload]')].map((l) => l.href))
  .concat(performance.getEntriesByType('resource').map((e) => e.name)).filter((n) => n.endsWith('.js')))];
let bytes = 0;
for (const name of names) { try { bytes += (await (await fetch(name)).arrayBuffer()).byteLength; } catch { } }
const memory = performance.memory ? performance.memory.usedJSHeapSize : null;
await window.__TOVELIN__.emit('bench-view-scripts', JSON.stringify({ label: window.__TOVELIN__.label, scripts: names.length, bytes, heap: memory,
  names: names.map((n) => n.slice(n.lastIndexOf('/') + 1)) }));
})();)JS";
    for (auto const& label : labels) {
        (void)drive.control({ { "ctl", "eval" }, { "label", label }, { "script", REPORT } });
        auto event = drive.wait_for([&](Json const& line) {
            if (line.value("event", "") != "bench-view-scripts" || !line["payload"].is_string())
                return false;
            auto payload = Json::parse(line["payload"].get<std::string>(), nullptr, false);
            return payload.is_object() && payload.value("label", "") == label;
        }, 20s);
        if (!event) {
            std::printf("detail view %s: no report of its scripts\n", label.c_str());
            continue;
        }
        auto payload = Json::parse((*event)["payload"].get<std::string>(), nullptr, false);
        std::string heap = payload["heap"].is_number() ? fmt::format("{:.1f} MiB", payload["heap"].get<double>() / 1048576.0) : "not given";
        std::printf("detail view %-40s scripts %2d %7.1f kB; JS heap %s; %s\n", label.c_str(), payload.value("scripts", 0),
            payload.value("bytes", 0.0) / 1000.0, heap.c_str(), payload["names"].dump().c_str());
    }
    if (home.pid == 0)
        return;
    if (auto now = process_pss(home.pid))
        // The anonymous part is the views' own: the file-backed part of PSS moves with every other
        // process on the machine that maps the same libraries (the tab's web process among them).
        std::printf("detail own pages' web process %d: at Home %.1f MiB (anon %.1f); with a workspace window's views %.1f MiB (anon %.1f): %+.1f MiB (anon %+.1f)\n",
            home.pid, home.pss, home.anon, now->first, now->second, now->first - home.pss, now->second - home.anon);
    std::fflush(stdout);
}

Figures run_program(Setup const& setup, std::string const& scenario, int tabs)
{
    Figures figures;
    if (scenario == "launch") {
        // As a person starts it.
        Child child({ setup.program, "--data-dir", program_data(setup).string() }, setup.program_env);
        if (!child.wait([&] { return trace_at(child, "view main loaded").has_value(); })) {
            std::fputs("program launch: the home view did not load\n", stderr);
            return figures;
        }
        figures["launch_ms"] = *trace_at(child, "view main loaded") - child.started_at();
        for (auto const* phase : { "main entered", "shell activated", "web context made", "home window made", "set-up begins",
                 "subsystems made", "set-up done", "view main committed", "view main loaded" }) {
            if (auto at = trace_at(child, phase))
                figures[fmt::format("at {}", phase)] = *at - child.started_at();
        }
        if (STAGES)
            keep_steps(figures, child, "view main loaded");
        figures["pss_mib"] = settled_pss(child);
        print_tree_detail("program", "launch 0", child.pid());
        child.end();
        return figures;
    }
    Child child({ setup.program, "--drive", "--data-dir", program_data(setup).string() }, setup.program_env);
    Drive drive(child);
    if (!child.wait([&] { return trace_at(child, "view main loaded").has_value(); })) {
        std::fputs("program: the home view did not load\n", stderr);
        return figures;
    }
    auto own_pages = tabs == 1 ? own_pages_at_home(child) : OwnPages {};
    auto id = setup.workspaces.at(tabs);
    if (!drive.call("open_workspace", { { "id", id } }).contains("ok")) {
        std::fputs("program: open_workspace failed\n", stderr);
        return figures;
    }
    auto rows = drive.call("get_tabs", { { "workspaceId", id } })["ok"];
    std::size_t expect = rows.is_array() ? rows.size() : 1;
    // Every tab shown once in order, each until its page has loaded and had time to be drawn, as
    // a person goes through them, then the first shown again (the others then sleep in the asleep
    // scenario: a tab sleeps only after it was loaded and hidden).
    auto shown = [&](Json const& row) {
        auto label = fmt::format("tabwv_{}", row["id"].get<std::string>());
        std::ranges::replace(label, '-', '_');
        if (!child.wait([&] { return loaded_views(child, "tabwv_").contains(label); }))
            return false;
        child.idle(SHOWN);
        return true;
    };
    bool done = rows.is_array() && !rows.empty() && shown(rows[0]);
    for (std::size_t i = 1; done && i < rows.size(); ++i)
        done = drive.call("switch_tab", { { "workspaceId", id }, { "tabId", rows[i]["id"] } }).contains("ok") && shown(rows[i]);
    if (done && rows.size() > 1)
        done = drive.call("switch_tab", { { "workspaceId", id }, { "tabId", rows[0]["id"] } }).contains("ok") && shown(rows[0]);
    if (!done) {
        std::fprintf(stderr, "program %s %d: a tab was not shown: %s\n", scenario.c_str(), tabs, rows.dump().c_str());
        return figures;
    }
    if (!child.wait([&] { return loaded_views(child, "tabwv_").size() >= expect; })) {
        std::fprintf(stderr, "program %s %d: %zu of %zu tabs loaded\n", scenario.c_str(), tabs, loaded_views(child, "tabwv_").size(), expect);
        return figures;
    }
    if (scenario == "asleep") {
        // The idle sweep, run now instead of after half an hour: every hidden tab gives its view back.
        auto slept = drive.control({ { "ctl", "sleep-hidden-tabs" } });
        auto now = drive.call("get_tabs", { { "workspaceId", id } })["ok"];
        auto asleep = now.is_array() ? std::ranges::count_if(now, [](Json const& row) { return row.value("isAsleep", false); }) : 0;
        if (!slept || !slept->contains("ok") || asleep != tabs - 1) {
            std::fprintf(stderr, "program asleep %d: %ld tabs asleep (%s)\n", tabs, static_cast<long>(asleep), slept ? slept->dump().c_str() : "no answer");
            return figures;
        }
        figures["asleep_tabs"] = static_cast<double>(asleep);
    }
    figures["pss_mib"] = settled_pss(child);
    print_tree_detail("program", fmt::format("{} {}", scenario, tabs), child.pid());
    if (scenario == "tabs" && tabs == 1)
        print_own_views(child, drive, own_pages);
    if (scenario == "tabs" && tabs == 1) {
        // The same loop as the least program's, through the program's bridge; the page reports
        // the batch means as an event, which the driver passes on.
        auto script = fmt::format(R"JS((async () => {{
const send = () => window.__TOVELIN__.invoke('core_version', {{}});
for (let i = 0; i < {0}; i++) await send();
const means = [];
for (let b = 0; b < {1}; b++) {{
  const started = performance.now();
  for (let i = 0; i < {2}; i++) await send();
  means.push((performance.now() - started) * 1000 / {2});
}}
await window.__TOVELIN__.emit('bench-round-trip', means);
}})();)JS", WARM_CALLS, BATCHES, BATCH_CALLS);
        auto idle_before = tree_thread_times(child.pid());
        child.idle(ROUND_TRIP_IDLE);
        print_thread_times("program", "while idle before the round trip, per second", idle_before, tree_thread_times(child.pid()), ROUND_TRIP_IDLE.count() / 1000.0);
        double quiet_ms = wait_quiet(child);
        if (DETAIL)
            std::printf("detail program quiet after %.0f ms more\n", quiet_ms);
        auto cpu_before = tree_thread_times(child.pid());
        (void)drive.control({ { "ctl", "eval" }, { "label", "main" }, { "script", script } });
        auto event = drive.wait_for([](Json const& line) { return line.value("event", "") == "bench-round-trip"; });
        print_thread_times("program", "in the round trip, per call", cpu_before, tree_thread_times(child.pid()), WARM_CALLS + BATCHES * BATCH_CALLS);
        if (event) {
            std::vector<double> means;
            for (auto const& mean : (*event)["payload"])
                if (mean.is_number())
                    means.push_back(mean.get<double>());
            round_trip_figures(figures, "program", means);
        }
        std::vector<double> firsts, reloads;
        std::string newest;
        for (int i = 0; i < NEW_TABS; ++i) {
            auto seen = loaded_views(child, "tabwv_");
            auto from = child.traces.size();
            double asked = 0;
            auto answer = drive.call("create_tab", { { "workspaceId", id }, { "url", setup.url } }, &asked);
            std::optional<std::pair<std::string, double>> done;
            child.wait([&] { return (done = next_load(child, "tabwv_", from, [&](auto const& l) { return !seen.contains(l); })).has_value(); });
            if (done) {
                firsts.push_back(done->second - asked);
                newest = done->first;
            } else {
                std::fprintf(stderr, "program: a new tab did not load: %s\n", answer.dump().c_str());
            }
            child.idle(300ms);
        }
        for (int i = 0; i < RELOADS && !newest.empty(); ++i) {
            auto from = child.traces.size();
            double asked = 0;
            (void)drive.call("workspace_reload", { { "workspaceId", id } }, &asked);
            std::optional<std::pair<std::string, double>> done;
            child.wait([&] { return (done = next_load(child, "tabwv_", from, [&](auto const& l) { return l == newest; })).has_value(); });
            if (done)
                reloads.push_back(done->second - asked);
            child.idle(300ms);
        }
        figures["new_tab_ms"] = median(firsts);
        figures["reload_ms"] = median(reloads);
        // The workspace is kept with its one tab for the next round: the new tabs are closed.
        auto now = drive.call("get_tabs", { { "workspaceId", id } })["ok"];
        for (auto const& row : now.is_array() ? now : Json::array()) {
            bool original = std::ranges::any_of(rows, [&](Json const& kept) { return kept["id"] == row["id"]; });
            if (!original)
                (void)drive.call("close_tab", { { "workspaceId", id }, { "tabId", row["id"] } });
        }
        auto left = drive.call("get_tabs", { { "workspaceId", id } })["ok"];
        if (!left.is_array() || left.size() != rows.size())
            std::fprintf(stderr, "program: the workspace kept %s after closing the new tabs\n", left.dump().c_str());
    }
    (void)drive.control({ { "ctl", "quit" } });
    child.wait_exit(30s);
    return figures;
}

// The report -------------------------------------------------------------------------------------

struct Row {
    std::string name;
    std::string scenario;
    int tabs;
    std::string figure;
    std::string unit;
};

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    std::set<std::string> only;
    std::string program; // another build of the program, to compare before and after a change
    for (int i = 1; i < argc; ++i) {
        std::string_view option = argv[i];
        if (option == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (option == "--only" && i + 1 < argc)
            only.insert(argv[++i]);
        else if (option == "--detail")
            DETAIL = true;
        else if (option == "--stages")
            STAGES = true;
        else if (option == "--program" && i + 1 < argc)
            program = argv[++i];
    }
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        std::fputs("side by side bench: needs a display and a session bus (xvfb-run -a dbus-run-session -- ...)\n", stderr);
        return 0;
    }
    Setup setup;
    setup.program = program.empty() ? tovelin::testing::built_path(TOVELIN_PROGRAM) : program;
    setup.least = tovelin::testing::built_path(TOVELIN_LEAST_PROGRAM);
    setup.work = std::filesystem::temp_directory_path() / fmt::format("side-by-side-{}", getpid());
    std::filesystem::create_directories(setup.work / "config");
    std::filesystem::create_directories(setup.work / "service");
    LoopbackPage page;
    setup.url = page.url();

    // The stand-in service: the program signs in there and syncs with it, never with the internet.
    Child service({ tovelin::testing::built_path(TOVELIN_SERVICE_PROGRAM), "--data", (setup.work / "service").string(), "--test-mode" }, {});
    std::string base;
    service.wait([&] {
        std::ifstream in(setup.work / "service" / "address");
        return std::getline(in, base) && !base.empty();
    }, 20s);
    if (base.empty()) {
        std::fputs("side by side: the stand-in service did not start\n", stderr);
        return 1;
    }
    setup.program_env = { { "TOVELIN_API_URL", base }, { "TOVELIN_IDENTITY_URL", base }, { "XDG_CONFIG_HOME", (setup.work / "config").string() } };
    if (!prepare_program(setup, setup.work / "service"))
        return 1;

    std::printf("side by side: %d rounds; load before: %s\n", rounds, load_average().c_str());
    std::printf("views on each side: %d at Home; a workspace window's %d besides its tabs\n", setup.home_views, setup.window_views);
    struct Scenario {
        std::string name;
        int tabs;
    };
    std::vector<Scenario> const scenarios { { "launch", 0 }, { "tabs", 1 }, { "tabs", 10 }, { "asleep", 20 } };
    // figures[scenario index][side] -> one Figures per round
    std::vector<std::map<std::string, std::vector<Figures>>> runs(scenarios.size());
    // One launch of each side first, not counted: the first start after a build reads every
    // library from disk, which neither side's later starts do.
    (void)run_least(setup, "launch", 0);
    (void)run_program(setup, "launch", 0);
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t s = 0; s < scenarios.size(); ++s) {
            auto const& scenario = scenarios[s];
            if (!only.empty() && !only.contains(scenario.tabs ? fmt::format("{}{}", scenario.name, scenario.tabs) : scenario.name))
                continue;
            // The side that goes first alternates between rounds.
            bool least_first = (round + static_cast<int>(s)) % 2 == 0;
            for (int turn = 0; turn < 2; ++turn) {
                bool least = least_first == (turn == 0);
                auto figures = least ? run_least(setup, scenario.name, scenario.tabs) : run_program(setup, scenario.name, scenario.tabs);
                runs[s][least ? "least" : "program"].push_back(figures);
            }
        }
        std::printf("round %d done; load: %s\n", round + 1, load_average().c_str());
        std::fflush(stdout);
    }

    std::vector<Row> const rows {
        { "start to the first view loaded", "launch", 0, "launch_ms", "ms" },
        { "memory (PSS of the process tree), home only", "launch", 0, "pss_mib", "MiB" },
        { "home + a workspace with 1 tab", "tabs", 1, "pss_mib", "MiB" },
        { "10 tabs, all loaded", "tabs", 10, "pss_mib", "MiB" },
        { "20 tabs loaded, then 19 asleep (least: 20 loaded)", "asleep", 20, "pss_mib", "MiB" },
        { "command round trip (median of the batch means)", "tabs", 1, "round_trip_us", "us" },
        { "command round trip (mean of all calls)", "tabs", 1, "round_trip_mean_us", "us" },
        { "a new tab's first load of a small page", "tabs", 1, "new_tab_ms", "ms" },
        { "a reload of the shown tab", "tabs", 1, "reload_ms", "ms" },
    };
    std::printf("\n| scenario | least program / Tovelin | ratio (median of %d paired) | ratio range |\n|---|---|---|---|\n", rounds);
    for (auto const& row : rows) {
        std::size_t s = 0;
        while (!(scenarios[s].name == row.scenario && scenarios[s].tabs == row.tabs))
            ++s;
        if (runs[s]["least"].size() < static_cast<std::size_t>(rounds) || runs[s]["program"].size() < static_cast<std::size_t>(rounds))
            continue; // not run (--only)
        std::vector<double> least, program, ratios;
        for (int round = 0; round < rounds; ++round) {
            auto const& l = runs[s]["least"][static_cast<std::size_t>(round)];
            auto const& p = runs[s]["program"][static_cast<std::size_t>(round)];
            auto lf = l.find(row.figure);
            auto pf = p.find(row.figure);
            if (lf != l.end() && std::isfinite(lf->second))
                least.push_back(lf->second);
            if (pf != p.end() && std::isfinite(pf->second))
                program.push_back(pf->second);
            if (lf != l.end() && pf != p.end() && lf->second > 0 && std::isfinite(pf->second))
                ratios.push_back(pf->second / lf->second);
        }
        auto [low, high] = ratios.empty() ? std::pair<double, double> { NAN, NAN } : std::pair<double, double> { *std::ranges::min_element(ratios), *std::ranges::max_element(ratios) };
        std::printf("| %s | %.0f / %.0f %s | %.2fx | %.2f-%.2fx |\n", row.name.c_str(), median(least), median(program), row.unit.c_str(),
            median(ratios), low, high);
    }
    // Where the program's launch goes: each traced step, from exec, median over the rounds.
    std::printf("\nprogram launch, from exec (median ms):");
    for (auto const* phase : { "main entered", "shell activated", "web context made", "home window made", "set-up begins", "subsystems made",
             "set-up done", "view main committed", "view main loaded" }) {
        std::vector<double> at;
        for (auto const& figures : runs[0]["program"])
            if (auto it = figures.find(fmt::format("at {}", phase)); it != figures.end())
                at.push_back(it->second);
        std::printf(" %s %.0f;", phase, median(at));
    }
    if (STAGES) {
        print_steps("program", runs[0]["program"]);
        print_steps("least", runs[0]["least"]);
    }
    std::printf("\nload after: %s\n", load_average().c_str());
    service.end();
    std::error_code ignored;
    std::filesystem::remove_all(setup.work, ignored);
    return 0;
}
