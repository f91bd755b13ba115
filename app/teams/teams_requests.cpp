#include "teams/teams.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/clock.h"
#include "core/sync_state.h"
#include "core/text_json.h"
#include "sync/cloud_pull.h"
#include "sync/cloud_purge.h"
#include "sync/member_writes.h"
#include "sync/sync_account.h"
#include "sync/sync_api.h"
#include "sync/sync_session.h"

#include <fmt/format.h>

#include <map>

namespace tovelin::teams {

namespace {
    using Ordered = nlohmann::ordered_json;
} // namespace

Result<std::string> Teams::token()
{
    auto found = sync::current_token(m_session);
    if (!found)
        return fail("Not signed in.");
    return std::move(*found);
}

std::string team_path(std::initializer_list<std::string_view> pieces)
{
    std::string path = "/v1/teams";
    for (auto piece : pieces)
        path += "/" + http::encode_path_segment(piece);
    return path;
}

Result<Ordered> get_read(Teams& teams, std::string const& token, std::string const& path, Shape shape)
{
    http::Request request;
    sync::add_session_token(request, token);
    auto reply = sync::send(teams.app(), sync::Service::Api, path, std::move(request));
    if (!reply)
        return fail(reply.error().text);
    if (reply->status < 200 || reply->status > 299)
        return fail(sync::status_error_text(reply->status, reply->reason, sync::base_url(teams.app(), sync::Service::Api) + path));
    return read_reply(reply->body, shape);
}

Result<std::uint64_t> store_member_counts(sql::Connection& connection, std::vector<std::pair<std::string, std::int64_t>> const& counts,
                                          std::int64_t now_seconds)
{
    std::map<std::string, std::int64_t> wanted;
    for (auto const& [workspace, count] : counts)
        wanted[workspace] = count;
    if (wanted.empty())
        return 0;
    std::map<std::string, std::int64_t> stored;
    {
        auto statement = TV_TRY(connection.prepare("SELECT workspace_id, member_count FROM ws_member_counts"));
        while (TV_TRY(statement.step()))
            stored[statement.column_text(0)] = statement.column_i64(1);
    }
    std::vector<std::pair<std::string, std::int64_t>> changed;
    for (auto const& [workspace, count] : wanted) {
        auto found = stored.find(workspace);
        if (found == stored.end() || found->second != count)
            changed.emplace_back(workspace, count);
    }
    if (changed.empty())
        return 0;
    auto transaction = TV_TRY(sql::Transaction::begin(connection));
    for (auto const& [workspace, count] : changed)
        TV_TRY_VOID(connection.execute("INSERT INTO ws_member_counts (workspace_id, member_count, updated_at)\n"
                                       "VALUES (?1, ?2, ?3)\n"
                                       "ON CONFLICT(workspace_id) DO UPDATE SET member_count = ?2, updated_at = ?3",
            workspace, count, now_seconds));
    TV_TRY_VOID(transaction.commit());
    return changed.size();
}

namespace {

    // The shared workspaces the last sync round listed below admin, from a database whose full
    // list was never kept: each as a plain "member" (the exact role was not kept, only that it
    // is neither owner nor admin) with the calendar and projects levels it stored.
    std::optional<Ordered> memberships_from_levels(sql::Connection& connection)
    {
        auto stored = sync_state::get_state(connection, "perm_levels");
        if (!stored || !*stored)
            return std::nullopt;
        auto levels = Ordered::parse(**stored, nullptr, false);
        if (!levels.is_object())
            return std::nullopt;
        Ordered list = Ordered::array();
        for (auto const& [workspace, level] : levels.items()) {
            if (!level.is_object())
                continue;
            Ordered permissions = Ordered::object();
            for (auto const* key : { "calendar", "projects" })
                if (level.contains(key) && level[key].is_string())
                    permissions[key] = level[key];
            permissions["emails"] = level.contains("emails") && level["emails"] == "rw";
            list.push_back({ { "workspaceId", workspace }, { "role", "member" }, { "permissions", permissions } });
        }
        return list;
    }

