/*
 * Fetches member keys, rosters and backfill pages from the server and turns them into typed
 * values. Each fetch sends its request through get, judges the HTTP status itself, and then passes
 * the body to a reader that accepts the whole reply or none of it. That strictness matters because
 * the reconcile run revokes holders it does not find in these lists. The permission and key checks
 * at the end are the shared rules by which members are counted as entitled or usable.
 */
#include "pwshare/pwshare.h"

#include "core/base64.h"
#include "core/http_client.h"
#include "sync/sync_api.h"

#include <fmt/format.h>

#include <limits>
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
    // Unlike optional_text, this refuses null as well as an absent member.
    Result<std::string> required_text(Json const& object, char const* key)
    {
        auto found = object.find(key);
        if (found == object.end() || !found->is_string())
            return fail(DECODE_ERROR);
        return found->get<std::string>();
    }

    // Required members of a backfill record; any mismatch makes the whole page unreadable.
    std::optional<std::string> text_of(Json const& object, char const* key)
    {
        auto found = object.find(key);
        if (found == object.end() || !found->is_string())
            return std::nullopt;
        return found->get<std::string>();
    }
    // Accepts only a JSON boolean; 0, 1 or "true" make the field unreadable.
    std::optional<bool> flag_of(Json const& object, char const* key)
    {
        auto found = object.find(key);
        if (found == object.end() || !found->is_boolean())
            return std::nullopt;
        return found->get<bool>();
    }
    // The library stores a parsed non-negative number as unsigned, and is_number_integer is true
    // for that too, so the unsigned case has to come first. 9223372036854775808 is one above the
    // signed maximum and gives none instead of wrapping negative, -5 takes the second branch, and
    // 1.0 is a float and gives none.
    std::optional<std::int64_t> integer_of(Json const& object, char const* key)
    {
        auto found = object.find(key);
        if (found == object.end())
            return std::nullopt;
        if (found->is_number_unsigned())
            return found->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                ? std::optional<std::int64_t>(static_cast<std::int64_t>(found->get<std::uint64_t>()))
                : std::nullopt;
        if (found->is_number_integer())
            return found->get<std::int64_t>();
        return std::nullopt;
    }

    struct Reply {
        int status { 0 };
        std::string body;
    };

    // Fails only when send yields no reply. The status is handed on unjudged, because 403 and 404
    // carry meanings of their own for the callers.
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

// The library would silently keep one of two equal keys, so a callback records the keys of each
// open object on a stack and flags a repeat. {"a":1,"a":2} is refused, while {"a":{"a":1}} passes
// because the inner object has its own set.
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
        // Returning true keeps the value; false would drop it from the result.
        return true;
    };
    // The last argument turns exceptions off, so malformed text comes back as a discarded value,
    // which is tested next.
    auto parsed = Json::parse(text, watch, false);
    if (parsed.is_discarded() || duplicate)
        return std::nullopt;
    return parsed;
}

// Gives 404 as "404 Not Found" and a code outside the table, such as 418, as "418 <unknown status
// code>".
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

