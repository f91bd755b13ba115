#include "pwshare/pwshare.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "vault/vault_crypto.h"
#include "vault/vault_moves.h"
#include "vault/vault_records.h"
#include "vault/vault_scopes.h"
#include "vault/vault_store.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <tuple>

namespace tovelin::pwshare {

namespace {

    using vault::Unlocked;
    using vault::crypto::SecretBytes;

    constexpr char const* WRAP_TO_MEMBER = "INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, deleted, dirty, wrap_kind)\n"
                                           "         VALUES (?1, ?2, ?3, ?4, ?4, 0, 1, 'x25519')\n"
                                           "         ON CONFLICT(vault_id, recipient_user_id) DO UPDATE SET\n"
                                           "            wrapped_vk = ?3, updated_at = ?4, deleted = 0, dirty = 1, wrap_kind = 'x25519'";

    Result<void> wrap_row(sql::Connection& connection, std::string const& vault_id, std::string const& account_id, Bytes const& sealed,
                          std::int64_t now)
    {
        auto statement = TV_TRY(connection.prepare(WRAP_TO_MEMBER));
        TV_TRY_VOID(statement.bind(1, vault_id));
        TV_TRY_VOID(statement.bind(2, account_id));
        TV_TRY_VOID(statement.bind_blob(3, sealed));
        TV_TRY_VOID(statement.bind(4, now));
        while (TV_TRY(statement.step())) { }
        return {};
    }

    void wrap(sql::Connection& connection, Unlocked& keys, VaultPlan const& plan, std::int64_t now, ExecuteResult& result)
    {
        auto found = keys.vault_keys.find(plan.vault_id);
        if (found == keys.vault_keys.end()) {
            debug::log("PWSHARE wrap skipped - no session key for vault");
            return;
        }
        SecretBytes key(found->second.span());
        for (auto const& [account, public_key] : plan.to_wrap) {
            auto sealed = vault::crypto::seal_to(public_key, key.span());
            if (!sealed)
                continue; // a degenerate key: nobody can open what would be sealed to it
            if (wrap_row(connection, plan.vault_id, account, *sealed, now))
                ++result.wrapped;
        }
    }

    struct Resealed {
        std::string entry_id;
        Bytes blob;
    };

    // The rotation's writes, inside the caller's savepoint: entries, the owner's row, the remaining
    // members' rows, the revoked rows. Fails when the owner's own row is not there to take the new
    // key: committing then would leave the new key in memory only, and every entry unreadable.
    Result<void> write_rotation(sql::Connection& connection, VaultPlan const& plan, std::vector<Resealed> const& entries, SecretBytes const& account_key,
                                SecretBytes const& new_key, std::int64_t now)
    {
        for (auto const& entry : entries) {
            auto statement = TV_TRY(connection.prepare("UPDATE vault_entries SET enc_blob = ?2, updated_at = ?3, dirty = 1 WHERE entry_id = ?1"));
            TV_TRY_VOID(statement.bind(1, entry.entry_id));
            TV_TRY_VOID(statement.bind_blob(2, entry.blob));
            TV_TRY_VOID(statement.bind(3, now));
            while (TV_TRY(statement.step())) { }
        }
        auto own = TV_TRY(vault::crypto::seal(account_key.span(), new_key.span()));
        auto statement = TV_TRY(connection.prepare("UPDATE vault_keys SET wrapped_vk = ?2, wrap_kind = 'usk', updated_at = ?3, deleted = 0, dirty = 1\n"
                                                   "                 WHERE vault_id = ?1 AND recipient_user_id = ?4"));
        TV_TRY_VOID(statement.bind(1, plan.vault_id));
        TV_TRY_VOID(statement.bind_blob(2, own));
        TV_TRY_VOID(statement.bind(3, now));
        TV_TRY_VOID(statement.bind(4, vault::LOCAL_USER));
        while (TV_TRY(statement.step())) { }
        if (connection.changes() != 1)
            return fail("no own key row");
        for (auto const& [account, public_key] : plan.entitled) {
            auto sealed = vault::crypto::seal_to(public_key, new_key.span());
            if (sealed)
                (void)wrap_row(connection, plan.vault_id, account, *sealed, now); // a member left out is wrapped by a later run
        }
        for (auto const& account : plan.revoke)
            // A row not retired here stays live for that member until a later run retires it.
            (void)connection.execute("UPDATE vault_keys SET deleted = 1, dirty = 1, updated_at = ?3\n"
                                     "                 WHERE vault_id = ?1 AND recipient_user_id = ?2",
                plan.vault_id, account, now);
        return {};
    }

