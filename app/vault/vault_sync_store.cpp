#include "vault/vault_sync_store.h"

#include "core/base64.h"
#include "core/debug_log.h"
#include "vault/vault_crypto.h"
#include "vault/vault_scopes.h"
#include "vault/vault_store.h"

#include <fmt/format.h>

namespace tovelin::vault {

namespace {

using Bytes = std::vector<std::uint8_t>;

std::optional<Bytes> decoded(std::string const& text)
{
    auto bytes = base64::decode(text);
    if (!bytes)
        return std::nullopt;
    return Bytes(bytes->begin(), bytes->end());
}

std::string encoded(Bytes const& bytes) { return base64::encode(std::span<std::uint8_t const>(bytes)); }

// Runs one statement to its end; answers the rows it changed, 0 when it failed.
template<typename Bind>
std::uint32_t changed_by(sql::Connection& connection, std::string_view sql, Bind const& bind)
{
    auto statement = connection.prepare(sql);
    if (!statement || !bind(*statement))
        return 0;
    while (true) {
        auto row = statement->step();
        if (!row)
            return 0;
        if (!*row)
            break;
    }
    return static_cast<std::uint32_t>(std::max(connection.changes(), 0));
}

// The identity fields as bytes, none when one does not decode or has a length no identity of
// this program has: a salt of another length would make the key derivation refuse forever.
struct IdentityBytes {
    Bytes kdf_salt, recovery_salt, enc_usk_master, enc_usk_recovery, public_key, enc_private_key;
};

std::optional<IdentityBytes> identity_bytes(wire::Identity const& identity)
{
    auto kdf = decoded(identity.kdf_salt);
    auto recovery = decoded(identity.recovery_salt);
    auto master = decoded(identity.enc_usk_master);
    auto recovery_sealed = decoded(identity.enc_usk_recovery);
    auto public_key = decoded(identity.public_key);
    auto private_sealed = decoded(identity.enc_private_key);
    if (!kdf || !recovery || !master || !recovery_sealed || !public_key || !private_sealed)
        return std::nullopt;
    if (kdf->size() != crypto::SALT_BYTES || recovery->size() != crypto::SALT_BYTES || public_key->size() != crypto::KEY_BYTES)
        return std::nullopt;
    return IdentityBytes { std::move(*kdf), std::move(*recovery), std::move(*master), std::move(*recovery_sealed), std::move(*public_key),
                           std::move(*private_sealed) };
}

std::uint32_t apply_identity(sql::Connection& connection, Clock const& clock, wire::Identity const& pulled)
{
    auto cloud_key = decoded(pulled.public_key);
    if (!cloud_key)
        return 0;
    auto cloud_print = crypto::fingerprint(*cloud_key);

    std::optional<std::pair<Bytes, std::int64_t>> local;
    if (auto statement = connection.prepare("SELECT public_key, updated_at FROM vault_identity WHERE user_id = ?1");
        statement && statement->bind(1, LOCAL_USER)) {
        auto row = statement->step();
        if (row && *row && statement->column_type(0) == sql::ColumnType::Blob && statement->column_type(1) == sql::ColumnType::Integer)
            local.emplace(statement->column_blob(0), statement->column_i64(1));
    }

    if (!local) {
        auto bytes = identity_bytes(pulled);
        if (!bytes)
            return 0;
        auto inserted = changed_by(connection,
                                   "INSERT INTO vault_identity (user_id, kdf_salt, recovery_salt, enc_usk_master, enc_usk_recovery, public_key, "
                                   "enc_private_key, created_at, updated_at, dirty) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0)",
                                   [&](sql::Statement& s) {
                                       return s.bind(1, LOCAL_USER) && s.bind_blob(2, bytes->kdf_salt) && s.bind_blob(3, bytes->recovery_salt)
                                           && s.bind_blob(4, bytes->enc_usk_master) && s.bind_blob(5, bytes->enc_usk_recovery)
                                           && s.bind_blob(6, bytes->public_key) && s.bind_blob(7, bytes->enc_private_key)
                                           && s.bind(8, now_ms(clock)) && s.bind(9, pulled.updated_at);
                                   });
        set_vstate(connection, "merge_pending", "0");
        debug::logf("VAULTSYNC adopted account identity (fresh device, identity {})", cloud_print);
        return inserted > 0 ? 1 : 0;
    }

    if (local->first == *cloud_key) {
        if (pulled.updated_at <= local->second)
            return 0;
        auto bytes = identity_bytes(pulled);
        if (!bytes)
            return 0;
        auto updated = changed_by(connection,
                                  "UPDATE vault_identity SET kdf_salt = ?2, recovery_salt = ?3, enc_usk_master = ?4, enc_usk_recovery = ?5, "
                                  "enc_private_key = ?6, updated_at = ?7, dirty = 0 WHERE user_id = ?1",
                                  [&](sql::Statement& s) {
                                      return s.bind(1, LOCAL_USER) && s.bind_blob(2, bytes->kdf_salt) && s.bind_blob(3, bytes->recovery_salt)
                                          && s.bind_blob(4, bytes->enc_usk_master) && s.bind_blob(5, bytes->enc_usk_recovery)
                                          && s.bind_blob(6, bytes->enc_private_key) && s.bind(7, pulled.updated_at);
                                  });
        debug::logf("VAULTSYNC identity re-wrap applied (identity {}, changed on another device)", cloud_print);
        return updated > 0 ? 1 : 0;
    }

    // Another identity than this device's: kept for the user's decision, the local one untouched.
    set_vstate(connection, "pending_cloud_identity", wire::write_identity(pulled));
    if (vstate(connection, "merge_pending") == "1")
        return 0;
    set_vstate(connection, "merge_pending", "1");
    debug::logf("VAULTSYNC split-brain: cloud identity {} differs from this device's {} - merge pending", cloud_print,
                crypto::fingerprint(local->first));
    return 0;
}

constexpr char const* UPSERT_VAULT = "INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, inherit_parent, created_at, updated_at, "
                                     "deleted, dirty, origin) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, ?9) "
                                     "ON CONFLICT(vault_id) DO UPDATE SET kind = ?3, workspace_id = ?4, inherit_parent = ?5, "
                                     "updated_at = ?7, deleted = ?8, dirty = 0 WHERE excluded.updated_at > vaults.updated_at";

std::uint32_t upsert_vault(sql::Connection& connection, Clock const& clock, wire::Vault const& vault)
{
    // A team vault's origin is settled later by asking who may read its members; any other kind
    // comes only from this account's own devices.
    std::string_view origin = vault.kind == KIND_TEAM ? "" : "mine";
    return changed_by(connection, UPSERT_VAULT, [&](sql::Statement& s) {
        return s.bind(1, vault.vault_id) && s.bind(2, LOCAL_USER) && s.bind(3, vault.kind) && s.bind(4, vault.workspace_id)
            && s.bind(5, vault.inherit_parent) && s.bind(6, now_ms(clock)) && s.bind(7, vault.updated_at) && s.bind(8, vault.deleted)
            && s.bind(9, origin);
    });
}

std::uint32_t apply_key(sql::Connection& connection, Clock const& clock, wire::Key const& key, std::optional<std::string> const& account_id)
{
    // Every pulled copy is stored as this account's own; one addressed to somebody else would
    // replace the account's copy with a key it cannot open.
    if (key.recipient_account_id && account_id && *key.recipient_account_id != *account_id)
        return 0;
    auto wrapped = decoded(key.wrapped_vk);
    if (!wrapped)
        return 0;
    std::optional<std::int64_t> deleted_before;
    if (auto before = connection.query_i64("SELECT deleted FROM vault_keys WHERE vault_id = ?1 AND recipient_user_id = ?2", key.vault_id, LOCAL_USER);
        before && *before)
        deleted_before = **before;

    auto changed = changed_by(connection,
                              "INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, deleted, dirty) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0) ON CONFLICT(vault_id, recipient_user_id) DO UPDATE SET "
                              "wrapped_vk = ?3, updated_at = ?5, deleted = ?6, dirty = 0 WHERE excluded.updated_at > vault_keys.updated_at",
                              [&](sql::Statement& s) {
                                  return s.bind(1, key.vault_id) && s.bind(2, LOCAL_USER) && s.bind_blob(3, *wrapped) && s.bind(4, now_ms(clock))
                                      && s.bind(5, key.updated_at) && s.bind(6, key.deleted);
                              });
    if (changed == 0)
        return 0;

    bool granted = !key.deleted && (!deleted_before || *deleted_before != 0);
    bool revoked = key.deleted && deleted_before && *deleted_before == 0;
    if (granted) {
        auto kind = connection.query_text("SELECT kind FROM vaults WHERE vault_id = ?1", key.vault_id);
        bool team_or_unknown = !kind || !*kind || **kind == KIND_TEAM;
        if (team_or_unknown)
            set_vstate(connection, "backfill_" + key.vault_id, "1");
    } else if (revoked) {
        auto origin = connection.query_text("SELECT origin FROM vaults WHERE vault_id = ?1", key.vault_id);
        if (origin && *origin && **origin == "shared") {
            // The copy of another member's vault goes quietly: neither dirty nor re-stamped, so the
            // owner's vault is not deleted for everybody by this device's next push.
            (void)connection.execute("UPDATE vault_entries SET deleted = 1 WHERE vault_id = ?1", key.vault_id);
            (void)connection.execute("UPDATE vaults SET deleted = 1 WHERE vault_id = ?1", key.vault_id);
            debug::log("PWSHARE grant revoked - dropped the local copy of a team vault");
        }
    }
    return changed;
}

constexpr char const* UPSERT_ENTRY = "INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, deleted, dirty) "
                                     "VALUES (?1, ?2, ?3, ?4, ?5, 0) ON CONFLICT(entry_id) DO UPDATE SET "
                                     "vault_id = ?2, enc_blob = ?3, updated_at = ?4, deleted = ?5, dirty = 0 "
                                     "WHERE excluded.updated_at > vault_entries.updated_at";

std::uint32_t apply_entry(sql::Connection& connection, wire::Entry const& entry, std::string_view sql)
{
    auto blob = decoded(entry.enc_blob);
    if (!blob)
        return 0;
    return changed_by(connection, sql, [&](sql::Statement& s) {
        return s.bind(1, entry.entry_id) && s.bind(2, entry.vault_id) && s.bind_blob(3, *blob) && s.bind(4, entry.updated_at)
            && s.bind(5, entry.deleted);
    });
}

} // namespace

std::optional<VaultDirty> vault_collect_dirty(sql::Connection& connection)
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
                debug::logf("VAULTSYNC pushing this device's identity {}", crypto::fingerprint(statement->column_blob(4)));
                dirty.identity_mark = identity.updated_at;
                dirty.body.identity = std::move(identity);
            }
        }
    }

    auto each_row = [&](std::string_view sql, auto const& take) {
        auto statement = connection.prepare(sql);
        if (!statement)
            return;
        while (true) {
            auto row = statement->step();
            if (!row || !*row)
                break;
            take(*statement);
        }
    };
    each_row(fmt::format("SELECT vault_id, kind, workspace_id, inherit_parent, updated_at, deleted FROM vaults "
                         "WHERE owner_user_id = '{}' AND dirty = 1 AND origin = 'mine' LIMIT {}",
                         LOCAL_USER, PUSH_ROWS),
             [&](sql::Statement& s) {
                 wire::Vault vault { s.column_text(0), s.column_text(1), s.column_optional_text(2), s.column_i64(3) != 0, s.column_i64(4),
                                     s.column_i64(5) != 0 };
                 dirty.vault_marks.emplace_back(vault.vault_id, vault.updated_at);
                 dirty.body.vaults.push_back(std::move(vault));
             });
    each_row(fmt::format("SELECT vault_id, recipient_user_id, wrapped_vk, updated_at, deleted FROM vault_keys WHERE dirty = 1 LIMIT {}", PUSH_ROWS),
             [&](sql::Statement& s) {
                 auto recipient = s.column_text(1);
                 wire::Key key { s.column_text(0), recipient == LOCAL_USER ? std::nullopt : std::optional<std::string>(recipient),
                                 encoded(s.column_blob(2)), s.column_i64(3), s.column_i64(4) != 0 };
                 dirty.key_marks.emplace_back(key.vault_id, recipient, key.updated_at);
                 dirty.body.keys.push_back(std::move(key));
             });
    each_row(fmt::format("SELECT entry_id, vault_id, enc_blob, updated_at, deleted FROM vault_entries WHERE dirty = 1 LIMIT {}", PUSH_ROWS),
             [&](sql::Statement& s) {
                 auto text = encoded(s.column_blob(2));
                 if (text.size() > LARGEST_PUSHED_ENTRY) {
                     debug::logf("VAULTSYNC entry {} oversize ({}) - skipped", s.column_text(0), text.size());
                     return;
                 }
                 wire::Entry entry { s.column_text(0), s.column_text(1), std::move(text), s.column_i64(3), s.column_i64(4) != 0 };
                 dirty.entry_marks.emplace_back(entry.entry_id, entry.updated_at);
                 dirty.body.entries.push_back(std::move(entry));
             });

    if (!dirty.body.identity && dirty.body.vaults.empty() && dirty.body.keys.empty() && dirty.body.entries.empty())
        return std::nullopt;
    return dirty;
}

