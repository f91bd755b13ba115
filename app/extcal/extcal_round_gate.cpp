/*
 * Keeps, per workspace, how long pushes must pause after a rate-limit answer. Each strike replaces
 * the workspace's record with a later end and a higher count, and clearing removes it, so the next
 * strike starts again at the shortest pause. The free functions at the end supply the clock of the
 * owner's App; the class methods do the locking.
 */
#include "extcal/extcal_round_gate.h"

#include "core/debug_log.h"
#include "extcal/extcal.h"

#include <algorithm>

namespace tovelin::extcal {

namespace {

    constexpr std::int64_t FIRST_PAUSE_SECONDS = 60;
    constexpr std::uint32_t MAX_DOUBLINGS = 4;
    constexpr std::int64_t MAX_PAUSE_SECONDS = 900;

} // namespace

std::uint64_t PushCooldown::left(std::string const& workspace_id, std::int64_t now_ms) const
{
    std::lock_guard lock(m_mutex);
    auto found = std::ranges::find(m_records, workspace_id, &Record::workspace_id);
    if (found == m_records.end())
        return 0;
    // Rounded up: 59.2 s left reads 60.
    std::int64_t seconds = (found->until_ms - now_ms + 999) / 1000;
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::pair<std::int64_t, std::uint32_t> PushCooldown::strike(std::string const& workspace_id, std::int64_t now_ms)
{
    std::lock_guard lock(m_mutex);
    auto found = std::ranges::find(m_records, workspace_id, &Record::workspace_id);
    // The count stops at its maximum, since wrapping round to 0 would bring the short pauses back.
    std::uint32_t strike = found == m_records.end() ? 1 : (found->strike == UINT32_MAX ? UINT32_MAX : found->strike + 1);
    // Strike 1 gives 60 s and strike 4 gives 60 << 3 = 480 s. Strike 5 gives 60 << 4 = 960 s, cut
    // to 900. Capping the shift count first keeps the shift valid for large strikes.
    std::int64_t pause = std::min(FIRST_PAUSE_SECONDS << std::min(strike - 1, MAX_DOUBLINGS), MAX_PAUSE_SECONDS);
    // The old count was read above, because erasing invalidates the iterator.
    if (found != m_records.end())
        m_records.erase(found);
    m_records.push_back(Record { workspace_id, now_ms + pause * 1000, strike });
    // Written under the list's lock, so the log's lock always comes second.
    debug::logf("extcal: rate limited - pushes for {} paused {}s (strike {})", workspace_id, pause, strike);
    return { pause, strike };
}

void PushCooldown::clear(std::string const& workspace_id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_records, [&](Record const& record) { return record.workspace_id == workspace_id; });
}

std::uint64_t push_cooldown_left(ExtCal& owner, std::string const& workspace_id)
{
    return owner.push_cooldown().left(workspace_id, owner.app().clock().wall_ms());
}

void push_cooldown_strike(ExtCal& owner, std::string const& workspace_id)
{
    (void)owner.push_cooldown().strike(workspace_id, owner.app().clock().wall_ms()); // the strike logs the pause itself
}

void push_cooldown_clear(ExtCal& owner, std::string const& workspace_id) { owner.push_cooldown().clear(workspace_id); }

} // namespace tovelin::extcal
