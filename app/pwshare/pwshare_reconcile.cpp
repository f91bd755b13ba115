/*
 * Keeps the key copies of team vaults in step with who may currently share credentials. A run
 * reads memberships, rosters and published keys from the server, compares them with the local
 * vault_member_pins and vault_keys tables, and hands the resulting plans to execute_plans, which
 * does the wrapping and rotating. Runs are serialised by m_run_mutex, while the database guard is
 * taken in short blocks and let go before network calls. A changed member key stops at its pin
 * until confirm_member_key promotes it and starts another run.
 */
#include "pwshare/pwshare.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "vault/vault_crypto.h"
#include "vault/vault_scopes.h"
#include "vault/vault_store.h"
#include "workspaces/workspace_store_prefs.h"

#include <map>

namespace tovelin::pwshare {

namespace {

    using Json = nlohmann::json;

    constexpr char const* DB_BUSY = "db busy";
    constexpr char const* NOTHING_PENDING = "nothing pending for that member";
    constexpr char const* LAST_RECONCILE = "last_reconcile_ms";
    // Ten minutes, measured by reconcile_due in both directions from the stored time.
    constexpr std::int64_t RECONCILE_INTERVAL_MS = 600'000;

    // A member who may hold the vault's key. An empty key still counts as entitled, so such a
    // member is not revoked, only left waiting.
    struct Entitled {
        std::string account_id;
        std::string label;
        std::optional<Bytes> key;
    };

    std::string label_of(RosterMember const& member)
    {
        return member.name && !member.name->empty() ? *member.name : member.email;
    }

    // The result points into the roster passed in, so it is valid only while that vector lives
    // unchanged. Null means the account is not on the roster.
    RosterMember const* find_member(std::vector<RosterMember> const& roster, std::string const& account_id)
    {
        for (auto const& member : roster)
            if (member.account_id == account_id)
                return &member;
        return nullptr;
    }

    // The pins and the plan of one team vault, under the caller's guard.
    std::optional<VaultPlan> plan_vault(sql::Connection& connection, std::string const& vault_id, std::vector<Entitled> const& entitled,
                                        std::int64_t now, ReconcileReport& report)
    {
        // Maps each recipient to the deleted flag of their copy. Retired copies are kept in the
        // map, since a nonzero flag means the member has to be wrapped for again. The local user's
        // own copy is left out, so it can never end up in the revoke list.
        std::map<std::string, std::int64_t> recipients;
        if (auto statement = connection.prepare("SELECT recipient_user_id, deleted FROM vault_keys\n"
                                                "                 WHERE vault_id = ?1 AND recipient_user_id != ?2");
            statement && statement->bind(1, vault_id) && statement->bind(2, vault::LOCAL_USER)) {
            while (true) {
                auto row = statement->step();
                if (!row || !*row)
                    break;
                recipients[statement->column_text(0)] = statement->column_i64(1);
            }
        }
        VaultPlan plan;
        plan.vault_id = vault_id;
        // With live copies for A and B, a retired one for C, and only A entitled, B alone is
        // revoked: A is still entitled and C's copy is already retired.
        for (auto const& [recipient, deleted] : recipients) {
            bool still = std::ranges::any_of(entitled, [&](Entitled const& member) { return member.account_id == recipient; });
            if (deleted == 0 && !still)
                plan.revoke.push_back(recipient);
        }
        for (auto const& member : entitled) {
            // Counted once for each vault, so a member without a usable key in two team vaults
            // adds two. The count stands even when no plan comes out of the vault.
            if (!member.key) {
                ++report.waiting;
                continue;
            }
            auto statement = connection.prepare("SELECT public_key, pending_key FROM vault_member_pins WHERE account_id = ?1");
            if (!statement || !statement->bind(1, member.account_id))
                continue;
            auto row = statement->step();
            if (!row)
                continue; // the lookup failed: passed over in this vault
            // The first key seen for an account becomes its pin, and control then falls through to
            // the wrapping below, so a new member is served in the same run. The conflict clause
            // keeps a pin that already exists from being overwritten.
            if (!*row) {
                auto insert = connection.prepare("INSERT INTO vault_member_pins (account_id, public_key, label, pinned_at)\n"
                                                 "                             VALUES (?1, ?2, ?3, ?4)\n"
                                                 "                             ON CONFLICT(account_id) DO NOTHING");
                if (insert && insert->bind(1, member.account_id) && insert->bind_blob(2, *member.key) && insert->bind(3, member.label)
                    && insert->bind(4, now))
                    // A pin not written is written by the next run that sees the member.
                    (void)insert->step();
            } else if (statement->column_blob(0) == *member.key) {
                // Only the label and a withdrawn pending key change here; both are refreshed by every run.
                (void)connection.execute("UPDATE vault_member_pins SET pending_key = NULL, label = ?2 WHERE account_id = ?1", member.account_id,
                    member.label);
            } else {
                // The offered key differs from the pinned one. It is parked in pending_key and
                // public_key stays as it was, so every later run lands here again until the key is
                // confirmed or the member offers the pinned key once more.
                auto update = connection.prepare("UPDATE vault_member_pins SET pending_key = ?2, label = ?3 WHERE account_id = ?1");
                if (update && update->bind(1, member.account_id) && update->bind_blob(2, *member.key) && update->bind(3, member.label))
                    // The member is held back whether or not the offered key could be kept.
                    (void)update->step();
                // Skipping the rest keeps the member out of both to_wrap and entitled. They are
                // not revoked for it either, because the revoke list was built from entitlement
                // alone, before any key was compared.
                ++report.blocked;
                continue;
            }
            // A copy is needed when there is no row for the member or only a retired one. Members
            // with a live copy still go into plan.entitled, so that list covers old and new
            // holders alike.
            auto held = recipients.find(member.account_id);
            if (held == recipients.end() || held->second != 0)
                plan.to_wrap.emplace_back(member.account_id, *member.key);
            plan.entitled.emplace_back(member.account_id, *member.key);
        }
        // One revoked recipient is enough to call for a rotation; adding members never does.
        plan.rotate = !plan.revoke.empty();
        if (plan.to_wrap.empty() && plan.revoke.empty())
            return std::nullopt;
        return plan;
    }

