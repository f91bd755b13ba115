/*
 * Binds command names to team requests. A typical handler reads its arguments, looks up the Teams
 * object, obtains the session token and only then sends, so a bad argument is reported before a
 * missing sign-in. Replies leave by different routes: get_read checks them against a Shape, action
 * drops them and answers null, and pass_through hands the JSON on unchecked. Adding a member has
 * its own helper because its refusals have their own wording. The member_role handlers work from
 * the App alone and ask for no token.
 */
#include "teams/teams.h"

#include "sync/cloud_runtime.h"
#include "sync/sync_account.h"
#include "sync/sync_api.h"

#include <fmt/format.h>

namespace tovelin::teams {

namespace {

    using Json = nlohmann::json;
    using Ordered = nlohmann::ordered_json;

    // A failed lookup travels through TV_TRY as the command's own error, so handlers dereference
    // the pointer only after the result has been accepted.
    Result<Teams*> teams_of(commands::Call& call) { return call.state<Teams>("teams"); }

    // Adding an existing account has its own messages: a refusal never shows a status or a body.
    std::string add_member_message(std::string const& body)
    {
        // The last argument turns exceptions off: a body that is not JSON yields a discarded
        // value, which is not an object, and so ends in the general message at the bottom.
        auto parsed = Json::parse(body, nullptr, false);
        std::string code;
        // Each test guards the next, as reading a non-string with get would throw.
        // {"error":"not_authorized"} sets the code, while {"error":{"code":1}} leaves it empty and
        // gets the general message.
        if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string())
            code = parsed["error"].get<std::string>();
        if (code == "already_owner")
            return "That's you — you already own this Workspace.";
        if (code == "not_authorized")
            return "Only the Workspace owner or an admin can add members.";
        if (code == "no_such_account")
            return "No Tovelin account has that email yet — they need to sign up first.";
        // Reached for an unknown code as well as for no code, so a new server code stays hidden
        // from the user until it gets a line above.
        return "Couldn't add that member.";
    }

    // Sends the request itself instead of going through action, because it needs the refusal's
    // body to choose a message. Success answers null and the 2xx body is not read.
    Result<Ordered> add_member(Teams& teams, std::string const& workspace_id, std::string const& email, std::string const& role)
    {
        // Returns here when nobody is signed in, before a request is built.
        auto token = TV_TRY(teams.token());
        http::Request request;
        request.method = "POST";
        request.body = Json { { "email", email }, { "role", role } }.dump();
        sync::add_session_token(request, token);
        // A refusal by the server still counts as a reply here; only a request that got no reply
        // fails. That is why the status is tested separately below.
        auto reply = sync::send(teams.app(), sync::Service::Api, team_path({ workspace_id, "members" }), std::move(request));
        if (!reply)
            return fail(reply.error().text);
        if (reply->status >= 200 && reply->status <= 299)
            return Ordered(nullptr);
        return fail(add_member_message(reply->body));
    }

    // A JSON request whose refusal names the status ("{what} (404 Not Found)") when `what` is
    // given, else the client's own status text; the 2xx reply passes through unread.
    Result<Ordered> pass_through(Teams& teams, std::string const& method, std::string const& path, std::optional<Json> const& body,
                                 std::optional<std::string_view> what)
    {
        // As in add_member, the token comes first, so a signed-out user gets the sign-in message
        // and nothing is sent.
        auto token = TV_TRY(teams.token());
        http::Request request;
        request.method = method;
        // Without a body the request's own is left untouched. A body holding JSON null is
        // different: it is present and goes out as the text null.
        if (body)
            request.body = body->dump();
        sync::add_session_token(request, token);
        auto reply = sync::send(teams.app(), sync::Service::Api, path, std::move(request));
        if (!reply)
            return fail(reply.error().text);
        if (reply->status < 200 || reply->status > 299) {
            // The reason brings its own leading space, so an empty one leaves no gap: "Couldn't
            // load availability (404 Not Found)" against "Couldn't load availability (404)".
            if (what)
                return fail(fmt::format("{} ({}{})", *what, reply->status, reply->reason.empty() ? "" : " " + reply->reason));
            return fail(sync::status_error_text(reply->status, reply->reason, sync::base_url(teams.app(), sync::Service::Api) + path));
        }
        // A 2xx reply whose body cannot be read as JSON is still a failure, so an empty success is
        // not turned into null here.
        auto parsed = TV_TRY(sync::read_json(reply->body));
        // Going through text converts the value to the ordered type that commands answer with.
        return Ordered::parse(parsed.dump());
    }

