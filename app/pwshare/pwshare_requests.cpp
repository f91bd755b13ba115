#include "pwshare/pwshare.h"

#include "core/base64.h"
#include "core/http_client.h"
#include "sync/sync_api.h"

#include <fmt/format.h>

#include <map>
#include <set>

namespace tovelin::pwshare {

namespace {

    using Json = nlohmann::json;

    constexpr char const* DECODE_ERROR = "error decoding response body";

    // An optional text member: absent or null is none; another type fails.
    Result<std::optional<std::string>> optional_text(Json const& object, char const* key)
    {
        auto found = object.find(key);
        if (found == object.end() || found->is_null())
            return std::optional<std::string> {};
        if (!found->is_string())
            return fail(DECODE_ERROR);
        return std::optional<std::string>(found->get<std::string>());
    }
    Result<std::string> required_text(Json const& object, char const* key)
    {
        auto found = object.find(key);
        if (found == object.end() || !found->is_string())
            return fail(DECODE_ERROR);
        return found->get<std::string>();
    }

    struct Reply {
        int status { 0 };
        std::string body;
    };

    Result<Reply> get(App& app, std::string const& token, std::string const& path)
    {
        http::Request request;
        sync::add_session_token(request, token);
        auto reply = sync::send(app, sync::Service::Api, path, std::move(request));
        if (!reply)
            return fail(reply.error().text);
        return Reply { reply->status, std::move(reply->body) };
    }

} // namespace

std::optional<nlohmann::json> parse_strict(std::string_view text)
{
    std::vector<std::set<std::string>> open;
    bool duplicate = false;
    auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start)
            open.emplace_back();
        else if (event == Json::parse_event_t::object_end && !open.empty())
            open.pop_back();
        else if (event == Json::parse_event_t::key && !open.empty() && !open.back().insert(parsed.get<std::string>()).second)
            duplicate = true;
        return true;
    };
    auto parsed = Json::parse(text, watch, false);
    if (parsed.is_discarded() || duplicate)
        return std::nullopt;
    return parsed;
}

std::string status_words(int status)
{
    static std::map<int, char const*> const PHRASES = {
        { 400, "Bad Request" }, { 401, "Unauthorized" }, { 402, "Payment Required" }, { 403, "Forbidden" }, { 404, "Not Found" },
        { 405, "Method Not Allowed" }, { 408, "Request Timeout" }, { 409, "Conflict" }, { 410, "Gone" }, { 413, "Payload Too Large" },
        { 422, "Unprocessable Entity" }, { 426, "Upgrade Required" }, { 429, "Too Many Requests" }, { 500, "Internal Server Error" },
        { 501, "Not Implemented" }, { 502, "Bad Gateway" }, { 503, "Service Unavailable" }, { 504, "Gateway Timeout" },
        { 300, "Multiple Choices" }, { 301, "Moved Permanently" }, { 302, "Found" }, { 304, "Not Modified" },
    };
    auto known = PHRASES.find(status);
    return fmt::format("{} {}", status, known == PHRASES.end() ? "<unknown status code>" : known->second);
}

Result<std::vector<TeamMemberKey>> read_team_members(std::string_view body)
{
    auto parsed = parse_strict(body);
    if (!parsed || !parsed->is_object())
        return fail(DECODE_ERROR);
    auto members = parsed->find("members");
    if (members == parsed->end() || !members->is_array())
        return fail(DECODE_ERROR);
    std::vector<TeamMemberKey> out;
    for (auto const& element : *members) {
        if (!element.is_object())
            return fail(DECODE_ERROR);
        TeamMemberKey key;
        key.account_id = TV_TRY(required_text(element, "accountId"));
        key.public_key = TV_TRY(optional_text(element, "publicKey"));
        out.push_back(std::move(key));
    }
    return out;
}

Result<std::optional<std::vector<TeamMemberKey>>> fetch_team_members(App& app, std::string const& token, std::string const& workspace_id)
{
    auto reply = TV_TRY(get(app, token, "/v1/vault/team-members/" + http::encode_path_segment(workspace_id)));
    if (reply.status == 403)
        return std::optional<std::vector<TeamMemberKey>> {};
    if (reply.status < 200 || reply.status > 299)
        return fail(fmt::format("team-members http {}", status_words(reply.status)));
    auto members = TV_TRY(read_team_members(reply.body));
    return std::optional<std::vector<TeamMemberKey>>(std::move(members));
}

Result<std::vector<RosterMember>> fetch_roster(App& app, std::string const& token, std::string const& workspace_id)
{
    auto reply = TV_TRY(get(app, token, teams::team_path({ workspace_id, "roster" })));
    if (reply.status < 200 || reply.status > 299)
        return fail(fmt::format("roster http {}", status_words(reply.status)));
    // The teams reader holds the roster's whole shape; any refusal of it is one decoding failure.
    auto roster = teams::read_reply(reply.body, teams::Shape::Roster);
    if (!roster)
        return fail(DECODE_ERROR);
    std::vector<RosterMember> out;
    for (auto const& member : (*roster)["activeMembers"]) {
        RosterMember read;
        read.account_id = member["accountId"].get<std::string>();
        read.email = member["email"].get<std::string>();
        if (member["name"].is_string())
            read.name = member["name"].get<std::string>();
        read.role = member["role"].get<std::string>();
        read.permissions = Json::parse(member["permissions"].dump());
        out.push_back(std::move(read));
    }
    return out;
}

bool effective_share_creds(std::string_view role, Json const& permissions)
{
    if (role == "owner")
        return true;
    if (!permissions.is_object())
        return false;
    auto found = permissions.find("shareCreds");
    return found != permissions.end() && found->is_boolean() && found->get<bool>();
}

std::optional<Bytes> usable_key(std::optional<std::string> const& text)
{
    if (!text)
        return std::nullopt;
    auto decoded = base64::decode(*text);
    if (!decoded || decoded->size() != 32)
        return std::nullopt;
    return Bytes(decoded->begin(), decoded->end());
}

nlohmann::ordered_json ReconcileReport::to_json() const
{
    return nlohmann::ordered_json { { "wrapped", wrapped }, { "rotated", rotated }, { "waiting", waiting }, { "blocked", blocked },
        { "migrated", migrated } };
}

} // namespace tovelin::pwshare