void vault_clear_dirty(sql::Connection& connection, VaultDirty const& sent)
{
    // A row changed after it was gathered has another `updated_at` and stays dirty for the next push;
    // so does one whose mark fails, which that push sends again unchanged.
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
}

std::uint32_t vault_apply_pull(sql::Connection& connection, Clock const& clock, wire::PullResp const& page,
                               std::optional<std::string> const& account_id)
{
    std::uint32_t count = 0;
    if (page.identity)
        count += apply_identity(connection, clock, *page.identity);
    for (auto const& vault : page.vaults)
        count += upsert_vault(connection, clock, vault);
    for (auto const& key : page.keys)
        count += apply_key(connection, clock, key, account_id);
    for (auto const& entry : page.entries)
        count += apply_entry(connection, entry, UPSERT_ENTRY);
    if (count > 0)
        set_vstate(connection, "maintenance_pending", "1");
    return count;
}

void vault_store_cursors(sql::Connection& connection, wire::Cursors const& cursors)
{
    set_vstate(connection, "cur_identity", std::to_string(cursors.identity));
    set_vstate(connection, "cur_vaults", std::to_string(cursors.vaults));
    set_vstate(connection, "cur_keys", std::to_string(cursors.keys));
    set_vstate(connection, "cur_entries", std::to_string(cursors.entries));
}

