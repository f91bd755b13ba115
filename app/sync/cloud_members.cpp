#include "sync/cloud_members.h"

#include "core/app.h"
#include "core/debug_log.h"
#include "core/sync_state.h"
#include "sync/cloud_backfill.h"
#include "sync/cloud_runtime.h"
#include "sync/cloud_tables.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace tovelin::sync {

namespace {

    // A marker read; a poisoned lock or a failed read counts as absent.
    std::optional<std::string> read_marker(DbState& db, std::string const& key)
    {
        auto guard = db.db.lock_or_error();
        if (!guard)
            return std::nullopt;
        auto value = sync_state::get_state(guard->connection(), key);
        return value ? *value : std::nullopt;
    }

    void write_marker(DbState& db, std::string const& key, std::string_view value)
    {
        if (auto guard = db.db.lock_or_error())
            (void)sync_state::set_state(guard->connection(), key, value); // a marker not stored repeats an idempotent step next round
    }

    // A: every membership backfilled once per account database.
    void member_sweep(App& app, DbState& db, std::string const& token)
    {
        auto memberships = member_workspace_ids(app, token);
        if (!memberships) {
            debug::logf("sync: memberships fetch failed — {}", memberships.error());
            return;
        }
        bool all = true;
        for (auto const& workspace : *memberships) {
            auto pulled = pull_workspace_backfill(app, token, workspace);
            if (!pulled) {
                all = false;
                debug::logf("sync: member backfill {} failed — {}", workspace, pulled.error());
                continue;
            }
            (void)note_grant_backfill_attempt(app, workspace); // a failed note only retries the backfill sooner
        }
        if (all)
            write_marker(db, "member_backfill", "4");
    }

    // F: rate rows keyed to the user's own account on workspaces the user owns, once per account.
    void owner_band_purge(DbState& db, std::vector<MemberWs> const& memberships, std::string const& account_id)
    {
        if (account_id.empty())
            return;
        auto guard = db.db.lock_or_error();
        if (!guard)
            return;
        auto& connection = guard->connection();
        auto key = "owner_band_purge:" + account_id;
        if (auto done = sync_state::get_state(connection, key); done && *done == "1")
            return;
        std::set<std::string> others;
        for (auto const& membership : memberships) {
            if (membership.role != "owner")
                others.insert(membership.workspace_id);
        }
        std::vector<std::string> candidates;
        if (auto query = connection.prepare("SELECT DISTINCT workspace_id FROM billing_rates WHERE person_id = ?1");
            query && query->bind(1, account_id)) {
            while (true) {
                auto row = query->step();
                if (!row || !*row)
                    break;
                if (query->column_type(0) == sql::ColumnType::Text)
                    candidates.push_back(query->column_text(0));
            }
        }
        std::uint64_t total = 0;
        for (auto const& workspace : candidates) {
            if (others.contains(workspace))
                continue;
            if (connection.execute("DELETE FROM billing_rates WHERE person_id = ?1 AND workspace_id = ?2", account_id, workspace))
                total += static_cast<std::uint64_t>(connection.changes());
        }
        if (total > 0)
            debug::logf("A53 owner-band purge: removed {} rate row(s) keyed to my own account on workspaces I own", total);
        (void)sync_state::set_state(connection, key, "1"); // a marker not stored repeats the idempotent purge next round
    }

    // H: memberships without a local workspace row are pulled whole, once per run.
    void grant_backfill(App& app, DbState& db, std::string const& token, std::vector<MemberWs> const& memberships, bool sweep_due)
    {
        std::vector<std::string> candidates;
        if (auto guard = db.db.lock_or_error()) {
            for (auto const& membership : memberships) {
                auto present = guard->connection().query_i64("SELECT 1 FROM workspaces WHERE id = ?1", membership.workspace_id);
                if (!present || !*present)
                    candidates.push_back(membership.workspace_id);
            }
        }
        for (auto const& workspace : candidates) {
            if (read_marker(db, "grant_backfill:" + workspace))
                continue;
            if (!note_grant_backfill_attempt(app, workspace))
                continue;
            debug::logf("sync: new membership {} has no local workspaces row (member sweep this run: {}) - backfilling", workspace,
                sweep_due ? "ran" : "skipped");
            auto pulled = pull_workspace_backfill(app, token, workspace);
            if (!pulled) {
                debug::logf("sync: grant backfill {} failed — {}", workspace, pulled.error());
                continue;
            }
            write_marker(db, "grant_backfill:" + workspace, "1");
        }
    }

