#include "service_member_rules.h"

#include <array>

namespace tovelin::service {

namespace {

    using Json = nlohmann::json;

    std::string role_of(MembershipRecord const& membership)
    {
        if (membership.is_object() && membership.contains("role") && membership["role"].is_string())
            return membership["role"].get<std::string>();
        return "member";
    }

    // A grant counts only as the JSON value true.
    bool granted(MembershipRecord const& membership, char const* grant)
    {
        if (!membership.is_object() || !membership.contains("permissions") || !membership["permissions"].is_object())
            return false;
        auto const& permissions = membership["permissions"];
        return permissions.contains(grant) && permissions[grant].is_boolean() && permissions[grant].get<bool>();
    }

    // The access level of an area ("none", "read", "rw", "create"): the calendar's is the text the
    // owner gave, "rw" when none was given; filed e-mails are "rw" with the e-mails grant, else
    // "none" (the device reckons the same levels from the same record).
    std::string level_of(MembershipRecord const& membership, std::string_view area)
    {
        if (area == "emails")
            return granted(membership, "emails") ? "rw" : "none";
        if (membership.is_object() && membership.contains("permissions") && membership["permissions"].is_object()) {
            auto const& permissions = membership["permissions"];
            if (auto found = permissions.find(std::string(area)); found != permissions.end() && found->is_string())
                return found->get<std::string>();
        }
        return "rw";
    }

    // The collections held at an access level, and the level's area.
    char const* level_area(std::string_view collection)
    {
        if (collection == "calendar_entries" || collection == "calendar_overrides")
            return "calendar";
        if (collection == "contact_emails")
            return "emails";
        if (collection == "calendar_projects" || collection == "calendar_statuses")
            return "projects";
        return nullptr;
    }

    bool level_reads(std::string const& level) { return level != "none"; }
    // Only the two writing levels write; an unknown text reads but never writes.
    bool level_writes(std::string const& level) { return level == "rw" || level == "create"; }

    // Collections that the owner, an admin or a "member" change, never a role that only looks on.
    bool team_content(std::string_view collection)
    {
        return collection == "bookmarks" || collection == "bookmark_folders" || collection == "stickies";
    }

    // The collections whose rows follow a grant, and the grant.
    char const* grant_for(std::string_view collection)
    {
        if (collection == "contacts" || collection == "workspace_profile" || collection == "contact_emails")
            return "contacts";
        if (collection == "deals")
            return "funnel";
        return nullptr;
    }

    // Collections that only the workspace's owner or an admin changes.
    bool managed_only(std::string_view collection)
    {
        return collection == "member_roles" || collection == "categories" || collection == "billing_settings" || collection == "billing_rates"
            || collection == "expenses";
    }

    // The columns of a workspace record that every member shares; the rest is each device's own.
    constexpr std::array<char const*, 10> SHARED_SETTINGS = { "name", "colour", "logo", "homepage_url", "company_url", "search_engine",
        "parent_id", "archived_at", "auto_share_subs", "password_sharing" };

    Json field(Json const& payload, char const* key)
    {
        if (!payload.is_object() || !payload.contains(key))
            return nullptr;
        return payload[key];
    }

    std::string person_of(Json const& payload)
    {
        auto person = field(payload, "person_id");
        return person.is_string() ? person.get<std::string>() : "local";
    }

} // namespace

bool manages_workspace(MembershipRecord const& membership)
{
    auto role = role_of(membership);
    return role == "owner" || role == "admin";
}

std::optional<Json> member_view(MembershipRecord const& membership, std::string_view account, std::string_view collection, Json const& payload)
{
    if (manages_workspace(membership))
        return payload;
    // Reading needs the same grant as writing, except for the profile: its notes are for the team.
    if (auto const* grant = grant_for(collection); grant && collection != "workspace_profile" && !granted(membership, grant))
        return std::nullopt;
    if (auto const* area = level_area(collection); area && !level_reads(level_of(membership, area)))
        return std::nullopt;
    if (role_of(membership) != "member")
        return payload;
    if (collection == "expenses")
        return std::nullopt;
    if (collection == "billing_settings" && payload.is_object()) {
        auto blanked = payload;
        blanked["retainer_minor"] = nullptr;
        blanked["bill_rate_minor"] = 0;
        blanked["cost_rate_minor"] = 0;
        return blanked;
    }
    if (collection == "billing_rates" && payload.is_object()) {
        auto person = person_of(payload);
        if (person == "local") {
            auto blanked = payload;
            blanked["bill_rate"] = nullptr;
            return blanked;
        }
        if (person != account)
            return std::nullopt;
    }
    return payload;
}

std::optional<std::string> member_push_refusal(
    MembershipRecord const& membership, Json const& change, std::optional<Json> const& owner_copy, bool known)
{
    auto collection = change["collection"].get<std::string>();
    // Only the owner deletes a workspace, and the owner's own changes never come here: an admin
    // runs the workspace but cannot take it away from its owner.
    if (collection == "workspaces" && change["deleted"].get<bool>())
        return "no_write_permission";
    if (manages_workspace(membership))
        return std::nullopt;
    if (auto const* grant = grant_for(collection); grant && !granted(membership, grant))
        return "no_grant";
    if (auto const* area = level_area(collection); area && !level_writes(level_of(membership, area)))
        return "no_grant";
    // Adding or deleting a project takes the projects level "create"; "rw" changes the ones there are.
    if (collection == "calendar_projects" && (change["deleted"].get<bool>() || !known) && level_of(membership, "projects") != "create")
        return "no_grant";
    if (managed_only(collection))
        return "not_authorized";
    if (team_content(collection) && role_of(membership) != "member")
        return "not_authorized";
    if (collection == "workspaces") {
        if (!owner_copy)
            return std::nullopt;
        for (auto const* key : SHARED_SETTINGS) {
            if (field(change["payload"], key) != field(*owner_copy, key))
                return "not_authorized";
        }
    }
    return std::nullopt;
}

} // namespace tovelin::service
