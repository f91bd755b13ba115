/*
 * Turns the front end's credential commands into calls on the vault. register_credential_commands
 * puts one handler per command name into the registry; a handler fetches the vault state, reads
 * its arguments by their camelCase keys, calls a vault function and packs what comes back into an
 * Answer. The shape of arguments is checked here, while scope texts are passed on as given for the
 * called function to judge. TV_TRY leaves a handler at the first failure, so a bad argument ends
 * the call before the vault function runs.
 */
#include "vault/vault_records.h"

#include "core/field_bounds.h"
#include "vault/vault_import.h"
#include "vault/vault_lists.h"
#include "vault/vault_moves.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace tovelin::vault {

namespace {

using commands::Answer;
using commands::Call;

// Each handler calls this before it reads an argument, so a failure to get the vault is reported
// ahead of a bad argument.
Result<Vault*> credential_vault(Call& call) { return call.state<Vault>("state"); }

// Reads "items" of "import_credentials" as the command layer reads records: a missing key or a
// value of the wrong type fails the whole call as an argument error of `items`.
Result<std::vector<ImportItem>> import_items(Call& call)
{
    auto found = call.args().find("items");
    if (found == call.args().end())
        return fail(call.missing_message("items"));
    // A null `items` fails here as well, since null is not an array; an empty array passes and
    // gives an empty list.
    if (!found->is_array())
        return fail(call.shape_message("items", commands::describe_mismatch(*found, "a sequence")));
    std::vector<ImportItem> items;
    items.reserve(found->size());
    // One bad record fails the whole list: the items already read are dropped with the vector, and
    // the caller never sees a partial result.
    for (auto const& value : *found) {
        if (!value.is_object())
            return fail(call.shape_message("items", commands::describe_mismatch(value, "struct ImportItem")));
        auto& item = items.emplace_back();
        // One row per text member: its key, the field it fills and whether it may be absent. A
        // record with an origin and a username but no password fails with "missing field
        // `password`".
        struct Text {
            char const* key;
            std::string* target;
            bool required;
        };
        for (auto const& text : { Text { "origin", &item.origin, true }, Text { "username", &item.username, true },
                                  Text { "password", &item.password, true }, Text { "notes", &item.notes, false },
                                  Text { "name", &item.name, false } }) {
            auto member = value.find(text.key);
            if (member == value.end()) {
                if (text.required)
                    return fail(call.shape_message("items", fmt::format("missing field `{}`", text.key)));
                continue;
            }
            // Only an absent key counts as left out. A null `notes` or `name` gets this far and
            // fails as a non-string, unlike a null `scope` or `workspaceId` below.
            if (!member->is_string())
                return fail(call.shape_message("items", commands::describe_mismatch(*member, "a string")));
            *text.target = member->get<std::string>();
        }
        // The bound's own error is replaced by a shape message, so that an overlong name also
        // reads as an argument error of `items`.
        if (auto fits = bounds::fits("items: name", item.name, MAX_LOGIN_NAME); !fits)
            return fail(call.shape_message("items", fmt::format("a name longer than {} characters", MAX_LOGIN_NAME)));
        for (auto const& [key, target] : { std::pair { "scope", &item.scope }, std::pair { "workspaceId", &item.workspace_id } }) {
            auto member = value.find(key);
            // Absent and null mean the same for these two: the field keeps the value it was
            // created with.
            if (member == value.end() || member->is_null())
                continue;
            if (!member->is_string())
                return fail(call.shape_message("items", commands::describe_mismatch(*member, "a string")));
            *target = member->get<std::string>();
        }
    }
    return items;
}

} // namespace

