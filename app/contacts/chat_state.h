#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace tovelin::contacts::chat {

// What the chat keeps in memory for one App: whether a poll runs (polls never overlap) and the
// conversation the chat screen shows (it never alerts).
struct ChatState {
    std::atomic<bool> polling { false };
    std::mutex active_mutex;
    std::optional<std::string> active_conversation;
};

} // namespace tovelin::contacts::chat
