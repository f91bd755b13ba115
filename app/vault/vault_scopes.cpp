/*
 * Maps a vault kind and a workspace to rows of `vaults`, makes the vault and its key when none is
 * there, and decides whether secrets may be shown. find_vault treats a failed query like an empty
 * result, and the permission check answers no when a read fails. The live key map and the tables
 * have to agree, so create_vault writes both rows under one savepoint and hands the key to the
 * caller's Unlocked only after the release. scope_chain lists vault ids in order of preference, so
 * moving a line there changes which vault comes first.
 */
#include "vault/vault_scopes.h"

#include "vault/vault_crypto.h"
#include "vault/vault_store.h"

#include <fmt/format.h>
#include <sodium.h>

#include <array>

namespace tovelin::vault {

std::optional<std::string> find_vault(sql::Connection& connection, std::string_view kind, std::optional<std::string_view> workspace_id)
{
    // Without a workspace id the second query does not look at `workspace_id` at all, so asking
    // for a workspace kind that way could answer with any workspace's vault.
    auto found = workspace_id
        ? connection.query_text("SELECT vault_id FROM vaults WHERE owner_user_id = ?1 AND kind = ?2 AND workspace_id = ?3 AND deleted = 0",
                                LOCAL_USER, kind, *workspace_id)
        : connection.query_text("SELECT vault_id FROM vaults WHERE owner_user_id = ?1 AND kind = ?2 AND deleted = 0", LOCAL_USER, kind);
    if (!found || !*found)
        return std::nullopt;
    return std::move(**found);
}

std::string unknown_scope(std::string_view scope) { return fmt::format("Unknown credential scope '{}'.", scope); }

bool kind_has_workspace(std::string_view kind) { return kind == KIND_WORKSPACE || kind == KIND_TREE || kind == KIND_TEAM; }

std::vector<std::string> scope_chain(sql::Connection& connection, std::string_view workspace_id)
{
    std::vector<std::string> chain;
    auto add = [&](std::optional<std::string> vault_id) {
        if (vault_id)
            chain.push_back(std::move(*vault_id));
    };
    add(find_vault(connection, KIND_WORKSPACE, workspace_id));
    add(find_vault(connection, KIND_TEAM, workspace_id));
    add(find_vault(connection, KIND_TREE, workspace_id));
    // One level up only: for C under B under A, C sees the tree vault of B but not that of A.
    auto parent = connection.query_text("SELECT parent_id FROM workspaces WHERE id = ?1", workspace_id);
    if (parent && *parent)
        add(find_vault(connection, KIND_TREE, std::string_view(**parent)));
    if (!is_team_workspace(connection, workspace_id))
        add(find_vault(connection, KIND_PERSONAL_XTEAM, std::nullopt));
    add(find_vault(connection, KIND_PERSONAL, std::nullopt));
    return chain;
}

Result<std::string> get_or_create_vault(sql::Connection& connection, Unlocked& keys, Clock const& clock, std::string_view kind,
                                        std::optional<std::string_view> workspace_id)
{
    if (auto found = find_vault(connection, kind, workspace_id))
        return std::move(*found);
    return create_vault(connection, keys, clock, kind, workspace_id, crypto::random_key());
}

Result<std::string> create_vault(sql::Connection& connection, Unlocked& keys, Clock const& clock, std::string_view kind,
                                 std::optional<std::string_view> workspace_id, SecretBytes key)
{
    auto vault_id = new_uuid();
    // Sealed before the savepoint opens, so a failure here returns with nothing to undo.
    auto wrapped = TV_TRY(crypto::seal(keys.account_key.span(), key.span()));

    // A savepoint, so that this works inside a caller's transaction too: a vault row without its
    // key row would be found forever after, and nothing could be sealed for it.
    TV_TRY_VOID(connection.exec("SAVEPOINT new_vault"));
    // TV_TRY inside the lambda leaves only the lambda, so a failed insert reaches the rollback
    // below instead of returning with the savepoint still open.
    auto written = [&]() -> Result<void> {
        auto now = now_ms(clock);
        TV_TRY_VOID(connection.execute("INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at, updated_at) "
                                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                       vault_id, LOCAL_USER, kind, workspace_id, now, now));
        auto statement = TV_TRY(connection.prepare("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at) "
                                                   "VALUES (?1, ?2, ?3, ?4, ?5)"));
        now = now_ms(clock);
        TV_TRY_VOID(statement.bind(1, vault_id));
        TV_TRY_VOID(statement.bind(2, LOCAL_USER));
        TV_TRY_VOID(statement.bind_blob(3, wrapped));
        TV_TRY_VOID(statement.bind(4, now));
        TV_TRY_VOID(statement.bind(5, now));
        while (TV_TRY(statement.step())) { }
        return {};
    }();
    // ROLLBACK TO undoes the rows but keeps the savepoint on the stack; the RELEASE takes it off,
    // or later statements would go on running inside it.
    if (!written) {
        (void)connection.exec("ROLLBACK TO new_vault; RELEASE new_vault"); // the insert's error is the one to answer
        return fail(written.error());
    }
    // With no transaction around it, this release is the commit; inside one, the rows still depend
    // on the caller's commit.
    TV_TRY_VOID(connection.exec("RELEASE new_vault"));
    keys.vault_keys.insert_or_assign(vault_id, std::move(key));
    return vault_id;
}

bool is_team_workspace(sql::Connection& connection, std::string_view workspace_id)
{
    auto count = connection.query_i64("SELECT member_count FROM ws_member_counts WHERE workspace_id = ?1", workspace_id);
    // A missing row or a failed read counts as no team, and so does a count of 1.
    return count && *count && **count >= 2;
}

bool can_reveal_in_vault(sql::Connection& connection, Neighbours& neighbours, std::string_view vault_id)
{
    auto statement = connection.prepare("SELECT kind, workspace_id, origin FROM vaults WHERE vault_id = ?1");
    if (!statement || !statement->bind(1, vault_id))
        return false;
    auto row = statement->step();
    if (!row || !*row)
        return false;
    // Only a team vault whose origin is not "mine" goes on to the role check; the other kinds are
    // answered here, whatever their workspace.
    if (statement->column_text(0) != KIND_TEAM || statement->column_text(2) == "mine")
        return true;
    auto workspace_id = statement->column_optional_text(1);
    if (!workspace_id)
        return false;
    auto role = neighbours.member_role_of(*workspace_id);
    return role == "owner" || role == "admin";
}

std::string new_uuid()
{
    std::array<std::uint8_t, 16> raw {};
    randombytes_buf(raw.data(), raw.size());
    // Sets the version and variant bits and keeps the rest random: 0xAB in byte 6 becomes 0x4B,
    // and 0xFF in byte 8 becomes 0xBF.
    raw[6] = static_cast<std::uint8_t>((raw[6] & 0x0F) | 0x40);
    raw[8] = static_cast<std::uint8_t>((raw[8] & 0x3F) | 0x80);
    std::string text;
    text.reserve(36);
    constexpr char const* HEX = "0123456789abcdef";
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits: 32 digits
        // and 4 hyphens, the 36 reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += HEX[raw[i] >> 4];
        text += HEX[raw[i] & 0x0F];
    }
    return text;
}

} // namespace tovelin::vault
