/*
 * Fills the outbox with the rows already held in the synced tables, and separately queues again
 * the billing settings, contacts and profiles of recently created workspaces. The backfill runs as
 * a loop of slices, each under its own take of the database lock, with waiting threads let in
 * between. A slice is one transaction that reads its stored place, queues keys in key order and
 * stores the new place, so an interrupted run resumes from the last commit. The state "backfilled"
 * = "3" ends that work. The heal keeps its own marker in app_settings and does nothing until the
 * member roles are loaded.
 */
#include "sync/cloud_backfill.h"

#include "core/app.h"
#include "core/debug_log.h"
#include "core/sync_state.h"
#include "sync/cloud_runtime.h"
#include "sync/cloud_tables.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tovelin::sync {

namespace {

    constexpr char const* HEAL_MARKER = "refused_rows_heal_v1";
    // A waiter woken as a slice ends runs within microseconds; this bounds the wait for one that
    // never comes to run.
    constexpr auto BACKFILL_LET_IN_AT_MOST = std::chrono::milliseconds(100);
    // The key was just read from its table, so an entry already queued for it loses its deletion
    // flag. It stays one entry, with a new time and its revision raised by one.
    constexpr char const* QUEUE = "INSERT INTO sync_outbox(collection, id, updated_at, deleted) VALUES(?1, ?2, datetime('now'), 0) "
                                  "ON CONFLICT(collection, id) DO UPDATE SET updated_at = datetime('now'), deleted = 0, "
                                  "revision = revision + 1";

    // A failed read looks the same as a key that is not set, so callers take their not-set path
    // for both.
    std::optional<std::string> marker(sql::Connection& connection, std::string_view key)
    {
        auto value = sync_state::get_state(connection, key);
        return value ? *value : std::nullopt;
    }

    // Whether there is backfill work; marks it done without any when the cloud already held the
    // account. Inside the slice's transaction: a run beside this one may have finished it since.
    Result<bool> wanted(sql::Connection& connection)
    {
        auto backfilled = marker(connection, "backfilled");
        // Only "3" counts as done. Another stored value skips the first_pull question below and
        // the backfill runs.
        if (backfilled == "3")
            return false;
        if (!backfilled) {
            auto first_pull = marker(connection, "first_pull");
            // Until a first pull has left its result, nobody can tell whether the cloud held the
            // account. No marker is written, so the next run asks again.
            if (!first_pull)
                return false;
            if (*first_pull != "empty") {
                TV_TRY_VOID(sync_state::set_state(connection, "backfilled", "3"));
                TV_TRY_VOID(sync_state::set_state(connection, "derived_ws_repair", "1"));
                debug::log("sync: backfill not needed - this account already lives in the cloud, nothing on this computer pre-dates it");
                return false;
            }
        }
        return true;
    }

    // Where the next slice begins: a table of the fixed list, and the last key queued in it (none
    // at its start).
    struct Place {
        std::size_t table { 0 };
        // Unset and empty differ: unset reads from the table's first key, while an empty string is
        // a key already queued and reads those above it.
        std::optional<std::string> after;
    };

    // Reads back what stored_place wrote: "t\nab" resumes table t after key "ab", and a bare "t"
    // starts at its first key. The cut is at the first newline, so a key may itself contain
    // newlines.
    Place read_place(std::optional<std::string> const& stored)
    {
        if (!stored)
            return {};
        auto cut = stored->find('\n');
        auto table = std::string_view(*stored).substr(0, cut);
        for (std::size_t at = 0; at < SYNCED_TABLES.size(); ++at) {
            if (SYNCED_TABLES[at].table != table)
                continue;
            Place place { at, std::nullopt };
            if (cut != std::string::npos)
                place.after = stored->substr(cut + 1);
            return place;
        }
        // Queueing a key again leaves it queued once: starting over costs time, never a double.
        debug::log("sync: the backfill's stored place names no synced table - starting again from the first");
        return {};
    }

    // The table index must be within the list. backfill_slice calls this only while tables remain.
    std::string stored_place(Place const& place)
    {
        std::string out(SYNCED_TABLES[place.table].table);
        if (place.after)
            out += '\n' + *place.after;
        return out;
    }

    // The statements that read a table's keys in order, made once a slice for each table it reads.
    // Names from the fixed list. A key that is not text (NULL) would fail every run and hold the
    // backfill, and the repairs waiting for it, back for good: it is passed over. The key is the
    // table's primary key, so each read starts where the last one ended instead of at the top.
    class KeyReads {
    public:
        explicit KeyReads(sql::Connection& connection) : m_connection(connection) { }

