#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace tovelin::contacts::mailwatch {

// One web-mail tab: the workspace it was first counted in, the unread number of its title and
// the part of it the user has seen. After every change the baseline is at most the count.
struct TabMail {
    std::string workspace_id;
    std::uint32_t count { 0 };
    std::uint32_t baseline { 0 };
};

// The watch's memory for one App. The two mutexes are never held together.
struct WatchState {
    std::mutex tabs_mutex;
    std::map<std::string, TabMail> tabs;
    std::mutex alerted_mutex;
    std::set<std::string> alerted;
};

} // namespace tovelin::contacts::mailwatch
