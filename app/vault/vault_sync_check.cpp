/*
 * Decides whether a pulled vault row, key copy or entry is applied, ignored as already held, or
 * set aside with a reason. The three judges only read the database: they compare the record with
 * the local row, check its authenticator or its team owner's signature, and return a `Judged` for
 * the caller to act on. Vault rows and the account's own key copies are proven with the `records`
 * key, entries with a key taken from their vault's key. Team records go through `judge_signed`,
 * which asks for a first owner key to be pinned or reports a changed one, and the pin functions
 * store that choice.
 */
#include "vault/vault_sync_check.h"

#include "core/base64.h"
#include "core/debug_log.h"
#include "vault/vault_auth.h"
#include "vault/vault_crypto.h"
#include "vault/vault_scopes.h"
#include "vault/vault_store.h"

#include <fmt/format.h>
#include <sodium.h>

namespace tovelin::vault {

namespace {

struct LocalVault {
    std::string kind;
    std::optional<std::string> workspace_id;
    bool inherit_parent { false };
    bool deleted { false };
    std::string origin;
};

// Deleted rows are returned too, as the judges compare the `deleted` flag. A failed read looks the
// same as a vault that is not here.
std::optional<LocalVault> local_vault(sql::Connection& connection, std::string const& vault_id)
{
    auto statement = connection.prepare("SELECT kind, workspace_id, inherit_parent, deleted, origin FROM vaults WHERE vault_id = ?1");
    if (!statement || !statement->bind(1, vault_id) || !statement->step().value_or(false))
        return std::nullopt;
    return LocalVault { statement->column_text(0), statement->column_optional_text(1), statement->column_i64(2) != 0, statement->column_i64(3) != 0,
                        statement->column_text(4) };
}

// A personal vault goes only in a fold of two: when another live one of this account stays.
bool other_live_personal(sql::Connection& connection, std::string const& vault_id)
{
    auto found = connection.query_i64("SELECT COUNT(*) FROM vaults WHERE kind = ?1 AND origin = 'mine' AND deleted = 0 AND vault_id <> ?2",
                                      std::string(KIND_PERSONAL), vault_id);
    // A failed count answers false, so a personal vault is not deleted on a doubtful read. With
    // two live ones the first deletion finds a count of 1 and passes; the next finds 0 and is set
    // aside.
    return found && *found && **found > 0;
}

bool same_key(SecretBytes const& held, Result<SecretBytes> const& opened)
{
    // The sizes are compared first because `sodium_memcmp` reads the same number of bytes from
    // both sides. It takes the same time wherever the keys differ.
    return opened && opened->size() == held.size() && sodium_memcmp(opened->data(), held.data(), held.size()) == 0;
}

Judged aside(char const* why) { return { Verdict::Aside, why }; }

// The name does not start with `aside_`, which keeps pins out of the list of waiting records.
std::string pin_name(std::string const& workspace_id) { return "team_owner_key_" + workspace_id; }

// Another member's team record (its vault row, or the copy of its key written for this account):
// taken only with the owner's signature, by the key pinned for the workspace, or by the first key
// seen there, which is then pinned. `unsigned_moot`: what an unsigned record says is what this
// device holds already.
Judged judge_signed(sql::Connection& connection, std::string const& workspace_id, auth::Bytes const& message, std::optional<std::string> const& sig,
                    std::optional<std::string> const& signer, bool unsigned_moot)
{
    // Unsigned means that both fields are missing. A record with a signature but no signer goes on
    // to the check below and is refused there.
    if (!sig && !signer)
        return unsigned_moot ? Judged { Verdict::Moot, "" } : aside(WHY_UNSIGNED);
    auto signer_bytes = base64::decode(signer.value_or(""));
    // The signature is checked before the pin, so a key reported as the owner's new one has really
    // signed this record.
    if (!signer || !signer_bytes || !auth::signature_matches(std::span(reinterpret_cast<std::uint8_t const*>(signer_bytes->data()), signer_bytes->size()), message, sig))
        return aside(WHY_BAD_SIGNATURE);
    auto pinned = pinned_owner_key(connection, workspace_id);
    if (pinned && *pinned != *signer) {
        // The owner's "Reset vault everywhere" gives them a new key, and so would somebody signing
        // in their name: the person decides, after comparing the fingerprint with the owner.
        auto name = connection.query_text("SELECT name FROM workspaces WHERE id = ?1", workspace_id);
        // The reason is composed below, with the workspace's id in place of a name that cannot be
        // read. `other_signer` is what lets the record be marked for `trust_owner_key`.
        Judged changed = aside("");
        changed.reason = fmt::format("{}: workspace \"{}\" is now signed by the key {}", WHY_OWNER_KEY_CHANGED,
                                     name && *name ? **name : workspace_id, signer_fingerprint(*signer));
        changed.other_signer = *signer;
        changed.other_workspace = workspace_id;
        return changed;
    }
    Judged taken { Verdict::Take, "" };
    // The first key is only proposed here; the caller pins it after applying the record, so a
    // record that fails to apply pins nothing.
    if (!pinned) {
        taken.pin_signer = *signer;
        taken.pin_workspace = workspace_id;
    }
    return taken;
}

} // namespace

std::optional<std::string> pinned_owner_key(sql::Connection& connection, std::string const& workspace_id)
{
    return vstate(connection, pin_name(workspace_id));
}

void pin_owner_key(sql::Connection& connection, std::string const& workspace_id, std::string const& signer)
{
    // The first pin stays: a later call with another key changes nothing, and only
    // `replace_owner_key` overwrites it.
    if (pinned_owner_key(connection, workspace_id))
        return;
    set_vstate(connection, pin_name(workspace_id), signer);
    debug::logf("VAULTSYNC pinned the owner key {} of the team of workspace {}", signer.substr(0, 12), workspace_id);
}

void replace_owner_key(sql::Connection& connection, std::string const& workspace_id, std::string const& signer)
{
    // Records set aside for this signer are not touched here. `Vault::trust_owner_key` settles
    // them afterwards, when `judge_signed` finds the pin equal to their signer.
    set_vstate(connection, pin_name(workspace_id), signer);
    debug::logf("VAULTSYNC trusted the new owner key {} of the team of workspace {}", signer.substr(0, 12), workspace_id);
}

std::string signer_fingerprint(std::string const& signer)
{
    auto bytes = base64::decode(signer);
    // An Ed25519 public key is 32 bytes; anything shorter or longer gets no fingerprint to
    // compare.
    if (!bytes || bytes->size() != crypto_sign_PUBLICKEYBYTES)
        return "";
    return crypto::key_fingerprint(std::span(reinterpret_cast<std::uint8_t const*>(bytes->data()), bytes->size()));
}

bool shared_with_account(RoleOf const& role_of, std::optional<std::string> const& workspace_id)
{
    // Calling an empty `std::function` throws, so it is tested first. A true answer also
    // guarantees a workspace id, which lets the judges dereference it.
    if (!role_of || !workspace_id || workspace_id->empty())
        return false;
    auto role = role_of(*workspace_id);
    // An unknown or empty role counts as not shared. The owner is excluded because their own
    // records must pass by the account's authenticator.
    return role && !role->empty() && *role != "owner";
}

Judged judge_vault(Judge const& judge, wire::Vault const& vault)
{
    auto local = local_vault(judge.connection, vault.vault_id);
    // A mismatch is not refused yet: another member's row may carry its owner's authenticator,
    // which this account cannot check, and still pass by signature.
    if (vault.auth && judge.records && auth::verify(judge.records->span(), auth::vault_message(vault), vault.auth)) {
        // Even a proven deletion waits when it would take the last live personal vault.
        if (vault.deleted && vault.kind == KIND_PERSONAL && !other_live_personal(judge.connection, vault.vault_id))
            return aside(WHY_PERSONAL);
        return { Verdict::Take, "", true };
    }
    // Another member's team vault: this account cannot check its owner's authenticator, but it
    // takes such a vault only for a team it is a member of and does not own, signed by the owner.
    bool own = local && local->origin == "mine";
    if (vault.kind == KIND_TEAM && !own && shared_with_account(judge.role_of, vault.workspace_id)) {
        bool same = local && local->kind == vault.kind && local->workspace_id == vault.workspace_id && local->inherit_parent == vault.inherit_parent
            && local->deleted == vault.deleted;
        return judge_signed(judge.connection, *vault.workspace_id, auth::vault_message(vault), vault.sig, vault.signer, same);
    }
    // Without the `records` key a mismatch cannot be told from a row that was not checked, so the
    // reason is the lock and not a forgery.
    if (vault.auth)
        return aside(judge.records ? WHY_FORGED : WHY_LOCKED);
    // `updated_at` is left out of the comparison: a row that differs only in its time has nothing
    // to apply.
    if (local && local->kind == vault.kind && local->workspace_id == vault.workspace_id && local->inherit_parent == vault.inherit_parent
        && local->deleted == vault.deleted)
        return { Verdict::Moot, "" };
    return aside(vault.kind == KIND_TEAM && !own ? WHY_NOT_SHARED : WHY_UNAUTHENTICATED);
}

Judged judge_key(Judge const& judge, wire::Key const& key, std::span<std::uint8_t const> wrapped)
{
    std::optional<std::pair<bool, std::int64_t>> local; // deleted, generation
    if (auto statement = judge.connection.prepare("SELECT deleted, generation FROM vault_keys WHERE vault_id = ?1 AND recipient_user_id = ?2");
        statement && statement->bind(1, key.vault_id) && statement->bind(2, LOCAL_USER) && statement->step().value_or(false))
        local.emplace(statement->column_i64(0) != 0, statement->column_i64(1));
    // A missing generation counts as 0. With 3 held, a copy of generation 2 is older and one of 3
    // is not; with no local row nothing is older.
    bool older = local && key.generation.value_or(0) < local->second;
    auto vault = local_vault(judge.connection, key.vault_id);

    // A copy another account wrote for this one: a team vault's owner sharing it.
    if (key.recipient_account_id) {
        // The vault row has to be here first, since its workspace decides whose signature counts.
        if (!vault)
            return aside(WHY_NO_VAULT);
        if (vault->kind != KIND_TEAM || vault->origin == "mine" || !shared_with_account(judge.role_of, vault->workspace_id))
            return aside(WHY_NOT_SHARED);
        // An unsigned copy (written before there were signatures) is moot when it holds the key
        // this device holds; it is never applied.
        bool same = false;
        bool unsigned_copy = !key.sig && !key.signer;
        // Only an unsigned copy needs the held keys, to be opened and compared; a signed one can
        // be judged while locked.
        if (unsigned_copy && !judge.keys)
            return aside(WHY_LOCKED);
        if (unsigned_copy && !key.deleted && local && !local->first) {
            if (auto const* held = judge.vault_key(key.vault_id))
                same = same_key(*held, crypto::open_from(judge.keys->secret_key.span(), wrapped));
        }
        auto judged = judge_signed(judge.connection, *vault->workspace_id, auth::key_message(key, wrapped), key.sig, key.signer, same);
        // Building a new `Judged` also drops a proposed pin, so an outdated copy cannot set the
        // owner key. Other verdicts keep their own reason.
        if (judged.verdict == Verdict::Take && older)
            return aside(WHY_OLDER_KEY);
        return judged;
    }

    if (key.auth) {
        if (!judge.records)
            return aside(WHY_LOCKED);
        if (!auth::verify(judge.records->span(), auth::key_message(key, wrapped), key.auth))
            return aside(WHY_FORGED);
        if (older)
            return aside(WHY_OLDER_KEY);
        // A vault that is not here counts as personal, so deleting its key also needs another live
        // personal vault.
        bool personal = !vault || vault->kind == KIND_PERSONAL;
        if (key.deleted && personal && !other_live_personal(judge.connection, key.vault_id))
            return aside(WHY_PERSONAL);
        return { Verdict::Take, "", true };
    }
    if (!judge.keys)
        return aside(WHY_LOCKED);
    auto const* held = judge.vault_key(key.vault_id);
    if (!key.deleted && local && !local->first && held) {
        // The copy may be sealed with the account key or to the public key, and it does not say
        // which, so both are tried, as in `absorb_locked`.
        auto opened = crypto::open(judge.keys->account_key.span(), wrapped);
        if (!opened)
            opened = crypto::open_from(judge.keys->secret_key.span(), wrapped);
        if (same_key(*held, opened))
            return { Verdict::Moot, "" };
    }
    // A deletion without an authenticator ends here, because the comparison above accepts live
    // copies only.
    return aside(WHY_UNAUTHENTICATED);
}

Judged judge_entry(Judge const& judge, wire::Entry const& entry, std::span<std::uint8_t const> sealed)
{
    struct Local {
        bool deleted { false };
        std::int64_t revision { 0 };
        std::vector<std::uint8_t> sealed;
        std::string vault_id;
    };
    std::optional<Local> local;
    if (auto statement = judge.connection.prepare("SELECT deleted, revision, enc_blob, vault_id FROM vault_entries WHERE entry_id = ?1");
        statement && statement->bind(1, entry.entry_id) && statement->step().value_or(false))
        local = Local { statement->column_i64(0) != 0, statement->column_i64(1), statement->column_blob(2), statement->column_text(3) };

    auto const* key = judge.vault_key(entry.vault_id);
    // The order picks the most useful reason: locked first, then a missing vault key for an entry
    // that could be checked with it. An entry with no authenticator would not be proven by that
    // key either.
    if (!key)
        return aside(!judge.keys ? WHY_LOCKED : entry.auth ? WHY_NO_VAULT_KEY : WHY_UNAUTHENTICATED);
    if (entry.auth) {
        // The checking key comes from the vault's key, so an entry from any holder of that key can
        // be verified, including other members of a team.
        auto entries = auth::entries_key(key->span());
        if (!entries || !auth::verify(entries->span(), auth::entry_message(entry, sealed), entry.auth))
            return aside(WHY_FORGED);
        // Equal revisions pass: with 5 held, 5 is taken and 4 is set aside. A missing revision
        // counts as 0.
        if (local && entry.revision.value_or(0) < local->revision)
            return aside(WHY_OLDER_ENTRY);
        return { Verdict::Take, "" };
    }
    // The vault must be the same because both blobs are opened with this one key. The opened
    // contents are compared, so two different sealings of the same content still count as equal.
    if (!entry.deleted && local && !local->deleted && local->vault_id == entry.vault_id) {
        auto pulled = crypto::open(key->span(), sealed);
        auto held = crypto::open(key->span(), local->sealed);
        if (pulled && held && pulled->equals(held->span()))
            return { Verdict::Moot, "" };
    }
    return aside(WHY_UNAUTHENTICATED);
}

} // namespace tovelin::vault