        // Answers at most BACKFILL_STEP_ROWS keys above place.after, in ascending order. Fewer
        // than that means the table has no more.
        Result<std::vector<std::string>> next(Place const& place)
        {
            auto const& entry = SYNCED_TABLES[place.table];
            // Two statements for each table, since the first read has no lower bound to bind and
            // the later ones do.
            auto& slot = place.after ? m_after[place.table] : m_first[place.table];
            if (!slot)
                slot = TV_TRY(m_connection.prepare(fmt::format("SELECT \"{1}\" FROM \"{0}\" WHERE {2}typeof(\"{1}\") = 'text' ORDER BY \"{1}\" LIMIT {3}",
                    entry.table, entry.key, place.after ? fmt::format("\"{}\" > ?1 AND ", entry.key) : std::string(), BACKFILL_STEP_ROWS)));
            auto& query = *slot;
            query.reset();
            if (place.after)
                TV_TRY_VOID(query.bind(1, *place.after));
            std::vector<std::string> keys;
            while (TV_TRY(query.step()))
                keys.push_back(query.column_text(0));
            query.reset();
            return keys;
        }

    private:
        sql::Connection& m_connection;
        std::array<std::optional<sql::Statement>, SYNCED_TABLES.size()> m_first;
        std::array<std::optional<sql::Statement>, SYNCED_TABLES.size()> m_after;
    };

} // namespace

// Answers true while work remains. The progress is updated only after the commit, so a slice that
// fails adds nothing to the count.
Result<bool> backfill_slice(sql::Connection& connection, Clock const& clock, BackfillProgress& progress)
{
    auto started = clock.steady_now();
    auto transaction = TV_TRY(sql::Transaction::begin(connection));
    if (!TV_TRY(wanted(connection))) {
        // Commits although nothing was queued, because wanted may just have stored its done
        // markers.
        TV_TRY_VOID(transaction.commit());
        return false;
    }
    auto place = read_place(marker(connection, BACKFILL_AT));
    std::uint64_t queued = 0;
    bool more = true;
    {
        // Made after the transaction, so they are finished before a rollback.
        auto queue = TV_TRY(connection.prepare(QUEUE));
        KeyReads reads(connection);
        for (int steps = 1;; ++steps) {
            auto keys = TV_TRY(reads.next(place));
            for (auto const& key : keys) {
                queue.reset();
                TV_TRY_VOID(queue.bind_all(std::string(SYNCED_TABLES[place.table].table), key));
                while (TV_TRY(queue.step())) { }
                ++queued;
            }
            queue.reset();
            // A full step may have more behind it. A table holding exactly one step's worth of
            // keys costs one more read, which comes back empty and moves on to the next table.
            if (keys.size() == static_cast<std::size_t>(BACKFILL_STEP_ROWS)) {
                place.after = keys.back();
            } else if (++place.table < SYNCED_TABLES.size()) {
                // The last key belongs to the table just finished; carried over, it would hide the
                // smaller keys of the next one.
                place.after.reset();
            } else {
                more = false;
                break;
            }
            // Checked after a step, so even a slice already out of time moves forward. The
            // previous commit's duration stands in for the coming one: if it took 3 ms, the loop
            // stops 3 ms short of the limit.
            if (steps >= BACKFILL_SLICE_STEPS
                || clock.steady_now() - started + progress.commit_took.value_or(std::chrono::steady_clock::duration {}) >= BACKFILL_SLICE_HOLD)
                break;
        }
    }
    if (more) {
        // Stored in the same transaction as the queued rows, so the place never runs ahead of what
        // was queued.
        TV_TRY_VOID(sync_state::set_state(connection, BACKFILL_AT, stored_place(place)));
    } else {
        TV_TRY_VOID(sync_state::delete_state(connection, BACKFILL_AT));
        TV_TRY_VOID(sync_state::set_state(connection, "backfilled", "3"));
    }
    auto finishing = clock.steady_now();
    TV_TRY_VOID(transaction.commit());
    progress.commit_took = clock.steady_now() - finishing;
    progress.queued += queued;
    if (!more)
        debug::logf("sync: backfilled {} rows into the outbox", progress.queued);
    return more;
}