    // One team action: the POST through the shared refusal rule, the reply discarded.
    Result<Ordered> action(Teams& teams, std::string const& path, std::optional<Json> body)
    {
        // Both steps return early on failure, so null is answered only after the server has
        // accepted the action. A nullopt body is handed on as such, for actions whose path says
        // everything.
        auto token = TV_TRY(teams.token());
        TV_TRY(sync::team_post_ok(teams.app(), path, token, std::move(body)));
        return Ordered(nullptr);
    }

    // An absent value becomes an explicit null, so its key still appears in the request. For an
    // optional<Json> overload resolution prefers this function to the template below.
    Json or_null(std::optional<Json> const& value) { return value ? *value : Json(nullptr); }
    // Serves strings, integers and lists of strings. Absence and zero stay distinct: no
    // budgetHours goes out as null, a budget of 0 as 0.
    template<typename T>
    Json or_null(std::optional<T> const& value)
    {
        return value ? Json(*value) : Json(nullptr);
    }

    // Takes an argument of whatever JSON type, for values such as permissions that are forwarded
    // without being interpreted. A missing key and an explicit null both give nullopt.
    std::optional<Json> optional_any(commands::Call const& call, std::string_view key)
    {
        auto found = call.args().find(key);
        // The end test must come first, since the iterator may be dereferenced only when the key
        // was found.
        if (found == call.args().end() || found->is_null())
            return std::nullopt;
        return *found;
    }

} // namespace

// The token is fetched only for its failure and then dropped, as the sync call receives just the
// App and the two ids.
Result<void> team_share_sub(Teams& teams, std::string const& parent_id, std::string const& sub_id)
{
    TV_TRY(teams.token()); // the session of this App's teams object, before anything is sent
    return sync::team_share_sub(teams.app(), parent_id, sub_id);
}

