#pragma once

#include "time/timer_manager.h"

#include <cstdint>
#include <string>
#include <vector>

// What billing reads and stamps in the journal. Each service holds the timer lock for one journal
// operation, so a billing read or stamp never interleaves with a timer write. Times are Unix
// seconds; ranges are [start, end).
namespace tovelin::time::timer {

// The workspace's entries that start in the range, earliest first; the running entry's row is
// brought up to the moment of the call first.
Result<std::vector<timer_core::Segment>> read_segments(TimerManager&, std::string const& workspace_id, std::int64_t start, std::int64_t end);
// A page of them newest first (timer_core::Journal::segments_page), the running entry brought up
// to the moment of the call first.
Result<timer_core::SegmentPage> read_segments_page(TimerManager&, std::string const& workspace_id, std::int64_t start, std::int64_t end,
    timer_core::SegmentsSeen const& seen, std::int64_t offset, std::int64_t limit);
// Stamps every unstamped entry of each (workspace, category) pair starting in the range; answers
// the count. Stops at the first failing pair (the pairs before it stay stamped).
Result<std::int64_t> mark_segments_invoiced(TimerManager&, std::vector<std::string> const& category_ids,
    std::vector<std::string> const& workspace_ids, std::int64_t start, std::int64_t end, std::string const& invoice_id);
Result<std::int64_t> unmark_segments_invoiced(TimerManager&, std::string const& invoice_id);
Result<std::int64_t> unmark_segments_orphaned(
    TimerManager&, std::vector<std::string> const& workspace_ids, std::vector<std::string> const& held_invoice_ids);
Result<std::int64_t> unmark_segments_invoiced_outside(TimerManager&, std::string const& invoice_id, std::vector<std::string> const& workspace_ids);

} // namespace tovelin::time::timer