Result<std::uint64_t> sync_backfill(App& app, DbState& db)
{
    BackfillProgress progress;
    while (true) {
        bool more = false;
        {
            auto guard = TV_TRY(db.db.lock_or_error());
            // Compared under the lock and before the slice, so nothing is written to a database
            // swapped in between two slices. The slices committed before it stand.
            if (progress.generation && guard.generation() != *progress.generation)
                return fail(BACKFILL_DATABASE_SWITCHED);
            progress.generation = guard.generation();
            more = TV_TRY(backfill_slice(guard.connection(), app.clock(), progress));
        }
        if (!more)
            return progress.queued;
        // The guard's scope has ended by now; a waiter could not get in while it was held.
        db.db.let_waiters_in(BACKFILL_LET_IN_AT_MOST);
    }
}

// True only between a slice that left work and the one that finishes it; false both before the
// start and after the end. Unlike marker, it passes a failed read on.
Result<bool> backfill_part_way(sql::Connection& connection)
{
    return TV_TRY(sync_state::get_state(connection, BACKFILL_AT)).has_value();
}

// The table and column names are pasted into the SQL, so they must be fixed names and not input.
// An entry already waiting in the outbox is left as it is and not counted: five rows with two
// already queued answer 3. A failure is logged and answers 0, so the other tables still get their
// turn.
std::uint64_t requeue_for_heal(
    sql::Connection& connection, std::string_view table, std::string_view key_column, std::string_view workspace_id, std::string_view born)
{
    auto statement = fmt::format("INSERT INTO sync_outbox(collection, id, updated_at, deleted, workspace_id) "
                                 "SELECT '{0}', \"{1}\", ?2, 0, workspace_id FROM \"{0}\" WHERE workspace_id = ?1 "
                                 "ON CONFLICT(collection, id) DO NOTHING",
        table, key_column);
    if (auto done = connection.execute(statement, workspace_id, born); !done) {
        debug::logf("REFUSED-ROWS-HEAL: {} for {} failed - {}", table, workspace_id, done.error());
        return 0;
    }
    return static_cast<std::uint64_t>(connection.changes());
}

void heal_refused_rows(App& app)
{
    // Leaves without setting the marker, so a later call can still do the work.
    if (!member_roles_loaded(app))
        return;
    auto* db = app.try_state<DbState>();
    if (!db)
        return;
    auto guard = db->db.lock_or_error();
    if (!guard)
        return;
    auto& connection = guard->connection();
    if (auto healed = connection.query_text("SELECT value FROM app_settings WHERE key = ?1", HEAL_MARKER); healed && *healed)
        return;
    std::vector<std::tuple<std::string, std::string, std::string>> candidates;
    // A created_at that datetime cannot read becomes NULL, fails the comparison and leaves its
    // workspace out.
    if (auto query = connection.prepare("SELECT id, COALESCE(parent_id, id), datetime(created_at) FROM workspaces "
                                        "WHERE datetime(created_at) >= datetime('now', '-45 days')")) {
        while (true) {
            auto row = query->step();
            if (!row) {
                candidates.clear();
                break;
            }
            if (!*row)
                break;
            if (query->column_type(0) != sql::ColumnType::Text || query->column_type(1) != sql::ColumnType::Text
                || query->column_type(2) != sql::ColumnType::Text) {
                candidates.clear();
                break;
            }
            candidates.emplace_back(query->column_text(0), query->column_text(1), query->column_text(2));
        }
    }
    std::uint64_t owned = 0;
    std::uint64_t billing = 0;
    std::uint64_t contacts = 0;
    std::uint64_t profiles = 0;
    for (auto const& [workspace, root, born] : candidates) {
        // The role is looked up at the parent when there is one, so a child workspace follows its
        // parent's role. Only a known role other than owner is passed over; an unknown one counts
        // as owned.
        auto role = member_role_of(app, root);
        if (role && *role != "owner")
            continue;
        ++owned;
        billing += requeue_for_heal(connection, "billing_settings", "workspace_id", workspace, born);
        contacts += requeue_for_heal(connection, "contacts", "id", workspace, born);
        profiles += requeue_for_heal(connection, "workspace_profile", "workspace_id", workspace, born);
    }
    // Not stored, the heal runs again next start; requeueing is idempotent.
    (void)connection.execute("INSERT INTO app_settings (key, value) VALUES (?1, '1') ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        HEAL_MARKER);
    debug::logf("REFUSED-ROWS-HEAL: {} owned Workspace(s) born in the last 45 days - queued again {} billing settings, {} contact(s), {} "
                "profile(s), stamped at birth so the cloud fills only what it lacks",
        owned, billing, contacts, profiles);
}

} // namespace tovelin::sync
