/*
 * Lets billing read and stamp journal entries through thin wrappers: each takes the timer lock,
 * makes one journal call and hands back its Result untouched, so a failure reaches the caller as
 * the journal reported it.
 */
#include "time/timer_billing.h"

namespace tovelin::time::timer {

Result<std::vector<timer_core::Segment>> read_segments(TimerManager& manager, std::string const& workspace_id, std::int64_t start, std::int64_t end)
{
    auto inner = guard(manager);
    // Shares one hold of the lock with the read below. If the lock were released between the two,
    // a timer write could slip in and the rows would no longer match the tick.
    tick_locked(*inner);
    return inner->journal.segments_in_range(workspace_id, start, end);
}

Result<timer_core::SegmentPage> read_segments_page(TimerManager& manager, std::string const& workspace_id, std::int64_t start, std::int64_t end,
    timer_core::SegmentsSeen const& seen, std::int64_t offset, std::int64_t limit)
{
    auto inner = guard(manager);
    tick_locked(*inner);
    return inner->journal.segments_page(workspace_id, start, end, seen, offset, limit);
}

Result<std::int64_t> mark_segments_invoiced(TimerManager& manager, std::vector<std::string> const& category_ids,
    std::vector<std::string> const& workspace_ids, std::int64_t start, std::int64_t end, std::string const& invoice_id)
{
    // No tick comes before the stamp, so this function does not itself refresh the running entry's
    // row; the two reads above do.
    auto inner = guard(manager);
    return inner->journal.mark_segments_invoiced(category_ids, workspace_ids, start, end, invoice_id);
}

Result<std::int64_t> unmark_segments_invoiced(TimerManager& manager, std::string const& invoice_id)
{
    auto inner = guard(manager);
    return inner->journal.unmark_segments_invoiced(invoice_id);
}

Result<std::int64_t> unmark_segments_orphaned(
    TimerManager& manager, std::vector<std::string> const& workspace_ids, std::vector<std::string> const& held_invoice_ids)
{
    auto inner = guard(manager);
    return inner->journal.unmark_segments_orphaned(workspace_ids, held_invoice_ids);
}

Result<std::int64_t> unmark_segments_invoiced_outside(TimerManager& manager, std::string const& invoice_id, std::vector<std::string> const& workspace_ids)
{
    auto inner = guard(manager);
    return inner->journal.unmark_segments_invoiced_outside(invoice_id, workspace_ids);
}

} // namespace tovelin::time::timer
