/*
 * Saves, changes, deletes and reveals single logins in the vault_entries table, where a login is
 * an encrypted blob beside the id of the vault it belongs to. Saving, changing and revealing run
 * inside with_unlocked, which hands them the connection and the unlocked vault keys; deleting
 * needs no key and takes the database lock itself. Changing and revealing both go from entry id to
 * stored row to that vault's key, and both ask can_reveal_in_vault before they go through.
 */
#include "vault/vault_records.h"

#include "core/field_bounds.h"
#include "vault/vault_crypto.h"
#include "vault/vault_scopes.h"
#include "vault/vault_store.h"

namespace tovelin::vault {

namespace {

constexpr char const* NOT_FOUND = "not found";
constexpr char const* KEY_NOT_HELD = "vault locked";

// The vault id picks the key that opens `sealed`.
struct StoredEntry {
    std::string vault_id;
    std::vector<std::uint8_t> sealed;
};

// Reads a row that is not marked deleted. A failed prepare, bind or step gives the same "not
// found" as an id without a row.
Result<StoredEntry> stored_entry(sql::Connection& connection, std::string_view id)
{
    auto statement = connection.prepare("SELECT vault_id, enc_blob FROM vault_entries WHERE entry_id = ?1 AND deleted = 0");
    if (!statement || !statement->bind(1, id))
        return fail(NOT_FOUND);
    auto row = statement->step();
    if (!row || !*row)
        return fail(NOT_FOUND);
    return StoredEntry { statement->column_text(0), statement->column_blob(1) };
}

} // namespace

Result<void> save_credential(Vault& vault, std::string_view scope, std::optional<std::string> const& workspace_id, EntryBlob const& entry)
{
    // Stays empty for the two personal scopes, even when the caller sent a workspace id.
    std::optional<std::string_view> target;
    if (kind_has_workspace(scope)) {
        if (!workspace_id)
            return fail(NEEDS_WORKSPACE);
        target = *workspace_id;
    } else if (scope != KIND_PERSONAL && scope != KIND_PERSONAL_XTEAM) {
        return fail(unknown_scope(scope));
    }
    return with_unlocked(vault, [&](sql::Connection& connection, Unlocked& keys) -> Result<void> {
        // Checked under the same connection that then writes the entry, and before put_credential
        // runs.
        if (target)
            TV_TRY_VOID(bounds::names_workspace(connection, "workspaceId", *target));
        return put_credential(connection, keys, vault.app().clock(), scope, target, entry);
    });
}

Result<void> update_credential(Vault& vault, std::string_view id, std::string_view username, std::string_view password,
    std::optional<std::string> const& notes)
{
    return with_unlocked(vault, [&](sql::Connection& connection, Unlocked& keys) -> Result<void> {
        auto stored = TV_TRY(stored_entry(connection, id));
        auto key = keys.vault_keys.find(stored.vault_id);
        // with_unlocked succeeding is not enough: the key of this particular vault must be among
        // those held.
        if (key == keys.vault_keys.end())
            return fail(KEY_NOT_HELD);
        auto plain = TV_TRY(crypto::open(key->second.span(), stored.sealed));
        if (!can_reveal_in_vault(connection, vault.neighbours(), stored.vault_id))
            return fail(NOT_SHOWN);
        // The whole entry is read back and only the given fields are replaced, so everything else
        // in it survives the new seal.
        auto entry = TV_TRY(read_entry(plain.view()));
        entry.username = username;
        entry.password = password;
        if (notes)
            entry.notes = *notes;
        // Sealed under the key that opened it, as the row stays in the same vault.
        auto sealed = TV_TRY(seal_entry(key->second.span(), entry));
        auto statement = TV_TRY(connection.prepare("UPDATE vault_entries SET enc_blob = ?2, updated_at = ?3, dirty = 1 WHERE entry_id = ?1"));
        TV_TRY_VOID(statement.bind(1, id));
        TV_TRY_VOID(statement.bind_blob(2, sealed));
        TV_TRY_VOID(statement.bind(3, now_ms(vault.app().clock())));
        // Preparing and binding change nothing; the update runs when the statement is stepped to
        // its end.
        while (TV_TRY(statement.step())) { }
        return {};
    });
}

Result<void> delete_credential(Vault& vault, std::string_view id)
{
    auto* state = vault.app().try_state<DbState>();
    if (!state)
        return fail(POISONED_MESSAGE);
    auto guard = state->db.lock_or_error();
    if (!guard)
        return fail(guard.error());
    // The row stays in the table with deleted = 1, which stored_entry filters out, so a later
    // change or reveal answers "not found". The guard is held until the statement has run.
    return guard->connection().execute("UPDATE vault_entries SET deleted = 1, dirty = 1, updated_at = ?2 WHERE entry_id = ?1", id,
                                       now_ms(vault.app().clock()));
}

Result<std::string> reveal_credential(Vault& vault, std::string_view id)
{
    return with_unlocked(vault, [&](sql::Connection& connection, Unlocked& keys) -> Result<std::string> {
        auto stored = TV_TRY(stored_entry(connection, id));
        // Asked before the key is looked up and the blob opened, so a refused caller gets
        // NOT_SHOWN whether or not the key is held.
        if (!can_reveal_in_vault(connection, vault.neighbours(), stored.vault_id))
            return fail(NOT_SHOWN);
        auto key = keys.vault_keys.find(stored.vault_id);
        if (key == keys.vault_keys.end())
            return fail(KEY_NOT_HELD);
        auto entry = TV_TRY(open_entry(key->second.span(), stored.sealed));
        return std::move(entry.password);
    });
}

} // namespace tovelin::vault
