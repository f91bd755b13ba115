#pragma once

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

// Resident memory of this process and every process it started (WebKit's web and network
// processes hold most of a page's memory), in MiB.
inline double process_tree_rss_mib(pid_t pid = ::getpid())
{
    double kib = 0;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            kib = std::stod(line.substr(6));
    }
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; children >> child;)
        kib += process_tree_rss_mib(child) * 1024.0;
    return kib / 1024.0;
}

// Proportional set size of this process and every process it started, in MiB: pages shared by
// several processes (the WebKit libraries every web process maps) count once in total instead of
// once per process, so it says what the tree costs the machine.
inline double process_tree_pss_mib(pid_t pid = ::getpid())
{
    double kib = 0;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind("Pss:", 0) == 0)
            kib = std::stod(line.substr(4));
    }
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; children >> child;)
        kib += process_tree_pss_mib(child) * 1024.0;
    return kib / 1024.0;
}
