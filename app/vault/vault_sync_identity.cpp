#include "core/base64.h"
#include "core/debug_log.h"
#include "vault/vault.h"
#include "vault/vault_crypto.h"
#include "vault/vault_scopes.h"
#include "vault/vault_store.h"
#include "vault/vault_sync_aside.h"
#include "vault/vault_sync_check.h"
#include "vault/vault_sync_store.h"
#include "vault/vault_sync_wire.h"

#include <fmt/format.h>
#include <sodium.h>

#include <array>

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

// The account key a master password opens: `refusal` when it does not.
Result<SecretBytes> open_account_key(std::string_view password, Bytes const& salt, Bytes const& sealed, std::string_view refusal)
{
    auto derived = TV_TRY(crypto::derive_key(password, salt));
    auto opened = crypto::open(derived.span(), sealed);
    if (!opened)
        return fail(std::string(refusal));
    return to_key(std::move(*opened));
}

struct Entry {
    std::string id;
    Bytes sealed;
};

std::vector<Entry> live_entries(sql::Connection& connection, std::string const& vault_id)
{
    std::vector<Entry> entries;
    auto statement = connection.prepare("SELECT entry_id, enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0");
    if (!statement || !statement->bind(1, vault_id))
        return entries;
    while (true) {
        auto row = statement->step();
        if (!row || !*row)
            break;
        if (statement->column_type(0) != sql::ColumnType::Text || statement->column_type(1) != sql::ColumnType::Blob)
            continue;
        entries.push_back({ statement->column_text(0), statement->column_blob(1) });
    }
    return entries;
}

// Moves the entries of every vault the old account key opens (and the current keys do not) into
// the current identity's vault of the same kind and workspace, re-sealed; answers the entries
// moved. Each vault is one savepoint: when its new home cannot be had nothing of it changes, and
// a vault that keeps an entry which would not open stays live, so that entry is not lost.
std::uint32_t merge_foreign_lineage(sql::Connection& connection, Unlocked& target, Clock const& clock, std::span<std::uint8_t const> old_key)
{
    std::uint32_t moved = 0;
    for (auto& [vault_id, vault_key] : vks_for_usk(connection, old_key)) {
        if (target.vault_keys.contains(vault_id))
            continue;
        auto statement = connection.prepare("SELECT kind, workspace_id FROM vaults WHERE vault_id = ?1 AND deleted = 0");
        if (!statement || !statement->bind(1, vault_id))
            continue;
        auto row = statement->step();
        if (!row || !*row)
            continue;
        auto kind = statement->column_text(0);
        auto workspace = statement->column_optional_text(1);
        auto entries = live_entries(connection, vault_id);

        if (!connection.exec("SAVEPOINT merge_vault"))
            continue;
        // Undoes the vault's changes. A failed rollback has nothing left to fall back on, so the
        // loop goes on with the next vault.
        auto undo = [&] { (void)connection.exec("ROLLBACK TO merge_vault; RELEASE merge_vault"); };
        auto now = now_ms(clock);
        // Deleted first, so that finding the vault of this kind finds the current identity's.
        if (!connection.execute("UPDATE vaults SET deleted = 1, dirty = 1, updated_at = ?2 WHERE vault_id = ?1", vault_id, now)
            || !connection.execute(
                "UPDATE vault_keys SET deleted = 1, dirty = 1, updated_at = ?2 WHERE vault_id = ?1 AND recipient_user_id = ?3", vault_id,
                now, LOCAL_USER)) {
            undo();
            continue;
        }
        auto home = get_or_create_vault(connection, target, clock, kind, workspace ? std::optional<std::string_view>(*workspace) : std::nullopt);
        auto home_key = home ? target.vault_keys.find(*home) : target.vault_keys.end();
        if (!home || home_key == target.vault_keys.end()) {
            undo();
            continue;
        }
        std::uint32_t moved_here = 0;
        for (auto const& entry : entries) {
            auto plain = crypto::open(vault_key.span(), entry.sealed);
            if (!plain)
                continue;
            auto resealed = crypto::seal(home_key->second.span(), plain->span());
            if (!resealed)
                continue;
            auto update = connection.prepare("UPDATE vault_entries SET vault_id = ?2, enc_blob = ?3, updated_at = ?4, dirty = 1 WHERE entry_id = ?1");
            if (update && update->bind(1, entry.id) && update->bind(2, *home) && update->bind_blob(3, *resealed) && update->bind(4, now_ms(clock))
                && update->step())
                ++moved_here;
        }
        if (moved_here < entries.size()) {
            // A vault that cannot be brought back to life would take the entries left in it along:
            // then nothing of it changes.
            if (!connection.execute("UPDATE vaults SET deleted = 0 WHERE vault_id = ?1", vault_id)
                || !connection.execute(
                    "UPDATE vault_keys SET deleted = 0 WHERE vault_id = ?1 AND recipient_user_id = ?2", vault_id, LOCAL_USER)) {
                undo();
                continue;
            }
            debug::logf("VAULTSYNC kept a vault of the earlier identity: {} of its entries would not open", entries.size() - moved_here);
        }
        if (!connection.exec("RELEASE merge_vault")) {
            undo();
            continue;
        }
        moved += moved_here;
    }
    return moved;
}

