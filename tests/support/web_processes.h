#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tovelin::testing {

// The pids of the web processes below this process (the sandbox starts them as grandchildren).
inline std::vector<pid_t> web_processes_below_this()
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
        if (!command.starts_with("WebKitWebProces"))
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

} // namespace tovelin::testing
