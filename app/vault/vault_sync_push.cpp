#include "core/base64.h"
#include "core/debug_log.h"
#include "vault/vault_auth.h"
#include "vault/vault_crypto.h"
#include "vault/vault_scopes.h"
#include "vault/vault_store.h"
#include "vault/vault_sync_store.h"

#include <fmt/format.h>

// The push side of vault sync: what this device changed, each record with its authenticator.
namespace tovelin::vault {

namespace {

std::string encoded(std::vector<std::uint8_t> const& bytes) { return base64::encode(std::span<std::uint8_t const>(bytes)); }

void each_row(sql::Connection& connection, std::string const& sql, auto const& take)
{
    auto statement = connection.prepare(sql);
    if (!statement)
        return;
    while (true) {
        auto row = statement->step();
        if (!row || !*row)
            break;
        take(*statement);
    }
}

} // namespace

std::optional<VaultDirty> vault_collect_dirty(sql::Connection& connection, Unlocked const* keys)
{
    VaultDirty dirty;
    if (vstate(connection, "merge_pending") != "1") {
        auto statement = connection.prepare("SELECT kdf_salt, recovery_salt, enc_usk_master, enc_usk_recovery, public_key, enc_private_key, "
                                            "updated_at FROM vault_identity WHERE user_id = ?1 AND dirty = 1");
        if (statement && statement->bind(1, LOCAL_USER)) {
            auto row = statement->step();
            if (row && *row) {
                wire::Identity identity { encoded(statement->column_blob(0)), encoded(statement->column_blob(1)),
                                          encoded(statement->column_blob(2)), encoded(statement->column_blob(3)),
                                          encoded(statement->column_blob(4)), encoded(statement->column_blob(5)),
                                          statement->column_i64(6) };
                // Published beside the identity: the key members check the account's team records with.
                if (keys) {
                    if (auto signing = auth::signing_key(keys->account_key.span()))
                        identity.signing_key = encoded(signing->public_key);
                }
                debug::logf("VAULTSYNC pushing this device's identity {}", crypto::fingerprint(statement->column_blob(4)));
                dirty.identity_mark = identity.updated_at;
                dirty.body.identity = std::move(identity);
            }
        }
    }

    // A record goes up only with its authenticator, which needs the keys: while locked the changed
    // rows wait (still marked) for the next push after an unlock.
    auto records = keys ? auth::records_key(keys->account_key.span()) : Result<SecretBytes>(fail("locked"));
    if (!records) {
        auto waiting = connection.query_i64("SELECT (SELECT COUNT(*) FROM vaults WHERE dirty = 1) + (SELECT COUNT(*) FROM vault_keys WHERE dirty = 1) "
                                            "+ (SELECT COUNT(*) FROM vault_entries WHERE dirty = 1)");
        if (waiting && *waiting && **waiting > 0)
            debug::logf("VAULTSYNC holding {} changed vault rows until this device unlocks: they go up with their authenticators", **waiting);
    } else {
        // A member checks a team vault's row and its copy of the key against the owner's signature.
        auto signing = auth::signing_key(keys->account_key.span());
        auto signer = signing ? std::optional<std::string>(encoded(signing->public_key)) : std::nullopt;
        each_row(connection,
                 fmt::format("SELECT vault_id, kind, workspace_id, inherit_parent, updated_at, deleted FROM vaults "
                             "WHERE owner_user_id = '{}' AND dirty = 1 AND origin = 'mine' LIMIT {}",
                             LOCAL_USER, PUSH_ROWS),
                 [&](sql::Statement& s) {
                     wire::Vault vault { s.column_text(0), s.column_text(1), s.column_optional_text(2), s.column_i64(3) != 0, s.column_i64(4),
                                         s.column_i64(5) != 0 };
                     vault.auth = auth::tag(records->span(), auth::vault_message(vault));
                     if (vault.kind == KIND_TEAM && signing) {
                         vault.sig = auth::signature(*signing, auth::vault_message(vault));
                         vault.signer = signer;
                     }
                     dirty.vault_marks.emplace_back(vault.vault_id, vault.updated_at);
                     dirty.body.vaults.push_back(std::move(vault));
                 });
        each_row(connection,
                 fmt::format("SELECT vault_id, recipient_user_id, wrapped_vk, updated_at, deleted, generation FROM vault_keys WHERE dirty = 1 LIMIT {}",
                             PUSH_ROWS),
                 [&](sql::Statement& s) {
                     auto recipient = s.column_text(1);
                     auto wrapped = s.column_blob(2);
                     wire::Key key { s.column_text(0), recipient == LOCAL_USER ? std::nullopt : std::optional<std::string>(recipient), encoded(wrapped),
                                     s.column_i64(3), s.column_i64(4) != 0 };
                     key.generation = s.column_i64(5);
                     // Only the account's own copies carry the account's authenticator; a member's
                     // copy carries this account's signature as the team's owner.
                     if (!key.recipient_account_id) {
                         key.auth = auth::tag(records->span(), auth::key_message(key, wrapped));
                     } else if (signing) {
                         key.sig = auth::signature(*signing, auth::key_message(key, wrapped));
                         key.signer = signer;
                     }
                     dirty.key_marks.emplace_back(key.vault_id, recipient, key.updated_at);
                     dirty.body.keys.push_back(std::move(key));
                 });
        each_row(connection,
                 fmt::format("SELECT entry_id, vault_id, enc_blob, updated_at, deleted, revision FROM vault_entries WHERE dirty = 1 LIMIT {}", PUSH_ROWS),
                 [&](sql::Statement& s) {
                     auto sealed = s.column_blob(2);
                     auto text = encoded(sealed);
                     if (text.size() > LARGEST_PUSHED_ENTRY) {
                         debug::logf("VAULTSYNC entry {} oversize ({}) - skipped", s.column_text(0), text.size());
                         return;
                     }
                     wire::Entry entry { s.column_text(0), s.column_text(1), std::move(text), s.column_i64(3), s.column_i64(4) != 0 };
                     entry.revision = s.column_i64(5);
                     // An entry of a vault whose key this device no longer holds (a reset's
                     // deletions) goes without one, and every other device refuses it.
                     if (auto held = keys->vault_keys.find(entry.vault_id); held != keys->vault_keys.end()) {
                         if (auto entries = auth::entries_key(held->second.span()))
                             entry.auth = auth::tag(entries->span(), auth::entry_message(entry, sealed));
                     }
                     dirty.entry_marks.emplace_back(entry.entry_id, entry.updated_at);
                     dirty.body.entries.push_back(std::move(entry));
                 });
    }

    if (!dirty.body.identity && dirty.body.vaults.empty() && dirty.body.keys.empty() && dirty.body.entries.empty())
        return std::nullopt;
    return dirty;
}

void vault_clear_dirty(sql::Connection& connection, VaultDirty const& sent)
{
    // A row changed after it was gathered has another `updated_at` and stays dirty for the next push;
    // so does one whose mark fails, which that push sends again unchanged.
    // The marks are written as one commit: a push of 500 entries marked one durable write at a
    // time held the database (and every command waiting for it) for most of a second. If the
    // commit fails the rows stay dirty and go again with the next push, as a failed mark does.
    auto transaction = sql::Transaction::begin(connection);
    // The identity's mark first; one that fails leaves it dirty for the next push.
    if (sent.identity_mark)
        (void)connection.execute("UPDATE vault_identity SET dirty = 0 WHERE user_id = ?1 AND updated_at = ?2", LOCAL_USER, *sent.identity_mark);
    // The same for vaults, keys and entries.
    for (auto const& [id, updated_at] : sent.vault_marks)
        (void)connection.execute("UPDATE vaults SET dirty = 0 WHERE vault_id = ?1 AND updated_at = ?2", id, updated_at);
    // A key copy left dirty is sent again the same way.
    for (auto const& [id, recipient, updated_at] : sent.key_marks)
        (void)connection.execute("UPDATE vault_keys SET dirty = 0 WHERE vault_id = ?1 AND recipient_user_id = ?2 AND updated_at = ?3", id, recipient,
                                 updated_at);
    // So is an entry.
    for (auto const& [id, updated_at] : sent.entry_marks)
        (void)connection.execute("UPDATE vault_entries SET dirty = 0 WHERE entry_id = ?1 AND updated_at = ?2", id, updated_at);
    // A commit that fails leaves every row dirty: the next push sends them again.
    if (transaction)
        (void)transaction->commit();
}
} // namespace tovelin::vault
