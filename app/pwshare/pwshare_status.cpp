/*
 * Reports how credential sharing stands for one workspace, without changing anything. Local facts
 * are read first under a database guard, the guard is dropped for the network calls, and a second
 * one covers the per-member lookups. Whether the server hands over the member keys decides the
 * view: with them each member gets a state, without them only the caller's own role and the local
 * team vault are considered.
 */
#include "pwshare/pwshare.h"

#include "core/db_handle.h"
#include "vault/vault_store.h"
#include "workspaces/workspace_store_prefs.h"

namespace tovelin::pwshare {

namespace {

    using Ordered = nlohmann::ordered_json;

    // A failed query and an empty result both count as 0, so a broken count does not fail the
    // whole status.
    std::int64_t count_or_zero(sql::Connection& connection, std::string_view sql, auto const&... args)
    {
        auto value = connection.query_i64(sql, args...);
        return value && *value ? **value : 0;
    }

    // A snapshot taken under one guard and used after its release, so later lookups may see a
    // newer database than these values.
    struct Local {
        std::optional<std::pair<std::string, std::string>> team_vault; // vault id, origin
        std::int64_t shared_entries { 0 };
        bool consent_acked { false };
        std::string mode;
        std::int64_t own_entries { 0 };
    };

    Local read_local(sql::Connection& connection, std::string const& workspace_id)
    {
        Local local;
        if (auto statement = connection.prepare("SELECT vault_id, origin FROM vaults\n"
                                                "                 WHERE kind = 'team' AND workspace_id = ?1 AND deleted = 0");
            statement && statement->bind(1, workspace_id)) {
            if (auto row = statement->step(); row && *row)
                local.team_vault.emplace(statement->column_text(0), statement->column_text(1));
        }
        if (local.team_vault)
            local.shared_entries = count_or_zero(connection, "SELECT COUNT(*) FROM vault_entries WHERE vault_id = ?1 AND deleted = 0",
                local.team_vault->first);
        // Only the exact text "1" counts as consent; a missing setting or a failed read leaves it
        // false.
        auto ack = connection.query_text("SELECT value FROM app_settings WHERE key = 'pwshare_consent_ack'");
        local.consent_acked = ack && *ack && **ack == "1";
        local.mode = workspaces::password_sharing_mode(connection, workspace_id);
        // Counts live entries still lying in the local user's own vault for this workspace. These
        // are the ones a migration would have to move.
        local.own_entries = count_or_zero(connection,
            "SELECT COUNT(*) FROM vault_entries e JOIN vaults v ON v.vault_id = e.vault_id\n"
            "                 WHERE v.owner_user_id = ?1 AND v.kind = 'workspace' AND v.workspace_id = ?2\n"
            "                   AND v.deleted = 0 AND e.deleted = 0",
            vault::LOCAL_USER, workspace_id);
        return local;
    }

    // The first matching state wins, so the order of the checks matters: a member with a live copy
    // whose new key awaits confirmation shows "blocked", not "granted", and one without the
    // permission shows "off" whatever else holds.
    std::string member_state(sql::Connection& connection, RosterMember const& member, TeamMemberKey const& key, Local const& local)
    {
        if (!effective_share_creds(member.role, member.permissions))
            return "off";
        if (!key.public_key)
            return "waiting";
        // An account with no pin yet yields no value and is not blocked.
        auto blocked = connection.query_i64("SELECT pending_key IS NOT NULL FROM vault_member_pins WHERE account_id = ?1", key.account_id);
        if (blocked && *blocked && **blocked != 0)
            return "blocked";
        if (!local.team_vault)
            return "pending";
        // Retired copies are not counted, so a member whose key was just confirmed shows "pending"
        // until the next wrap.
        auto held = connection.query_i64("SELECT COUNT(*) FROM vault_keys\n"
                                         "                                 WHERE vault_id = ?1 AND recipient_user_id = ?2 AND deleted = 0",
            local.team_vault->first, key.account_id);
        return held && *held && **held > 0 ? "granted" : "pending";
    }

} // namespace

// Fails when signed out, when the key request fails, or when an owner's roster cannot be read. For
// anyone else a failed roster only leaves iManage false.
Result<Ordered> share_status(Sharing& sharing, std::string const& workspace_id)
{
    auto token = sharing.token();
    if (!token)
        return fail("not signed in");
    auto me = sharing.account().value_or("");
    auto& db = sharing.app().state<DbState>().db;
    Local local;
    {
        // The block releases the database before the requests below.
        auto guard = TV_TRY(db.lock_or_error());
        local = read_local(guard.connection(), workspace_id);
    }

    auto keys = TV_TRY(fetch_team_members(sharing.app(), *token, workspace_id));
    bool own_it = keys.has_value();
    Ordered members = Ordered::array();
    bool sharing_on = false;
    bool manage = false;
    if (own_it) {
        auto roster = TV_TRY(fetch_roster(sharing.app(), *token, workspace_id));
        auto guard = TV_TRY(db.lock_or_error());
        for (auto const& key : *keys) {
            if (key.account_id == me)
                continue;
            auto found = std::ranges::find_if(roster, [&](RosterMember const& member) { return member.account_id == key.account_id; });
            // Someone with a key record but no active roster entry is left out of the list.
            if (found == roster.end())
                continue;
            auto state = member_state(guard.connection(), *found, key, local);
            // One member who is not "off" turns sharing on, even if they are still waiting for a
            // key.
            sharing_on = sharing_on || state != "off";
            members.push_back(Ordered { { "accountId", key.account_id },
                { "label", found->name && !found->name->empty() ? *found->name : found->email }, { "state", state } });
        }
        manage = true;
    } else {
        if (auto roster = fetch_roster(sharing.app(), *token, workspace_id)) {
            auto found = std::ranges::find_if(*roster, [&](RosterMember const& member) { return member.account_id == me; });
            // Outside the owner's view, only an admin who holds the sharing permission manages.
            manage = found != roster->end() && found->role == "admin" && effective_share_creds(found->role, found->permissions);
        }
        sharing_on = local.team_vault.has_value();
    }
    bool exists = local.team_vault && !local.team_vault->second.empty();
    // With five entries in the own vault, this is 5 only if the caller manages, sharing is on and
    // the mode is "all"; otherwise it is 0, as nothing is due to move.
    auto pending = manage && sharing_on && local.mode == "all" ? local.own_entries : 0;
    return Ordered { { "vaultExists", exists }, { "iOwnIt", own_it }, { "sharedEntries", local.shared_entries },
        { "consentAcked", local.consent_acked }, { "members", members }, { "mode", local.mode }, { "sharing", sharing_on },
        { "iManage", manage }, { "pendingMigration", pending } };
}

} // namespace tovelin::pwshare
