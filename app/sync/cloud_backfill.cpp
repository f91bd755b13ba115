#include "sync/cloud_backfill.h"

#include "core/app.h"
#include "core/debug_log.h"
#include "core/sync_state.h"
#include "sync/cloud_runtime.h"
#include "sync/cloud_tables.h"

#include <fmt/format.h>

#include <string>
#include <tuple>
#include <vector>

namespace tovelin::sync {

namespace {

    constexpr char const* HEAL_MARKER = "refused_rows_heal_v1";

    std::optional<std::string> marker(sql::Connection& connection, std::string_view key)
    {
        auto value = sync_state::get_state(connection, key);
        return value ? *value : std::nullopt;
    }

} // namespace

Result<std::uint64_t> backfill_once(sql::Connection& connection)
{
    auto backfilled = marker(connection, "backfilled");
    if (backfilled == "3")
        return 0;
    if (!backfilled) {
        auto first_pull = marker(connection, "first_pull");
        if (!first_pull)
            return 0;
        if (*first_pull != "empty") {
            TV_TRY_VOID(sync_state::set_state(connection, "backfilled", "3"));
            TV_TRY_VOID(sync_state::set_state(connection, "derived_ws_repair", "1"));
            debug::log("sync: backfill not needed - this account already lives in the cloud, nothing on this computer pre-dates it");
            return 0;
        }
    }
    std::uint64_t count = 0;
    // One transaction and one statement for every row: a statement compiled a row, each its own
    // commit, held the lock for most of a second at a person's data.
    auto transaction = TV_TRY(sql::Transaction::begin(connection));
    auto queue = TV_TRY(connection.prepare("INSERT INTO sync_outbox(collection, id, updated_at, deleted) VALUES(?1, ?2, datetime('now'), 0) "
                                           "ON CONFLICT(collection, id) DO UPDATE SET updated_at = datetime('now'), deleted = 0, "
                                           "revision = revision + 1"));
    for (auto const& entry : SYNCED_TABLES) {
        std::vector<std::string> keys;
        {
            // Names from the fixed list. A key that is not text (NULL) would fail every run and
            // hold the backfill, and the repairs waiting for it, back for good: it is passed over.
            auto query = TV_TRY(connection.prepare(
                fmt::format("SELECT \"{1}\" FROM \"{0}\" WHERE typeof(\"{1}\") = 'text'", entry.table, entry.key)));
            while (TV_TRY(query.step()))
                keys.push_back(query.column_text(0));
        }
        for (auto const& key : keys) {
            queue.reset();
            TV_TRY_VOID(queue.bind_all(std::string(entry.table), key));
            while (TV_TRY(queue.step())) { }
            ++count;
        }
    }
    TV_TRY_VOID(sync_state::set_state(connection, "backfilled", "3"));
    TV_TRY_VOID(transaction.commit());
    debug::logf("sync: backfilled {} rows into the outbox", count);
    return count;
}

Result<std::uint64_t> sync_backfill(DbState& db)
{
    auto guard = TV_TRY(db.db.lock_or_error());
    return backfill_once(guard.connection());
}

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
