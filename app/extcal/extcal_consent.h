#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/expected.h"
#include "core/sql.h"
#include "extcal/extcal_send_checks.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The user's consents to change or delete an imported event at the provider: recording one,
// taking it back or narrowing it, and keeping the queues in line with the link's settings. Only
// the push round ever sends what is recorded here.
namespace tovelin::extcal {

// `extcal_writeback_queue`: true when a consent was recorded, false when it was refused (the
// reason is logged); an error for an unknown action, a poisoned guard or a failed final write.
// A consent names a provider event, never one date of a series here: `occurrence` (the date's
// occurrenceUnix, when the caller names one) is refused, and so is an update of a series whose
// consented fields hold nothing the provider does not have already (the user's change went to
// one date, which only this device holds), so the series is neither sent unchanged nor deleted.
[[nodiscard]] Result<bool> queue_writeback(App&, DbState&, std::string const& entry_id, std::string const& action,
    std::vector<std::string> const& fields, std::optional<WritebackBase> const& base, std::optional<std::int64_t> occurrence = std::nullopt);

// `extcal_writeback_cancel`: the entry's waiting change and its consented delete go.
[[nodiscard]] Result<bool> cancel_writeback(DbState&, std::string const& entry_id);
// `extcal_writeback_withdraw`: title and the time group (always whole) leave the waiting change.
[[nodiscard]] Result<bool> withdraw_writeback(DbState&, std::string const& entry_id, std::vector<std::string> const& fields);

// A change just sent: a waiting row still agreed against the replaced version moves to `new_etag`
// with the sent values as its bases. Rows changed, 0 on an error.
std::uint64_t rebase_writeback(sql::Connection&, QueuedChange const&, std::string const& new_etag, std::optional<std::string> const& second_etag);

// A calendar was bound: dirty imports settle, and deletes and consents queued for another
// calendar go. Guard held by the caller.
void drop_unconsented_backlog(sql::Connection&, std::string const& workspace_id);

// The three consent commands and "extcal_sync_now", which sends a consent at once.
void register_consent_commands(commands::Registry&);

} // namespace tovelin::extcal