    Result<void> rotate(sql::Connection& connection, Unlocked& keys, VaultPlan const& plan, std::int64_t now, ExecuteResult& result)
    {
        auto found = keys.vault_keys.find(plan.vault_id);
        if (found == keys.vault_keys.end()) {
            debug::log("PWSHARE rotate skipped - no session key for vault");
            return {};
        }
        SecretBytes old_key(found->second.span());
        std::string workspace_id;
        if (auto read = connection.query_text("SELECT COALESCE(workspace_id, '') FROM vaults WHERE vault_id = ?1", plan.vault_id); read && *read)
            workspace_id = **read;
        auto new_key = vault::crypto::random_key();

        std::vector<Resealed> entries;
        std::vector<SiteUser> items;
        {
            auto statement = TV_TRY(connection.prepare("SELECT entry_id, enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0"));
            TV_TRY_VOID(statement.bind(1, plan.vault_id));
            while (true) {
                auto row = statement.step();
                if (!row || !*row)
                    break;
                auto plain = vault::crypto::open(old_key.span(), statement.column_blob(1));
                if (!plain)
                    continue;
                if (auto entry = vault::read_entry(plain->view()))
                    items.emplace_back(entry->origin, entry->username);
                auto sealed = vault::crypto::seal(new_key.span(), plain->span());
                if (sealed)
                    entries.push_back(Resealed { statement.column_text(0), std::move(*sealed) });
            }
        }

        TV_TRY_VOID(connection.exec("SAVEPOINT pwshare_rotate"));
        auto written = write_rotation(connection, plan, entries, keys.account_key, new_key, now);
        if (!written) {
            // The write's error is the one to report; the rollback leaves the old key in force.
            (void)connection.exec("ROLLBACK TO pwshare_rotate; RELEASE pwshare_rotate");
            debug::logf("PWSHARE rotate skipped - {}", written.error());
            return {};
        }
        if (auto released = connection.exec("RELEASE pwshare_rotate"); !released) {
            // As above: the release's error is the one to report.
            (void)connection.exec("ROLLBACK TO pwshare_rotate; RELEASE pwshare_rotate");
            debug::logf("PWSHARE rotate skipped - {}", released.error());
            return {};
        }
        for (auto const& account : plan.revoke)
            result.reports.push_back(RevokedReport { workspace_id, account, items });
        found->second = std::move(new_key);
        debug::logf("PWSHARE rotated a team vault ({} entries re-encrypted, {} revoked)", entries.size(), plan.revoke.size());
        ++result.rotated;
        return {};
    }

    // The plaintext records of a vault's live entries that open with `key`, in database order.
    std::optional<std::string> own_vault(sql::Connection& connection, std::string_view kind, std::string const& workspace_id)
    {
        auto found = connection.query_text("SELECT vault_id FROM vaults WHERE owner_user_id = ?1 AND kind = ?2 AND workspace_id = ?3 AND deleted = 0",
            vault::LOCAL_USER, kind, workspace_id);
        if (!found || !*found)
            return std::nullopt;
        return **found;
    }

} // namespace

Result<ExecuteResult> execute_plans(Sharing& sharing, std::vector<VaultPlan> const& plans)
{
    auto& clock = sharing.app().clock();
    return vault::with_unlocked(sharing.vault(), [&](sql::Connection& connection, Unlocked& keys) -> Result<ExecuteResult> {
        ExecuteResult result;
        for (auto const& plan : plans) {
            auto now = vault::now_ms(clock);
            if (plan.rotate)
                TV_TRY_VOID(rotate(connection, keys, plan, now, result));
            else
                wrap(connection, keys, plan, now, result);
        }
        return result;
    });
}

namespace {

    // A migration moves a slice of a workspace's credentials under one take of the lock, each
    // credential its own transaction as before, then hands the lock to the commands waiting for
    // it: a slice ends after MIGRATE_SLICE_ROWS credentials or once it has held the lock
    // MIGRATE_SLICE_HOLD, so turning sharing on for thousands of passwords never keeps a screen's
    // read waiting for all of them.
    constexpr std::int64_t MIGRATE_SLICE_ROWS = 200;
    constexpr auto MIGRATE_SLICE_HOLD = std::chrono::milliseconds(16);
    // A waiting reader runs within microseconds of the lock's release; this bounds the wait for one
    // that never comes.
    constexpr auto LET_IN_AT_MOST = std::chrono::milliseconds(100);
    constexpr char const* ACCOUNT_CHANGED = "The account was switched or signed out while passwords moved into a team vault; the rest were not moved.";

    // One workspace's migration across its slices.
    struct Migration {
        std::optional<std::string> team_vault;
        // What the team vault held at the last slice, by entry: the credentials already shared.
        std::map<std::string, SiteUser> in_team;
        // The last workspace entry looked at, in the table's order.
        std::int64_t after_row { 0 };
        std::uint32_t moved { 0 };
        std::uint32_t already { 0 };
    };

