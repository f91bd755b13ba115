#pragma once

#include "journal.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The entry being recorded: an open row of time_segments plus the in-memory account of how much of
// the passing time counts. Time is measured on the journal's monotonic clock between marks; a
// silence longer than the gap limit (the machine slept, the process froze) is never counted.
namespace tovelin::timer_core {

enum class CloseReason {
    User,
    Displaced,
    CrashRecovered,
    SystemGap,
    Unattended,
    SignedOut,
    UserPause,
    HomeFocus,
    WindowClose,
    TaskSwitch,
    WorkspaceSwitch,
    ReEnter,
    Cut,
};

// The close_reason text of each reason.
[[nodiscard]] std::string_view close_reason_text(CloseReason);

struct TickOutcome {
    enum class Kind { Recorded, GapClosed, AlreadyStopped, RowGone };
    Kind kind { Kind::AlreadyStopped };
    std::int64_t recorded_seconds { 0 }; // Recorded, GapClosed, RowGone
    std::int64_t gap_seconds { 0 };      // GapClosed
};

inline constexpr std::chrono::seconds DEFAULT_GAP_LIMIT { 90 };

class ActiveTimer {
public:
    ActiveTimer(std::string segment_id, std::chrono::nanoseconds gap_limit, std::chrono::nanoseconds mark, Clock& clock)
        : m_segment_id(std::move(segment_id))
        , m_gap_limit(gap_limit)
        , m_mark(mark)
        , m_clock(&clock)
    {
    }

    [[nodiscard]] std::string const& segment_id() const { return m_segment_id; }
    // How many seconds the start was put after the wall clock's reading, because the wall clock
    // had been set back behind the end of an entry recorded before (0 when it started at now).
    [[nodiscard]] std::int64_t start_moved_seconds() const { return m_start_moved_seconds; }
    [[nodiscard]] bool stopped() const { return m_stopped; }

    // Adds the time since the mark and writes it, or closes the row as "system-gap" when the
    // silence exceeded the gap limit. A failed write keeps the time in memory for the next tick.
    Result<TickOutcome> tick(Journal&);
    // Closes the row with the reason ("system-gap" after a silence past the limit); answers the
    // whole seconds written. A row already gone is not an error.
    Result<std::int64_t> stop(Journal&, CloseReason);
    // The recorded time becomes `seconds` (at least 0) from now on; written by the next tick.
    void rebase(std::int64_t seconds);
    // What a tick now would record.
    [[nodiscard]] std::int64_t live_elapsed_seconds() const;
    // The whole seconds held as recorded (what the row holds after the last good write).
    [[nodiscard]] std::int64_t recorded_seconds() const;
    // The whole seconds since the mark when they exceed the gap limit.
    [[nodiscard]] std::optional<std::int64_t> pending_gap_seconds() const;

private:
    friend class Journal;

    // Time since the mark; never negative, whatever the clock did.
    [[nodiscard]] std::chrono::nanoseconds since_mark() const;

    std::string m_segment_id;
    std::chrono::nanoseconds m_gap_limit;
    std::chrono::nanoseconds m_mark;
    std::chrono::nanoseconds m_recorded { 0 };
    bool m_stopped { false };
    std::int64_t m_start_moved_seconds { 0 };
    Clock* m_clock;
};

} // namespace tovelin::timer_core
