#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The idle watch: while an entry runs, a stretch without input past the user's threshold becomes
// a question when the user comes back; two hours without input stop the clock. Pure: every input
// is in IdleInput, every output is an action.
namespace tovelin::timer_core::idle {

// The running entry the watch is about.
struct Quiet {
    std::string workspace_id;
    std::string segment_id;
    std::string category_id;
    bool operator==(Quiet const&) const = default;
};

struct IdleInput {
    bool idle_known { false };
    std::uint64_t idle_seconds { 0 };
    std::optional<Quiet> quiet; // none when nothing runs, or its workspace is paused
    std::int64_t now_unix { 0 };
    std::uint64_t gap { 0 };     // seconds since the previous heartbeat
    std::int64_t ask_after { 0 }; // the ask threshold in seconds; 0 or less: only the two-hour stop
    bool attended { false };     // audio, camera or microphone, or a phone-call or meeting category
    bool capturing { false };    // camera or microphone
};

// Stop the clock and trim the entry back to `at` (the last input).
struct Stop {
    std::string segment_id;
    std::int64_t at { 0 };
    bool operator==(Stop const&) const = default;
};
// A finished unattended stretch to ask about.
struct Closed {
    Quiet quiet;
    std::int64_t since { 0 };
    std::int64_t last { 0 };
    bool stopped { false };
    bool operator==(Closed const&) const = default;
};
using IdleAction = std::variant<Stop, Closed>;

inline constexpr std::int64_t HARD_STOP = 7200;

class IdleWatch {
public:
    // At most two actions, in the order they arose.
    std::vector<IdleAction> observe(IdleInput const&);

    struct Stretch {
        Quiet quiet;
        std::int64_t since { 0 };
        std::int64_t last { 0 };
        bool stopped { false };
    };
    std::optional<Stretch> open;
};

} // namespace tovelin::timer_core::idle