// Replaces the identity row with the given fields (kdf salt, recovery salt, the two sealed account
// keys, public key, sealed private key), not dirty: the cloud has it already.
Result<void> replace_identity(sql::Connection& connection, Clock const& clock, std::int64_t updated_at, std::array<Bytes const*, 6> fields)
{
    TV_TRY_VOID(connection.execute("DELETE FROM vault_identity WHERE user_id = ?1", LOCAL_USER));
    auto insert = TV_TRY(connection.prepare("INSERT INTO vault_identity (user_id, kdf_salt, recovery_salt, enc_usk_master, enc_usk_recovery, "
                                            "public_key, enc_private_key, created_at, updated_at, dirty) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0)"));
    TV_TRY_VOID(insert.bind(1, LOCAL_USER));
    for (int at = 0; at < 6; ++at)
        TV_TRY_VOID(insert.bind_blob(at + 2, *fields[static_cast<std::size_t>(at)]));
    TV_TRY_VOID(insert.bind(8, now_ms(clock)));
    TV_TRY_VOID(insert.bind(9, updated_at));
    while (TV_TRY(insert.step())) { }
    return {};
}

} // namespace

void Vault::absorb_new_keys(sql::Connection& connection)
{
    std::lock_guard lock(m_mutex);
    absorb_locked(connection);
}

std::uint32_t Vault::apply_from_service(sql::Connection& connection, std::function<std::uint32_t(Unlocked const*)> const& apply)
{
    auto timeout = autolock_timeout_of(connection);
    std::lock_guard lock(m_mutex);
    Unlocked const* keys = m_slot && m_app.clock().steady_now() - m_slot->last_use <= timeout ? &*m_slot : nullptr;
    // The identity row before and after the page: the same public key with new wrappings is a
    // re-wrap made on another device, another public key an adopted identity.
    auto identity_now = [&connection]() -> std::optional<std::pair<Bytes, Bytes>> {
        auto statement = connection.prepare("SELECT public_key, enc_usk_master FROM vault_identity WHERE user_id = ?1");
        if (!statement || !statement->bind(1, LOCAL_USER) || !statement->step().value_or(false))
            return std::nullopt;
        return std::pair { statement->column_blob(0), statement->column_blob(1) };
    };
    auto before = identity_now();
    auto changed = apply(keys);
    if (auto after = identity_now(); after && after != before) {
        if (before && before->first == after->first)
            m_after_unlock.identity_changed(connection, "the vault identity was re-wrapped on another device");
        else
            m_after_unlock.identity_changed(connection, "the adopted vault identity");
    }
    if (!keys)
        return changed;
    if (changed > 0)
        absorb_locked(connection);
    // A record set aside for want of a key this page brought opens now, and one that waited for its
    // team's roles may be taken now they are known.
    if (changed == 0 && vault_aside_count(connection) == 0)
        return changed;
    auto settled = vault_settle_aside(connection, m_app.clock(), *m_slot, role_of());
    if (settled > 0)
        absorb_locked(connection);
    return changed + settled;
}

void Vault::with_held_keys(sql::Connection& connection, std::function<void(Unlocked const*)> const& read)
{
    auto timeout = autolock_timeout_of(connection);
    std::lock_guard lock(m_mutex);
    read(m_slot && m_app.clock().steady_now() - m_slot->last_use <= timeout ? &*m_slot : nullptr);
}

RoleOf Vault::role_of()
{
    return [&neighbours = m_neighbours](std::string const& workspace_id) { return neighbours.member_role_of(workspace_id); };
}

