#pragma once

#include "core/app.h"
#include "core/sql.h"

#include <cstdint>
#include <optional>
#include <string>

// Clean-ups of imported rows when a link moves to another calendar or its workspace is archived.
// They run on a connection the caller holds, with the external-calendar triggers silenced and the
// cloud journal on, so that the deletions reach the user's other devices.
namespace tovelin::extcal {

// Whether the row carries data added here (planning, tracking, tags, log, per-occurrence changes,
// people other than the time-blocking mark) and must survive a clean-up. A row that cannot be
// read counts as carrying data: a clean-up never deletes what it could not look at.
[[nodiscard]] bool entry_has_local_data(sql::Connection&, std::string const& entry_id);

// The workspace's imports (not authored here) by the account, or without an author; the rows deleted.
std::uint64_t purge_imports(sql::Connection&, std::string const& workspace_id, std::optional<std::string> const& account);

// The link moved from `old_calendar` to another one: the account's imports of the old calendar go,
// except those carrying data added here, which stay marked with the old calendar.
void purge_imports_rebind(sql::Connection&, std::string const& workspace_id, std::optional<std::string> const& account, std::string const& old_calendar);

// The workspace was archived (or its link released): its imports go, the next pull starts from a
// full window, and its queued deletes and consented changes are dropped. The rows deleted.
std::uint64_t purge_for_archive(sql::Connection&, std::string const& workspace_id, std::optional<std::string> const& account);

// Once per account database, as soon as an archived workspace exists: the imports that archived
// workspaces still hold (archived before archiving purged them) go. Takes the guard itself for the
// whole run; nothing on a poisoned lock.
void heal_archived_imports(App&);

// Once per account database, at the first start with a connected link: every connected link drops
// its pull cursor, so the next round pulls in full and stamps the iCalendar UID on the copies that
// lack one. Takes the guard itself; nothing on a poisoned lock.
void backfill_ical_uid(App&);

} // namespace tovelin::extcal
