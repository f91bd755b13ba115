/*
 * Looks up saved credentials for a page in three ways: the single best one, a list to pick from,
 * and the picked entry itself. Lookups hold the database lock while the vault lends its keys, and
 * entries are decrypted inside that callback. best_for serves both match_for_autofill and two of
 * the commands. A pick returns later as just an entry id, so entry_for_fill repeats the vault and
 * site checks instead of relying on the list.
 */
#include "vault/vault_autofill_match.h"

#include "core/db_handle.h"
#include "core/db_open.h"
#include "vault/site_address.h"
#include "vault/vault_crypto.h"
#include "vault/vault_scopes.h"
#include "vault/vault_site_index.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <vector>

namespace tovelin::vault {

namespace {

using commands::Answer;
using commands::Call;

Result<Vault*> vault_of(Call& call) { return call.state<Vault>("state"); }

// The best credential under the command's locks; a locked vault is no credential.
Result<std::optional<EntryBlob>> best_for(Vault& vault, std::string_view workspace_id, std::string_view origin)
{
    auto* state = vault.app().try_state<DbState>();
    if (!state)
        return fail("no db");
    auto guard = state->db.lock_or_error();
    if (!guard)
        return fail(guard.error());
    auto& connection = guard->connection();
    // Two levels of absence meet here: an empty outer value means the vault is locked, an empty
    // inner one that nothing matched. Callers get the same empty optional for both, while a
    // database that cannot be had is an error.
    auto found = vault.with_live(connection, [&](Unlocked& keys) { return find_credential(connection, keys, workspace_id, origin); });
    if (!found)
        return std::optional<EntryBlob> {};
    return std::move(*found);
}

// Carries no password, so the picker's list can go to a view as it is.
struct Listed {
    std::string id;
    std::string origin;
    std::string username;
    std::string scope;
};

std::string scope_label(sql::Connection& connection, std::string const& vault_id)
{
    auto label = connection.query_text(
        "SELECT CASE WHEN workspace_id IS NULL THEN 'personal' ELSE 'workspace' END FROM vaults WHERE vault_id = ?1", vault_id);
    // The outer check is for a failed query, the inner for a missing row; either way the label
    // falls back to "workspace".
    return label && *label ? **label : std::string("workspace");
}

Result<std::vector<Listed>> credentials_for_origin(Vault& vault, std::string_view workspace_id, std::string_view origin)
{
    return with_unlocked(vault, [&](sql::Connection& connection, Unlocked& keys) -> Result<std::vector<Listed>> {
        std::vector<Listed> exact;
        std::vector<Listed> same_domain;
        // Remembers each vault's label, so ten entries from one vault cost one query instead of
        // ten.
        std::map<std::string, std::string, std::less<>> labels;
        EntryOpener opener;
        for (auto& item : site_entries(connection, keys, workspace_id, origin)) {
            auto key = keys.vault_keys.find(item.vault_id);
            // An entry whose vault key is not at hand, or which does not open, is left out without
            // failing the rest of the list.
            if (key == keys.vault_keys.end())
                continue;
            auto entry = opener.open(key->second.span(), item.sealed);
            if (!entry)
                continue;
            auto label = labels.find(item.vault_id);
            if (label == labels.end())
                label = labels.emplace(item.vault_id, scope_label(connection, item.vault_id)).first;
            Listed row { std::move(item.entry_id), entry->origin, entry->username, label->second };
            // Decided on the decrypted origin; an entry that is neither the same origin nor the
            // same site is dropped.
            if (entry->origin == origin)
                exact.push_back(std::move(row));
            else if (same_site(entry->origin, origin))
                same_domain.push_back(std::move(row));
        }
        exact.insert(exact.end(), std::make_move_iterator(same_domain.begin()), std::make_move_iterator(same_domain.end()));
        return exact;
    });
}

} // namespace

// Turns every failure into "none", since filling without asking has nobody to report an error to.
std::optional<EntryBlob> match_for_autofill(App& app, std::string_view workspace_id, std::string_view origin)
{
    auto* vault = app.try_state<Vault>();
    if (!vault)
        return std::nullopt;
    auto found = best_for(*vault, workspace_id, origin);
    if (!found)
        return std::nullopt;
    return std::move(*found);
}

// Checks run from cheap to costly: the row exists, its vault is unlocked, the workspace sees that
// vault, the entry opens, its site fits. The site comes last because the origin compared is the
// one inside the sealed entry.
Result<EntryBlob> entry_for_fill(Vault& vault, std::string_view workspace_id, std::string_view entry_id, std::string_view page_origin)
{
    auto* state = vault.app().try_state<DbState>();
    if (!state)
        return fail("no db");
    auto guard = state->db.lock_or_error();
    if (!guard)
        return fail(guard.error());
    auto& connection = guard->connection();
    auto opened = vault.with_live(connection, [&](Unlocked& keys) -> Result<EntryBlob> {
        // Deleted entries keep a row, so without this condition an old id could still be filled.
        auto statement = TV_TRY(connection.prepare("SELECT vault_id, enc_blob FROM vault_entries WHERE entry_id = ?1 AND deleted = 0"));
        TV_TRY_VOID(statement.bind(1, entry_id));
        if (!TV_TRY(statement.step()))
            return fail("Query returned no rows");
        auto vault_id = statement.column_text(0);
        auto chain = scope_chain(connection, workspace_id);
        auto key = keys.vault_keys.find(vault_id);
        if (key == keys.vault_keys.end())
            return fail("that vault is not unlocked");
        // Holding the key is not enough: the unlocked keys can include vaults outside this
        // workspace's scope chain.
        if (std::ranges::find(chain, vault_id) == chain.end())
            return fail(NOT_THIS_SITE);
        auto plain = crypto::open(key->second.span(), statement.column_blob(1));
        if (!plain)
            return fail("could not open that entry");
        auto entry = TV_TRY(read_entry(plain->view()));
        // page_origin must be the page shown at the time of filling, not the one the list was made
        // for; otherwise this check proves nothing about where the password goes.
        if (!same_site(entry.origin, page_origin))
            return fail(NOT_THIS_SITE);
        return entry;
    });
    if (!opened)
        return fail(opened.error());
    return std::move(*opened);
}

void register_match_commands(commands::Registry& registry)
{
    // The only one of these three commands whose answer contains a password; it is null when
    // nothing matches or the vault is locked.
    registry.add("match_credentials", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(vault_of(call));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto origin = TV_TRY(call.required<std::string>("origin"));
        auto found = TV_TRY(best_for(*vault, workspace, origin));
        if (!found)
            return Answer(nullptr);
        Answer record;
        record["username"] = found->username;
        record["password"] = found->password;
        return record;
    });
    registry.add("origin_has_credential", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(vault_of(call));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto origin = TV_TRY(call.required<std::string>("origin"));
        // Runs the same lookup as match_credentials, so the two agree on what counts as a match,
        // but passes on only whether one was found.
        return Answer(TV_TRY(best_for(*vault, workspace, origin)).has_value());
    });
    registry.add("credentials_for_origin", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(vault_of(call));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto origin = TV_TRY(call.required<std::string>("origin"));
        auto rows = TV_TRY(credentials_for_origin(*vault, workspace, origin));
        // Starts as an array so that no rows gives an empty list and not null.
        Answer list = Answer::array();
        for (auto const& row : rows) {
            Answer meta;
            meta["id"] = row.id;
            meta["origin"] = row.origin;
            meta["username"] = row.username;
            meta["scope"] = row.scope;
            list.push_back(std::move(meta));
        }
        return list;
    });
}

} // namespace tovelin::vault