    // The replace handler swaps invalid UTF-8 for a replacement character. With the default
    // handler, dump would throw on a site or username holding such bytes.
    std::string items_json(std::vector<SiteUser> const& items)
    {
        auto list = nlohmann::ordered_json::array();
        for (auto const& [site, username] : items)
            list.push_back(nlohmann::ordered_json { { "site", site }, { "username", username } });
        return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }

} // namespace

Sharing::Sharing(App& app, vault::Vault& vault, teams::Teams& teams, sync::SyncSession& session, VaultPush& push)
    : m_app(app)
    , m_vault(vault)
    , m_teams(teams)
    , m_session(session)
    , m_push(push)
{
}

std::optional<std::string> Sharing::token() { return sync::current_token(m_session); }
std::optional<std::string> Sharing::account() { return sync::current_account(m_session); }

// Takes the run mutex that reconcile_locked relies on but does not take itself. The timed, manual
// and key-confirming paths all enter here, so two of them cannot plan against the same rows at
// once.
Result<ReconcileReport> Sharing::reconcile()
{
    std::lock_guard run(m_run_mutex);
    return reconcile_locked();
}

// Works in order: migrate credentials, list the team vaults, plan each one, execute the plans
// together, then store cards and the time of the run. An early return, whether signed out, busy or
// failed in execute_plans, leaves the stored time alone, so the run stays due.
Result<ReconcileReport> Sharing::reconcile_locked()
{
    ReconcileReport report;
    auto token = this->token();
    auto me = account();
    if (!token || !me)
        return report;
    auto& db = m_app.state<DbState>().db;

    // Which shared workspaces' own credentials move into their team vault.
    Json memberships = Json::array();
    // A failed fetch leaves the list empty, which skips migration but still lets the existing team
    // vaults be reconciled.
    if (auto fetched = teams::get_read(m_teams, *token, "/v1/teams/memberships", teams::Shape::Memberships))
        memberships = Json::parse(fetched->dump());
    std::vector<MigrateCandidate> candidates;
    for (auto const& membership : memberships) {
        auto workspace_id = membership["workspaceId"].get<std::string>();
        auto role = membership["role"].get<std::string>();
        // With fewer than two members there is nobody to share with, and only owners and admins
        // move credentials.
        if (membership["memberCount"].get<std::int64_t>() < 2 || (role != "owner" && role != "admin"))
            continue;
        std::string mode;
        {
            // The block ends the guard before the roster is fetched below, so the database is not
            // held during a network call.
            auto guard = db.lock_or_error();
            if (!guard)
                return fail(DB_BUSY);
            mode = workspaces::password_sharing_mode(guard->connection(), workspace_id);
        }
        if (mode != "all")
            continue;
        bool candidate = false;
        // An owner may always share, so what counts is whether some other member may too; with
        // none, or with an unreadable roster, nothing is moved. An admin is judged by their own
        // permission alone.
        if (role == "owner") {
            if (auto roster = fetch_roster(m_app, *token, workspace_id))
                candidate = std::ranges::any_of(*roster, [&](RosterMember const& member) {
                    return member.account_id != *me && effective_share_creds(member.role, member.permissions);
                });
        } else {
            candidate = effective_share_creds(role, membership["permissions"]);
        }
        if (candidate)
            candidates.push_back(MigrateCandidate { workspace_id, role == "owner" });
    }
    if (!candidates.empty()) {
        // A failed migration is logged and the run goes on, because wrapping and revoking do not
        // depend on it.
        auto moved = migrate(*this, candidates);
        if (moved)
            report.migrated = *moved;
        else
            debug::logf("PWSHARE-2 migration skipped: {}", moved.error());
    }

    // Read in full under one guard, then walked without it, since each vault needs two network
    // calls. Reading after the migration lets the list include what that step left in the table.
    std::vector<std::pair<std::string, std::string>> team_vaults;
    {
        auto guard = db.lock_or_error();
        if (!guard)
            return fail(DB_BUSY);
        // A null workspace is turned into empty text here, and the planning loop passes such
        // vaults over.
        if (auto statement = guard->connection().prepare("SELECT vault_id, COALESCE(workspace_id, '') FROM vaults\n"
                                                         "             WHERE kind = 'team' AND origin = 'mine' AND deleted = 0")) {
            while (true) {
                auto row = statement->step();
                if (!row || !*row)
                    break;
                team_vaults.emplace_back(statement->column_text(0), statement->column_text(1));
            }
        }
    }

    std::vector<VaultPlan> plans;
    for (auto const& [vault_id, workspace_id] : team_vaults) {
        if (workspace_id.empty())
            continue;
        // Passes over the vault both on a failed request and on the empty answer that stands for a
        // 403. The remaining vaults are still planned.
        auto keys = fetch_team_members(m_app, *token, workspace_id);
        if (!keys || !*keys)
            continue;
        // The vault must be skipped here: treating an unread roster as an empty one would make
        // every current recipient look unentitled and revoke them all.
        auto roster = fetch_roster(m_app, *token, workspace_id);
        if (!roster)
            continue;
        std::vector<Entitled> entitled;
        for (auto const& key : **keys) {
            if (key.account_id == *me)
                continue;
            // Entitlement takes both lists: a published-key record and a roster entry with the
            // permission. Someone missing from the roster is dropped here, and plan_vault then
            // revokes the live copy they hold.
            auto const* member = find_member(*roster, key.account_id);
            if (!member || !effective_share_creds(member->role, member->permissions))
                continue;
            entitled.push_back(Entitled { key.account_id, label_of(*member), usable_key(key.public_key) });
        }
        auto guard = db.lock_or_error();
        if (!guard)
            return fail(DB_BUSY);
        if (auto plan = plan_vault(guard->connection(), vault_id, entitled, vault::now_ms(m_app.clock()), report))
            plans.push_back(std::move(*plan));
    }

    ExecuteResult executed;
    if (!plans.empty()) {
        executed = TV_TRY(execute_plans(*this, plans));
        report.wrapped = executed.wrapped;
        report.rotated = executed.rotated;
    }

    {
        auto guard = db.lock_or_error();
        if (!guard)
            return fail(DB_BUSY);
        auto& connection = guard->connection();
        auto now = vault::now_ms(m_app.clock());
        for (auto const& revoked : executed.reports) {
            // The pin is not deleted on revocation, so it can still supply the name. A failed
            // lookup, a missing pin and an empty label all fall back to the general wording.
            auto label = connection.query_text("SELECT label FROM vault_member_pins WHERE account_id = ?1", revoked.account_id);
            std::string shown = label && *label && !(*label)->empty() ? **label : "a removed member";
            // The rotation has happened whether or not its checklist could be stored.
            (void)connection.execute("INSERT INTO pwshare_cards (id, workspace_id, member_label, items_json, created_at)\n"
                                     "                 VALUES (?1, ?2, ?3, ?4, ?5)",
                vault::new_uuid(), revoked.workspace_id, shown, items_json(revoked.items), now);
        }
        // Not written, the next run is due at once, which is harmless.
        (void)connection.execute("INSERT INTO vault_sync_state (k, v) VALUES (?1, ?2)\n         ON CONFLICT(k) DO UPDATE SET v = ?2", LAST_RECONCILE,
            std::to_string(now));
    }

    // The events go out after the guard's block has closed, so a listener that reads the database
    // does not wait on this run.
    if (!executed.reports.empty())
        m_app.emit("pwshare-cards-changed", static_cast<std::uint32_t>(executed.reports.size()));
    if (report.wrapped + report.rotated + report.migrated > 0)
        m_app.emit("pwshare-status-changed", nullptr);
    if (report.migrated > 0)
        m_app.emit("vault-changed", report.migrated);
    return report;
}

// A locked vault or a busy database answers no, which puts the run off to a later check. A missing
// or unreadable stored time counts as 0, which makes the run due under any present-day clock.
bool Sharing::reconcile_due()
{
    if (!m_vault.is_unlocked())
        return false;
    auto guard = m_app.state<DbState>().db.lock_or_error();
    if (!guard)
        return false;
    std::int64_t stored = 0;
    if (auto text = vault::vstate(guard->connection(), LAST_RECONCILE))
        stored = vault::parse_i64(*text).value_or(0);
    auto now = vault::now_ms(m_app.clock());
    // A stored value near either end of the range must not wrap: a difference out of range is far
    // beyond the interval either way.
    std::int64_t since = 0;
    if (__builtin_sub_overflow(now, stored, &since))
        return true;
    // From a stored 1,000,000, a clock at 1,600,000 gives exactly the interval and is not due;
    // 1,600,001 is. The negative side keeps a clock set back by hours from blocking runs until it
    // catches up.
    return since > RECONCILE_INTERVAL_MS || since < -RECONCILE_INTERVAL_MS;
}

// Zero can mean not due, failed or nothing changed; callers cannot tell these apart, and failures
// reach only the log.
std::size_t Sharing::reconcile_if_due()
{
    if (!reconcile_due())
        return 0;
    auto report = reconcile();
    if (!report) {
        // A locked vault is an expected state and is not logged. The match is on the text, so
        // rewording that error elsewhere would start filling the log.
        if (report.error() != "vault is locked")
            debug::logf("PWSHARE reconcile failed: {}", report.error());
        return 0;
    }
    return std::size_t { report->wrapped } + report->rotated + report->migrated;
}

// Runs whether or not the interval has passed and hands errors to the caller. The push is asked
// for only when something changed.
Result<ReconcileReport> Sharing::reconcile_now()
{
    auto report = TV_TRY(reconcile());
    if (report.wrapped + report.rotated + report.migrated > 0)
        m_push.push_dirty();
    return report;
}

// Works on the caller's connection, so that confirm_member_key can compare and promote under one
// guard. A missing row and a value that is not a blob both report that nothing is pending.
Result<std::string> pending_key_fingerprint(sql::Connection& connection, std::string const& account_id)
{
    auto statement = TV_TRY(connection.prepare("SELECT pending_key FROM vault_member_pins WHERE account_id = ?1 AND pending_key IS NOT NULL"));
    TV_TRY_VOID(statement.bind(1, account_id));
    if (!TV_TRY(statement.step()) || statement.column_type(0) != sql::ColumnType::Blob)
        return fail(NOTHING_PENDING);
    return vault::crypto::key_fingerprint(statement.column_blob(0));
}

// Compares, promotes and retires under one guard, then reconciles. Without a fingerprint the
// comparison is skipped and whatever key is pending is promoted.
Result<void> Sharing::confirm_member_key(std::string const& account_id, std::optional<std::string> const& fingerprint)
{
    {
        auto guard = m_app.state<DbState>().db.lock_or_error();
        if (!guard)
            return fail(guard.error());
        auto& connection = guard->connection();
        // Under the same hold as the promotion: the key trusted is the one whose fingerprint the
        // user compared, not a third one that arrived while they were comparing.
        if (fingerprint && TV_TRY(pending_key_fingerprint(connection, account_id)) != *fingerprint)
            return fail("their key changed again: compare the new fingerprint");
        auto now = vault::now_ms(m_app.clock());
        // SQL evaluates the right-hand sides against the old row, so public_key receives the
        // pending key even though the same statement clears it.
        TV_TRY_VOID(connection.execute("UPDATE vault_member_pins\n"
                                       "                 SET public_key = pending_key, pending_key = NULL, pinned_at = ?2\n"
                                       "                 WHERE account_id = ?1 AND pending_key IS NOT NULL",
            account_id, now));
        // Has to follow the promotion directly, because the next statement replaces the count.
        // Zero means an unknown account or no pending key.
        if (connection.changes() == 0)
            return fail(NOTHING_PENDING);
        // The member's copies sealed to the old key are retired as deletions rather than removed,
        // so the server's copies are retired too; the run below wraps to the confirmed key.
        (void)connection.execute("UPDATE vault_keys SET deleted = 1, dirty = 1, updated_at = ?2 WHERE recipient_user_id = ?1 AND deleted = 0",
            account_id, now);
    }
    // The guard's block has ended, as reconcile takes the database itself. The promotion already
    // stands, so a failure here is only logged; the retired rows make a later plan_vault wrap for
    // the member.
    if (auto report = reconcile(); !report)
        debug::logf("PWSHARE confirmed a member key; the wrap waits for the next run: {}", report.error());
    return {};
}

} // namespace tovelin::pwshare
