/*
 * Moves vault rows between the account database and the service over HTTP. Each exchange has the
 * same shape: read what to ask or send under the database lock, release it, wait for the network,
 * then take the lock again to store the outcome. Progress is kept in the database as dirty flags,
 * cursors and backfill markers, which move on only after an answer that settles them, so a failed
 * request leaves its work for a later round. A full round pushes first, then pulls, then looks
 * after team vaults, because the later steps use what the earlier ones stored.
 */
#include "vault/vault_sync_round.h"

#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "core/http_client.h"
#include "vault/vault.h"
#include "vault/vault_import.h"
#include "vault/vault_store.h"
#include "vault/vault_sync_store.h"
#include "vault/vault_sync_wire.h"

#include <fmt/format.h>

namespace tovelin::vault {

namespace {

constexpr char const* DECODE_ERROR = "error decoding response body";
// The service's answer to a push whose identity it does not take as the account's.
constexpr int IDENTITY_CONFLICT = 409;

std::string status_text(http::Response const& reply) { return fmt::format("{} {}", reply.status, reason_phrase(reply.status, reply.reason)); }

// Any 2xx counts: 204 passes, while a 304 is handled as a failure.
bool is_success(int status) { return status >= 200 && status <= 299; }

class Round {
public:
    Round(App& app, Vault& vault, DbState& db, std::string const& token)
        : m_app(app)
        , m_vault(vault)
        , m_db(db)
        , m_token(token)
    {
    }

    // Rows lose their dirty mark only at the very end. Each earlier return leaves them marked, so
    // the next push gathers them again.
    void push()
    {
        // Declared outside the locked block so that the gathered rows outlive the guard and the
        // request runs without the lock.
        std::optional<VaultDirty> dirty;
        {
            auto guard = m_db.db.lock_or_error();
            if (!guard)
                return;
            auto& connection = guard->connection();
            // The keys are null while the vault is locked. Then at most the identity is gathered,
            // and the changed vaults, key copies and entries stay behind.
            m_vault.with_held_keys(connection, [&](Unlocked const* keys) { dirty = vault_collect_dirty(connection, keys); });
        }
        if (!dirty)
            return;
        auto request = with_token();
        request.method = "POST";
        request.body = wire::write_push_body(dirty->body);
        auto reply = m_vault.neighbours().send_product_api("/v1/vault/push", std::move(request));
        if (!reply) {
            debug::logf("VAULTSYNC push failed - {}", reply.error().text);
            return;
        }
        if (!is_success(reply->status)) {
            debug::logf("VAULTSYNC push http {}", status_text(*reply));
            // A conflict without an identity in the body has nothing to do with this device's
            // identity, so the cursor is left alone and the refusal is just logged.
            if (reply->status == IDENTITY_CONFLICT && dirty->body.identity)
                ask_for_account_identity();
            return;
        }
        // Rows may have been edited during the request. The clearing matches the sent
        // `updated_at`: a row sent at 100 and edited to 120 keeps its mark. If the lock cannot be
        // had, the accepted rows stay dirty and go up again.
        if (auto guard = m_db.db.lock_or_error())
            vault_clear_dirty(guard->connection(), *dirty);
        debug::logf("VAULTSYNC pushed identity={} vaults={} keys={} entries={}", dirty->body.identity.has_value(), dirty->body.vaults.size(),
                    dirty->body.keys.size(), dirty->body.entries.size());
    }

    // False when the round ends here. Entries that wait for their workspace are tried again at the
    // end, whether the pages came or not: the workspace may have arrived through the account's own
    // sync since the last round.
    bool pull()
    {
        bool pulled = pull_pages();
        retry_waiting();
        return pulled;
    }

    // Each call counts as one more round for an entry whose workspace is still missing, and such
    // an entry is dropped once its limit is reached. Calling this more than once per round would
    // shorten that wait.
    void retry_waiting()
    {
        std::uint32_t changed = 0;
        {
            auto guard = m_db.db.lock_or_error();
            if (!guard)
                return;
            auto& connection = guard->connection();
            auto role_of = m_vault.role_of();
            changed = m_vault.apply_from_service(connection, [&](Unlocked const* keys) { return vault_retry_waiting(connection, keys, role_of); });
        }
        if (changed > 0)
            m_app.emit("vault-changed", changed);
    }

