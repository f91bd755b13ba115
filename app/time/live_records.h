#pragma once

#include "time/timer_manager.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

// Live records: while an entry runs, this installation uploads a small record of it, one per
// device, so that another installation can rebuild the time when the entry never arrives.
namespace tovelin::time::timer {

// A running entry as one device uploaded it.
struct LiveRecord {
    std::string device;
    std::optional<std::string> segment_id;
    std::string workspace_id;
    std::string category_id;
    std::optional<std::string> project_id;
    std::int64_t started_at_unix { 0 };
    std::int64_t duration_seconds { 0 };
    std::int64_t seen_unix { 0 };
};

// This device's view for an upload: no record when nothing runs.
struct LiveSnapshot {
    std::string device;
    std::optional<LiveRecord> live;
};

[[nodiscard]] Result<LiveSnapshot> live_snapshot(TimerManager&);

// Keeps (or, for an idle record or a deletion, drops) another device's record in the inbox.
void live_inbox_apply(TimerManager&, std::optional<nlohmann::json> const& payload, std::string const& change_id);

// Judges the inbox: a record not refreshed for 180 s whose entry never arrived is rebuilt as a
// closed entry here. Answers (workspace, seconds) of each rebuilt entry.
[[nodiscard]] std::vector<std::pair<std::string, std::int64_t>> live_evaluate(TimerManager&);

// Step 2 of the segment sync: uploads this device's record when it is due. Silent on failure.
void push_live_progress(App&, timer::TimerManager&, std::string const& token, std::stop_token stop = {});

} // namespace tovelin::time::timer
