#pragma once

#include "core/app.h"
#include "core/clock.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/expected.h"
#include "core/http_client.h"
#include "core/scheduler.h"
#include "platform/secret.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The password vault: its key hierarchy (set-up, unlock and lock, master-password change, recovery
// and reset), the key material of the unlocked vault with its auto-lock, and the vault's device
// settings. The key material lives only in this object and is wiped whenever it is let go.
namespace tovelin::vault {

using platform::SecretBytes;

class SiteIndex;
class ListedLogins;
struct StepPauses;

// The key material of an unlocked vault.
struct Unlocked {
    SecretBytes account_key;
    SecretBytes secret_key; // X25519 secret of the vault identity
    std::map<std::string, SecretBytes> vault_keys; // by vault id
    Clock::Steady last_use {};
    // Which entries the keys open belong to which site: made by the first site look-up, gone
    // with the keys (vault_site_index.h).
    std::shared_ptr<SiteIndex> sites;
    // The passwords screen's list of every login, opened once and sorted, without passwords: made
    // by the first page after an unlock, gone with the keys (vault_lists.h).
    std::shared_ptr<ListedLogins const> listed;
    // Which unlock put these keys in place, new at every one: work spread over several takes of the
    // vault lock tells by it that the vault was not locked (and perhaps unlocked again) meanwhile.
    std::uint64_t unlock_serial { 0 };
};

// What waits for an unlocked vault (vault maintenance, the roaming calendar links): run by every
// unlock with the database guard and the vault lock held, right after the new keys are in place.
// Maintenance may fold vaults together, so it may take keys out of the map.
class AfterUnlock {
public:
    virtual ~AfterUnlock() = default;
    virtual void after_unlock(sql::Connection& connection, Unlocked& keys) = 0;
    // The account's identity changed under this device (re-wrapped on another device, or adopted
    // from the cloud): what is sealed with the account key must be sealed again. Database guard held.
    virtual void identity_changed(sql::Connection& connection, std::string_view reason) = 0;
};

// What the vault asks of the subsystems built above it: the user's role in a shared workspace (who
// may see a team vault's secrets), and the session and product API for the earlier cloud's import.
class Neighbours {
public:
    virtual ~Neighbours() = default;
    // None when the role map has no entry for the workspace, is not filled yet or is poisoned.
    virtual std::optional<std::string> member_role_of(std::string_view workspace_id) = 0;
    // None when signed out.
    virtual std::optional<std::string> session_token() = 0;
    // `path` starts with "/v1/"; the request goes to the product API's base address.
    virtual std::expected<http::Response, http::TransportError> send_product_api(std::string const& path, http::Request request) = 0;
    // The signed-in account's id; none when signed out or not known.
    virtual std::optional<std::string> account_id() { return std::nullopt; }
    // Password sharing's turn in the vault sync round, after the team backfills: wraps keys for new
    // members, rotates after removals, moves workspace credentials into team vaults. Answers how
    // many key rows and entries it changed; above 0 the round pushes again.
    virtual std::size_t reconcile_team_vaults() { return 0; }
};

// The user's role in a workspace's team; none when not a member (or not known yet).
using RoleOf = std::function<std::optional<std::string>(std::string const& workspace_id)>;

struct SessionKeys {
    SecretBytes secret_key;
    std::map<std::string, SecretBytes> vault_keys;
};

// Opens the identity's X25519 secret and every live key row addressed to this account with the
// account key; logs one "VAULT unlock:" line. A key row that opens with neither key is left out.
[[nodiscard]] Result<SessionKeys> load_session_keys(sql::Connection& connection, std::span<std::uint8_t const> account_key);
// Vault id -> key for every 'usk' row addressed to this account that opens with `account_key`.
[[nodiscard]] std::map<std::string, SecretBytes> vks_for_usk(sql::Connection& connection, std::span<std::uint8_t const> account_key);

class Vault {
public:
    Vault(App& app, AfterUnlock& after_unlock, Neighbours& neighbours);
    ~Vault();
    Vault(Vault const&) = delete;
    Vault& operator=(Vault const&) = delete;