    // True also when the page limit is used up with more announced. With seven pages waiting, this
    // round takes five and the next one goes on from the stored cursors with the other two.
    bool pull_pages()
    {
        // Lets the apply step skip key copies addressed to another account, which would otherwise
        // replace this account's own copy.
        auto account = m_vault.neighbours().account_id();
        for (int page = 0; page < PULL_PAGES_PER_ROUND; ++page) {
            std::string path;
            {
                auto guard = m_db.db.lock_or_error();
                if (!guard)
                    return false;
                auto& connection = guard->connection();
                // Read from the database for each page, because the page before has just stored
                // new cursors there. A cursor set back to 0 after a refused identity takes effect
                // here too.
                path = fmt::format("/v1/vault/pull?identitySince={}&vaultsSince={}&keysSince={}&entriesSince={}", vstate_i64(connection, "cur_identity"),
                                   vstate_i64(connection, "cur_vaults"), vstate_i64(connection, "cur_keys"), vstate_i64(connection, "cur_entries"));
            }
            auto reply = m_vault.neighbours().send_product_api(path, with_token());
            if (!reply) {
                debug::logf("VAULTSYNC pull failed - {}", reply.error().text);
                return false;
            }
            // Ends the pull without a log line, unlike the other refusals.
            if (reply->status == 404)
                return false;
            if (!is_success(reply->status)) {
                debug::logf("VAULTSYNC pull http {}", status_text(*reply));
                return false;
            }
            auto resp = wire::read_pull_resp(reply->body);
            if (!resp) {
                debug::logf("VAULTSYNC pull decode failed - {}: {}", DECODE_ERROR, resp.error());
                return false;
            }
            std::uint32_t changed = 0;
            {
                auto guard = m_db.db.lock_or_error();
                if (!guard)
                    return false;
                auto& connection = guard->connection();
                auto role_of = m_vault.role_of();
                changed = m_vault.apply_from_service(
                    connection, [&](Unlocked const* keys) { return vault_apply_pull(connection, m_app.clock(), *resp, account, keys, role_of); });
                // The cursors must follow the apply. Stored first, a stop in between would skip
                // the page's rows for good; in this order the page is merely pulled again, and a
                // row held at 100 ignores the same row at 100.
                vault_store_cursors(connection, resp->cursors);
                set_vstate(connection, "last_sync_ms", std::to_string(now_ms(m_app.clock())));
            }
            if (changed > 0) {
                debug::logf("VAULTSYNC pulled {} vault changes", changed);
                m_app.emit("vault-changed", changed);
            }
            if (!resp->more)
                break;
        }
        return true;
    }

    // Both work lists are copied out under one lock, since the requests that follow must not hold
    // it.
    void maintain()
    {
        std::vector<std::pair<std::string, std::string>> unresolved;
        std::vector<std::string> marked;
        {
            auto guard = m_db.db.lock_or_error();
            if (!guard)
                return;
            auto& connection = guard->connection();
            // An empty origin is what the pull stores for a team vault that was not proved to be
            // this account's own.
            if (auto rows = connection.prepare("SELECT vault_id, COALESCE(workspace_id, '') FROM vaults WHERE kind = 'team' AND origin = '' AND deleted = 0")) {
                while (rows->step().value_or(false))
                    unresolved.emplace_back(rows->column_text(0), rows->column_text(1));
            }
            // substr, not LIKE: "_" in a LIKE pattern matches any character.
            if (auto rows = connection.prepare("SELECT k FROM vault_sync_state WHERE substr(k, 1, 9) = 'backfill_' AND v = '1' ORDER BY k")) {
                while (rows->step().value_or(false)) {
                    auto id = rows->column_text(0);
                    while (id.starts_with("backfill_"))
                        id.erase(0, 9);
                    marked.push_back(std::move(id));
                }
            }
        }
        for (auto const& [vault_id, workspace_id] : unresolved)
            resolve_origin(vault_id, workspace_id);
        // With five markers set, the first three in key order are tried and the other two keep
        // their '1' for a later round.
        for (std::size_t at = 0; at < marked.size() && at < BACKFILLS_PER_ROUND; ++at) {
            if (!backfill(marked[at]))
                return;
        }
    }

private:
    // The service keeps another identity as the account's and took nothing of the push. This
    // device may have pulled that identity long ago (before its own vault was reset and set up
    // again), so the next pull starts the identity over: it brings the account's identity back and
    // the split shows, after which this device's identity is held back and the rest goes up.
    void ask_for_account_identity()
    {
        auto guard = m_db.db.lock_or_error();
        if (!guard)
            return;
        // The next pull sends this as identitySince=0. In a full round that is the pull right
        // after the refused push.
        set_vstate(guard->connection(), "cur_identity", "0");
        debug::log("VAULTSYNC the service keeps the account's identity - this device's was not taken");
    }

    http::Request with_token() const
    {
        http::Request request;
        request.sensitive_headers.emplace_back("X-Session-Token", m_token);
        return request;
    }

