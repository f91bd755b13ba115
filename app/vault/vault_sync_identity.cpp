#include "core/base64.h"
#include "core/debug_log.h"
#include "vault/vault.h"
#include "vault/vault_crypto.h"
#include "vault/vault_held_reads.h"
#include "vault/vault_scopes.h"
#include "vault/vault_store.h"
#include "vault/vault_sync_aside.h"
#include "vault/vault_sync_check.h"
#include "vault/vault_sync_store.h"
#include "vault/vault_sync_wire.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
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

// The kind and workspace of a live vault; none when it is deleted or cannot be read.
std::optional<std::pair<std::string, std::optional<std::string>>> live_vault_place(sql::Connection& connection, std::string const& vault_id)
{
    auto statement = connection.prepare("SELECT kind, workspace_id FROM vaults WHERE vault_id = ?1 AND deleted = 0");
    if (!statement || !statement->bind(1, vault_id))
        return std::nullopt;
    auto row = statement->step();
    if (!row || !*row)
        return std::nullopt;
    auto kind = statement->column_text(0);
    auto workspace = statement->column_optional_text(1);
    return std::pair(std::move(kind), std::move(workspace));
}

// Marks a vault and this install's key of it deleted and dirty; false when either write fails.
bool retire_vault(sql::Connection& connection, std::string const& vault_id, std::int64_t now)
{
    return connection.execute("UPDATE vaults SET deleted = 1, dirty = 1, updated_at = ?2 WHERE vault_id = ?1", vault_id, now)
        && connection.execute("UPDATE vault_keys SET deleted = 1, dirty = 1, updated_at = ?2 WHERE vault_id = ?1 AND recipient_user_id = ?3",
                              vault_id, now, LOCAL_USER);
}

