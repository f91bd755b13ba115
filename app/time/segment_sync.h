#pragma once

#include "sync/sync.h"
#include "time/timer_manager.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

// The segment sync: the journal's entries, deletions, integrity log and live record go up to the
// account's cloud store, and the entries recorded on other installations come back, once per
// sync cycle. The journal takes no part in the account database's outbox; this is its only road.
namespace tovelin::time::timer {

// Journal steps of the pass; each holds the timer lock for its one call.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::string>>> pending_segment_deletions(TimerManager&);
[[nodiscard]] Result<void> clear_segment_deletions(TimerManager&, std::vector<std::string> const& ids);
[[nodiscard]] Result<std::vector<timer_core::IntegrityEvent>> unsynced_integrity_events(TimerManager&);
[[nodiscard]] Result<void> mark_integrity_synced(TimerManager&, std::vector<std::string> const& ids);
// Writes a pulled entry (a local unsynced or open row wins) and notes a today figure it lowered.
[[nodiscard]] Result<void> apply_remote_segment(App&, TimerManager&, timer_core::Segment const&);
// Removes a pulled deletion without a tombstone of its own; the running entry it named goes on
// in a fresh entry.
[[nodiscard]] Result<void> remove_remote_deleted_segment(App&, TimerManager&, std::string const& id);
// Records that a pull lowered the old row's workspace figure of today. Timer lock held.
void note_pull(TimerInner&, timer_core::Segment const& old_row, std::optional<timer_core::Segment> const& new_row, std::int64_t day_start);
// Emits "time-today-changed" for every workspace a pull lowered since the last call.
void announce_pulls(App&);

// The sync round's time steps: the segment sync and the live-record inbox. Start-up's round
// steps build on it; the other steps keep sync's defaults.
class SegmentRoundSteps : public sync::RoundSteps {
public:
    explicit SegmentRoundSteps(App& app)
        : m_app(app)
    {
    }
    Result<std::uint64_t> sync_segments(std::string const& token, std::string const& account) override;
    void live_inbox_apply(std::optional<nlohmann::json> const& payload, std::string const& id) override;

protected:
    App& m_app;
};

// One pass: the number of entry changes pulled, or the message ("auth401: …", "upgrade426: …").
// Blocks: runs on the sync loop's thread.
[[nodiscard]] Result<std::uint64_t> sync_segments(App&, std::string const& token, std::string const& account, std::stop_token stop = {});

// At quit: one more push of the waiting entries, waited for at most QUIT_PUSH_WAIT.
inline constexpr std::chrono::milliseconds QUIT_PUSH_WAIT { 2500 };
void flush_segments_on_quit(App&);

} // namespace tovelin::time::timer