void Vault::absorb_locked(sql::Connection& connection)
{
    if (!m_slot)
        return;
    auto statement = connection.prepare("SELECT vault_id, wrapped_vk, wrap_kind FROM vault_keys WHERE recipient_user_id = ?1 AND deleted = 0");
    if (!statement || !statement->bind(1, LOCAL_USER))
        return;
    struct Row {
        std::string vault_id;
        Bytes wrapped;
        std::string wrap_kind;
    };
    std::vector<Row> rows;
    while (true) {
        auto row = statement->step();
        if (!row || !*row)
            break;
        if (statement->column_type(1) != sql::ColumnType::Blob)
            continue;
        rows.push_back({ statement->column_text(0), statement->column_blob(1), statement->column_text(2) });
    }
    for (auto const& row : rows) {
        Result<SecretBytes> opened = fail("");
        if (row.wrap_kind == "x25519") {
            opened = crypto::open_from(m_slot->secret_key.span(), row.wrapped);
        } else {
            opened = crypto::open(m_slot->account_key.span(), row.wrapped);
            if (!opened) {
                // A team owner's copy for this account arrives without its wrap kind.
                opened = crypto::open_from(m_slot->secret_key.span(), row.wrapped);
                // Only a shortcut for later unlocks: a row left unmarked opens the same way again.
                if (opened)
                    (void)connection.execute("UPDATE vault_keys SET wrap_kind = 'x25519' WHERE vault_id = ?1 AND recipient_user_id = ?2", row.vault_id,
                                             LOCAL_USER);
            }
        }
        if (!opened)
            continue;
        auto key = to_key(std::move(*opened));
        if (!key)
            continue;
        // A vault already held keeps its key unless its row now opens to another one: after a
        // rotation the old key would seal new entries for the removed member and not for the rest.
        auto held = m_slot->vault_keys.find(row.vault_id);
        if (held != m_slot->vault_keys.end() && held->second.size() == key->size()
            && sodium_memcmp(held->second.data(), key->data(), key->size()) == 0)
            continue;
        m_slot->vault_keys.insert_or_assign(row.vault_id, std::move(*key));
    }
}

Result<std::uint32_t> Vault::adopt_cloud(std::string_view account_password, std::optional<std::string_view> local_password)
{
    auto guard = TV_TRY(db());
    auto& connection = guard.connection();
    auto stored = vstate(connection, "pending_cloud_identity");
    if (!stored)
        return fail("nothing to adopt");
    auto cloud = TV_TRY(wire::read_identity(*stored));
    auto kdf_salt = decoded(cloud.kdf_salt);
    auto recovery_salt = decoded(cloud.recovery_salt);
    auto enc_master = decoded(cloud.enc_usk_master);
    auto enc_recovery = decoded(cloud.enc_usk_recovery);
    auto public_key = decoded(cloud.public_key);
    auto enc_private = decoded(cloud.enc_private_key);
    if (!kdf_salt || !recovery_salt || !enc_master || !enc_recovery || !public_key || !enc_private)
        return fail("stored account identity is corrupt");

    auto account_key = TV_TRY(open_account_key(account_password, *kdf_salt, *enc_master, "wrong account master password"));
    auto secret_key = TV_TRY(to_key(TV_TRY(crypto::open(account_key.span(), *enc_private))));
    Unlocked target { std::move(account_key), std::move(secret_key), {}, {} };
    // The whole adoption is one transaction: a kill anywhere in it leaves the device as it was
    // before (the split still to adopt) or as it is after (the account's identity, no split),
    // never the new identity with the split still shown. Rolled back unless released.
    TV_TRY_VOID(connection.exec("SAVEPOINT adopt_cloud"));
    struct Undo {
        sql::Connection& connection;
        bool released { false };
        ~Undo()
        {
            if (!released)
                (void)connection.exec("ROLLBACK TO adopt_cloud; RELEASE adopt_cloud"); // the step's own error is what the caller sees
        }
    } undo { connection };
    // The account's rows arrived while this device could not check them: they wait aside for the
    // account's keys, which prove them now.
    (void)vault_settle_aside(connection, m_app.clock(), target, role_of());
    target.vault_keys = vks_for_usk(connection, target.account_key.span());

    std::uint32_t moved = 0;
    if (local_password) {
        auto local = connection.prepare("SELECT kdf_salt, enc_usk_master FROM vault_identity WHERE user_id = ?1");
        if (!local || !local->bind(1, LOCAL_USER))
            return fail("no local vault");
        auto row = local->step();
        if (!row || !*row || local->column_type(0) != sql::ColumnType::Blob || local->column_type(1) != sql::ColumnType::Blob)
            return fail("no local vault");
        auto old_key = TV_TRY(open_account_key(*local_password, local->column_blob(0), local->column_blob(1), "wrong password for this device's vault"));
        moved = merge_foreign_lineage(connection, target, m_app.clock(), old_key.span());
    } else if (auto own = read_identity_wire(connection)) {
        set_vstate(connection, "bak_identity", wire::write_identity(*own));
    }

    // One savepoint: a failed insert must not leave the device without any identity row.
    TV_TRY_VOID(connection.exec("SAVEPOINT adopt_identity"));
    auto replaced = replace_identity(connection, m_app.clock(), cloud.updated_at,
                                     { &*kdf_salt, &*recovery_salt, &*enc_master, &*enc_recovery, &*public_key, &*enc_private });
    if (!replaced) {
        // The insert's error is the one to report; a rollback that fails too has nothing left to fall back on.
        (void)connection.exec("ROLLBACK TO adopt_identity; RELEASE adopt_identity");
        return fail(replaced.error());
    }
    TV_TRY_VOID(connection.exec("RELEASE adopt_identity"));
    del_vstate(connection, "pending_cloud_identity");
    set_vstate(connection, "merge_pending", "0");
    m_after_unlock.identity_changed(connection, "the adopted vault identity");
    maybe_store_device(connection, target.account_key.span());
    if (moved > 0)
        set_vstate(connection, "maintenance_pending", "1");
    TV_TRY_VOID(connection.exec("RELEASE adopt_cloud"));
    undo.released = true;

    // The adopted identity's own opening of its key rows: sealed boxes of team vaults too.
    if (auto loaded = load_session_keys(connection, target.account_key.span())) {
        for (auto& [vault_id, key] : loaded->vault_keys)
            target.vault_keys.insert_or_assign(vault_id, std::move(key));
    }
    install(connection, std::move(target), autolock_timeout_of(connection), PostUnlock::Run);
    debug::logf("VAULTSYNC adopted account identity (merged {} entries)", moved);
    return moved;
}

