#include "vault/vault.h"
#include "vault/vault_autofill_capture.h"

#include "core/debug_log.h"
#include "platform/device_key.h"
#include "platform/platform.h"
#include "vault/vault_auth.h"
#include "vault/vault_crypto.h"
#include "vault/vault_site_index.h"
#include "vault/vault_store.h"
#include "vault/vault_sync_store.h"

#include <fmt/format.h>

#include <vector>

namespace tovelin::vault {

namespace {

constexpr char const* NOT_SET_UP = "vault is not set up";
constexpr char const* WRONG_PASSWORD = "wrong password";
constexpr char const* INVALID_RECOVERY_KEY = "invalid recovery key";
constexpr char const* LOCKED = "vault is locked";
constexpr std::int64_t DEVICE_COPY_STALE_MS = 604'800'000; // 7 days

struct Wrapped {
    crypto::Bytes salt;
    crypto::Bytes sealed;
};

// The salt and sealed account key of one wrapping of the identity row; "vault is not set up" when
// there is no row or it cannot be read.
Result<Wrapped> read_wrapping(sql::Connection& connection, std::string_view salt_column, std::string_view sealed_column)
{
    auto statement = connection.prepare(fmt::format("SELECT {}, {} FROM vault_identity WHERE user_id = ?1", salt_column, sealed_column));
    if (!statement || !statement->bind(1, LOCAL_USER))
        return fail(NOT_SET_UP);
    auto row = statement->step();
    if (!row || !*row || statement->column_type(0) != sql::ColumnType::Blob || statement->column_type(1) != sql::ColumnType::Blob)
        return fail(NOT_SET_UP);
    return Wrapped { statement->column_blob(0), statement->column_blob(1) };
}

// The account key behind one wrapping: `refusal` when the derived key does not open it.
Result<SecretBytes> open_wrapping(Wrapped const& wrapped, std::string_view secret, std::string_view refusal)
{
    auto derived = TV_TRY(crypto::derive_key(secret, wrapped.salt));
    auto opened = crypto::open(derived.span(), wrapped.sealed);
    if (!opened)
        return fail(std::string(refusal));
    return to_key(std::move(*opened));
}

// The account key under the master password, for the commands that prove it first.
Result<SecretBytes> account_key_by_master(sql::Connection& connection, std::string_view master_password)
{
    auto wrapped = TV_TRY(read_wrapping(connection, "kdf_salt", "enc_usk_master"));
    return open_wrapping(wrapped, master_password, WRONG_PASSWORD);
}

struct NewWrapping {
    crypto::Bytes salt;
    crypto::Bytes sealed;
};

Result<NewWrapping> wrap_under(std::string_view secret, SecretBytes const& account_key)
{
    auto salt = crypto::random_salt();
    auto derived = TV_TRY(crypto::derive_key(secret, salt));
    auto sealed = TV_TRY(crypto::seal(derived.span(), account_key.span()));
    return NewWrapping { std::move(salt), std::move(sealed) };
}

// The new master-password wrapping in one statement: the old password works until it has run, the
// new one from then on.
Result<void> write_master_wrapping(sql::Connection& connection, NewWrapping const& wrapping, std::int64_t now)
{
    auto statement = TV_TRY(connection.prepare(
        "UPDATE vault_identity SET kdf_salt = ?2, enc_usk_master = ?3, updated_at = ?4, dirty = 1 WHERE user_id = ?1"));
    TV_TRY_VOID(statement.bind(1, LOCAL_USER));
    TV_TRY_VOID(statement.bind_blob(2, wrapping.salt));
    TV_TRY_VOID(statement.bind_blob(3, wrapping.sealed));
    TV_TRY_VOID(statement.bind(4, now));
    while (TV_TRY(statement.step())) { }
    return {};
}

bool has_identity(sql::Connection& connection)
{
    auto count = connection.query_i64("SELECT COUNT(*) FROM vault_identity WHERE user_id = ?1", LOCAL_USER);
    return count && *count && **count > 0;
}

// One text for the log's note on a key row that did not open: kind, vault id cut to 8, length.
std::string failed_row_note(std::string const& kind, std::string const& vault_id, std::size_t length)
{
    return fmt::format("{}:{}:{}B", kind, vault_id.substr(0, 8), length);
}

} // namespace

Result<SessionKeys> load_session_keys(sql::Connection& connection, std::span<std::uint8_t const> account_key)
{
    auto identity = TV_TRY(connection.prepare("SELECT enc_private_key, public_key FROM vault_identity WHERE user_id = ?1"));
    TV_TRY_VOID(identity.bind(1, LOCAL_USER));
    if (!TV_TRY(identity.step()))
        return fail("Query returned no rows");
    auto sealed_secret = identity.column_blob(0);
    auto public_key = identity.column_blob(1);
    SessionKeys keys { TV_TRY(to_key(TV_TRY(crypto::open(account_key, sealed_secret)))), {} };

    auto rows = TV_TRY(connection.prepare("SELECT k.vault_id, k.wrapped_vk, k.wrap_kind, COALESCE(v.kind, '?') FROM vault_keys k "
                                          "LEFT JOIN vaults v ON v.vault_id = k.vault_id "
                                          "WHERE k.recipient_user_id = ?1 AND k.deleted = 0"));
    TV_TRY_VOID(rows.bind(1, LOCAL_USER));
    struct Row {
        std::string vault_id;
        crypto::Bytes wrapped;
        std::string wrap_kind;
        std::string kind;
    };
    std::vector<Row> found;
    while (TV_TRY(rows.step())) {
        if (rows.column_type(1) != sql::ColumnType::Blob)
            return fail(rows.column_type_error(1));
        found.push_back({ rows.column_text(0), rows.column_blob(1), rows.column_text(2), rows.column_text(3) });
    }

    std::size_t usk_count = 0;
    std::size_t box_count = 0;
    std::vector<std::string> failed;
    for (auto& row : found) {
        Result<SecretBytes> opened = fail("");
        bool boxed = row.wrap_kind == "x25519";
        if (boxed) {
            opened = crypto::open_from(keys.secret_key.span(), row.wrapped);
        } else {
            opened = crypto::open(account_key, row.wrapped);
            if (!opened) {
                // A sealed box stored under the wrong label: it opens as what it is, and the label
                // is put right so the next unlock does not guess again.
                opened = crypto::open_from(keys.secret_key.span(), row.wrapped);
                if (opened) {
                    boxed = true;
                    constexpr char const* RELABEL = "UPDATE vault_keys SET wrap_kind = 'x25519' WHERE vault_id = ?1 AND recipient_user_id = ?2";
                    (void)connection.execute(RELABEL, row.vault_id, LOCAL_USER); // the next unlock corrects it again
                }
            }
        }
        auto key = opened ? to_key(std::move(*opened)) : Result<SecretBytes>(fail(opened.error()));
        if (!key) {
            failed.push_back(failed_row_note(row.kind, row.vault_id, row.wrapped.size()));
            continue;
        }
        ++(boxed ? box_count : usk_count);
        keys.vault_keys.insert_or_assign(row.vault_id, std::move(*key));
    }

    std::string failures;
    if (!failed.empty()) {
        failures = " - failed:";
        for (auto const& note : failed)
            failures += " " + note;
    }
    debug::logf("VAULT unlock: identity {} opened {} of {} key rows (usk {}, x25519 {}){}", crypto::fingerprint(public_key),
                usk_count + box_count, found.size(), usk_count, box_count, failures);
    return keys;
}

std::map<std::string, SecretBytes> vks_for_usk(sql::Connection& connection, std::span<std::uint8_t const> account_key)
{
    std::map<std::string, SecretBytes> keys;
    auto rows = connection.prepare("SELECT vault_id, wrapped_vk FROM vault_keys WHERE recipient_user_id = ?1 AND deleted = 0");
    if (!rows || !rows->bind(1, LOCAL_USER))
        return keys;
    while (true) {
        auto row = rows->step();
        if (!row || !*row)
            break;
        auto opened = crypto::open(account_key, rows->column_blob(1));
        if (!opened)
            continue;
        auto key = to_key(std::move(*opened));
        if (key)
            keys.insert_or_assign(rows->column_text(0), std::move(*key));
    }
    return keys;
}

Vault::Vault(App& app, AfterUnlock& after_unlock, Neighbours& neighbours)
    : m_app(app)
    , m_after_unlock(after_unlock)
    , m_neighbours(neighbours)
{
}

// The scheduler stops before the App's states go, so no expiry task can outlive this object.
Vault::~Vault() = default;

Result<DbGuard> Vault::db()
{
    auto* state = m_app.try_state<DbState>();
    if (!state)
        return fail(POISONED_MESSAGE);
    auto guard = state->db.lock_or_error();
    if (!guard)
        return fail(guard.error());
    return std::move(*guard);
}

std::chrono::seconds Vault::autolock_timeout_of(sql::Connection& connection) { return autolock_timeout(connection); }

Result<Unlocked*> Vault::live(std::chrono::seconds timeout)
{
    if (m_slot) {
        auto now = m_app.clock().steady_now();
        if (now - m_slot->last_use <= timeout) {
            m_slot->last_use = now;
            return &*m_slot;
        }
        expire_locked();
    }
    return fail(LOCKED);
}

void Vault::drop_locked(Announce announce)
{
    bool was_unlocked = m_slot.has_value() && announce == Announce::Yes;
    m_slot.reset(); // every SecretBytes wipes itself
    if (m_expiry_task != 0) {
        m_app.scheduler().cancel(m_expiry_task);
        m_expiry_task = 0;
    }
    // Every view that shows the vault's contents follows the lock, wherever it came from (another
    // window, the toolbar, the auto-lock, an account change). No native code listens, so emitting
    // under the vault lock cannot call back into it; off the main thread the event is posted.
    if (was_unlocked)
        m_app.emit(LOCKED_EVENT, nullptr);
}

void Vault::arm_expiry_locked(std::chrono::seconds timeout)
{
    if (m_expiry_task != 0)
        m_app.scheduler().cancel(m_expiry_task);
    m_expiry_task = 0;
    if (!m_slot)
        return;
    auto due = m_slot->last_use + timeout - m_app.clock().steady_now();
    // One moment past the timeout: a use exactly at the timeout still counts.
    auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(due) + std::chrono::milliseconds(1);
    m_expiry_task = m_app.scheduler().after(std::max(delay, std::chrono::milliseconds(1)), "vault auto-lock", [this] { expiry_due(); });
}

void Vault::expire_locked()
{
    debug::log("VAULT auto-locked after its idle time");
    drop_locked();
}

void Vault::expiry_due()
{
    // The settings may have changed since the task was armed; read them first (database lock
    // before the vault lock).
    std::chrono::seconds timeout {};
    {
        auto guard = db();
        if (!guard)
            return;
        timeout = autolock_timeout_of(guard->connection());
    }
    std::lock_guard lock(m_mutex);
    m_expiry_task = 0;
    if (!m_slot)
        return;
    if (m_app.clock().steady_now() - m_slot->last_use > timeout) {
        expire_locked();
        return;
    }
    arm_expiry_locked(timeout);
}

void Vault::install(sql::Connection& connection, Unlocked keys, std::chrono::seconds timeout, PostUnlock post)
{
    std::lock_guard lock(m_mutex);
    // New keys replace the old ones: the vault stays unlocked, so nothing is announced.
    drop_locked(Announce::No);
    keys.last_use = m_app.clock().steady_now();
    keys.unlock_serial = ++m_unlocks;
    m_slot = std::move(keys);
    arm_expiry_locked(timeout);
    // What the service sent while the vault was locked is checked now, before anything reads it.
    if (vault_settle_aside(connection, m_app.clock(), *m_slot, role_of()) > 0)
        absorb_locked(connection);
    if (post == PostUnlock::Run)
        m_after_unlock.after_unlock(connection, *m_slot);
    // The site index is made off this thread, so that neither the unlock nor the first look-up
    // pays for opening every entry; a pool that has stopped leaves it to the first look-up.
    (void)m_app.pool().spawn([&app = m_app] { warm_site_index(app); });
}

bool Vault::device_key_in_keyring()
{
    auto store = platform::device_key_store(m_app);
    return store && store->held_by_secret_service();
}

void Vault::drop_device_copy(sql::Connection& connection)
{
    auto had = connection.query_i64("SELECT COUNT(*) FROM vault_device WHERE user_id = ?1", LOCAL_USER);
    (void)connection.execute("DELETE FROM vault_device WHERE user_id = ?1", LOCAL_USER); // a row left is refused again at the next start
    if (had && *had && **had > 0)
        debug::log("VAULT device unlock off: no secret service holds the device key, so a copy of the data folder would open the vault - "
                   "the master password is asked at start");
}

void Vault::store_device_blob(sql::Connection& connection, std::span<std::uint8_t const> account_key)
{
    auto sealed = platform::dpapi_protect(m_app, account_key);
    if (!sealed)
        return;
    // Sealed with a key that sits in a file beside the database, the copy would open the vault for
    // anybody holding a copy of the data folder.
    if (!device_key_in_keyring()) {
        drop_device_copy(connection);
        return;
    }
    auto statement = connection.prepare(
        "INSERT INTO vault_device (user_id, protected_usk) VALUES (?1, ?2) ON CONFLICT(user_id) DO UPDATE SET protected_usk = excluded.protected_usk");
    if (!statement || !statement->bind(1, LOCAL_USER) || !statement->bind_blob(2, *sealed))
        return;
    (void)statement->step(); // without a copy the next start asks for the master password
}

void Vault::maybe_store_device(sql::Connection& connection, std::span<std::uint8_t const> account_key)
{
    if (setting(connection, SETTING_LOCK_BY_DEFAULT) == "1")
        return;
    store_device_blob(connection, account_key);
}

Result<std::string> Vault::setup(std::string_view master_password)
{
    auto guard = TV_TRY(db());
    auto& connection = guard.connection();
    if (has_identity(connection))
        return fail("vault already set up");
    TV_TRY_VOID(check_master_password(master_password));

    auto kdf_salt = crypto::random_salt();
    auto recovery_salt = crypto::random_salt();
    auto master_key = TV_TRY(crypto::derive_key(master_password, kdf_salt));
    auto account_key = crypto::random_key();
    auto recovery_key = crypto::gen_recovery_key();
    auto recovery_key_derived = TV_TRY(crypto::derive_key(crypto::normalize_recovery_key(recovery_key), recovery_salt));
    auto enc_master = TV_TRY(crypto::seal(master_key.span(), account_key.span()));
    auto enc_recovery = TV_TRY(crypto::seal(recovery_key_derived.span(), account_key.span()));
    auto pair = crypto::gen_keypair();
    auto enc_private = TV_TRY(crypto::seal(account_key.span(), pair.secret.span()));

    // The identity is one row, written with the mark that its recovery key is not yet handed
    // back, in one savepoint: a set-up cut short leaves no vault, or a vault that says so.
    TV_TRY_VOID(connection.exec("SAVEPOINT vault_setup"));
    auto written = [&]() -> Result<void> {
        auto insert = TV_TRY(connection.prepare("INSERT INTO vault_identity (user_id, kdf_salt, recovery_salt, enc_usk_master, "
                                                "enc_usk_recovery, public_key, enc_private_key, created_at, updated_at) "
                                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)"));
        TV_TRY_VOID(insert.bind(1, LOCAL_USER));
        TV_TRY_VOID(insert.bind_blob(2, kdf_salt));
        TV_TRY_VOID(insert.bind_blob(3, recovery_salt));
        TV_TRY_VOID(insert.bind_blob(4, enc_master));
        TV_TRY_VOID(insert.bind_blob(5, enc_recovery));
        TV_TRY_VOID(insert.bind_blob(6, pair.public_key));
        TV_TRY_VOID(insert.bind_blob(7, enc_private));
        TV_TRY_VOID(insert.bind(8, now_ms(m_app.clock())));
        while (TV_TRY(insert.step())) { }
        return set_setting(connection, SETTING_RECOVERY_UNSEEN, "1");
    }();
    if (!written) {
        (void)connection.exec("ROLLBACK TO vault_setup"); // the error below is what the caller sees
        (void)connection.exec("RELEASE vault_setup");
        return fail(written.error());
    }
    TV_TRY_VOID(connection.exec("RELEASE vault_setup"));

    maybe_store_device(connection, account_key.span());
    // A new identity has no vaults yet: nothing waits for it to unlock.
    install(connection, Unlocked { std::move(account_key), std::move(pair.secret), {}, {} }, autolock_timeout_of(connection), PostUnlock::Skip);
    // The mark stays until the page says it drew the key (recovery_key_shown): a program stopped
    // between this answer and the drawing leaves a key nobody saw, and the next unlock offers a new one.
    return recovery_key;
}

Result<std::string> Vault::status()
{
    auto guard = TV_TRY(db());
    if (!has_identity(guard.connection()))
        return std::string("unset");
    auto timeout = autolock_timeout_of(guard.connection());
    std::lock_guard lock(m_mutex);
    return std::string(live(timeout) ? "unlocked" : "locked");
}

Result<void> Vault::unlock(std::string_view master_password)
{
    auto guard = TV_TRY(db());
    auto& connection = guard.connection();
    auto account_key = account_key_by_master(connection, master_password);
    // The master password changed on another device while this one was locked: the re-wrap waits
    // aside, and the new password opens it (the unlock then applies it).
    if (!account_key && account_key.error() == WRONG_PASSWORD) {
        if (auto held = account_key_by_held_rewrap(connection, master_password))
            account_key = std::move(*held);
    }
    if (!account_key)
        return fail(account_key.error());
    auto loaded = TV_TRY(load_session_keys(connection, account_key->span()));
    if (setting(connection, SETTING_RECOVERY_UNSEEN) == "1")
        debug::log("vault: the set-up of this vault stopped before its recovery key was shown - a new recovery key is offered");
    maybe_store_device(connection, account_key->span());
    install(connection, Unlocked { std::move(*account_key), std::move(loaded.secret_key), std::move(loaded.vault_keys), {} },
            autolock_timeout_of(connection), PostUnlock::Run);
    return {};
}

void Vault::device_unlock()
{
    auto* state = m_app.try_state<DbState>();
    if (!state)
        return;
    auto guard = state->db.lock_or_error();
    if (!guard)
        return;
    auto& connection = guard->connection();
    auto now = now_ms(m_app.clock());
    auto last_used = setting(connection, SETTING_LAST_USED);
    auto last = last_used ? parse_i64(*last_used) : std::nullopt;
    bool stale = last && now - *last > DEVICE_COPY_STALE_MS;
    (void)set_setting(connection, SETTING_LAST_USED, std::to_string(now)); // only the staleness test reads it
    if (stale || setting(connection, SETTING_LOCK_BY_DEFAULT) == "1")
        return;

    auto statement = connection.prepare("SELECT protected_usk FROM vault_device WHERE user_id = ?1");
    if (!statement || !statement->bind(1, LOCAL_USER))
        return;
    auto row = statement->step();
    if (!row || !*row)
        return;
    auto opened = platform::dpapi_unprotect(m_app, statement->column_blob(0));
    if (!opened)
        return;
    // A copy made while a keyring held the device key, or by an earlier version, is not used once
    // the key lives in a file: it goes, and the master password is asked.
    if (!device_key_in_keyring()) {
        drop_device_copy(connection);
        return;
    }
    auto account_key = to_key(std::move(*opened));
    if (!account_key)
        return;
    auto loaded = load_session_keys(connection, account_key->span());
    if (!loaded)
        return;
    install(connection, Unlocked { std::move(*account_key), std::move(loaded->secret_key), std::move(loaded->vault_keys), {} },
            autolock_timeout_of(connection), PostUnlock::Run);
}

void Vault::lock()
{
    std::lock_guard lock(m_mutex);
    drop_locked();
}

Result<void> Vault::change_master(std::string_view old_password, std::string_view new_password)
{
    TV_TRY_VOID(check_master_password(new_password));
    auto guard = TV_TRY(db());
    auto& connection = guard.connection();
    auto account_key = TV_TRY(account_key_by_master(connection, old_password));
    auto wrapping = TV_TRY(wrap_under(new_password, account_key));
    return write_master_wrapping(connection, wrapping, now_ms(m_app.clock()));
}

Result<std::string> Vault::regenerate_recovery_key(std::string_view master_password)
{
    auto guard = TV_TRY(db());
    auto& connection = guard.connection();
    auto account_key = TV_TRY(account_key_by_master(connection, master_password));
    auto recovery_key = crypto::gen_recovery_key();
    auto wrapping = TV_TRY(wrap_under(crypto::normalize_recovery_key(recovery_key), account_key));
    auto statement = TV_TRY(connection.prepare(
        "UPDATE vault_identity SET recovery_salt = ?2, enc_usk_recovery = ?3, updated_at = ?4, dirty = 1 WHERE user_id = ?1"));
    TV_TRY_VOID(statement.bind(1, LOCAL_USER));
    TV_TRY_VOID(statement.bind_blob(2, wrapping.salt));
    TV_TRY_VOID(statement.bind_blob(3, wrapping.sealed));
    TV_TRY_VOID(statement.bind(4, now_ms(m_app.clock())));
    while (TV_TRY(statement.step())) { }
    // A set-up cut short left a key nobody saw; this one replaces it, and counts as seen once the
    // page has drawn it (recovery_key_shown), so the mark is left as it is.
    return recovery_key;
}

Result<void> Vault::recovery_key_shown()
{
    auto guard = TV_TRY(db());
    auto& connection = guard.connection();
    // A key is drawn right after it was made, with the vault open; a page of a locked vault has
    // none to draw.
    TV_TRY_VOID(with_live(connection, [](Unlocked&) { }));
    if (setting(connection, SETTING_RECOVERY_UNSEEN) != "1")
        return {};
    return set_setting(connection, SETTING_RECOVERY_UNSEEN, "0");
}

Result<void> Vault::unlock_with_recovery(std::string_view recovery_key, std::string_view new_master_password)
{
    TV_TRY_VOID(check_master_password(new_master_password));
    auto guard = TV_TRY(db());
    auto& connection = guard.connection();
    auto wrapped = TV_TRY(read_wrapping(connection, "recovery_salt", "enc_usk_recovery"));
    auto account_key = TV_TRY(open_wrapping(wrapped, crypto::normalize_recovery_key(recovery_key), INVALID_RECOVERY_KEY));
    auto wrapping = TV_TRY(wrap_under(new_master_password, account_key));
    TV_TRY_VOID(write_master_wrapping(connection, wrapping, now_ms(m_app.clock())));
    auto loaded = TV_TRY(load_session_keys(connection, account_key.span()));
    maybe_store_device(connection, account_key.span());
    install(connection, Unlocked { std::move(account_key), std::move(loaded.secret_key), std::move(loaded.vault_keys), {} },
            autolock_timeout_of(connection), PostUnlock::Run);
    return {};
}

Result<void> Vault::reset()
{
    auto guard = TV_TRY(db());
    auto& connection = guard.connection();
    auto now = now_ms(m_app.clock());
    {
        // All or nothing: a reset cut short must not leave the old identity in place over a vault
        // whose every row is already deleted, which would open with the old password and hold nothing.
        auto transaction = TV_TRY(sql::Transaction::begin(connection));
        // Copies of other members' team vaults are theirs, not this account's to delete for
        // everybody: they go from this device only, whole, so that when the owner shares again with
        // the new vault the copy comes back in full instead of meeting these rows as newer deletions.
        TV_TRY_VOID(connection.execute("DELETE FROM vault_entries WHERE vault_id IN (SELECT vault_id FROM vaults WHERE origin = 'shared')"));
        TV_TRY_VOID(connection.execute("DELETE FROM vaults WHERE origin = 'shared'"));
        // What waits aside is the account's too, only not proven to this device: it goes as a
        // deletion with the rest, or the service would keep the old identity's keys live.
        TV_TRY_VOID(connection.execute("INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, inherit_parent, created_at, updated_at, "
                                       "deleted, dirty, origin) SELECT substr(k, 13), ?2, json_extract(v, '$.kind'), json_extract(v, '$.workspaceId'), 0, "
                                       "?1, ?1, 0, 1, 'mine' FROM vault_sync_state WHERE substr(k, 1, 12) = 'aside_vault_' AND json_valid(v) "
                                       "AND json_type(v, '$.kind') = 'text' ON CONFLICT(vault_id) DO NOTHING",
                                       now, LOCAL_USER));
        TV_TRY_VOID(connection.execute("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, deleted, dirty) "
                                       "SELECT substr(k, 11), ?2, X'', ?1, ?1, 0, 1 FROM vault_sync_state WHERE substr(k, 1, 10) = 'aside_key_' "
                                       "ON CONFLICT(vault_id, recipient_user_id) DO NOTHING",
                                       now, LOCAL_USER));
        TV_TRY_VOID(connection.execute("DELETE FROM vault_sync_state WHERE substr(k, 1, 6) = 'aside_'"));
        TV_TRY_VOID(connection.execute("UPDATE vault_entries SET deleted = 1, dirty = 1, updated_at = ?1 WHERE deleted = 0", now));
        TV_TRY_VOID(connection.execute("UPDATE vaults SET deleted = 1, dirty = 1, updated_at = ?1 WHERE deleted = 0", now));
        // Every key copy addressed to this account goes as a deletion, those of shared vaults too:
        // the service then holds nothing locked to the old identity and takes the next one.
        TV_TRY_VOID(connection.execute("UPDATE vault_keys SET deleted = 1, dirty = 1, updated_at = ?1 WHERE deleted = 0", now));
        TV_TRY_VOID(connection.execute("DELETE FROM vault_identity WHERE user_id = ?1", LOCAL_USER));
        TV_TRY_VOID(connection.execute("DELETE FROM vault_device WHERE user_id = ?1", LOCAL_USER));
        TV_TRY_VOID(connection.execute("DELETE FROM vault_sync_state WHERE k IN ('pending_cloud_identity', 'bak_identity')"));
        TV_TRY_VOID(connection.execute("INSERT INTO vault_sync_state (k, v) VALUES ('merge_pending', '0') ON CONFLICT(k) DO UPDATE SET v = excluded.v"));
        TV_TRY_VOID(transaction.commit());
    }
    {
        std::lock_guard lock(m_mutex);
        drop_locked();
    }
    debug::log("VAULTSYNC vault RESET by user");
    return {};
}

Result<void> Vault::set_autolock(std::int64_t minutes)
{
    auto guard = TV_TRY(db());
    auto clamped = std::clamp<std::int64_t>(minutes, 1, MAX_AUTOLOCK_MINS);
    TV_TRY_VOID(set_setting(guard.connection(), SETTING_AUTOLOCK_MINS, std::to_string(clamped)));
    // A shorter time applies from now, not only after the timer armed with the old one fires.
    std::lock_guard lock(m_mutex);
    arm_expiry_locked(autolock_timeout_of(guard.connection()));
    return {};
}

Result<void> Vault::set_lock_by_default(bool enabled)
{
    auto guard = TV_TRY(db());
    auto& connection = guard.connection();
    TV_TRY_VOID(set_setting(connection, SETTING_LOCK_BY_DEFAULT, enabled ? "1" : "0"));
    auto timeout = autolock_timeout_of(connection);
    if (enabled) {
        (void)connection.execute("DELETE FROM vault_device WHERE user_id = ?1", LOCAL_USER); // the setting stands either way
        std::lock_guard lock(m_mutex);
        arm_expiry_locked(timeout);
        return {};
    }
    std::lock_guard lock(m_mutex);
    auto keys = live(timeout);
    if (!keys)
        return fail("unlock the vault first");
    store_device_blob(connection, (*keys)->account_key.span());
    arm_expiry_locked(timeout);
    return {};
}

Result<nlohmann::ordered_json> Vault::get_vault_settings()
{
    auto guard = TV_TRY(db());
    auto& connection = guard.connection();
    auto device = connection.query_i64("SELECT 1 FROM vault_device WHERE user_id = ?1", LOCAL_USER);
    bool device_unlock = device && device->has_value();
    auto stored_mins = setting(connection, SETTING_AUTOLOCK_MINS);
    auto minutes = stored_mins ? parse_i64(*stored_mins) : std::nullopt;
    nlohmann::ordered_json answer;
    answer["lockByDefault"] = setting(connection, SETTING_LOCK_BY_DEFAULT) == "1";
    answer["autolockMins"] = minutes.value_or(DEFAULT_AUTOLOCK_MINS);
    answer["deviceUnlock"] = device_unlock;
    answer["deviceKeyInKeyring"] = device_key_in_keyring();
    // The set-up was cut short after the vault was made and before its recovery key was shown.
    answer["recoveryKeyUnseen"] = setting(connection, SETTING_RECOVERY_UNSEEN) == "1";
    // The key this account signs its team records with, which a member compares before trusting it
    // after a reset; it comes from the account key, so only while unlocked.
    auto signing = with_live(connection, [](Unlocked& keys) { return auth::signing_key(keys.account_key.span()); });
    if (signing && *signing)
        answer["signingKeyFingerprint"] = crypto::key_fingerprint((*signing)->public_key);
    return answer;
}

Result<std::optional<std::string>> Vault::key_fingerprint()
{
    auto guard = TV_TRY(db());
    auto statement = TV_TRY(guard.connection().prepare("SELECT public_key FROM vault_identity WHERE user_id = ?1"));
    TV_TRY_VOID(statement.bind(1, LOCAL_USER));
    if (!TV_TRY(statement.step()) || statement.column_type(0) != sql::ColumnType::Blob)
        return std::optional<std::string>();
    return std::optional<std::string>(crypto::key_fingerprint(statement.column_blob(0)));
}

bool Vault::is_unlocked()
{
    std::lock_guard lock(m_mutex);
    return m_slot.has_value();
}

Vault& of(App& app) { return app.state<Vault>(); }

void device_unlock(App& app)
{
    if (auto* vault = app.try_state<Vault>())
        vault->device_unlock();
}

void lock_for_account_change(App& app)
{
    if (auto* vault = app.try_state<Vault>())
        vault->lock();
    if (auto* capture = app.try_state<CaptureState>())
        capture->forget_all();
}

bool vault_is_unlocked(App& app)
{
    auto* vault = app.try_state<Vault>();
    return vault && vault->is_unlocked();
}

} // namespace tovelin::vault
