#include "vault/vault_moves.h"

#include "core/debug_log.h"
#include "core/field_bounds.h"
#include "vault/vault_crypto.h"
#include "vault/vault_records.h"
#include "vault/vault_scopes.h"
#include "vault/vault_store.h"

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

Result<MoveResult> move_credentials(Vault& vault, std::vector<std::string> const& ids, std::string_view scope,
                                    std::optional<std::string> const& workspace_id)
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
    auto guard = state->db.lock_or_error();
    if (!guard)
        return fail(guard.error());
    auto& connection = guard->connection();
    if (target)
        TV_TRY_VOID(bounds::names_workspace(connection, "workspaceId", *target));
    if (scope == KIND_TREE) {
        auto parent = connection.query_text("SELECT parent_id FROM workspaces WHERE id = ?1", *target);
        if (parent && *parent)
            return fail("Only a top-level Workspace has sub-workspaces.");
    }
    auto& clock = vault.app().clock();
    auto answer = vault.with_live(connection, [&](Unlocked& keys) -> Result<MoveResult> {
        auto target_vault_id = TV_TRY(get_or_create_vault(connection, keys, clock, scope, target));
        MoveResult result;
        for (auto const& id : ids) {
            auto statement = connection.prepare("SELECT e.vault_id, v.kind FROM vault_entries e JOIN vaults v ON v.vault_id = e.vault_id\n"
                                                "WHERE e.entry_id = ?1 AND e.deleted = 0");
            std::optional<std::pair<std::string, std::string>> found;
            if (statement && statement->bind(1, id)) {
                auto row = statement->step();
                if (row && *row)
                    found.emplace(statement->column_text(0), statement->column_text(1));
            }
            if (!found || found->first == target_vault_id || found->second == KIND_TEAM) {
                ++result.skipped;
                continue;
            }
            bool moved = TV_TRY(move_entry_between_vaults(connection, keys, clock, id, target_vault_id));
            ++(moved ? result.moved : result.skipped);
        }
        if (result.moved > 0)
            debug::logf("PW-ORG moved {} entries to {} ({} skipped)", result.moved, scope, result.skipped);
        return result;
    });
    if (!answer)
        return fail(answer.error());
    return std::move(*answer);
}

} // namespace tovelin::vault