void register_credential_commands(commands::Registry& registry)
{
    registry.add("save_credential", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(credential_vault(call));
        auto scope = TV_TRY(call.required<std::string>("scope"));
        // Optional at this level because only some scopes need a workspace; save_credential fails
        // when such a scope comes without one.
        auto workspace_id = TV_TRY(call.optional<std::string>("workspaceId"));
        EntryBlob entry;
        entry.origin = TV_TRY(call.required<std::string>("origin"));
        entry.username = TV_TRY(call.required<std::string>("username"));
        entry.password = TV_TRY(call.required<std::string>("password"));
        entry.notes = TV_TRY(call.optional<std::string>("notes")).value_or("");
        TV_TRY_VOID(save_credential(*vault, scope, workspace_id, entry));
        return Answer(nullptr);
    });
    registry.add("update_credential", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(credential_vault(call));
        auto id = TV_TRY(call.required<std::string>("id"));
        // Carries just the two fields that are passed on. The origin is not an argument:
        // update_credential changes the stored entry in place, so it keeps the origin it has.
        EntryBlob change;
        change.username = TV_TRY(call.required<std::string>("username"));
        change.password = TV_TRY(call.required<std::string>("password"));
        // The edit dialog never holds the notes: a call without the key keeps the stored ones,
        // while null still clears them.
        std::optional<std::string> notes;
        // The key has to be looked up directly, because optional<> gives an empty result for null
        // and for an absent key alike.
        if (call.args().contains("notes"))
            notes = TV_TRY(call.optional<std::string>("notes")).value_or("");
        TV_TRY_VOID(update_credential(*vault, id, change.username, change.password, notes));
        return Answer(nullptr);
    });
    registry.add("delete_credential", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(credential_vault(call));
        TV_TRY_VOID(delete_credential(*vault, TV_TRY(call.required<std::string>("id"))));
        return Answer(nullptr);
    });
    registry.add("reveal_credential", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(credential_vault(call));
        // The answer is the bare password text, not an object.
        return Answer(TV_TRY(reveal_credential(*vault, TV_TRY(call.required<std::string>("id")))));
    });
    registry.add("list_credentials", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(credential_vault(call));
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        // Without `fillsHere`, or with null, the list is asked for with Personal::Left.
        auto fills_here = TV_TRY(call.optional<bool>("fillsHere")).value_or(false);
        return list_credentials(*vault, workspace_id, fills_here ? Personal::FillsHere : Personal::Left);
    });
    registry.add("list_all_credentials", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(credential_vault(call));
        // Without a limit the list answers every row as it always did; with one, a page of the
        // screen's view of it.
        auto limit = TV_TRY(call.optional<std::int64_t>("limit"));
        // On this path the other arguments are not read, so an unknown filter or a negative offset
        // fails only when a limit comes with it.
        if (!limit)
            return list_all_credentials(*vault);
        CredentialView view;
        view.limit = *limit;
        view.offset = TV_TRY(call.optional<std::int64_t>("offset")).value_or(0);
        // The smallest page is limit 1 at offset 0; a limit of 0 or an offset of -1 is refused.
        if (view.limit < 1 || view.offset < 0)
            return fail(call.shape_message("limit", "a page needs a limit above 0 and an offset of 0 or more"));
        view.workspace_id = TV_TRY(call.optional<std::string>("workspaceId"));
        if (view.workspace_id && view.workspace_id->empty())
            view.workspace_id.reset(); // the personal view sees every row
        view.filter = TV_TRY(call.optional<std::string>("filter")).value_or("all");
        static constexpr std::string_view FILTERS[] = { "all", "weak", "reused", "old", "personal", "personal_xteam", "group" };
        // The match is exact and case-sensitive: "weak" passes, "Weak" is refused.
        if (std::ranges::find(FILTERS, view.filter) == std::end(FILTERS))
            return fail(call.shape_message("filter", fmt::format("unknown filter `{}`", view.filter)));
        view.group = TV_TRY(call.optional<std::string>("group")).value_or("");
        view.search = TV_TRY(call.optional<std::string>("search")).value_or("");
        // size() counts bytes, not characters: 400 characters of three bytes each make 1200 and
        // are refused.
        if (view.search.size() > 1000 || view.group.size() > 1000)
            return fail(call.shape_message("search", "at most 1000 bytes"));
        // The time comes from the caller rather than from the app's clock, and is 0 when the
        // caller sends none.
        view.now_ms = TV_TRY(call.optional<std::int64_t>("now")).value_or(0);
        return list_credentials_page(*vault, view);
    });
    registry.add("personal_fill_count", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(credential_vault(call));
        return Answer(TV_TRY(personal_fill_count(*vault, TV_TRY(call.required<std::string>("workspaceId")))));
    });
    registry.add("move_credentials", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(credential_vault(call));
        auto ids = TV_TRY(call.required<std::vector<std::string>>("ids"));
        auto scope = TV_TRY(call.required<std::string>("scope"));
        auto workspace_id = TV_TRY(call.optional<std::string>("workspaceId"));
        auto result = TV_TRY(move_credentials(*vault, ids, scope, workspace_id));
        return Answer { { "moved", result.moved }, { "skipped", result.skipped } };
    });
    registry.add("import_credentials", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(credential_vault(call));
        auto scope = TV_TRY(call.required<std::string>("scope"));
        auto workspace_id = TV_TRY(call.optional<std::string>("workspaceId"));
        // The list is parsed to its end before the import starts, so a malformed last record stops
        // the call before the first one is stored.
        auto items = TV_TRY(import_items(call));
        auto counts = TV_TRY(import_credentials(*vault, scope, workspace_id, items));
        return Answer { { "imported", counts.imported }, { "skipped", counts.skipped } };
    });
    registry.add("import_v1_passwords", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(credential_vault(call));
        auto result = TV_TRY(import_v1_passwords(*vault));
        // The keys are the front end's spelling of the result's fields; renaming a field in C++
        // must leave them as they are.
        return Answer { { "imported", result.imported },       { "duplicates", result.duplicates },
                        { "unmatched", result.unmatched },     { "rehomed", result.rehomed },
                        { "rehomedToPersonal", result.rehomed_to_personal }, { "needsMigration", result.needs_migration } };
    });
}

} // namespace tovelin::vault
