#include "vault/vault_moves.h"

#include "core/debug_log.h"
#include "core/field_bounds.h"
#include "vault/vault_crypto.h"
#include "vault/vault_held_reads.h"
#include "vault/vault_records.h"
#include "vault/vault_scopes.h"
#include "vault/vault_store.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

namespace tovelin::vault {

Result<bool> move_entry_between_vaults(sql::Connection& connection, Unlocked& keys, Clock const& clock, std::string_view entry_id,
                                       std::string_view target_vault_id)
{
    auto statement = TV_TRY(connection.prepare("SELECT vault_id, enc_blob FROM vault_entries WHERE entry_id = ?1 AND deleted = 0"));
    TV_TRY_VOID(statement.bind(1, entry_id));
    if (!TV_TRY(statement.step()))
        return fail("Query returned no rows");
    auto source_vault_id = statement.column_text(0);
    auto sealed = statement.column_blob(1);
    auto source_key = keys.vault_keys.find(source_vault_id);
    auto target_key = keys.vault_keys.find(std::string(target_vault_id));
    if (source_key == keys.vault_keys.end() || target_key == keys.vault_keys.end())
        return false;
    auto plain = crypto::open(source_key->second.span(), sealed);
    if (!plain)
        return false;
    auto resealed = TV_TRY(crypto::seal(target_key->second.span(), plain->span()));
    auto now = now_ms(clock);

    auto transaction = TV_TRY(sql::Transaction::begin(connection));
    auto insert = TV_TRY(connection.prepare("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, dirty, deleted) "
                                            "VALUES (?1, ?2, ?3, ?4, 1, 0)"));
    TV_TRY_VOID(insert.bind(1, new_uuid()));
    TV_TRY_VOID(insert.bind(2, target_vault_id));
    TV_TRY_VOID(insert.bind_blob(3, resealed));
    TV_TRY_VOID(insert.bind(4, now));
    while (TV_TRY(insert.step())) { }
    TV_TRY_VOID(connection.execute("UPDATE vault_entries SET deleted = 1, dirty = 1, updated_at = ?2 WHERE entry_id = ?1", entry_id, now));
    TV_TRY_VOID(transaction.commit());
    return true;
}

namespace {

constexpr char const* LOCKED_MEANWHILE = "The vault was locked while the logins were moved - nothing was moved.";
constexpr char const* KEYS_CHANGED = "The vault's keys changed while the logins were moved - nothing was moved.";
constexpr char const* ACCOUNT_CHANGED = "The account changed while the logins were moved - nothing was moved.";
constexpr char const* KEPT_CHANGING = "The vault kept changing while the logins were moved - try again.";

// A hold of the locks writes at most this many: each costs some 30 microseconds under the locks (a
// new row and a deletion marker, with their triggers), so a batch keeps a waiting command well
// under a tenth of a second.
constexpr std::size_t MOVE_BATCH = 1000;

// One entry that may move, as read under the locks.
struct Movable {
    std::string entry_id;
    std::string vault_id;
    std::vector<std::uint8_t> sealed;
};

struct MoveSnapshot {
    ReadStamp stamp;
    std::optional<std::string> target_vault_id; // none: the target vault is made when the move lands
    std::optional<SecretBytes> target_key; // none: the target vault's key is not held
    std::map<std::string, SecretBytes> source_keys; // of the vaults the entries move from
    std::vector<Movable> movable;
    std::uint32_t skipped { 0 };
};

struct Resealed {
    std::string entry_id;
    std::vector<std::uint8_t> sealed;
};

struct MovePrepared {
    SecretBytes new_target_key;
    std::vector<Resealed> entries;
    std::uint32_t skipped { 0 };
};

bool same_key(std::map<std::string, SecretBytes> const& held, std::string const& vault_id, SecretBytes const& copy)
{
    auto key = held.find(vault_id);
    return key != held.end() && key->second.equals(copy.span());
}

// Under the locks, and short: the target vault and the sealed entries that may move, with copies
// of their keys. Entries not found, already in the target or in a team vault are skipped, and an
// id given twice moves once.
Result<MoveSnapshot> read_movable(DbGuard& guard, Unlocked& keys, std::vector<std::string> const& ids, std::string_view scope,
                                  std::optional<std::string_view> target)
{
    auto& connection = guard.connection();
    MoveSnapshot out;
    out.stamp = TV_TRY(stamp_read(guard, keys));
    out.target_vault_id = find_vault(connection, scope, target);
    if (out.target_vault_id) {
        auto key = keys.vault_keys.find(*out.target_vault_id);
        if (key != keys.vault_keys.end())
            out.target_key.emplace(key->second.span());
    }
    auto statement = TV_TRY(connection.prepare("SELECT e.vault_id, v.kind, e.enc_blob FROM vault_entries e JOIN vaults v ON v.vault_id = e.vault_id\n"
                                               "WHERE e.entry_id = ?1 AND e.deleted = 0"));
    std::set<std::string_view> seen;
    for (auto const& id : ids) {
        statement.reset();
        bool found = seen.insert(id).second && statement.bind(1, id) && statement.step().value_or(false);
        if (!found || statement.column_text(0) == out.target_vault_id || statement.column_text(1) == KIND_TEAM
            || statement.column_type(2) != sql::ColumnType::Blob) {
            ++out.skipped;
            continue;
        }
        auto vault_id = statement.column_text(0);
        auto key = keys.vault_keys.find(vault_id);
        if (key == keys.vault_keys.end()) {
            ++out.skipped;
            continue;
        }
        if (!out.source_keys.contains(vault_id))
            out.source_keys.emplace(vault_id, SecretBytes(key->second.span()));
        out.movable.push_back({ id, std::move(vault_id), statement.column_blob(2) });
    }
    return out;
}

// With no lock held: every movable entry opened and sealed again under the target's key; an entry
// that does not open, or a target whose key is not held, is skipped.
Result<MovePrepared> reseal(MoveSnapshot const& snapshot)
{
    MovePrepared out;
    out.skipped = snapshot.skipped;
    if (!snapshot.target_vault_id)
        out.new_target_key = crypto::random_key();
    else if (!snapshot.target_key) {
        out.skipped += static_cast<std::uint32_t>(snapshot.movable.size());
        return out;
    }
    auto const& target_key = snapshot.target_vault_id ? *snapshot.target_key : out.new_target_key;
    for (auto const& entry : snapshot.movable) {
        auto plain = crypto::open(snapshot.source_keys.at(entry.vault_id).span(), entry.sealed);
        if (!plain) {
            ++out.skipped;
            continue;
        }
        out.entries.push_back({ entry.entry_id, TV_TRY(crypto::seal(target_key.span(), plain->span())) });
    }
    return out;
}

} // namespace

Result<MoveResult> move_credentials(Vault& vault, std::vector<std::string> const& ids, std::string_view scope,
                                    std::optional<std::string> const& workspace_id, StepPauses const& pauses)
{
    std::optional<std::string_view> target;
    if (scope == KIND_TEAM)
        return fail("Use Share with the team for that.");
    if (scope == KIND_WORKSPACE || scope == KIND_TREE) {
        if (!workspace_id)
            return fail(NEEDS_WORKSPACE);
        target = *workspace_id;
    } else if (scope != KIND_PERSONAL && scope != KIND_PERSONAL_XTEAM) {
        return fail(unknown_scope(scope));
    }
    auto* state = vault.app().try_state<DbState>();
    if (!state)
        return fail(POISONED_MESSAGE);
    auto check_target = [&](sql::Connection& connection) -> Result<void> {
        if (target)
            TV_TRY_VOID(bounds::names_workspace(connection, "workspaceId", *target));
        if (scope == KIND_TREE) {
            auto parent = connection.query_text("SELECT parent_id FROM workspaces WHERE id = ?1", *target);
            if (parent && *parent)
                return fail("Only a top-level Workspace has sub-workspaces.");
        }
        return {};
    };
    auto& clock = vault.app().clock();

    // The entries are read under a short hold of the locks, opened and sealed again with no lock
    // held, and moved in batches, each in one transaction under a hold of its own that first checks
    // that nothing read has changed since. A vault write in between has what is left read again.
    MoveResult total;
    std::vector<std::string> pending = ids;
    for (int attempt = 0;; ++attempt) {
        if (attempt == HELD_READ_ATTEMPTS)
            return fail(KEPT_CHANGING);
        MoveSnapshot snapshot;
        {
            auto guard = TV_TRY(state->db.lock_or_error());
            TV_TRY_VOID(check_target(guard.connection()));
            snapshot = TV_TRY(TV_TRY(vault.with_live(guard.connection(), [&](Unlocked& keys) { return read_movable(guard, keys, pending, scope, target); })));
        }
        auto prepared = TV_TRY(reseal(snapshot));
        total.skipped += prepared.skipped;
        if (pauses.prepared)
            pauses.prepared();

        std::size_t written = 0;
        bool read_again = false;
        // One hold at least: with nothing to move the target vault is still made.
        do {
            {
                auto guard = TV_TRY(state->db.lock_or_error());
                auto& connection = guard.connection();
                TV_TRY_VOID(check_target(connection));
                auto landed = vault.with_live(connection, [&](Unlocked& keys) -> Result<bool> {
                    auto since = since_read(guard, keys, snapshot.stamp);
                    if (since == SinceRead::OtherDatabase)
                        return fail(ACCOUNT_CHANGED);
                    if (since == SinceRead::Relocked)
                        return fail(LOCKED_MEANWHILE);
                    for (auto const& [vault_id, key] : snapshot.source_keys) {
                        if (!same_key(keys.vault_keys, vault_id, key))
                            return fail(KEYS_CHANGED);
                    }
                    if (snapshot.target_key && !same_key(keys.vault_keys, *snapshot.target_vault_id, *snapshot.target_key))
                        return fail(KEYS_CHANGED);
                    if (since == SinceRead::Written)
                        return true;
                    auto end = std::min(written + MOVE_BATCH, prepared.entries.size());
                    std::set<std::string> held_before;
                    for (auto const& [vault_id, key] : keys.vault_keys)
                        held_before.insert(vault_id);
                    auto batch = [&]() -> Result<void> {
                        auto transaction = TV_TRY(sql::Transaction::begin(connection));
                        if (!snapshot.target_vault_id)
                            snapshot.target_vault_id = TV_TRY(create_vault(connection, keys, clock, scope, target, SecretBytes(prepared.new_target_key.span())));
                        auto now = now_ms(clock);
                        auto insert = TV_TRY(connection.prepare("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, dirty, deleted) "
                                                                "VALUES (?1, ?2, ?3, ?4, 1, 0)"));
                        auto mark = TV_TRY(connection.prepare("UPDATE vault_entries SET deleted = 1, dirty = 1, updated_at = ?2 WHERE entry_id = ?1"));
                        for (auto i = written; i < end; ++i) {
                            auto const& entry = prepared.entries[i];
                            insert.reset();
                            TV_TRY_VOID(insert.bind(1, new_uuid()));
                            TV_TRY_VOID(insert.bind(2, *snapshot.target_vault_id));
                            TV_TRY_VOID(insert.bind_blob(3, entry.sealed));
                            TV_TRY_VOID(insert.bind(4, now));
                            while (TV_TRY(insert.step())) { }
                            mark.reset();
                            TV_TRY_VOID(mark.bind(1, entry.entry_id));
                            TV_TRY_VOID(mark.bind(2, now));
                            while (TV_TRY(mark.step())) { }
                        }
                        return transaction.commit();
                    }();
                    if (!batch) {
                        // A target vault made on the way went with the rollback: so does its key.
                        std::erase_if(keys.vault_keys, [&](auto const& item) { return !held_before.contains(item.first); });
                        if (!held_before.contains(snapshot.target_vault_id.value_or("")))
                            snapshot.target_vault_id.reset();
                        return fail(batch.error());
                    }
                    if (!snapshot.target_key)
                        snapshot.target_key.emplace(prepared.new_target_key.span());
                    total.moved += static_cast<std::uint32_t>(end - written);
                    written = end;
                    // The next batch's hold checks from here: these writes are the move's own.
                    if (written < prepared.entries.size())
                        snapshot.stamp = TV_TRY(stamp_read(guard, keys));
                    return false;
                });
                if (!landed)
                    return fail(landed.error() == "vault is locked" ? std::string(LOCKED_MEANWHILE) : landed.error());
                read_again = TV_TRY(std::move(*landed));
            }
            // A command waiting for the lock goes before the next batch.
            if (!read_again && written < prepared.entries.size()) {
                state->db.let_waiters_in(std::chrono::milliseconds(50));
                if (pauses.between_batches)
                    pauses.between_batches();
            }
        } while (!read_again && written < prepared.entries.size());
        if (!read_again) {
            if (total.moved > 0)
                debug::logf("PW-ORG moved {} entries to {} ({} skipped)", total.moved, scope, total.skipped);
            return total;
        }
        // A vault write came in: what is left is read again, and checked again.
        pending.clear();
        for (auto i = written; i < prepared.entries.size(); ++i)
            pending.push_back(prepared.entries[i].entry_id);
    }
}

} // namespace tovelin::vault
