#pragma once

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovelin::testing {

// The whole of a small file, or what could be read of it. /proc files of a process that ends
// meanwhile fail to read; iostreams throw for that even without exceptions asked for.
inline std::string read_small_file(std::string const& path)
{
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "re")) {
        char buffer[512];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, got);
        std::fclose(file);
    }
    return text;
}

// The pids of the processes below this process whose name starts with `prefix` (the sandbox
// starts WebKit's processes as grandchildren).
inline std::vector<pid_t> processes_below_this(std::string_view prefix)
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (auto const& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::string name = entry.path().filename();
        if (!std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        if (!read_small_file(entry.path() / "comm").starts_with(prefix))
            continue;
        pid_t pid = std::stoi(name);
        for (pid_t at = pid; at > 1;) {
            std::string line = read_small_file("/proc/" + std::to_string(at) + "/stat");
            auto close = line.rfind(')');
            if (close == std::string::npos || close + 4 >= line.size())
                break;
            at = std::atoi(line.c_str() + close + 4); // ") S <ppid>"
            if (at == getpid()) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

// The pids of the web processes below this process.
inline std::vector<pid_t> web_processes_below_this()
{
    return processes_below_this("WebKitWebProces");
}

// A test run in a process of its own leaves WebKit's processes ending after it, and until they
// have, they still write into the run's data folder (the network process makes its storage
// folder again) after the test removed it. Once this process takes in its descendants' orphans,
// they become its own to wait for.
inline void take_in_orphans()
{
    (void)prctl(PR_SET_CHILD_SUBREAPER, 1); // without it they end on their own, after the clean-up
}

// Whether `folder` is what a run left of its data folder: empty, or holding WebKit's data or the
// workspaces' own, itself or in a folder inside it (a test that keeps its downloads beside it).
inline bool left_by_a_run(std::filesystem::path const& folder)
{
    std::error_code ec;
    auto holds = [&](std::filesystem::path const& at) {
        return std::filesystem::exists(at / "app-webdata", ec) || std::filesystem::exists(at / "workspaces", ec);
    };
    if (std::filesystem::is_empty(folder, ec) || holds(folder))
        return true;
    for (auto const& inner : std::filesystem::directory_iterator(folder, ec))
        if (inner.is_directory(ec) && holds(inner.path()))
            return true;
    return false;
}

// Once the test's process has ended: waits (at most 10 s) for the WebKit processes it left and
// reaps them, then removes what runs left of their data folders in the temporary folder, named
// after a process that `ended` names (each ends in that process's pid) and written since `started`.
inline void clean_up_after_test_processes(std::function<bool(pid_t)> const& ended, std::filesystem::file_time_type started)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::vector<pid_t> left;
        for (char const* name : { "WebKit", "bwrap", "xdg-dbus-proxy" })
            for (pid_t pid : processes_below_this(name))
                left.push_back(pid);
        for (pid_t pid : left)
            (void)waitpid(pid, nullptr, WNOHANG); // reaps those that are ours; others answer ECHILD
        if (left.empty() || std::chrono::steady_clock::now() > until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::error_code ec;
    for (auto const& entry : std::filesystem::directory_iterator(::testing::TempDir(), ec)) {
        std::string name = entry.path().filename();
        auto dash = name.rfind('-');
        if (dash == std::string::npos || dash + 1 == name.size()
            || !std::ranges::all_of(name.substr(dash + 1), [](char c) { return c >= '0' && c <= '9'; }) || name.size() - dash > 8)
            continue;
        if (!ended(static_cast<pid_t>(std::stol(name.substr(dash + 1)))) || std::filesystem::last_write_time(entry.path(), ec) < started || ec)
            continue;
        if (entry.is_directory(ec) && left_by_a_run(entry.path()))
            std::filesystem::remove_all(entry.path(), ec);
    }
}

} // namespace tovelin::testing