// A single missing or mistyped field in the vault or in any entry refuses the whole page, so a
// caller never stores part of one along with its nextSince. Members not named here are ignored.
std::optional<BackfillResp> read_backfill(std::string_view body)
{
    auto parsed = parse_strict(body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    auto vault = parsed->find("vault");
    auto entries = parsed->find("entries");
    auto more = flag_of(*parsed, "more");
    auto next = integer_of(*parsed, "nextSince");
    // The end checks stand before the type checks because dereferencing an end iterator is not
    // allowed.
    if (vault == parsed->end() || !vault->is_object() || entries == parsed->end() || !entries->is_array() || !more || !next)
        return std::nullopt;
    BackfillResp page;
    auto vault_id = text_of(*vault, "vaultId");
    auto kind = text_of(*vault, "kind");
    auto inherit = flag_of(*vault, "inheritParent");
    auto updated = integer_of(*vault, "updatedAt");
    auto deleted = flag_of(*vault, "deleted");
    if (!vault_id || !kind || !inherit || !updated || !deleted)
        return std::nullopt;
    page.vault = BackfillVault { *vault_id, *kind, std::nullopt, *inherit, *updated, *deleted };
    // Absent and null both mean no workspace; any other type that is not text refuses the page.
    if (auto workspace = vault->find("workspaceId"); workspace != vault->end() && !workspace->is_null()) {
        if (!workspace->is_string())
            return std::nullopt;
        page.vault.workspace_id = workspace->get<std::string>();
    }
    for (auto const& element : *entries) {
        if (!element.is_object())
            return std::nullopt;
        auto entry_id = text_of(element, "entryId");
        auto entry_vault = text_of(element, "vaultId");
        auto blob = text_of(element, "encBlob");
        auto entry_updated = integer_of(element, "updatedAt");
        auto entry_deleted = flag_of(element, "deleted");
        if (!entry_id || !entry_vault || !blob || !entry_updated || !entry_deleted)
            return std::nullopt;
        page.entries.push_back(BackfillEntry { *entry_id, *entry_vault, *blob, *entry_updated, *entry_deleted });
    }
    page.more = *more;
    page.next_since = *next;
    return page;
}

// Separates three outcomes: a readable page, a 404 as NoBackfill, and the default answer for a
// failed request, another bad status or an unreadable body.
BackfillAnswer fetch_backfill_page(App& app, std::string const& token, std::string const& vault_id, std::int64_t since)
{
    auto reply = get(app, token, "/v1/vault/team-backfill/" + http::encode_path_segment(vault_id) + "?since=" + std::to_string(since));
    if (!reply)
        return {};
    // Tested before the range check, which would otherwise fold it into the general failure.
    if (reply->status == 404)
        return BackfillAnswer { BackfillAnswer::Kind::NoBackfill, std::nullopt };
    if (reply->status < 200 || reply->status > 299)
        return {};
    auto page = read_backfill(reply->body);
    if (!page)
        return {};
    return BackfillAnswer { BackfillAnswer::Kind::Page, std::move(page) };
}

// One bad record fails the whole list instead of being skipped. A shortened list would look to the
// reconcile run like members who had lost their entitlement.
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
        // A member who has published no key is a normal case and stays in the list with an empty
        // key.
        key.public_key = TV_TRY(optional_text(element, "publicKey"));
        out.push_back(std::move(key));
    }
    return out;
}

// A 403 is a successful result holding no list, which share_status reads as this account not
// owning the sharing. Other statuses outside 200 to 299 are errors, for example "team-members http
// 500 Internal Server Error".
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

// Returns active members only. The fields are read below without checks of their own, so this
// depends on read_reply having refused a body of the wrong shape.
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
        // The name may be something other than text, such as null; it is then left empty and
        // labels fall back to the email.
        if (member["name"].is_string())
            read.name = member["name"].get<std::string>();
        read.role = member["role"].get<std::string>();
        // Going through text rebuilds the value as the Json type that effective_share_creds takes.
        read.permissions = Json::parse(member["permissions"].dump());
        out.push_back(std::move(read));
    }
    return out;
}

// An owner passes whatever the permissions say. Everyone else, admins included, needs shareCreds
// to be exactly true: a missing member, null, 1 or "true" all count as no.
bool effective_share_creds(std::string_view role, Json const& permissions)
{
    if (role == "owner")
        return true;
    if (!permissions.is_object())
        return false;
    auto found = permissions.find("shareCreds");
    return found != permissions.end() && found->is_boolean() && found->get<bool>();
}

// Text that does not decode, or decodes to any length but 32 bytes, is treated like a key never
// published, so the reconcile run leaves that member waiting instead of wrapping to it.
std::optional<Bytes> usable_key(std::optional<std::string> const& text)
{
    if (!text)
        return std::nullopt;
    auto decoded = base64::decode(*text);
    if (!decoded || decoded->size() != 32)
        return std::nullopt;
    return Bytes(decoded->begin(), decoded->end());
}

// The ordered type keeps the members in the order written here.
nlohmann::ordered_json ReconcileReport::to_json() const
{
    return nlohmann::ordered_json { { "wrapped", wrapped }, { "rotated", rotated }, { "waiting", waiting }, { "blocked", blocked },
        { "migrated", migrated } };
}

} // namespace tovelin::pwshare