std::uint32_t vault_apply_backfill(sql::Connection& connection, Clock const& clock, std::string const& vault_id, wire::BackfillResp const& page)
{
    if (page.vault.vault_id != vault_id)
        return 0;
    (void)upsert_vault(connection, clock, page.vault); // the answer counts entry rows only
    // Only entries of the backfilled vault, and none that already sit in another vault: a team
    // vault's page must not move or overwrite the account's own entries.
    constexpr char const* UPSERT_OWN_ENTRY = "INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, deleted, dirty) "
                                             "VALUES (?1, ?2, ?3, ?4, ?5, 0) ON CONFLICT(entry_id) DO UPDATE SET "
                                             "vault_id = ?2, enc_blob = ?3, updated_at = ?4, deleted = ?5, dirty = 0 "
                                             "WHERE excluded.updated_at > vault_entries.updated_at AND vault_entries.vault_id = excluded.vault_id";
    std::uint32_t count = 0;
    for (auto const& entry : page.entries) {
        if (entry.vault_id != vault_id)
            continue;
        count += apply_entry(connection, entry, UPSERT_OWN_ENTRY);
    }
    return count;
}

std::optional<wire::Identity> read_identity_wire(sql::Connection& connection)
{
    auto statement = connection.prepare("SELECT kdf_salt, recovery_salt, enc_usk_master, enc_usk_recovery, public_key, enc_private_key, updated_at "
                                        "FROM vault_identity WHERE user_id = ?1");
    if (!statement || !statement->bind(1, LOCAL_USER))
        return std::nullopt;
    auto row = statement->step();
    if (!row || !*row)
        return std::nullopt;
    for (int column = 0; column < 6; ++column) {
        if (statement->column_type(column) != sql::ColumnType::Blob)
            return std::nullopt;
    }
    return wire::Identity { encoded(statement->column_blob(0)), encoded(statement->column_blob(1)), encoded(statement->column_blob(2)),
                            encoded(statement->column_blob(3)), encoded(statement->column_blob(4)), encoded(statement->column_blob(5)),
                            statement->column_i64(6) };
}

} // namespace tovelin::vault
