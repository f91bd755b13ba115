/*
 * Merges live vaults of the local user that share one scope, then marks logins that repeat within
 * a vault as deleted. The scopes are read into a list of pairs first; each pair has the later
 * vault's entries opened with its own key and sealed again with the first vault's key. Repeats are
 * looked for after that, because merging is what brings two copies into one vault. Rows are marked
 * deleted and dirty, not removed, and a failed step is passed over instead of reported.
 */
#include "vault/vault_maintenance.h"

#include "core/debug_log.h"
#include "vault/site_address.h"
#include "vault/vault_crypto.h"
#include "vault/vault_records.h"
#include "vault/vault_store.h"

#include <sodium.h>

#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace tovelin::vault {

namespace {

struct SealedRow {
    std::string entry_id;
    std::vector<std::uint8_t> sealed;
};

// The query must take the vault id as ?1 and give the entry id, then the blob. Rows are copied out
// before returning, so callers can update the same table while they loop. A failure ends the list
// with the rows read so far.
std::vector<SealedRow> live_entries(sql::Connection& connection, std::string const& vault_id, char const* sql)
{
    std::vector<SealedRow> rows;
    auto statement = connection.prepare(sql);
    if (!statement || !statement->bind(1, vault_id))
        return rows;
    while (true) {
        auto row = statement->step();
        if (!row || !*row)
            break;
        if (statement->column_type(1) != sql::ColumnType::Blob)
            continue;
        rows.push_back({ statement->column_text(0), statement->column_blob(1) });
    }
    return rows;
}

// Every later vault of a scope paired with the first (smallest id) of that scope. A team vault
// another member shared and one of this user's own are not the same scope here: folding the
// shared one into the own would take the team's entries out of the team vault for everyone.
std::vector<std::pair<std::string, std::string>> duplicate_pairs(sql::Connection& connection)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    // Without COALESCE a NULL workspace_id would turn the whole scope text NULL and lose the
    // origin. char(31) keeps the two parts apart, so "ab" with "c" differs from "a" with "bc".
    auto statement = connection.prepare("SELECT vault_id, kind, COALESCE(workspace_id, '') || char(31) || origin FROM vaults "
                                        "WHERE owner_user_id = ?1 AND deleted = 0 "
                                        "ORDER BY kind, workspace_id, origin, vault_id");
    if (!statement || !statement->bind(1, LOCAL_USER))
        return pairs;
    // The sort puts vaults of one scope next to each other, so comparing with the last survivor is
    // enough. Vaults A, B and C of one scope give (A, B) and (A, C): a survivor is never itself a
    // duplicate.
    std::optional<std::tuple<std::string, std::string, std::string>> survivor;
    while (true) {
        auto row = statement->step();
        if (!row || !*row)
            break;
        std::tuple<std::string, std::string, std::string> current { statement->column_text(0), statement->column_text(1), statement->column_text(2) };
        if (survivor && std::get<1>(*survivor) == std::get<1>(current) && std::get<2>(*survivor) == std::get<2>(current))
            pairs.emplace_back(std::get<0>(*survivor), std::get<0>(current));
        else
            survivor = std::move(current);
    }
    return pairs;
}

void fold(sql::Connection& connection, Unlocked& keys, Clock const& clock, std::string const& survivor, std::string const& duplicate)
{
    auto survivor_key = keys.vault_keys.find(survivor);
    auto duplicate_key = keys.vault_keys.find(duplicate);
    // Both keys are needed to seal again; with either missing the duplicate stays live and
    // untouched.
    if (survivor_key == keys.vault_keys.end() || duplicate_key == keys.vault_keys.end())
        return;
    std::size_t moved = 0;
    for (auto const& row : live_entries(connection, duplicate, "SELECT entry_id, enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0")) {
        auto plain = crypto::open(duplicate_key->second.span(), row.sealed);
        if (!plain)
            continue;
        // Each vault has its own key, so changing vault_id alone would leave a blob the survivor's
        // key can't open.
        auto resealed = crypto::seal(survivor_key->second.span(), plain->span());
        if (!resealed)
            continue;
        auto statement = connection.prepare("UPDATE vault_entries SET vault_id = ?2, enc_blob = ?3, updated_at = ?4, dirty = 1 WHERE entry_id = ?1");
        if (statement && statement->bind(1, row.entry_id) && statement->bind(2, survivor) && statement->bind_blob(3, *resealed)
            && statement->bind(4, now_ms(clock)))
            (void)statement->step(); // an entry left behind stays in its vault, which is marked deleted below
        ++moved;
    }
    (void)connection.execute("UPDATE vaults SET deleted = 1, dirty = 1, updated_at = ?2 WHERE vault_id = ?1", duplicate, now_ms(clock)); // best effort
    (void)connection.execute("UPDATE vault_keys SET deleted = 1, dirty = 1, updated_at = ?2 WHERE vault_id = ?1 AND recipient_user_id = ?3", duplicate,
                             now_ms(clock), LOCAL_USER); // best effort
    keys.vault_keys.erase(duplicate_key); // the key wipes itself
    debug::logf("VAULTSYNC consolidated duplicate-scope vault ({} entries moved)", moved);
}

void dedupe(sql::Connection& connection, SecretBytes const& key, Clock const& clock, std::string const& vault_id)
{
    std::set<std::tuple<std::string, std::string, std::string>> seen;
    // Ordered by id so that the smallest id of a group of copies is the one kept.
    for (auto const& row : live_entries(connection, vault_id, "SELECT entry_id, enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0 ORDER BY entry_id")) {
        auto entry = open_entry(key.span(), row.sealed);
        if (!entry)
            continue;
        // All three must match: the same site and user name with another password stays as a login
        // of its own.
        std::tuple<std::string, std::string, std::string> identity { login_site(entry->origin), entry->username, entry->password };
        if (seen.insert(std::move(identity)).second)
            continue;
        // Best effort: a copy left standing is folded again at the next unlock.
        (void)connection.execute("UPDATE vault_entries SET deleted = 1, dirty = 1, updated_at = ?2 WHERE entry_id = ?1", row.entry_id,
                                 now_ms(clock));
        debug::log("VAULTSYNC deduped same-secret entry");
    }
    // Elements of a set are const, so each node is taken out to make its password writable. The
    // iterator moves on before extract, which would otherwise invalidate it.
    for (auto node = seen.begin(); node != seen.end();) {
        auto handle = seen.extract(node++);
        auto& password = std::get<2>(handle.value());
        if (!password.empty())
            sodium_memzero(password.data(), password.size());
    }
}

} // namespace

void vault_maintenance(sql::Connection& connection, Unlocked& keys, Clock const& clock)
{
    if (vstate(connection, "maintenance_pending") != "1")
        return;
    // The pairs are a finished copy, so fold can erase keys and mark vaults while this loop runs.
    for (auto const& [survivor, duplicate] : duplicate_pairs(connection))
        fold(connection, keys, clock, survivor, duplicate);
    for (auto const& [vault_id, key] : keys.vault_keys)
        dedupe(connection, key, clock, vault_id);
    // Cleared last, so a run that stops earlier leaves the flag up. Repeating both passes is
    // harmless, since they read live rows only.
    set_vstate(connection, "maintenance_pending", "0");
}

} // namespace tovelin::vault