    // Runs `work` on the live keys under the database lock, as `vault::with_unlocked` does, in the
    // database the migration began in: a sign-out or another account's sign-in between two slices
    // stops it.
    template<typename Work>
    auto in_slice(Sharing& sharing, std::optional<std::uint64_t>& generation, Work&& work)
        -> decltype(work(std::declval<sql::Connection&>(), std::declval<Unlocked&>()))
    {
        auto* state = sharing.app().try_state<DbState>();
        if (!state)
            return fail(POISONED_MESSAGE);
        auto guard = state->db.lock_or_error();
        if (!guard)
            return fail(guard.error());
        if (generation && guard->generation() != *generation)
            return fail(ACCOUNT_CHANGED);
        generation = guard->generation();
        auto& connection = guard->connection();
        auto answer = sharing.vault().with_live(connection, [&](Unlocked& keys) { return work(connection, keys); });
        if (!answer)
            return fail(answer.error());
        return std::move(*answer);
    }

    // Reads the team vault's credentials again, opening only those not seen at the slice before:
    // what another device shared meanwhile counts as there, what was deleted no longer does.
    Result<void> refresh_team(sql::Connection& connection, std::string const& team_vault, SecretBytes const& key, Migration& migration)
    {
        auto statement = TV_TRY(connection.prepare("SELECT entry_id, enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0"));
        TV_TRY_VOID(statement.bind(1, team_vault));
        std::map<std::string, SiteUser> now;
        vault::EntryOpener opener;
        while (true) {
            auto row = statement.step();
            if (!row || !*row)
                break;
            auto id = statement.column_text(0);
            if (auto known = migration.in_team.find(id); known != migration.in_team.end()) {
                now.emplace(std::move(id), std::move(known->second));
                continue;
            }
            if (auto entry = opener.open(key.span(), statement.column_blob(1)))
                now.emplace(std::move(id), SiteUser { entry->origin, entry->username });
        }
        migration.in_team = std::move(now);
        return {};
    }

