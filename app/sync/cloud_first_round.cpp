/*
 * Remembers in memory which account last completed a sync round, and does two jobs on the database
 * that belong to the start of syncing. The loop reports its rounds through note_first_round; the
 * two queries compare that record, guarded by its own mutex, with the account signed in now. The
 * database functions work on the caller's connection and take no lock themselves.
 */
#include "sync/cloud_first_round.h"

#include "core/app.h"
#include "core/debug_log.h"
#include "core/sync_state.h"
#include "sync/cloud_tables.h"
#include "sync/sync.h"
#include "sync/sync_session.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>

namespace tovelin::sync {

namespace {

    FirstRoundState& first_round(App& app) { return of(app).first_round(); }

    bool is_first_round_of(App& app, std::string const& account)
    {
        auto& first = first_round(app);
        std::lock_guard lock(first.mutex);
        return first.account && *first.account == account;
    }

} // namespace

bool note_first_round(App& app, std::string const& account)
{
    auto& first = first_round(app);
    std::lock_guard lock(first.mutex);
    // Only the latest account is kept, so rounds of A, B, then A again answer true three times.
    if (first.account == account)
        return false;
    first.account = account;
    return true;
}

bool first_round_pending(App& app)
{
    auto* session = app.try_state<SyncSession>();
    if (!session)
        return false;
    auto account = current_account(*session);
    // Signed out, this and sync_first_round_done both answer false: neither is the other's
    // opposite.
    return account && !is_first_round_of(app, *account);
}

bool sync_first_round_done(App& app, SyncSession& session)
{
    auto account = current_account(session);
    return account && is_first_round_of(app, *account);
}

void note_first_pull(sql::Connection& connection, bool had_data)
{
    auto stored = sync_state::get_state(connection, "first_pull");
    // The first answer stands: a later pull that brings records can't turn "empty" into
    // "had-data".
    if (stored && *stored)
        return;
    // Not stored, the first round is recognised again on the next one.
    (void)sync_state::set_state(connection, "first_pull", had_data ? "had-data" : "empty");
    debug::logf(
        "sync: first pull on this computer - the cloud {}", had_data ? "already holds this account" : "is empty (a brand-new account)");
}

std::uint64_t repair_derived_workspace_rows(sql::Connection& connection)
{
    std::uint64_t total = 0;
    for (auto const& entry : SYNCED_TABLES) {
        auto expression = ws_expr_for(entry.table, entry.table);
        // Only a workspace looked up by a subquery is repaired here; tables with any other
        // expression are passed over.
        if (expression.size() < 7 || !expression.starts_with("(SELECT"))
            continue;
        // A row whose subquery finds no workspace yields NULL and is left out. SQLite also needs
        // the WHERE to tell the upsert's ON CONFLICT from a join's ON. A key already queued keeps
        // its one entry, turned back to not deleted, its revision going from, say, 4 to 5.
        auto statement = fmt::format("INSERT INTO sync_outbox(collection, id, updated_at, deleted, workspace_id) "
                                     "SELECT '{0}', \"{1}\", datetime('now'), 0, {2} FROM \"{0}\" WHERE {2} IS NOT NULL "
                                     "ON CONFLICT(collection, id) DO UPDATE SET updated_at = datetime('now'), deleted = 0, "
                                     "workspace_id = excluded.workspace_id, revision = revision + 1",
            entry.table, entry.key, expression);
        if (auto done = connection.exec(statement); !done) {
            debug::logf("sync: derived-ws repair {} failed — {}", entry.table, done.error());
            continue;
        }
        // Counts inserted and updated entries alike: 3 new keys and 2 already queued add 5.
        total += static_cast<std::uint64_t>(connection.changes());
    }
    return total;
}

} // namespace tovelin::sync