Result<std::uint32_t> Vault::merge_bak(std::string_view old_password)
{
    auto guard = TV_TRY(db());
    auto& connection = guard.connection();
    auto timeout = autolock_timeout_of(connection);
    std::lock_guard lock(m_mutex);
    auto* keys = TV_TRY(live(timeout));
    auto stored = vstate(connection, "bak_identity");
    if (!stored)
        return fail("no saved vault to merge");
    auto saved = TV_TRY(wire::read_identity(*stored));
    auto salt = decoded(saved.kdf_salt);
    auto sealed = decoded(saved.enc_usk_master);
    if (!salt || !sealed)
        return fail("saved vault data is corrupt");
    auto old_key = TV_TRY(open_account_key(old_password, *salt, *sealed, "wrong password for the saved vault"));
    auto moved = merge_foreign_lineage(connection, *keys, m_app.clock(), old_key.span());
    del_vstate(connection, "bak_identity");
    if (moved > 0)
        set_vstate(connection, "maintenance_pending", "1");
    m_after_unlock.after_unlock(connection, *keys);
    debug::logf("VAULTSYNC merged saved vault ({} entries)", moved);
    return moved;
}

Result<nlohmann::ordered_json> Vault::sync_info()
{
    auto guard = TV_TRY(db());
    auto& connection = guard.connection();
    auto count = connection.query_i64("SELECT COUNT(*) FROM vault_entries WHERE deleted = 0");
    auto last = vstate(connection, "last_sync_ms");
    auto last_ms = last ? parse_i64(*last) : std::nullopt;
    auto bak = vstate(connection, "bak_identity");
    nlohmann::ordered_json info;
    info["mergePending"] = vstate(connection, "merge_pending") == "1";
    info["hasBak"] = bak && !bak->empty();
    info["lastSyncMs"] = last_ms ? nlohmann::ordered_json(*last_ms) : nlohmann::ordered_json(nullptr);
    std::int64_t sealed = count && *count ? **count : 0;
    info["sealedItems"] = sealed >= 0 && sealed <= 4294967295LL ? sealed : 0;
    info["setAside"] = vault_aside_count(connection);
    info["asideItems"] = vault_aside_list(connection, ASIDE_LISTED);
    return info;
}

Result<std::uint32_t> Vault::trust_owner_key(std::string const& workspace_id, std::string const& fingerprint)
{
    auto guard = TV_TRY(db());
    auto& connection = guard.connection();
    auto timeout = autolock_timeout_of(connection);
    std::lock_guard lock(m_mutex);
    auto* keys = TV_TRY(live(timeout));
    auto roles = role_of();
    if (!shared_with_account(roles, workspace_id))
        return fail("this account is not a member of that workspace's team");
    auto signer = waiting_owner_key(connection, workspace_id, fingerprint);
    if (!signer)
        return fail("nothing from that workspace's owner waits with that key: compare the fingerprint again");
    replace_owner_key(connection, workspace_id, *signer);
    auto applied = vault_settle_aside(connection, m_app.clock(), *keys, roles);
    if (applied > 0)
        absorb_locked(connection);
    return applied;
}

} // namespace tovelin::vault
