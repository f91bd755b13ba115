#pragma once

#include "core/app.h"
#include "core/sql.h"

#include <cstdint>
#include <string>

// The first sync round of each account in this run, the first pull of a database, and the one-time
// re-queueing of rows whose workspace comes from a parent row.
namespace tovelin::sync {

class SyncSession;

// Records that a round of `account` completed in this App (its loop calls it after each round);
// true when this was that account's first round in the run (none or another account was recorded).
bool note_first_round(App& app, std::string const& account);
// True while someone is signed in whose first round in this run has not completed.
[[nodiscard]] bool first_round_pending(App& app);
// True when someone is signed in and their first round in this run has completed.
[[nodiscard]] bool sync_first_round_done(App& app, SyncSession& session);

// Writes "first_pull" once: "had-data" or "empty". Lock held by the caller.
void note_first_pull(sql::Connection&, bool had_data);

// Queues every override and board column whose parent row exists, with the parent's workspace;
// answers how many queue rows were written. Lock held by the caller.
std::uint64_t repair_derived_workspace_rows(sql::Connection&);

} // namespace tovelin::sync
