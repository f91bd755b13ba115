#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The integrity rules: state machines fed one observation of the user and the timer every few
// seconds, answering with what looks wrong. They touch no file, clock, lock or thread: every input
// is in the sample, every output is the return value.
namespace tovelin::timer_core::integrity {

// What the timer was doing when the sample was taken.
struct TimerFacts {
    std::optional<std::uint64_t> since_write; // seconds since the running entry was opened or written
    std::optional<std::string> recording;     // workspace of the running entry
    std::optional<std::string> start_error;
    std::optional<std::string> write_error;
    bool paused { false };
};
// The timer lock was held by someone else: nothing is known about the timer.
struct Busy { };
using Facts = std::variant<Busy, TimerFacts>;

// What has the keyboard focus.
struct FocusWorkspace {
    std::string id;
};
struct FocusHome { };
struct FocusOther { };
using Foreground = std::variant<FocusWorkspace, FocusHome, FocusOther>;

struct Sample {
    std::optional<std::uint64_t> idle_seconds;
    std::optional<std::uint64_t> beat_age;
    Facts facts { Busy {} };
    Foreground foreground { FocusOther {} };
    std::uint64_t mono_seconds { 0 };
    std::int64_t now_unix { 0 };
};

struct Finding {
    std::string reason;
    std::string workspace_id;
    std::string kind; // "unrecorded" or "unrecorded-ongoing"
    std::int64_t from_unix { 0 };
    std::int64_t to_unix { 0 };
    std::int64_t seconds { 0 };
    bool offer { false };
    bool operator==(Finding const&) const = default;
};

struct Candidate {
    std::string workspace_id;
    std::string reason;
    std::int64_t start_unix { 0 };
    std::uint64_t start_mono { 0 };
    std::int64_t seconds { 0 };
};

struct OpenStretch {
    std::string workspace_id;
    std::string reason;
    std::int64_t from_unix { 0 };
    std::int64_t seen_unix { 0 };
    std::int64_t seconds { 0 };
    std::uint64_t seen_mono { 0 };
    bool reported { false };
};

// False for exactly the two unspecific reasons "no-progress" and "not-recording".
[[nodiscard]] bool is_specific(std::string_view reason);
// Ends a stretch: 60 counted seconds or more give one "unrecorded" finding.
void close(OpenStretch stretch, bool explicit_end, std::int64_t end, std::vector<Finding>& findings);

// Whether the workspace the user works in is being recorded; reports unrecorded stretches.
class Auditor {
public:
    std::vector<Finding> observe(Sample const&);

    std::optional<std::uint64_t> last_mono;
    std::optional<Candidate> candidate;
    std::optional<OpenStretch> open;
};

struct QuietRecord {
    std::string label;
    std::int64_t from_unix { 0 };
    std::int64_t to_unix { 0 };
    std::int64_t seconds { 0 };
    std::int64_t paused { 0 };
    std::int64_t home { 0 };
    std::int64_t other { 0 };
    std::int64_t idle { 0 };
    std::int64_t present { 0 };
    std::int64_t busy { 0 };
    std::int64_t unsampled { 0 };

    // The largest counter above 0 ("unsampled", "paused", "home", "other", "idle", "present",
    // "busy"; ties to the first), or "none".
    [[nodiscard]] std::string cause() const;
};

// Accounts for every stretch in which the timer recorded nothing, and on what the time went.
class QuietLedger {
public:
    std::optional<QuietRecord> observe(Sample const&, std::optional<std::string> const& label);
    void restart(std::int64_t at_unix, std::string label);

    struct Stretch {
        QuietRecord record; // label, start (from_unix) and the counters
        bool anchored { false };
    };
    std::optional<std::int64_t> last_unix;
    std::optional<Stretch> open;
};

// Inputs of the drift classifier.
struct DriftFacts {
    bool age_known { false };
    std::int64_t age_ms { 0 };
    bool prev_known { false };
    std::int64_t fell { 0 };
    bool pulled_known { false };
    std::int64_t pulled_ago { 0 };
    bool figure_ok { false };
    std::int64_t figure { 0 };
    std::int64_t shown { 0 };
    std::optional<std::string> stop_kind;
    std::int64_t stop_ago { 0 };
};
[[nodiscard]] std::string drift_reason(DriftFacts const&);

} // namespace tovelin::timer_core::integrity