// Brings a retired vault and this install's key of it back to life; false when either write fails.
bool revive_vault(sql::Connection& connection, std::string const& vault_id)
{
    return connection.execute("UPDATE vaults SET deleted = 0 WHERE vault_id = ?1", vault_id)
        && connection.execute("UPDATE vault_keys SET deleted = 0 WHERE vault_id = ?1 AND recipient_user_id = ?2", vault_id, LOCAL_USER);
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
        auto place = live_vault_place(connection, vault_id);
        if (!place)
            continue;
        auto kind = std::move(place->first);
        auto workspace = std::move(place->second);
        auto entries = live_entries(connection, vault_id);

        if (!connection.exec("SAVEPOINT merge_vault"))
            continue;
        // Undoes the vault's changes. A failed rollback has nothing left to fall back on, so the
        // loop goes on with the next vault.
        auto undo = [&] { (void)connection.exec("ROLLBACK TO merge_vault; RELEASE merge_vault"); };
        // Deleted first, so that finding the vault of this kind finds the current identity's.
        if (!retire_vault(connection, vault_id, now_ms(clock))) {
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
            if (!revive_vault(connection, vault_id)) {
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

namespace {

constexpr char const* NO_SAVED_VAULT = "no saved vault to merge";
constexpr char const* MERGE_KEPT_CHANGING = "The vault kept changing while the saved vault was merged - nothing was merged, try again.";
constexpr char const* MERGE_LOCKED = "The vault was locked while the saved vault was merged - nothing was merged.";
constexpr char const* MERGE_KEYS_CHANGED = "The vault's keys changed while the saved vault was merged - nothing was merged.";
constexpr char const* MERGE_ACCOUNT_CHANGED = "The account changed while the saved vault was merged - nothing was merged.";

// The identity an adoption set aside, as stored: the text tells a later hold that it is the same.
struct SavedIdentity {
    std::string stored;
    Bytes salt;
    Bytes sealed;
};

Result<SavedIdentity> saved_identity(sql::Connection& connection)
{
    auto stored = vstate(connection, "bak_identity");
    if (!stored)
        return fail(NO_SAVED_VAULT);
    auto saved = TV_TRY(wire::read_identity(*stored));
    auto salt = decoded(saved.kdf_salt);
    auto sealed = decoded(saved.enc_usk_master);
    if (!salt || !sealed)
        return fail("saved vault data is corrupt");
    return SavedIdentity { std::move(*stored), std::move(*salt), std::move(*sealed) };
}

// The current identity's vault of a kind (and workspace) that the saved vaults of that kind move
// into: one the current keys open, or one to make with `key`.
struct MergeHome {
    std::string kind;
    std::optional<std::string> workspace;
    std::optional<std::string> vault_id; // none: to be made
    SecretBytes key;
};

// A vault the old account key opens and the current keys do not, with its live entries.
struct SavedVault {
    std::string vault_id;
    SecretBytes key;
    std::size_t home { 0 };
    std::vector<Entry> entries;
    std::vector<std::optional<Bytes>> resealed; // by entry: none when it did not open
};

struct MergeSnapshot {
    ReadStamp stamp;
    std::string stored;
    std::vector<SavedVault> vaults;
    std::vector<MergeHome> homes;
};

// Under the locks, and short: the saved vaults with their keys and sealed entries, and the home of
// each. None when the saved identity is no longer the one the password was tried on.
Result<std::optional<MergeSnapshot>> read_saved_vaults(DbGuard& guard, Unlocked& keys, std::string const& stored,
                                                       std::span<std::uint8_t const> old_key)
{
    auto& connection = guard.connection();
    auto now_stored = vstate(connection, "bak_identity");
    if (!now_stored)
        return fail(NO_SAVED_VAULT);
    if (*now_stored != stored)
        return std::optional<MergeSnapshot>();
    MergeSnapshot out;
    out.stored = stored;
    out.stamp = TV_TRY(stamp_read(guard, keys));
    for (auto& [vault_id, vault_key] : vks_for_usk(connection, old_key)) {
        if (keys.vault_keys.contains(vault_id))
            continue;
        auto place = live_vault_place(connection, vault_id);
        if (!place)
            continue;
        auto kind = std::move(place->first);
        auto workspace = std::move(place->second);
        auto home = std::find_if(out.homes.begin(), out.homes.end(), [&](MergeHome const& h) { return h.kind == kind && h.workspace == workspace; });
        if (home == out.homes.end()) {
            auto& made = out.homes.emplace_back();
            made.kind = kind;
            made.workspace = workspace;
            // The first live vault of the kind that the current keys open; the saved ones of the
            // kind are this account's too but are not a home.
            auto candidates = workspace
                ? connection.prepare("SELECT vault_id FROM vaults WHERE owner_user_id = ?1 AND kind = ?2 AND workspace_id = ?3 AND deleted = 0")
                : connection.prepare("SELECT vault_id FROM vaults WHERE owner_user_id = ?1 AND kind = ?2 AND deleted = 0");
            if (candidates && candidates->bind(1, LOCAL_USER) && candidates->bind(2, kind) && (!workspace || candidates->bind(3, *workspace))) {
                while (candidates->step().value_or(false)) {
                    auto id = candidates->column_text(0);
                    auto key = keys.vault_keys.find(id);
                    if (key == keys.vault_keys.end())
                        continue;
                    made.vault_id = id;
                    made.key = SecretBytes(key->second.span());
                    break;
                }
            }
            home = std::prev(out.homes.end());
        }
        auto& saved = out.vaults.emplace_back();
        saved.vault_id = vault_id;
        saved.key = std::move(vault_key);
        saved.home = static_cast<std::size_t>(home - out.homes.begin());
        saved.entries = live_entries(connection, vault_id);
    }
    return std::optional<MergeSnapshot>(std::move(out));
}

// With no lock held: each entry opened with its saved vault's key and sealed with its home's,
// under a fresh key for a home still to make.
void reseal_saved(MergeSnapshot& snapshot)
{
    for (auto& home : snapshot.homes) {
        if (!home.vault_id)
            home.key = crypto::random_key();
    }
    for (auto& saved : snapshot.vaults) {
        auto const& home_key = snapshot.homes[saved.home].key;
        saved.resealed.reserve(saved.entries.size());
        for (auto const& entry : saved.entries) {
            std::optional<Bytes> resealed;
            if (auto plain = crypto::open(saved.key.span(), entry.sealed)) {
                if (auto sealed = crypto::seal(home_key.span(), plain->span()))
                    resealed = std::move(*sealed);
            }
            saved.resealed.push_back(std::move(resealed));
        }
    }
}

// The entries move by statements of many rows each, and each counts the entry's revision on
// itself. Left to the revision trigger, every row was written twice, each write firing the
// temporary triggers (the write count, the site index's and the list's notes) again, and every
// statement ran as a sub-transaction of its own: a merge of thousands paid that under the locks.
constexpr std::size_t MOVES_PER_UPDATE = 250;

std::string move_sql(std::size_t rows)
{
    std::string sql = "UPDATE vault_entries SET vault_id = ?1, enc_blob = moved.column2, updated_at = ?2, dirty = 1, revision = revision + 1 "
                      "FROM (VALUES ";
    for (std::size_t row = 0; row < rows; ++row)
        sql += row == 0 ? "(?, ?)" : ", (?, ?)";
    sql += ") AS moved WHERE vault_entries.entry_id = moved.column1 RETURNING 1";
    return sql;
}

// The entries of a saved vault that were sealed again, moved into its home: how many moved. A
// statement that fails moves none of its rows; they stay in the saved vault.
std::uint32_t move_home(sql::Connection& connection, SavedVault const& saved, std::string const& home_id, std::int64_t now)
{
    std::vector<std::size_t> movable;
    for (std::size_t at = 0; at < saved.entries.size(); ++at) {
        if (saved.resealed[at])
            movable.push_back(at);
    }
    std::uint32_t moved = 0;
    std::optional<sql::Statement> full; // of MOVES_PER_UPDATE rows, made when first needed
    for (std::size_t done = 0; done < movable.size();) {
        auto rows = std::min(MOVES_PER_UPDATE, movable.size() - done);
        std::optional<sql::Statement> last;
        auto& slot = rows == MOVES_PER_UPDATE ? full : last;
        if (!slot) {
            auto made = connection.prepare(move_sql(rows));
            if (made)
                slot = std::move(*made);
        }
        auto first = done;
        done += rows;
        if (!slot)
            continue;
        auto& statement = *slot;
        statement.reset();
        bool bound = statement.bind(1, home_id) && statement.bind(2, now);
        for (std::size_t row = 0; bound && row < rows; ++row) {
            auto at = movable[first + row];
            auto parameter = static_cast<int>(3 + 2 * row);
            bound = statement.bind(parameter, saved.entries[at].id) && statement.bind_blob(parameter + 1, *saved.resealed[at]);
        }
        if (!bound)
            continue;
        // The rows are answered once every change is made; a failure takes the statement's
        // changes back, and then none of its rows count.
        std::uint32_t here = 0;
        while (true) {
            auto row = statement.step();
            if (!row)
                break;
            if (!*row) {
                moved += here;
                break;
            }
            ++here;
        }
    }
    return moved;
}

// Under the locks again, in one transaction: each saved vault deleted and its entries moved home,
// one savepoint a vault. When its home cannot be had nothing of it changes, and a vault that keeps
// an entry which would not open (or move) stays live, so that entry is not lost. Answers the
// entries moved.
Result<std::uint32_t> land_merge(sql::Connection& connection, Unlocked& keys, Clock const& clock, MergeSnapshot const& snapshot)
{
    return in_one_transaction(connection, keys, [&]() -> Result<std::uint32_t> {
        std::vector<std::optional<std::string>> home_ids;
        for (auto const& home : snapshot.homes)
            home_ids.push_back(home.vault_id);
        std::uint32_t moved = 0;
        for (auto const& saved : snapshot.vaults) {
            auto const& vault_id = saved.vault_id;
            if (!connection.exec("SAVEPOINT merge_vault"))
                continue;
            auto const& home = snapshot.homes[saved.home];
            bool made_here = false;
            // Undoes the vault's changes, with the home it made. A failed rollback has nothing left
            // to fall back on, so the loop goes on with the next vault.
            auto undo = [&] {
                (void)connection.exec("ROLLBACK TO merge_vault; RELEASE merge_vault"); // nothing left to fall back on
                if (made_here) {
                    keys.vault_keys.erase(*home_ids[saved.home]);
                    home_ids[saved.home].reset();
                }
            };
            if (!retire_vault(connection, vault_id, now_ms(clock))) {
                undo();
                continue;
            }
            if (!home_ids[saved.home]) {
                auto made = create_vault(connection, keys, clock, home.kind,
                                         home.workspace ? std::optional<std::string_view>(*home.workspace) : std::nullopt, SecretBytes(home.key.span()));
                if (!made) {
                    undo();
                    continue;
                }
                home_ids[saved.home] = std::move(*made);
                made_here = true;
            }
            auto moved_here = move_home(connection, saved, *home_ids[saved.home], now_ms(clock));
            if (moved_here < saved.entries.size()) {
                // A vault that cannot be brought back to life would take the entries left in it along:
                // then nothing of it changes.
                if (!revive_vault(connection, vault_id)) {
                    undo();
                    continue;
                }
                debug::logf("VAULTSYNC kept a vault of the earlier identity: {} of its entries would not open or move", saved.entries.size() - moved_here);
            }
            if (!connection.exec("RELEASE merge_vault")) {
                undo();
                continue;
            }
            moved += moved_here;
        }
        del_vstate(connection, "bak_identity");
        if (moved > 0)
            set_vstate(connection, "maintenance_pending", "1");
        return moved;
    });
}

} // namespace

Result<std::uint32_t> Vault::merge_bak(std::string_view old_password, StepPauses const& pauses)
{
    auto locked_meanwhile = [](std::string const& error) { return fail(error == "vault is locked" ? std::string(MERGE_LOCKED) : error); };
    // The password's key derivation and the opening and sealing of every entry run with no lock
    // held; short holds read the saved identity, then the saved vaults, and the last one writes
    // the merge in one transaction once the locks show that nothing read has changed. A vault
    // write in between has it all read again, a few times at most; a lock, a key change or
    // another account database meanwhile fails it with nothing written.
    for (int attempt = 0; attempt < HELD_READ_ATTEMPTS; ++attempt) {
        auto saved = TV_TRY([&]() -> Result<SavedIdentity> {
            auto guard = TV_TRY(db());
            return TV_TRY(with_live(guard.connection(), [&](Unlocked&) { return saved_identity(guard.connection()); }));
        }());
        auto old_key = TV_TRY(open_account_key(old_password, saved.salt, saved.sealed, "wrong password for the saved vault"));
        auto snapshot = [&]() -> Result<std::optional<MergeSnapshot>> {
            auto guard = TV_TRY(db());
            auto read = with_live(guard.connection(), [&](Unlocked& keys) { return read_saved_vaults(guard, keys, saved.stored, old_key.span()); });
            if (!read)
                return locked_meanwhile(read.error());
            return std::move(*read);
        }();
        if (!snapshot)
            return fail(snapshot.error());
        if (!*snapshot)
            continue;
        reseal_saved(**snapshot);
        if (pauses.prepared)
            pauses.prepared();

        auto landed = [&]() -> Result<std::optional<std::uint32_t>> {
            auto guard = TV_TRY(db());
            auto& connection = guard.connection();
            auto const& read = **snapshot;
            auto written = with_live(connection, [&](Unlocked& keys) -> Result<std::optional<std::uint32_t>> {
                auto since = since_read(guard, keys, read.stamp);
                if (since == SinceRead::OtherDatabase)
                    return fail(MERGE_ACCOUNT_CHANGED);
                if (since == SinceRead::Relocked)
                    return fail(MERGE_LOCKED);
                for (auto const& home : read.homes) {
                    if (!home.vault_id)
                        continue;
                    auto key = keys.vault_keys.find(*home.vault_id);
                    if (key == keys.vault_keys.end() || !key->second.equals(home.key.span()))
                        return fail(MERGE_KEYS_CHANGED);
                }
                bool opened_meanwhile = std::any_of(read.vaults.begin(), read.vaults.end(),
                                                    [&](SavedVault const& vault) { return keys.vault_keys.contains(vault.vault_id); });
                if (since == SinceRead::Written || opened_meanwhile || vstate(connection, "bak_identity") != read.stored)
                    return std::optional<std::uint32_t>();
                auto moved = TV_TRY(land_merge(connection, keys, m_app.clock(), read));
                debug::logf("VAULTSYNC merged saved vault ({} entries)", moved);
                return std::optional<std::uint32_t>(moved);
            });
            if (!written)
                return locked_meanwhile(written.error());
            return std::move(*written);
        }();
        if (!landed)
            return fail(landed.error());
        if (!*landed)
            continue;
        // What waits for an unlocked vault (the maintenance the moved entries asked for), under a
        // hold of its own; a lock meanwhile leaves it to the next unlock.
        if (auto guard = db())
            (void)with_live(guard->connection(), [&](Unlocked& keys) { m_after_unlock.after_unlock(guard->connection(), keys); });
        return **landed;
    }
    return fail(MERGE_KEPT_CHANGING);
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
