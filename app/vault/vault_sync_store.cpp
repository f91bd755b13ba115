#include "vault/vault_sync_store.h"

#include "core/base64.h"
#include "core/debug_log.h"
#include "vault/vault_auth.h"
#include "vault/vault_crypto.h"
#include "vault/vault_scopes.h"
#include "vault/vault_store.h"
#include "vault/vault_sync_aside.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <map>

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

// Where a pulled record comes from: a page just pulled, or the set-aside store being tried again.
enum class Source { Pull, Aside };

// What a pulled record is checked with: the keys held now (none while locked), the vault keys of
// key rows this same run proved (a rotation's entries arrive beside their new key), and a tally
// for the one log line of the run.
struct Check {
    Check(Unlocked const* held, Source from, RoleOf const& roles)
        : keys(held)
        , source(from)
        , role_of(roles)
    {
        if (keys) {
            if (auto key = auth::records_key(keys->account_key.span()))
                records = std::move(*key);
        }
    }

    Unlocked const* keys { nullptr };
    Source source { Source::Pull };
    RoleOf const& role_of;
    std::optional<SecretBytes> records;
    std::map<std::string, SecretBytes> proven;
    // The fingerprint of this device's identity: a key row or entry set aside belongs to it, and
    // goes once the identity is replaced (a reset or an adoption).
    std::string identity;
    int refused { 0 };
    int waiting { 0 };
    int for_workspace { 0 };

    [[nodiscard]] SecretBytes const* vault_key(std::string const& vault_id) const
    {
        if (auto found = proven.find(vault_id); found != proven.end())
            return &found->second;
        if (!keys)
            return nullptr;
        auto found = keys->vault_keys.find(vault_id);
        return found == keys->vault_keys.end() ? nullptr : &found->second;
    }

    [[nodiscard]] Judge judge(sql::Connection& connection) const
    {
        return Judge { connection, records ? &*records : nullptr, role_of, [this](std::string const& id) { return vault_key(id); }, keys };
    }
};

constexpr char const* ASIDE_IDENTITY = "aside_identity";
// Entries whose vault names a workspace this device does not hold yet; not "aside_": they are not
// refused, they wait for their workspace.
constexpr std::string_view WAITING_PREFIX = "wait_entry_";
std::string waiting_name(std::string const& entry_id) { return std::string(WAITING_PREFIX) + entry_id; }
std::string aside_key_name(std::string const& vault_id) { return "aside_key_" + vault_id; }
std::string aside_entry_name(std::string const& entry_id) { return "aside_entry_" + entry_id; }
std::string aside_vault_name(std::string const& vault_id) { return "aside_vault_" + vault_id; }

std::string identity_print(sql::Connection& connection)
{
    auto statement = connection.prepare("SELECT public_key FROM vault_identity WHERE user_id = ?1");
    if (!statement || !statement->bind(1, LOCAL_USER))
        return "";
    auto row = statement->step();
    if (!row || !*row || statement->column_type(0) != sql::ColumnType::Blob)
        return "";
    return crypto::fingerprint(statement->column_blob(0));
}

// Keeps a record aside, unless it is already there (a retry that still does not open); one that
// fails its check is named in the log with the reason.
void set_aside(sql::Connection& connection, Check& check, std::string const& name, std::string const& text, std::string_view why = "")
{
    if (check.source == Source::Aside) {
        // Tried again: it stays, with the reason it stays for now.
        set_vstate(connection, name, text);
        return;
    }
    set_vstate(connection, name, text);
    ++(check.keys ? check.refused : check.waiting);
    if (!why.empty() && why != WHY_LOCKED)
        debug::logf("VAULTSYNC set aside {}: {}", name.substr(6), why);
}

// A retried record that was applied, or that a newer local row made moot, leaves the store; so
// does one that waits aside when a pulled record as new or newer is applied in its place.
void settled(sql::Connection& connection, Check const& check, std::string const& name, std::optional<std::int64_t> applied_at = std::nullopt)
{
    if (check.source == Source::Aside) {
        del_vstate(connection, name);
        return;
    }
    if (!applied_at)
        return;
    auto waiting = vstate(connection, name);
    if (!waiting)
        return;
    auto json = nlohmann::json::parse(*waiting, nullptr, false);
    if (!json.is_object() || !json["updatedAt"].is_number_integer() || json["updatedAt"].get<std::int64_t>() <= *applied_at)
        del_vstate(connection, name);
}

