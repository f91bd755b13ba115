#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovelin::testing {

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
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        if (!command.starts_with(prefix))
            continue;
        pid_t pid = std::stoi(name);
        for (pid_t at = pid; at > 1;) {
            std::ifstream stat("/proc/" + std::to_string(at) + "/stat");
            std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            auto close = line.rfind(')');
            if (close == std::string::npos)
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

} // namespace tovelin::testing