// The handlers capture nothing and look up their state when called, so registering needs no Teams
// object yet. Commands with nothing to report answer null.
void register_module(commands::Registry& registry)
{
    registry.add("team_memberships", [](commands::Call& call) -> Result<Ordered> { return team_memberships(*TV_TRY(teams_of(call))); });
    registry.add("team_list_members", [](commands::Call& call) -> Result<Ordered> {
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto& teams = *TV_TRY(teams_of(call));
        auto token = TV_TRY(teams.token());
        // This shape is not unwrapped: the caller gets an object with both members and canManage,
        // not a bare list.
        return get_read(teams, token, team_path({ workspace, "members" }), Shape::MembersResult);
    });
    registry.add("team_roster", [](commands::Call& call) -> Result<Ordered> {
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto& teams = *TV_TRY(teams_of(call));
        auto token = TV_TRY(teams.token());
        // Also answered as a whole object, with the active, pending and inactive lists side by
        // side.
        return get_read(teams, token, team_path({ workspace, "roster" }), Shape::Roster);
    });
    registry.add("team_add_member", [](commands::Call& call) -> Result<Ordered> {
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto email = TV_TRY(call.required<std::string>("email"));
        auto role = TV_TRY(call.required<std::string>("role"));
        return add_member(*TV_TRY(teams_of(call)), workspace, email, role);
    });

    // Uses the same access path as team_set_member_budget, but each command sends only its own
    // pair of keys. Both keys of the pair are present even when an argument was left out, then as
    // null.
    registry.add("team_update_access", [](commands::Call& call) -> Result<Ordered> {
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto account = TV_TRY(call.required<std::string>("accountId"));
        auto role = TV_TRY(call.optional<std::string>("role"));
        Json body { { "permissions", or_null(optional_any(call, "permissions")) }, { "role", or_null(role) } };
        return action(*TV_TRY(teams_of(call)), team_path({ workspace, "members", account, "access" }), body);
    });
    registry.add("team_set_member_budget", [](commands::Call& call) -> Result<Ordered> {
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto account = TV_TRY(call.required<std::string>("accountId"));
        // Budgets are whole numbers; one left out is sent as null, not as 0.
        auto hours = TV_TRY(call.optional<std::int64_t>("budgetHours"));
        auto cost = TV_TRY(call.optional<std::int64_t>("budgetCostMinor"));
        Json body { { "budgetCostMinor", or_null(cost) }, { "budgetHours", or_null(hours) } };
        return action(*TV_TRY(teams_of(call)), team_path({ workspace, "members", account, "access" }), body);
    });
    registry.add("team_remove_member", [](commands::Call& call) -> Result<Ordered> {
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto account = TV_TRY(call.required<std::string>("accountId"));
        // Removal is a POST to its own sub-path, and since the path names both workspace and
        // account there is no body.
        return action(*TV_TRY(teams_of(call)), team_path({ workspace, "members", account, "remove" }), std::nullopt);
    });
    registry.add("team_transfer", [](commands::Call& call) -> Result<Ordered> {
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto account = TV_TRY(call.required<std::string>("accountId"));
        // Here the account travels in the body, whereas access and remove name it in the path.
        return action(*TV_TRY(teams_of(call)), team_path({ workspace, "transfer" }), Json { { "accountId", account } });
    });
    registry.add("team_leave", [](commands::Call& call) -> Result<Ordered> {
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        // team_leave yields no value, only success or an error, so the void form of the macro is
        // used and the command answers null.
        TV_TRY_VOID(team_leave(*TV_TRY(teams_of(call)), workspace));
        return Ordered(nullptr);
    });

    // Answers from what sync already holds. The loaded flag lets a caller tell an unknown role
    // from none: with false a null role means nothing yet, with true it means no role is held for
    // this workspace.
    registry.add("member_role_cached", [](commands::Call& call) -> Result<Ordered> {
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        // The flag is read before the role, so when it is true the roles were already loaded by
        // the time of the lookup.
        bool loaded = sync::member_roles_loaded(call.app());
        auto role = sync::member_role_of(call.app(), workspace);
        return Ordered { { "loaded", loaded }, { "role", role ? Ordered(*role) : Ordered(nullptr) } };
    });
    // Takes the App instead of Teams, because job roles are kept in a local synced table and this
    // handler needs no session token.
    registry.add("member_role_set", [](commands::Call& call) -> Result<Ordered> {
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto account = TV_TRY(call.required<std::string>("accountId"));
        auto role = TV_TRY(call.required<std::string>("role"));
        TV_TRY_VOID(member_role_set(call.app(), workspace, account, role));
        return Ordered(nullptr);
    });
    registry.add("member_roles_list", [](commands::Call& call) -> Result<Ordered> {
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        return member_roles_list(call.app(), workspace);
    });
    registry.add("team_share_sub_cmd", [](commands::Call& call) -> Result<Ordered> {
        auto parent = TV_TRY(call.required<std::string>("parentId"));
        auto sub = TV_TRY(call.required<std::string>("subId"));
        TV_TRY_VOID(team_share_sub(*TV_TRY(teams_of(call)), parent, sub));
        return Ordered(nullptr);
    });

    // Calls team_post_ok directly because action would throw the reply away, and this command
    // answers with it.
    registry.add("team_invite", [](commands::Call& call) -> Result<Ordered> {
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto email = TV_TRY(call.required<std::string>("email"));
        auto role = TV_TRY(call.required<std::string>("role"));
        auto name = TV_TRY(call.optional<std::string>("workspaceName"));
        auto message = TV_TRY(call.optional<std::string>("message"));
        auto covered = TV_TRY(call.optional<std::vector<std::string>>("workspaceIds"));
        // All six keys are sent every time. An invitation without name, message, permissions or
        // further workspaces carries null for each of them.
        Json body { { "email", email }, { "role", role }, { "workspaceName", or_null(name) },
            { "permissions", or_null(optional_any(call, "permissions")) }, { "message", or_null(message) },
            { "workspaceIds", or_null(covered) } };
        auto& teams = *TV_TRY(teams_of(call));
        auto token = TV_TRY(teams.token());
        auto reply = TV_TRY(sync::team_post_ok(teams.app(), team_path({ workspace, "invites" }), token, body));
        return Ordered::parse(reply.dump());
    });
    registry.add("team_my_invites", [](commands::Call& call) -> Result<Ordered> {
        auto& teams = *TV_TRY(teams_of(call));
        auto token = TV_TRY(teams.token());
        // The path has no variable piece, so it is written out instead of being built by
        // team_path.
        return get_read(teams, token, "/v1/teams/invites", Shape::MyInvites);
    });
    registry.add("team_workspace_invites", [](commands::Call& call) -> Result<Ordered> {
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto& teams = *TV_TRY(teams_of(call));
        auto token = TV_TRY(teams.token());
        return get_read(teams, token, team_path({ workspace, "invites" }), Shape::PendingInvites);
    });
    registry.add("team_decline_invite", [](commands::Call& call) -> Result<Ordered> {
        auto id = TV_TRY(call.required<std::string>("id"));
        // Invitations are addressed by their own id, with no workspace in the path: id 42 gives
        // /v1/teams/invites/42/decline.
        return action(*TV_TRY(teams_of(call)), team_path({ "invites", id, "decline" }), std::nullopt);
    });
    registry.add("team_withdraw_invite", [](commands::Call& call) -> Result<Ordered> {
        auto id = TV_TRY(call.required<std::string>("id"));
        return action(*TV_TRY(teams_of(call)), team_path({ "invites", id, "withdraw" }), std::nullopt);
    });
    registry.add("team_accept_invite", [](commands::Call& call) -> Result<Ordered> {
        auto id = TV_TRY(call.required<std::string>("id"));
        // The workspace id is wrapped as a JSON string, so a reply that named none arrives as an
        // empty string and not as null.
        return Ordered(TV_TRY(team_accept_invite(*TV_TRY(teams_of(call)), id)));
    });

    registry.add("team_contacts", [](commands::Call& call) -> Result<Ordered> {
        auto q = TV_TRY(call.required<std::string>("q"));
        auto& teams = *TV_TRY(teams_of(call));
        auto token = TV_TRY(teams.token());
        // The search text must be encoded: a raw "a&b" would end the value at "a" and start
        // another parameter.
        return get_read(teams, token, "/v1/teams/contacts?q=" + http::encode_query_value(q), Shape::Contacts);
    });
    registry.add("team_freebusy", [](commands::Call& call) -> Result<Ordered> {
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto accounts = TV_TRY(call.required<std::vector<std::string>>("accountIds"));
        auto from = TV_TRY(call.required<std::int64_t>("fromUnix"));
        auto to = TV_TRY(call.required<std::int64_t>("toUnix"));
        Json body { { "accountIds", accounts }, { "fromUnix", from }, { "toUnix", to } };
        // Passing a text as the last argument makes a refusal read as that text plus the status.
        return pass_through(*TV_TRY(teams_of(call)), "POST", team_path({ workspace, "freebusy" }), body, "Couldn't load availability");
    });
    registry.add("get_my_availability", [](commands::Call& call) -> Result<Ordered> {
        // No body and no text of its own, so a refusal gives the client's status text with the
        // full address.
        return pass_through(*TV_TRY(teams_of(call)), "GET", "/v1/me/availability", std::nullopt, std::nullopt);
    });
    registry.add("set_my_availability", [](commands::Call& call) -> Result<Ordered> {
        auto found = call.args().find("availability");
        // Only a missing key is refused. An explicit null passes and is sent as the body null,
        // unlike in optional_any, which treats the two alike.
        if (found == call.args().end())
            return fail(call.missing_message("availability"));
        return pass_through(*TV_TRY(teams_of(call)), "POST", "/v1/me/availability", *found, "Couldn't save availability");
    });
}

} // namespace tovelin::teams