    // G: the financial scrub of every workspace that became a plain membership since it last ran.
    // The account's marker says the scrub has run in this database; each scrubbed workspace keeps
    // a marker of its own while it stays a plain membership, so a membership gained (or a role
    // lowered to "member") after the first round is scrubbed in the round that first lists it.
    void financial_scrub(DbState& db, std::vector<MemberWs> const& memberships, std::string const& account_id, bool account_due)
    {
        if (account_id.empty())
            return;
        auto guard = db.db.lock_or_error();
        if (!guard)
            return;
        auto& connection = guard->connection();
        auto prefix = "fin_scrub:" + account_id + ":";
        std::set<std::string> held;
        std::vector<MemberWs> due;
        for (auto const& membership : memberships) {
            if (membership.role != "member")
                continue;
            auto key = prefix + membership.workspace_id;
            held.insert(key);
            auto done = sync_state::get_state(connection, key);
            if (!(done && *done && **done == "1"))
                due.push_back(membership);
        }
        // A workspace no longer held as a plain membership is scrubbed again when it is next time.
        std::vector<std::string> stale;
        if (auto query = connection.prepare("SELECT key FROM sync_state WHERE substr(key, 1, length(?1)) = ?1"); query && query->bind(1, prefix)) {
            while (true) {
                auto row = query->step();
                if (!row || !*row)
                    break;
                if (auto key = query->column_text(0); !held.contains(key))
                    stale.push_back(key);
            }
        }
        for (auto const& key : stale)
            (void)sync_state::delete_state(connection, key); // a marker not deleted now is deleted next round
        if (!account_due && due.empty())
            return;
        // The scrub is idempotent; the markers below are what make it run once per membership.
        (void)scrub_member_financials(connection, due, account_id);
        for (auto const& membership : due) {
            (void)sync_state::set_state(connection, prefix + membership.workspace_id, "1"); // not stored, the workspace is scrubbed again next round
            // The scrub removed the deals too: a member with the funnel grant fetches them again.
            if (membership.funnel)
                (void)sync_state::set_state(connection, "crm_bf:funnel:" + membership.workspace_id, "0"); // not stored, the deals return at the next full pull
        }
        (void)sync_state::set_state(connection, "fin_scrub:" + account_id, "1"); // a marker not stored repeats the scrub next round
    }

    // I: the CRM collections a grant opened are pulled again.
    void crm_backfill(App& app, DbState& db, std::string const& token, std::vector<MemberWs> const& memberships)
    {
        std::vector<CrmOwed> owed;
        if (auto guard = db.db.lock_or_error())
            owed = enforce_crm_permissions(guard->connection(), memberships);
        for (auto const& entry : owed) {
            debug::logf("sync: CRM grant on {} - backfilling", entry.workspace_id);
            auto pulled = pull_workspace_backfill(app, token, entry.workspace_id);
            if (!pulled) {
                debug::logf("sync: CRM backfill {} failed — {}", entry.workspace_id, pulled.error());
                continue;
            }
            if (auto guard = db.db.lock_or_error()) {
                // A marker not stored repeats the idempotent backfill next round.
                if (entry.contacts)
                    (void)sync_state::set_state(guard->connection(), "crm_bf:contacts:" + entry.workspace_id, "1");
                // A marker not stored repeats the idempotent backfill next round.
                if (entry.funnel)
                    (void)sync_state::set_state(guard->connection(), "crm_bf:funnel:" + entry.workspace_id, "1");
            }
        }
    }

} // namespace