// The workspace named by the entry's vault when this database does not hold it: a list shows a
// vault's entries under its workspace, so such an entry would be shown by none. A vault not here
// (yet), or one of no workspace, names none.
std::optional<std::string> missing_workspace(sql::Connection& connection, std::string const& vault_id)
{
    auto missing = connection.query_text("SELECT v.workspace_id FROM vaults v WHERE v.vault_id = ?1 AND v.deleted = 0 AND "
                                         "COALESCE(v.workspace_id, '') <> '' AND NOT EXISTS (SELECT 1 FROM workspaces w WHERE w.id = v.workspace_id)",
                                         vault_id);
    if (!missing || !*missing)
        return std::nullopt;
    return **missing;
}

std::optional<std::int64_t> waiting_updated_at(sql::Connection& connection, std::string const& entry_id)
{
    auto waiting = vstate(connection, waiting_name(entry_id));
    if (!waiting)
        return std::nullopt;
    auto json = nlohmann::json::parse(*waiting, nullptr, false);
    if (!json.is_object() || !json["updatedAt"].is_number_integer())
        return std::nullopt;
    return json["updatedAt"].get<std::int64_t>();
}

// Keeps a pulled entry until its workspace arrives, in place of an older one waiting; a waiting
// copy as new or newer stays as it is (with its rounds).
void wait_for_workspace(sql::Connection& connection, Check& check, wire::Entry const& entry, bool own_vault_only, std::string const& workspace_id)
{
    if (auto held = waiting_updated_at(connection, entry.entry_id); held && *held >= entry.updated_at)
        return;
    auto text = nlohmann::json::parse(entry_text(entry, own_vault_only, check.identity));
    text["workspaceId"] = workspace_id;
    text["rounds"] = 0;
    set_vstate(connection, waiting_name(entry.entry_id), text.dump());
    ++check.for_workspace;
}

// A pulled record applied in its place, as new or newer, leaves nothing waiting behind it.
void waiting_settled(sql::Connection& connection, std::string const& entry_id, std::int64_t applied_at)
{
    if (auto held = waiting_updated_at(connection, entry_id); held && *held <= applied_at)
        del_vstate(connection, waiting_name(entry_id));
}

// The vault key in a key row addressed to this account: sealed with the account key, or a sealed
// box to this identity. Answers the key and whether it was a box.
std::optional<std::pair<SecretBytes, bool>> open_key_row(Unlocked const& keys, std::span<std::uint8_t const> wrapped)
{
    bool boxed = false;
    auto opened = crypto::open(keys.account_key.span(), wrapped);
    if (!opened) {
        opened = crypto::open_from(keys.secret_key.span(), wrapped);
        boxed = true;
    }
    if (!opened)
        return std::nullopt;
    auto key = to_key(std::move(*opened));
    if (!key)
        return std::nullopt;
    return std::pair { std::move(*key), boxed };
}