    // The list last read from the service (else what the last sync round stored of the shared
    // workspaces), read as the service's reply is and each record marked `offline`, when there is one.
    std::optional<Ordered> memberships_seen(Teams& teams)
    {
        auto* db = teams.app().try_state<DbState>();
        if (!db)
            return std::nullopt;
        auto guard = db->db.lock_or_error();
        if (!guard)
            return std::nullopt;
        std::optional<Ordered> raw;
        if (auto stored = sync_state::get_state(guard->connection(), sync::MEMBERSHIPS_SEEN_STATE); stored && *stored)
            raw = Ordered::parse(**stored, nullptr, false);
        else
            raw = memberships_from_levels(guard->connection());
        if (!raw || !raw->is_array())
            return std::nullopt;
        auto list = read_reply(Ordered { { "memberships", *raw } }.dump(), Shape::Memberships);
        if (!list)
            return std::nullopt;
        for (auto& membership : *list)
            membership["offline"] = true;
        return std::move(*list);
    }

} // namespace

Result<Ordered> team_memberships(Teams& teams)
{
    auto token = TV_TRY(teams.token());
    http::Request request;
    sync::add_session_token(request, token);
    auto reply = sync::send(teams.app(), sync::Service::Api, "/v1/teams/memberships", std::move(request));
    if (!reply) {
        // Out of reach, the user's roles stay what they were (a member is never shown an owner's
        // controls because the list could not be read), marked as seen offline.
        if (auto seen = memberships_seen(teams))
            return *seen;
        return fail(reply.error().text);
    }
    if (reply->status < 200 || reply->status > 299)
        return fail(sync::status_error_text(reply->status, reply->reason, sync::base_url(teams.app(), sync::Service::Api) + "/v1/teams/memberships"));
    auto memberships = TV_TRY(read_reply(reply->body, Shape::Memberships));
    std::vector<std::pair<std::string, std::int64_t>> counts;
    for (auto const& membership : memberships)
        counts.emplace_back(membership["workspaceId"].get<std::string>(), membership["memberCount"].get<std::int64_t>());
    if (auto* db = teams.app().try_state<DbState>()) {
        // The counts are a local hint for the vault: a failed write does not fail the list.
        if (auto guard = db->db.lock_or_error(); guard) {
            (void)store_member_counts(guard->connection(), counts, unix_seconds_now()); // not stored, the next list writes them
            (void)sync_state::set_state(guard->connection(), sync::MEMBERSHIPS_SEEN_STATE, memberships.dump()); // not stored, offline answers the older list
        }
    }
    return memberships;
}

std::string without_membership(std::string_view list, std::string_view workspace_id)
{
    std::vector<std::string_view> kept;
    while (true) {
        auto comma = list.find(',');
        auto piece = list.substr(0, comma);
        if (!piece.empty() && piece != workspace_id)
            kept.push_back(piece);
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return fmt::format("{}", fmt::join(kept, ","));
}

Result<void> team_leave(Teams& teams, std::string const& workspace_id)
{
    auto token = TV_TRY(teams.token());
    TV_TRY_VOID(sync::team_post_ok(teams.app(), team_path({ workspace_id, "leave" }), token, std::nullopt));
    // Its windows close first, so that the timer stops and nothing is written into the workspace
    // while its data goes.
    teams.sync().workspace_windows().close_workspace_windows({ workspace_id });
    auto* db = teams.app().try_state<DbState>();
    if (!db)
        return {};
    auto guard = db->db.lock_or_error();
    if (!guard)
        return {}; // the next pull purges what the server no longer lists
    auto& connection = guard->connection();
    sync::purge_workspace_local(connection, workspace_id);
    auto stored = sync_state::get_state(connection, "memberships");
    std::string list = stored && *stored ? **stored : std::string();
    // Not stored, the next pull compares the server's list with the old one and purges again.
    (void)connection.execute("INSERT INTO sync_state(key, value) VALUES(?1, ?2) "
                             "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        std::string("memberships"), without_membership(list, workspace_id));
    return {};
}

Result<std::string> team_accept_invite(Teams& teams, std::string const& invite_id)
{
    auto token = TV_TRY(teams.token());
    auto reply = TV_TRY(sync::team_post_ok(teams.app(), team_path({ "invites", invite_id, "accept" }), token, std::nullopt));
    if (!reply.is_object() || !reply.contains("workspaceId") || !reply["workspaceId"].is_string())
        return std::string();
    auto workspace = reply["workspaceId"].get<std::string>();
    if (workspace.empty())
        return workspace;
    if (auto pulled = sync::pull_workspace_backfill(teams.app(), token, workspace); !pulled) {
        // Left out of the list, the next round sees the workspace as gained and pulls it whole.
        debug::logf("sync: accept backfill {} failed — {}", workspace, pulled.error());
        return workspace;
    }
    // The workspace is here now: the list the sync round compares with names it, so that losing it
    // before the next round still takes it off this device (else it would stay, as the user's own).
    if (auto* db = teams.app().try_state<DbState>()) {
        if (auto guard = db->db.lock_or_error(); guard) {
            auto& connection = guard->connection();
            auto stored = sync_state::get_state(connection, "memberships");
            auto list = without_membership(stored && *stored ? **stored : std::string(), workspace);
            // Not stored, the round's own list names it once it has run.
            (void)sync_state::set_state(connection, "memberships", list.empty() ? workspace : list + "," + workspace);
        }
    }
    return workspace;
}

Result<void> member_role_set(App& app, std::string const& workspace_id, std::string const& account_id, std::string const& role)
{
    auto* db = app.try_state<DbState>();
    if (!db)
        return fail("the account database is not open");
    {
        auto guard = TV_TRY(db->db.lock_or_error());
        // Job roles are edited by those who manage the workspace's members.
        TV_TRY_VOID(sync::check_shared_write(app, guard.connection(), workspace_id, sync::SharedArea::Settings));
        TV_TRY_VOID(guard->execute("INSERT INTO member_roles (id, user_id, workspace_id, account_id, role, updated_at)\n"
                                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
                                   "ON CONFLICT(id) DO UPDATE SET role = ?5, updated_at = ?6",
            workspace_id + ":" + account_id, std::string("local"), workspace_id, account_id, sync::trim_white_space(role), unix_seconds_now()));
    }
    app.emit("member-roles-changed", workspace_id);
    return {};
}

Result<Ordered> member_roles_list(App& app, std::string const& workspace_id)
{
    auto* db = app.try_state<DbState>();
    if (!db)
        return fail("the account database is not open");
    auto guard = TV_TRY(db->db.lock_or_error());
    auto statement = TV_TRY(guard->prepare("SELECT account_id, role FROM member_roles WHERE workspace_id = ?1 AND role <> ''"));
    TV_TRY_VOID(statement.bind(1, workspace_id));
    Ordered list = Ordered::array();
    while (TV_TRY(statement.step()))
        list.push_back(Ordered { { "accountId", statement.column_text(0) }, { "role", statement.column_text(1) } });
    return list;
}

} // namespace tovelin::teams