std::uint64_t scrub_member_financials(sql::Connection& connection, std::vector<MemberWs> const& memberships, std::string const& account_id)
{
    bool any = std::ranges::any_of(memberships, [](auto const& membership) { return membership.role == "member"; });
    if (!any)
        return 0;
    std::uint64_t rows = 0;
    std::uint64_t workspaces = 0;
    {
        ApplyingScope quiet(connection);
        for (auto const& membership : memberships) {
            if (membership.role != "member")
                continue;
            ++workspaces;
            auto const& workspace = membership.workspace_id;
            auto run = [&](std::string_view sql, auto const&... args) {
                if (auto done = connection.execute(sql, args...); !done) {
                    debug::logf("sync: financial scrub {} failed - {}", workspace, done.error());
                    return;
                }
                rows += static_cast<std::uint64_t>(connection.changes());
            };
            run("UPDATE billing_settings SET retainer_minor = NULL, bill_rate_minor = 0, cost_rate_minor = 0 WHERE workspace_id = ?1",
                workspace);
            run("UPDATE billing_rates SET bill_rate = NULL WHERE workspace_id = ?1 AND COALESCE(person_id, 'local') = 'local'", workspace);
            run("DELETE FROM billing_rates WHERE workspace_id = ?1 AND COALESCE(person_id, 'local') NOT IN ('local', ?2)", workspace,
                account_id);
            run("DELETE FROM expenses WHERE workspace_id = ?1", workspace);
            run("DELETE FROM deals WHERE workspace_id = ?1", workspace);
        }
    }
    debug::logf("sync: financial scrub touched {} rows across {} member workspace(s)", rows, workspaces);
    return rows;
}

std::vector<CrmOwed> enforce_crm_permissions(sql::Connection& connection, std::vector<MemberWs> const& memberships)
{
    std::vector<CrmOwed> owed;
    bool any = std::ranges::any_of(memberships, [](auto const& m) { return m.role != "owner" && m.role != "admin"; });
    if (!any)
        return owed;
    ApplyingScope quiet(connection);
    for (auto const& membership : memberships) {
        if (membership.role == "owner" || membership.role == "admin")
            continue;
        CrmOwed entry { membership.workspace_id };
        struct Kind {
            char const* kind;
            char const* table;
            bool granted;
            bool* owed;
        };
        Kind const kinds[] = {
            { "contacts", "contacts", membership.contacts, &entry.contacts },
            { "funnel", "deals", membership.funnel, &entry.funnel },
        };
        for (auto const& kind : kinds) {
            auto key = fmt::format("crm_bf:{}:{}", kind.kind, membership.workspace_id);
            if (!kind.granted) {
                if (auto done = connection.execute(fmt::format("DELETE FROM {} WHERE workspace_id = ?1", kind.table), membership.workspace_id);
                    !done)
                    debug::logf("sync: CRM enforce {} {} failed - {}", membership.workspace_id, kind.table, done.error());
                else if (auto removed = connection.changes(); removed > 0)
                    debug::logf("sync: CRM enforce {}: {} {} row(s) removed (no grant)", membership.workspace_id, removed, kind.table);
                (void)sync_state::set_state(connection, key, "0"); // a marker not stored repeats the idempotent enforcement next round
                continue;
            }
            auto marker = sync_state::get_state(connection, key);
            if (!(marker && *marker && **marker == "1"))
                *kind.owed = true;
        }
        if (entry.contacts || entry.funnel)
            owed.push_back(entry);
    }
    return owed;
}

bool run_member_block(App& app, std::string const& token, std::string const& account_id)
{
    auto* db = app.try_state<DbState>();
    if (!db)
        return false;
    bool sweep_due = read_marker(*db, "member_backfill") != "4";
    if (sweep_due)
        member_sweep(app, *db, token);
    bool scrub_due = !account_id.empty() && read_marker(*db, "fin_scrub:" + account_id) != "1";
    auto memberships = member_workspaces_with_roles(app, token);
    if (!memberships) {
        debug::logf("sync: memberships fetch failed — {}", memberships.error());
        return false;
    }
    std::vector<std::pair<std::string, MemberAccess>> access;
    for (auto const& membership : *memberships)
        access.emplace_back(membership.workspace_id, MemberAccess { membership.role, membership.contacts, membership.funnel, membership.calendar, membership.emails, membership.projects, membership.files });
    set_member_access(app, access);
    heal_refused_rows(app);
    owner_band_purge(*db, *memberships, account_id);
    financial_scrub(*db, *memberships, account_id, scrub_due);
    grant_backfill(app, *db, token, *memberships, sweep_due);
    crm_backfill(app, *db, token, *memberships);
    return true;
}

} // namespace tovelin::sync