    // One slice of one workspace's migration; answers whether credentials are left to look at.
    Result<bool> migrate_slice(Sharing& sharing, sql::Connection& connection, Unlocked& keys, MigrateCandidate const& candidate, Migration& migration)
    {
        auto& clock = sharing.app().clock();
        auto started = clock.steady_now();
        auto workspace_vault = own_vault(connection, vault::KIND_WORKSPACE, candidate.workspace_id);
        if (!workspace_vault)
            return false;
        std::vector<std::tuple<std::int64_t, std::string, Bytes>> sealed;
        {
            auto statement = TV_TRY(connection.prepare("SELECT rowid, entry_id, enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0 "
                                                       "AND rowid > ?2 ORDER BY rowid LIMIT ?3"));
            TV_TRY_VOID(statement.bind_all(*workspace_vault, migration.after_row, MIGRATE_SLICE_ROWS));
            while (true) {
                auto row = statement.step();
                if (!row || !*row)
                    break;
                sealed.emplace_back(statement.column_i64(0), statement.column_text(1), statement.column_blob(2));
            }
        }
        if (sealed.empty())
            return false;
        if (!migration.team_vault) {
            if (candidate.is_owner) {
                migration.team_vault = TV_TRY(vault::get_or_create_vault(connection, keys, clock, vault::KIND_TEAM, candidate.workspace_id));
            } else {
                migration.team_vault = own_vault(connection, vault::KIND_TEAM, candidate.workspace_id);
                if (!migration.team_vault)
                    return false;
            }
        } else if (own_vault(connection, vault::KIND_TEAM, candidate.workspace_id) != migration.team_vault) {
            // The team vault went (or another took its place) between two slices: nothing more moves.
            return false;
        }
        auto const& team_vault = *migration.team_vault;
        auto team_key = keys.vault_keys.find(team_vault);
        auto workspace_key = keys.vault_keys.find(*workspace_vault);
        if (team_key == keys.vault_keys.end() || workspace_key == keys.vault_keys.end())
            return false;
        TV_TRY_VOID(refresh_team(connection, team_vault, team_key->second, migration));
        std::set<SiteUser> present;
        for (auto const& [id, pair] : migration.in_team)
            present.insert(pair);
        vault::EntryOpener opener;
        for (auto const& [row, entry_id, blob] : sealed) {
            migration.after_row = row;
            auto entry = opener.open(workspace_key->second.span(), blob);
            if (entry) {
                SiteUser pair { entry->origin, entry->username };
                if (present.contains(pair)) {
                    ++migration.already;
                } else if (TV_TRY(vault::move_entry_between_vaults(connection, keys, clock, entry_id, team_vault))) {
                    present.insert(std::move(pair));
                    ++migration.moved;
                }
            }
            if (clock.steady_now() - started >= MIGRATE_SLICE_HOLD)
                break;
        }
        // The credentials moved are read with the team's at the next slice.
        return true;
    }

} // namespace

Result<std::uint32_t> migrate(Sharing& sharing, std::vector<MigrateCandidate> const& candidates)
{
    std::uint32_t total = 0;
    std::optional<std::uint64_t> generation;
    auto* state = sharing.app().try_state<DbState>();
    for (auto const& candidate : candidates) {
        Migration migration;
        auto log_moved = [&] {
            if (migration.moved > 0)
                debug::logf("PWSHARE-2 migrated {} entries into a team vault ({} already there)", migration.moved, migration.already);
        };
        while (true) {
            auto more = in_slice(sharing, generation, [&](sql::Connection& connection, Unlocked& keys) {
                return migrate_slice(sharing, connection, keys, candidate, migration);
            });
            if (!more) {
                // The slices before stand: each credential moved is whole in its new vault.
                log_moved();
                return fail(more.error());
            }
            if (!*more)
                break;
            if (state)
                state->db.let_waiters_in(LET_IN_AT_MOST);
        }
        total += migration.moved;
        log_moved();
    }
    return total;
}

Result<void> set_credential_shared(Sharing& sharing, std::string const& entry_id, bool shared)
{
    auto& clock = sharing.app().clock();
    return vault::with_unlocked(sharing.vault(), [&](sql::Connection& connection, Unlocked& keys) -> Result<void> {
        auto statement = connection.prepare("SELECT v.kind, v.workspace_id FROM vault_entries e JOIN vaults v ON v.vault_id = e.vault_id\n"
                                            "             WHERE e.entry_id = ?1 AND e.deleted = 0");
        if (!statement || !statement->bind(1, entry_id))
            return fail("not found");
        auto row = statement->step();
        if (!row || !*row)
            return fail("not found");
        auto kind = statement->column_text(0);
        auto workspace_id = statement->column_optional_text(1);
        if (!workspace_id || (kind != vault::KIND_TEAM && kind != vault::KIND_WORKSPACE))
            return fail("Only a Workspace's passwords can be shared.");
        std::string_view target = shared ? vault::KIND_TEAM : vault::KIND_WORKSPACE;
        if (kind == target)
            return {};
        // Taking a password out of a team vault another member shares would hand its secret to
        // someone who may only fill it, and push its deletion to the whole team.
        if (kind == vault::KIND_TEAM) {
            auto vault_id = connection.query_text("SELECT vault_id FROM vault_entries WHERE entry_id = ?1", entry_id);
            if (!vault_id || !*vault_id || !vault::can_reveal_in_vault(connection, sharing.vault().neighbours(), **vault_id))
                return fail("Only the team's owner or an admin can stop sharing that password.");
        }
        auto target_vault = TV_TRY(vault::get_or_create_vault(connection, keys, clock, target, *workspace_id));
        if (!TV_TRY(vault::move_entry_between_vaults(connection, keys, clock, entry_id, target_vault)))
            return fail("vault is locked");
        return {};
    });
}

Result<nlohmann::ordered_json> shared_preview(Sharing& sharing, std::string const& workspace_id)
{
    return vault::with_unlocked(sharing.vault(), [&](sql::Connection& connection, Unlocked& keys) -> Result<nlohmann::ordered_json> {
        auto answer = nlohmann::ordered_json::array();
        auto workspace_vault = own_vault(connection, vault::KIND_WORKSPACE, workspace_id);
        if (!workspace_vault)
            return answer;
        auto key = keys.vault_keys.find(*workspace_vault);
        if (key == keys.vault_keys.end())
            return answer;
        std::vector<SiteUser> items;
        auto statement = TV_TRY(connection.prepare("SELECT enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0"));
        TV_TRY_VOID(statement.bind(1, *workspace_vault));
        // One guarded scratch region for the whole vault, not a guarded allocation per entry.
        vault::EntryOpener opener;
        while (true) {
            auto row = statement.step();
            if (!row || !*row)
                break;
            if (auto entry = opener.open(key->second.span(), statement.column_blob(0)))
                items.emplace_back(entry->origin, entry->username);
        }
        std::ranges::stable_sort(items, [](SiteUser const& a, SiteUser const& b) { return a.first < b.first; });
        for (auto const& [site, username] : items)
            answer.push_back(nlohmann::ordered_json { { "site", site }, { "username", username } });
        return answer;
    });
}

} // namespace tovelin::pwshare