    // Answers the recovery key text; the vault is unlocked afterwards.
    [[nodiscard]] Result<std::string> setup(std::string_view master_password);
    // "unset", "locked" or "unlocked".
    [[nodiscard]] Result<std::string> status();
    [[nodiscard]] Result<void> unlock(std::string_view master_password);
    // With the device-held copy of the account key, where the settings allow; never reports.
    void device_unlock();
    void lock();
    [[nodiscard]] Result<void> change_master(std::string_view old_password, std::string_view new_password);
    [[nodiscard]] Result<std::string> regenerate_recovery_key(std::string_view master_password);
    // The page drew the recovery key that set-up or regenerate_recovery_key answered: from now on
    // somebody has seen it and the next unlock offers no new one. "vault is locked" when locked.
    [[nodiscard]] Result<void> recovery_key_shown();
    [[nodiscard]] Result<void> unlock_with_recovery(std::string_view recovery_key, std::string_view new_master_password);
    [[nodiscard]] Result<void> reset();

    [[nodiscard]] Result<void> set_autolock(std::int64_t minutes);
    [[nodiscard]] Result<void> set_lock_by_default(bool enabled);
    // With "signingKeyFingerprint" (the team-record signing key's `crypto::key_fingerprint`) while unlocked.
    [[nodiscard]] Result<nlohmann::ordered_json> get_vault_settings();
    // "vault_key_fingerprint": the fingerprint of this account's public key (`crypto::key_fingerprint`),
    // which a team owner compares before trusting a changed key; none without a vault.
    [[nodiscard]] Result<std::optional<std::string>> key_fingerprint();

    // Runs `operation` on the live key material with the caller's database guard held (the
    // database lock comes before the vault lock); "vault is locked" when there is none.
    template<typename Operation>
    auto with_live(sql::Connection& connection, Operation&& operation) -> Result<decltype(operation(std::declval<Unlocked&>()))>
    {
        auto timeout = autolock_timeout_of(connection);
        std::lock_guard lock(m_mutex);
        auto* keys = TV_TRY(live(timeout));
        if constexpr (std::is_void_v<decltype(operation(*keys))>) {
            operation(*keys);
            return {};
        } else {
            return operation(*keys);
        }
    }
    // For other subsystems: the operation's answer with the account key, none when not live.
    template<typename Operation>
    auto with_account_key(Operation&& operation) -> std::optional<decltype(operation(std::declval<SecretBytes const&>()))>
    {
        std::chrono::seconds timeout {};
        {
            auto guard = m_app.state<DbState>().db.lock_or_error();
            if (!guard)
                return std::nullopt;
            timeout = autolock_timeout_of(guard->connection());
        }
        std::lock_guard lock(m_mutex);
        auto keys = live(timeout);
        if (!keys)
            return std::nullopt;
        return operation(static_cast<SecretBytes const&>((*keys)->account_key));
    }
    // Whether key material is held, expired or not.
    [[nodiscard]] bool is_unlocked();

    // Opens the live key rows addressed to this account into the unlocked key map: new vaults, and
    // vaults whose key row now holds another key (a rotation); nothing while locked. Not a use of the vault: the auto-lock time is left as it is. The
    // caller holds the database guard.
    void absorb_new_keys(sql::Connection& connection);
    // Applies what the service sent with the key material held now (none while locked or past its
    // auto-lock time; not a use of the vault), then opens the key rows it brought and tries again
    // what was set aside. Answers `apply`'s count plus the rows the retry changed. The caller holds
    // the database guard.
    [[nodiscard]] std::uint32_t apply_from_service(sql::Connection& connection, std::function<std::uint32_t(Unlocked const*)> const& apply);
    // Runs `read` with the key material held now (none while locked or past its auto-lock time; not
    // a use of the vault). The caller holds the database guard.
    void with_held_keys(sql::Connection& connection, std::function<void(Unlocked const*)> const& read);
    // The team roles the checks of pulled records ask (`neighbours().member_role_of`).
    [[nodiscard]] RoleOf role_of();
    // The split identity's way out: takes on the account's identity from the cloud (its master
    // password) and either merges this device's own entries (with their password) or sets this
    // device's identity aside for a later merge. Answers the entries moved.
    [[nodiscard]] Result<std::uint32_t> adopt_cloud(std::string_view account_password, std::optional<std::string_view> local_password);
    // Merges the identity set aside by an adoption into the unlocked vault, all of it or nothing;
    // answers the entries moved. Built like the import (vault_held_reads.h): the data-sized work
    // runs with no lock held, between short holds of the locks.
    [[nodiscard]] Result<std::uint32_t> merge_bak(std::string_view old_password, StepPauses const& pauses);
    // {"mergePending", "hasBak", "lastSyncMs", "sealedItems", "setAside", "asideItems"}: "setAside" counts what the
    // service sent that waits aside (it failed its check, or waits for an unlock); "asideItems" lists
    // the first of them with what each is and why it waits (`vault_aside_list`).
    [[nodiscard]] Result<nlohmann::ordered_json> sync_info();
    // "vault_trust_owner_key": the person compared the fingerprint of the key a workspace's team
    // owner now signs with (after the owner's reset) and trusts it; only a key that a record
    // waiting aside for that workspace carries, with exactly that fingerprint. The waiting records
    // are checked again; answers how many went in.
    [[nodiscard]] Result<std::uint32_t> trust_owner_key(std::string const& workspace_id, std::string const& fingerprint);

