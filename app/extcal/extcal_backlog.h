#pragma once

#include "core/sql.h"

#include <cstdint>
#include <optional>
#include <string>

// Clean-ups of the write-back's queues that follow a change of the link's preferences. Both run on
// a connection the caller holds under the database guard, with the external-calendar triggers
// silenced (`extcal_ctl.applying`) around their writes; database errors count as zero rows.
namespace tovelin::extcal {

// Exports switched off: the workspace's entries that were waiting to be exported (made here and
// never exported, by `account` or, without a recorded author, in a workspace that is the user's own;
// or exported here to the link's provider and calendar and without guests) become 'synced', and
// the queued deletes of entries made here (tombstones of origin 'local') go. Imports and the
// deletes the user consented to stay. Answers rows updated plus rows deleted.
std::uint64_t settle_authored_backlog(sql::Connection&, std::string const& workspace_id, std::optional<std::string> const& account,
    bool workspace_is_own);

// Write-back set to "never": drops every consented change waiting in `extcal_writeback` and the
// consented deletes (tombstones of origin 'provider') of the workspace. Deletes of entries made
// here stay. Answers the number of rows deleted.
std::uint64_t drop_consented_queue(sql::Connection&, std::string const& workspace_id);

} // namespace tovelin::extcal