std::uint32_t apply_identity(sql::Connection& connection, Clock const& clock, wire::Identity const& pulled, Check& check)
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

    // What waits aside is a re-wrap of this device's identity and nothing else: once that identity
    // is gone (a reset) or replaced (an adoption), it is moot.
    if (check.source == Source::Aside && (!local || local->first != *cloud_key)) {
        del_vstate(connection, ASIDE_IDENTITY);
        return 0;
    }

    if (!local) {
        // Nothing here to lose: a fresh device takes the account's identity as it comes.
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
        if (pulled.updated_at <= local->second) {
            settled(connection, check, ASIDE_IDENTITY);
            return 0;
        }
        auto bytes = identity_bytes(pulled);
        if (!bytes) {
            settled(connection, check, ASIDE_IDENTITY);
            return 0;
        }
        // A re-wrap keeps the account key: its sealed private key must open with the key this device
        // holds and give the same public key. Anything else would lock this device out of its vault.
        if (!check.keys) {
            if (check.source == Source::Pull)
                debug::logf("VAULTSYNC identity re-wrap held until this device unlocks (identity {})", cloud_print);
            set_aside(connection, check, ASIDE_IDENTITY, wire::write_identity(pulled));
            return 0;
        }
        auto opened = crypto::open(check.keys->account_key.span(), bytes->enc_private_key);
        auto secret = opened ? to_key(std::move(*opened)) : Result<SecretBytes>(fail("does not open"));
        auto public_key = secret ? crypto::public_key_of(secret->span()) : Result<Bytes>(fail("does not open"));
        if (!public_key || *public_key != local->first) {
            if (check.source == Source::Pull)
                debug::logf("VAULTSYNC identity re-wrap refused: its private key does not open with this device's account key - set aside, "
                            "this device's identity kept (identity {})",
                            cloud_print);
            set_aside(connection, check, ASIDE_IDENTITY, wire::write_identity(pulled));
            return 0;
        }
        auto updated = changed_by(connection,
                                  "UPDATE vault_identity SET kdf_salt = ?2, recovery_salt = ?3, enc_usk_master = ?4, enc_usk_recovery = ?5, "
                                  "enc_private_key = ?6, updated_at = ?7, dirty = 0 WHERE user_id = ?1",
                                  [&](sql::Statement& s) {
                                      return s.bind(1, LOCAL_USER) && s.bind_blob(2, bytes->kdf_salt) && s.bind_blob(3, bytes->recovery_salt)
                                          && s.bind_blob(4, bytes->enc_usk_master) && s.bind_blob(5, bytes->enc_usk_recovery)
                                          && s.bind_blob(6, bytes->enc_private_key) && s.bind(7, pulled.updated_at);
                                  });
        if (updated > 0) {
            // An older re-wrap waiting aside is superseded by this one.
            if (auto waiting = vstate(connection, ASIDE_IDENTITY); waiting) {
                auto held = wire::read_identity(*waiting);
                if (!held || held->updated_at <= pulled.updated_at)
                    del_vstate(connection, ASIDE_IDENTITY);
            }
        }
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

std::uint32_t apply_vault(sql::Connection& connection, Clock const& clock, wire::Vault const& vault, Check& check)
{
    auto const aside_name = aside_vault_name(vault.vault_id);
    if (auto local_at = connection.query_i64("SELECT updated_at FROM vaults WHERE vault_id = ?1", vault.vault_id);
        local_at && *local_at && vault.updated_at <= **local_at) {
        settled(connection, check, aside_name);
        return 0;
    }
    auto judged = judge_vault(check.judge(connection), vault);
    if (judged.verdict == Verdict::Moot) {
        settled(connection, check, aside_name);
        return 0;
    }
    if (judged.verdict == Verdict::Aside) {
        set_aside(connection, check, aside_name,
                  with_owner_key_workspace(vault_text(vault, check.identity, judged.reason), judged.other_signer, judged.other_workspace), judged.reason);
        return 0;
    }
    // An authenticated vault is this account's own, a team vault too; another member's team vault
    // has its origin settled later by asking who may read its members.
    std::string_view origin = vault.kind == KIND_TEAM && !judged.own ? "" : "mine";
    auto changed = changed_by(connection, UPSERT_VAULT, [&](sql::Statement& s) {
        return s.bind(1, vault.vault_id) && s.bind(2, LOCAL_USER) && s.bind(3, vault.kind) && s.bind(4, vault.workspace_id)
            && s.bind(5, vault.inherit_parent) && s.bind(6, now_ms(clock)) && s.bind(7, vault.updated_at) && s.bind(8, vault.deleted)
            && s.bind(9, origin);
    });
    if (changed > 0) {
        settled(connection, check, aside_name, vault.updated_at);
        if (judged.pin_signer)
            pin_owner_key(connection, judged.pin_workspace, *judged.pin_signer);
    }
    return changed;
}

struct LocalRow {
    std::int64_t updated_at { 0 };
    bool deleted { false };
};

std::uint32_t apply_key(sql::Connection& connection, Clock const& clock, wire::Key const& key, std::optional<std::string> const& account_id,
                        Check& check)
{
    // Every pulled copy is stored as this account's own; one addressed to somebody else would
    // replace the account's copy with a key it cannot open.
    if (key.recipient_account_id && account_id && *key.recipient_account_id != *account_id)
        return 0;
    auto wrapped = decoded(key.wrapped_vk);
    if (!wrapped)
        return 0;
    auto const aside_name = aside_key_name(key.vault_id);
    std::optional<LocalRow> local;
    if (auto statement = connection.prepare("SELECT updated_at, deleted FROM vault_keys WHERE vault_id = ?1 AND recipient_user_id = ?2");
        statement && statement->bind(1, key.vault_id) && statement->bind(2, LOCAL_USER)) {
        auto row = statement->step();
        if (row && *row)
            local = LocalRow { statement->column_i64(0), statement->column_i64(1) != 0 };
    }
    if (local && key.updated_at <= local->updated_at) {
        settled(connection, check, aside_name);
        return 0;
    }
    auto judged = judge_key(check.judge(connection), key, *wrapped);
    if (judged.verdict == Verdict::Moot) {
        settled(connection, check, aside_name);
        return 0;
    }
    if (judged.verdict == Verdict::Aside) {
        set_aside(connection, check, aside_name,
                  with_owner_key_workspace(key_text(key, check.identity, judged.reason), judged.other_signer, judged.other_workspace), judged.reason);
        // A team vault shared with this account after its rows went by: its backfill brings the
        // vault, and with it this copy.
        if (key.recipient_account_id && judged.reason == WHY_NO_VAULT)
            set_vstate(connection, "backfill_" + key.vault_id, "1");
        return 0;
    }

    // A live copy replaces the local live one only when it opens as well. Whatever opens serves the
    // entries that arrive beside it (a rotation's, a new vault's), whose authenticators need it.
    std::optional<std::string> wrap_kind;
    bool replaces_live = local && !local->deleted;
    if (!key.deleted) {
        auto opened = check.keys ? open_key_row(*check.keys, *wrapped) : std::nullopt;
        if (!opened && replaces_live) {
            set_aside(connection, check, aside_name, key_text(key, check.identity, check.keys ? "it does not open with this device's keys" : WHY_LOCKED));
            return 0;
        }
        if (opened) {
            wrap_kind = opened->second ? "x25519" : "usk";
            check.proven.insert_or_assign(key.vault_id, std::move(opened->first));
        }
    }

    // A deletion keeps the local copy's bytes: it takes the key away from this device's use, it
    // does not overwrite it.
    auto changed = changed_by(connection,
                              "INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, deleted, dirty, generation) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, ?7) ON CONFLICT(vault_id, recipient_user_id) DO UPDATE SET "
                              "wrapped_vk = CASE WHEN excluded.deleted = 1 THEN vault_keys.wrapped_vk ELSE excluded.wrapped_vk END, "
                              "updated_at = ?5, deleted = ?6, dirty = 0, generation = MAX(vault_keys.generation, ?7) "
                              "WHERE excluded.updated_at > vault_keys.updated_at",
                              [&](sql::Statement& s) {
                                  return s.bind(1, key.vault_id) && s.bind(2, LOCAL_USER) && s.bind_blob(3, *wrapped) && s.bind(4, now_ms(clock))
                                      && s.bind(5, key.updated_at) && s.bind(6, key.deleted) && s.bind(7, key.generation.value_or(0));
                              });
    if (changed == 0)
        return 0;
    settled(connection, check, aside_name, key.updated_at);
    if (judged.pin_signer)
        pin_owner_key(connection, judged.pin_workspace, *judged.pin_signer);
    if (wrap_kind) {
        constexpr char const* LABEL = "UPDATE vault_keys SET wrap_kind = ?3 WHERE vault_id = ?1 AND recipient_user_id = ?2";
        (void)connection.execute(LABEL, key.vault_id, LOCAL_USER, *wrap_kind); // a wrong label is put right by the next unlock
    }

    bool granted = !key.deleted && (!local || local->deleted);
    bool revoked = key.deleted && local && !local->deleted;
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

// A deletion keeps the local copy's vault and sealed bytes; `?6` = 1 keeps a row of another vault
// untouched (a team vault's backfill must not move or overwrite the account's own entries).
constexpr char const* UPSERT_ENTRY = "INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, deleted, dirty, revision) "
                                     "VALUES (?1, ?2, ?3, ?4, ?5, 0, ?7) ON CONFLICT(entry_id) DO UPDATE SET "
                                     "vault_id = CASE WHEN excluded.deleted = 1 THEN vault_entries.vault_id ELSE excluded.vault_id END, "
                                     "enc_blob = CASE WHEN excluded.deleted = 1 THEN vault_entries.enc_blob ELSE excluded.enc_blob END, "
                                     "updated_at = ?4, deleted = ?5, dirty = 0, revision = MAX(vault_entries.revision, ?7) "
                                     "WHERE excluded.updated_at > vault_entries.updated_at AND (?6 = 0 OR vault_entries.vault_id = excluded.vault_id)";

std::uint32_t apply_entry(sql::Connection& connection, wire::Entry const& entry, bool own_vault_only, Check& check)
{
    auto blob = decoded(entry.enc_blob);
    if (!blob)
        return 0;
    auto const aside_name = aside_entry_name(entry.entry_id);
    std::optional<LocalRow> local;
    std::string local_vault;
    if (auto statement = connection.prepare("SELECT updated_at, deleted, vault_id FROM vault_entries WHERE entry_id = ?1");
        statement && statement->bind(1, entry.entry_id)) {
        auto row = statement->step();
        if (row && *row) {
            local = LocalRow { statement->column_i64(0), statement->column_i64(1) != 0 };
            local_vault = statement->column_text(2);
        }
    }
    if (local && (entry.updated_at <= local->updated_at || (own_vault_only && local_vault != entry.vault_id))) {
        settled(connection, check, aside_name);
        return 0;
    }
    // A live entry of a vault whose workspace is not here waits for it; the local copy, if any,
    // stays. A deletion lists nothing and goes on to its check. One set aside while its vault was
    // not here yet (locked) meets its workspace's absence when the unlock lets the vault in.
    if (!entry.deleted) {
        if (auto workspace = missing_workspace(connection, entry.vault_id)) {
            wait_for_workspace(connection, check, entry, own_vault_only, *workspace);
            if (check.source == Source::Aside)
                del_vstate(connection, aside_name);
            return 0;
        }
    }
    auto judged = judge_entry(check.judge(connection), entry, *blob);
    if (judged.verdict == Verdict::Moot) {
        settled(connection, check, aside_name);
        return 0;
    }
    if (judged.verdict == Verdict::Aside) {
        set_aside(connection, check, aside_name, entry_text(entry, own_vault_only, check.identity, judged.reason), judged.reason);
        return 0;
    }

    // A live entry replaces a live local one only when it also opens with its vault's key.
    bool replaces_live = local && !local->deleted;
    if (!entry.deleted && replaces_live) {
        auto const* key = check.vault_key(entry.vault_id);
        if (!key || !crypto::open(key->span(), *blob)) {
            set_aside(connection, check, aside_name, entry_text(entry, own_vault_only, check.identity, "it does not open with its vault's key"));
            return 0;
        }
    }
    auto changed = changed_by(connection, UPSERT_ENTRY, [&](sql::Statement& s) {
        return s.bind(1, entry.entry_id) && s.bind(2, entry.vault_id) && s.bind_blob(3, *blob) && s.bind(4, entry.updated_at)
            && s.bind(5, entry.deleted) && s.bind(6, own_vault_only) && s.bind(7, entry.revision.value_or(0));
    });
    if (changed > 0) {
        settled(connection, check, aside_name, entry.updated_at);
        waiting_settled(connection, entry.entry_id, entry.updated_at);
    }
    return changed;
}

// One line for what a run set aside.
void log_aside(Check const& check)
{
    if (check.refused > 0)
        debug::logf("VAULTSYNC set aside {} pulled records that fail their check with this device's keys - the local copies stay", check.refused);
    if (check.waiting > 0)
        debug::logf("VAULTSYNC holding {} pulled records until this device unlocks - the local copies stay", check.waiting);
    if (check.for_workspace > 0)
        debug::logf("VAULTSYNC holding {} pulled entries until their workspace arrives on this device", check.for_workspace);
}

} // namespace

std::uint32_t vault_apply_pull(sql::Connection& connection, Clock const& clock, wire::PullResp const& page,
                               std::optional<std::string> const& account_id, Unlocked const* keys, RoleOf const& role_of)
{
    Check check(keys, Source::Pull, role_of);
    std::uint32_t count = 0;
    if (page.identity)
        count += apply_identity(connection, clock, *page.identity, check);
    check.identity = aside_identity(connection, identity_print(connection));
    for (auto const& vault : page.vaults)
        count += apply_vault(connection, clock, vault, check);
    for (auto const& key : page.keys)
        count += apply_key(connection, clock, key, account_id, check);
    for (auto const& entry : page.entries)
        count += apply_entry(connection, entry, false, check);
    log_aside(check);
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

std::uint32_t vault_apply_backfill(sql::Connection& connection, Clock const& clock, std::string const& vault_id, wire::BackfillResp const& page,
                                   Unlocked const* keys, RoleOf const& role_of)
{
    if (page.vault.vault_id != vault_id)
        return 0;
    Check check(keys, Source::Pull, role_of);
    check.identity = aside_identity(connection, identity_print(connection));
    (void)apply_vault(connection, clock, page.vault, check); // the answer counts entry rows only
    // The vault's key copy that waited for its vault goes in before the entries it opens.
    if (auto held = vstate(connection, aside_key_name(vault_id))) {
        if (auto key = read_key_text(*held); key && of_identity(*held, check.identity))
            (void)apply_key(connection, clock, *key, std::nullopt, check); // a refused copy waits aside again
    }
    // Only entries of the backfilled vault, and none that already sit in another vault: a team
    // vault's page must not move or overwrite the account's own entries.
    std::uint32_t count = 0;
    for (auto const& entry : page.entries) {
        if (entry.vault_id != vault_id)
            continue;
        count += apply_entry(connection, entry, true, check);
    }
    log_aside(check);
    return count;
}

std::uint32_t vault_settle_aside(sql::Connection& connection, Clock const& clock, Unlocked const& keys, RoleOf const& role_of)
{
    std::vector<std::pair<std::string, std::string>> rows;
    if (auto statement = connection.prepare("SELECT k, v FROM vault_sync_state WHERE substr(k, 1, 6) = 'aside_' ORDER BY k")) {
        while (statement->step().value_or(false))
            rows.emplace_back(statement->column_text(0), statement->column_text(1));
    }
    if (rows.empty())
        return 0;
    Check check(&keys, Source::Aside, role_of);
    std::uint32_t count = 0;
    // The identity first, then key rows, then entries: an entry may need a key this run proves.
    for (auto const& [name, text] : rows) {
        if (name != ASIDE_IDENTITY)
            continue;
        if (auto identity = wire::read_identity(text))
            count += apply_identity(connection, clock, *identity, check);
        else
            del_vstate(connection, name);
    }
    check.identity = aside_identity(connection, identity_print(connection));
    for (auto const& [name, text] : rows) {
        if (!name.starts_with("aside_vault_"))
            continue;
        if (!of_identity(text, check.identity)) {
            del_vstate(connection, name);
            continue;
        }
        if (auto vault = read_vault_text(text))
            count += apply_vault(connection, clock, *vault, check);
        else
            del_vstate(connection, name);
    }
    for (auto const& [name, text] : rows) {
        if (!name.starts_with("aside_key_"))
            continue;
        if (!of_identity(text, check.identity)) {
            del_vstate(connection, name);
            continue;
        }
        if (auto key = read_key_text(text))
            count += apply_key(connection, clock, *key, std::nullopt, check);
        else
            del_vstate(connection, name);
    }
    for (auto const& [name, text] : rows) {
        if (!name.starts_with("aside_entry_"))
            continue;
        if (!of_identity(text, check.identity)) {
            del_vstate(connection, name);
            continue;
        }
        if (auto entry = read_entry_text(text))
            count += apply_entry(connection, entry->first, entry->second, check);
        else
            del_vstate(connection, name);
    }
    log_aside(check);
    if (count > 0) {
        debug::logf("VAULTSYNC applied {} set-aside records that now prove themselves with this device's keys", count);
        set_vstate(connection, "maintenance_pending", "1");
    }
    return count;
}

std::uint32_t vault_retry_waiting(sql::Connection& connection, Unlocked const* keys, RoleOf const& role_of)
{
    std::vector<std::pair<std::string, std::string>> rows;
    if (auto statement = connection.prepare("SELECT k, v FROM vault_sync_state WHERE substr(k, 1, ?1) = ?2 ORDER BY k");
        statement && statement->bind(1, static_cast<std::int64_t>(WAITING_PREFIX.size())) && statement->bind(2, std::string(WAITING_PREFIX))) {
        while (statement->step().value_or(false))
            rows.emplace_back(statement->column_text(0), statement->column_text(1));
    }
    if (rows.empty())
        return 0;
    Check check(keys, Source::Pull, role_of);
    check.identity = aside_identity(connection, identity_print(connection));
    std::uint32_t count = 0;
    for (auto const& [name, text] : rows) {
        auto json = nlohmann::json::parse(text, nullptr, false);
        auto entry = read_entry_text(text);
        if (!entry || !json["workspaceId"].is_string() || !json["rounds"].is_number_integer()) {
            del_vstate(connection, name);
            continue;
        }
        auto workspace = missing_workspace(connection, entry->first.vault_id);
        if (!workspace) {
            // Its workspace is here (or its vault no longer names a missing one): in by the rules of any
            // pulled entry, set aside when it must prove itself and cannot yet.
            del_vstate(connection, name);
            count += apply_entry(connection, entry->first, entry->second, check);
            continue;
        }
        auto rounds = json["rounds"].get<std::int64_t>() + 1;
        if (rounds >= WORKSPACE_WAIT_ROUNDS) {
            debug::logf("VAULTSYNC dropped pulled entry {} after {} rounds - its workspace {} never arrived on this device", entry->first.entry_id,
                        WORKSPACE_WAIT_ROUNDS, *workspace);
            del_vstate(connection, name);
            continue;
        }
        json["rounds"] = rounds;
        json["workspaceId"] = *workspace;
        set_vstate(connection, name, json.dump());
    }
    log_aside(check);
    if (count > 0) {
        debug::logf("VAULTSYNC applied {} pulled entries whose workspace has arrived", count);
        set_vstate(connection, "maintenance_pending", "1");
    }
    return count;
}

std::int64_t vault_aside_count(sql::Connection& connection)
{
    auto count = connection.query_i64("SELECT COUNT(*) FROM vault_sync_state WHERE substr(k, 1, 6) = 'aside_'");
    return count && *count ? **count : 0;
}

std::optional<SecretBytes> account_key_by_held_rewrap(sql::Connection& connection, std::string_view master_password)
{
    auto waiting = vstate(connection, ASIDE_IDENTITY);
    if (!waiting)
        return std::nullopt;
    auto held = wire::read_identity(*waiting);
    if (!held)
        return std::nullopt;
    auto bytes = identity_bytes(*held);
    if (!bytes)
        return std::nullopt;
    auto derived = crypto::derive_key(master_password, bytes->kdf_salt);
    if (!derived)
        return std::nullopt;
    auto opened = crypto::open(derived->span(), bytes->enc_usk_master);
    if (!opened)
        return std::nullopt;
    auto candidate = to_key(std::move(*opened));
    if (!candidate)
        return std::nullopt;
    // Proof that it is this account's key: it opens this device's own sealed private key (which
    // no pull replaced unchecked) to this device's public key.
    auto statement = connection.prepare("SELECT public_key, enc_private_key FROM vault_identity WHERE user_id = ?1");
    if (!statement || !statement->bind(1, LOCAL_USER))
        return std::nullopt;
    auto row = statement->step();
    if (!row || !*row)
        return std::nullopt;
    auto local_public = statement->column_blob(0);
    auto own_secret = crypto::open(candidate->span(), statement->column_blob(1));
    auto secret_key = own_secret ? to_key(std::move(*own_secret)) : Result<SecretBytes>(fail("does not open"));
    auto public_key = secret_key ? crypto::public_key_of(secret_key->span()) : Result<Bytes>(fail("does not open"));
    if (!public_key || *public_key != local_public)
        return std::nullopt;
    return std::move(*candidate);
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