    // A team vault is this account's own when it may read the team's member keys, and another
    // member's, shared with it, when the service refuses them.
    void resolve_origin(std::string const& vault_id, std::string const& workspace_id)
    {
        // A vault without a workspace gives no team to ask about, so its origin stays empty.
        if (workspace_id.empty())
            return;
        auto reply = m_vault.neighbours().send_product_api("/v1/vault/team-members/" + http::encode_path_segment(workspace_id), with_token());
        if (!reply)
            return;
        std::string origin;
        // Only a 403 means shared. Another error, or a success whose body does not read as a
        // member list, says nothing about ownership and leaves the question open.
        if (reply->status == 403) {
            origin = "shared";
        } else if (is_success(reply->status) && wire::read_members(reply->body)) {
            origin = "mine";
        } else {
            return;
        }
        // The row may have changed while the request ran, so the update applies only where the
        // origin is still empty.
        auto guard = m_db.db.lock_or_error();
        if (!guard)
            return;
        // An origin not stored stays '' and is asked for again next round.
        (void)guard->connection().execute("UPDATE vaults SET origin = ?2 WHERE vault_id = ?1 AND origin = ''", vault_id, origin);
        debug::logf("PWSHARE team vault resolved as {}", origin);
    }

    // False when the database lock is gone: the backfills stop.
    bool backfill(std::string const& vault_id)
    {
        // The position is not stored between rounds. A backfill cut short starts again from 0, and
        // entries already held are passed over because they are not newer.
        std::int64_t since = 0;
        for (int page = 0; page < BACKFILL_PAGES_PER_VAULT; ++page) {
            auto path = fmt::format("/v1/vault/team-backfill/{}?since={}", http::encode_path_segment(vault_id), since);
            auto reply = m_vault.neighbours().send_product_api(path, with_token());
            // True here means go on with the next vault. The marker stays '1', so this one is
            // asked for again.
            if (!reply)
                return true;
            // The service has no backfill to give for this vault, so the marker is cleared and
            // later rounds stop asking.
            if (reply->status == 404) {
                if (auto guard = m_db.db.lock_or_error())
                    set_vstate(guard->connection(), "backfill_" + vault_id, "0");
                return true;
            }
            if (!is_success(reply->status))
                return true;
            auto resp = wire::read_backfill(reply->body);
            // A page of another vault is not this vault's backfill.
            if (!resp || resp->vault.vault_id != vault_id)
                return true;
            std::uint32_t changed = 0;
            {
                auto guard = m_db.db.lock_or_error();
                if (!guard)
                    return false;
                auto& connection = guard->connection();
                auto role_of = m_vault.role_of();
                changed = m_vault.apply_from_service(connection, [&](Unlocked const* keys) {
                    return vault_apply_backfill(connection, m_app.clock(), vault_id, *resp, keys, role_of);
                });
                // Cleared only with the last page, after its entries were applied. Clearing it
                // earlier would lose the remaining pages if a later request failed.
                if (!resp->more)
                    set_vstate(connection, "backfill_" + vault_id, "0");
            }
            if (changed > 0)
                m_app.emit("vault-changed", changed);
            if (!resp->more) {
                debug::logf("PWSHARE backfill complete ({} entries this page)", changed);
                return true;
            }
            // A position that does not move on would ask for the same page for ever.
            if (resp->next_since <= since)
                break;
            since = resp->next_since;
        }
        // Reached through the page limit or a position that stood still, such as 40 answered with
        // 40. The marker is still '1', which is what brings the later attempt.
        debug::log("PWSHARE backfill of a team vault stopped: the service kept announcing more pages - tried again in a later round");
        return true;
    }

    App& m_app;
    Vault& m_vault;
    DbState& m_db;
    // A reference, so the caller's token must outlive the round.
    std::string const& m_token;
};

} // namespace

// Pushes outside a full round. Does nothing when the vault or database state is not registered
// with the app.
void vault_push_dirty(App& app, std::string const& token)
{
    auto* vault = app.try_state<Vault>();
    auto* db = app.try_state<DbState>();
    if (!vault || !db)
        return;
    Round(app, *vault, *db, token).push();
}

void vault_sync_tick(App& app, std::string const& token)
{
    auto* vault = app.try_state<Vault>();
    auto* db = app.try_state<DbState>();
    if (!vault || !db)
        return;
    Round round(app, *vault, *db, token);
    round.push();
    // A failed pull ends the round before team vaults are looked at. Rows already pushed keep
    // their cleared marks.
    if (!round.pull())
        return;
    // Runs after the pull so that team vaults and backfill markers that just arrived are handled
    // in this same round.
    round.maintain();
    // Sends what reconciling changed now instead of a round later. If no row is dirty, this push
    // returns without a request.
    if (vault->neighbours().reconcile_team_vaults() > 0)
        round.push();
}

} // namespace tovelin::vault
