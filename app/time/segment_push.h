#pragma once

#include "time/timer_manager.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

// Upload of closed time entries: the rows the cloud does not hold yet go to the sync push in
// batches of 500, refused rows are kept and retried (hourly once refused 20 times), and accepted
// rows are marked synced with the stamp the cloud took for them.
namespace tovelin::time::timer {

// Journal steps of the push; each holds the timer lock for its one call only.
[[nodiscard]] Result<std::vector<timer_core::Segment>> unsynced_segments(TimerManager&);
// Marks synced the rows still holding the version that was sent; answers the ids marked.
[[nodiscard]] Result<std::vector<std::string>> mark_segments_synced(TimerManager&, std::vector<timer_core::Segment> const& sent);
// Counts one more refusal of each id; a row reaching 20 queues a "push-refused" note.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::int64_t>>> bump_push_attempts(
    TimerManager&, std::vector<std::string> const& ids);
[[nodiscard]] std::map<std::string, std::int64_t> pushed_stamps(TimerManager&, std::vector<std::string> const& ids);
[[nodiscard]] std::map<std::string, std::int64_t> provisional_stamps(TimerManager&);
[[nodiscard]] Result<void> record_pushed_stamps(TimerManager&, std::vector<std::pair<std::string, std::int64_t>> const& stamps);

inline constexpr std::size_t SEGMENT_BATCH = 500;

// Sends every waiting closed entry; `account` fills an entry's missing account. Blocks: call it
// off the main thread. Requesting `stop` abandons a request in flight (nothing of it is marked).
[[nodiscard]] Result<void> push_unsynced_segments(
    App&, timer::TimerManager&, std::string const& token, std::string const& account, std::stop_token stop = {});

// Logs each refusal of a push reply and emits "sync-rejected-telemetry" with one item per list
// and reason; nothing when the reply lists none.
void report_segment_push(App&, nlohmann::json const& reply);

// POSTs {"changes": changes} to the product API's push path: the reply, or the failure's text.
struct PushReply {
    int status { 0 };
    std::string body;
};
[[nodiscard]] Result<PushReply> post_changes(App&, std::string const& token, nlohmann::json changes, std::stop_token stop);

} // namespace tovelin::time::timer