    [[nodiscard]] Neighbours& neighbours() { return m_neighbours; }
    [[nodiscard]] App& app() { return m_app; }

private:
    [[nodiscard]] static std::chrono::seconds autolock_timeout_of(sql::Connection& connection);
    // The key material if used within `timeout`, with its last use moved to now; expired material
    // is wiped. The caller holds m_mutex.
    [[nodiscard]] Result<Unlocked*> live(std::chrono::seconds timeout);
    // Puts new key material in place (the old is wiped) and runs the post-unlock work. The caller
    // holds the database guard.
    enum class PostUnlock { Run, Skip };
    void install(sql::Connection& connection, Unlocked keys, std::chrono::seconds timeout, PostUnlock post);
    // The key rows addressed to this account opened into the held key map; the caller holds m_mutex.
    void absorb_locked(sql::Connection& connection);
    // Wipes the key material and, when some was held, tells every view (LOCKED_EVENT) unless it
    // is being replaced; the caller holds m_mutex.
    enum class Announce { Yes, No };
    void drop_locked(Announce announce = Announce::Yes);
    // The auto-lock on the App's scheduler: drops the key material once its time has passed.
    void arm_expiry_locked(std::chrono::seconds timeout);
    void expiry_due();
    // The idle time has passed: whichever finds it first (the scheduler or a use, in the
    // foreground or on a worker) logs it and drops the keys, under m_mutex, so nobody sees the
    // vault locked without the reason in the log.
    void expire_locked();
    [[nodiscard]] Result<DbGuard> db();
    // Whether a secret service holds the device key the device copy would be sealed with.
    [[nodiscard]] bool device_key_in_keyring();
    void drop_device_copy(sql::Connection& connection);
    // The device copy: stored unless the vault locks by default or no secret service holds the
    // device key.
    void maybe_store_device(sql::Connection& connection, std::span<std::uint8_t const> account_key);
    void store_device_blob(sql::Connection& connection, std::span<std::uint8_t const> account_key);

    App& m_app;
    AfterUnlock& m_after_unlock;
    Neighbours& m_neighbours;
    std::mutex m_mutex; // the vault lock: guards everything below
    std::optional<Unlocked> m_slot;
    Scheduler::TaskId m_expiry_task { 0 };
    std::uint64_t m_unlocks { 0 };
};

// Emitted to every view, with no payload, whenever held key material is dropped.
inline constexpr char const* LOCKED_EVENT = "vault-locked";

// The App's vault; start-up makes it.
[[nodiscard]] Vault& of(App& app);
// Start-up's stage "vault device-unlock" and the sign-in call this.
void device_unlock(App& app);
// Drops the key material when the account changes (sign-in, sign-out); nothing before start-up
// made the vault.
void lock_for_account_change(App& app);
// Whether the App's vault holds key material; false before start-up made it.
[[nodiscard]] bool vault_is_unlocked(App& app);

void register_module(commands::Registry& registry);
void add_schema_steps(Schema& schema);

} // namespace tovelin::vault
