/*
 * Decides whether the user may write to one area of a workspace, and picks the sentence shown when
 * not. The check takes the workspace's parent from the database and the role and grants from the
 * runtime map, falling back on the stored levels of the last pull while that map is not loaded.
 * Rules then run from broad to narrow: ownership, admin, simple grants, then areas with levels.
 * What no rule settles ends in the area's general refusal.
 */
#include "sync/member_writes.h"

#include "core/sync_state.h"
#include "sync/cloud_runtime.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tovelin::sync {

namespace {

    constexpr char const* NOT_CHECKED = "Your access to this workspace hasn't been checked yet. Try again in a moment.";
    constexpr char const* VIEW_ONLY_CALENDAR = "Your access to this workspace's calendar is view only. Ask its owner for edit access.";
    constexpr char const* VIEW_ONLY_PROJECTS = "Your access to this workspace's projects is view only. Ask its owner for edit access.";
    constexpr char const* NO_PROJECT_SET
        = "Your access to this workspace's projects lets you change them, not add or delete them. Ask its owner for the Create level.";
    constexpr char const* VIEW_ONLY_FILES = "Your access to this workspace's files is view only. Ask its owner for edit access.";

    // A failed query, a missing value and an empty text all count as "no parent". Just one step up
    // is looked at, so a grandparent's membership has no effect.
    std::optional<std::string> parent_of(sql::Connection& connection, std::string_view workspace_id)
    {
        auto parent = connection.query_text("SELECT parent_id FROM workspaces WHERE id = ?1", std::string(workspace_id));
        if (!parent || !*parent || (*parent)->empty())
            return std::nullopt;
        return **parent;
    }

    // Whether the last pull listed the workspace as shared with the user in a role below admin
    // (the levels it stores name exactly those workspaces).
    bool listed_below_admin(sql::Connection& connection, std::string const& workspace_id)
    {
        auto stored = sync_state::get_state(connection, "perm_levels");
        if (!stored || !*stored)
            return false;
        // With exceptions off, unreadable text parses to a discarded value, which is not an object
        // and so counts as not listed.
        auto levels = nlohmann::json::parse(**stored, nullptr, false);
        return levels.is_object() && levels.contains(workspace_id);
    }

    std::string_view refusal(SharedArea area)
    {
        switch (area) {
        case SharedArea::Contacts:
            return "You don't have access to this workspace's contacts. Ask its owner to grant it.";
        case SharedArea::Deals:
            return "You don't have access to this workspace's pipeline. Ask its owner to grant it.";
        case SharedArea::Settings:
            return "Only the owner or an admin of this workspace can change it.";
        case SharedArea::Money:
            return "Only the owner or an admin of this workspace can change its rates and expenses.";
        case SharedArea::Links:
            return "Your role in this workspace lets you view it but not change its bookmarks or Stickies.";
        case SharedArea::Ownership:
            return "Only the owner of this workspace can delete it.";
        case SharedArea::Calendar:
            return "You don't have access to this workspace's calendar. Ask its owner to grant it.";
        case SharedArea::Emails:
            return "You don't have access to the e-mails filed in this workspace. Ask its owner to grant it.";
        case SharedArea::Projects:
        case SharedArea::ProjectSet:
            return "You don't have access to this workspace's projects. Ask its owner to grant it.";
        case SharedArea::Files:
            return "You don't have access to this workspace's files. Ask its owner to grant it.";
        }
        // Reached just for a value outside the enumerators; leaving `default` out of the switch
        // lets the compiler warn about a new area without a sentence.
        return "You don't have access to this workspace.";
    }

} // namespace

std::string files_refusal(bool view_only) { return view_only ? std::string(VIEW_ONLY_FILES) : std::string(refusal(SharedArea::Files)); }

Result<void> check_shared_write(App& app, sql::Connection& connection, std::string_view workspace_id, SharedArea area)
{
    std::string workspace(workspace_id);
    auto parent = parent_of(connection, workspace);
    if (!member_roles_loaded(app)) {
        // The parent is asked too, because a sub-workspace may have its access through the parent
        // alone.
        if (listed_below_admin(connection, workspace) || (parent && listed_below_admin(connection, *parent)))
            return fail(std::string(NOT_CHECKED));
        return {};
    }
    auto access = member_access_of(app, workspace);
    // The parent's entry stands in when the workspace has none. An entry of its own wins even if
    // it grants less than the parent's.
    if (!access && parent)
        access = member_access_of(app, *parent);
    if (!access || access->role == "owner")
        return {};
    // An admin asking for `Ownership` falls through: no later rule covers that area, so the last
    // line refuses.
    if (access->role == "admin" && area != SharedArea::Ownership)
        return {};
    if ((area == SharedArea::Contacts && access->contacts) || (area == SharedArea::Deals && access->funnel))
        return {};
    if (area == SharedArea::Links && access->role == "member")
        return {};
    // In the areas with levels, "none" passes both tests and gets the general "no access" sentence
    // at the end, while "read" or an unknown text gets the view-only one.
    if (area == SharedArea::Calendar) {
        if (access->calendar == "rw" || access->calendar == "create")
            return {};
        if (access->calendar != "none")
            return fail(std::string(VIEW_ONLY_CALENDAR));
    }
    if (area == SharedArea::Emails && access->contacts && access->emails)
        return {};
    if (area == SharedArea::Projects || area == SharedArea::ProjectSet) {
        // For `ProjectSet`, "create" passes, "rw" is told that it may change but not add or
        // delete, "read" gets the view-only sentence and "none" the general refusal.
        if (access->projects == "create" || (area == SharedArea::Projects && access->projects == "rw"))
            return {};
        // `Projects` at "rw" has returned above, so this is `ProjectSet`.
        if (access->projects == "rw")
            return fail(std::string(NO_PROJECT_SET));
        if (access->projects != "none")
            return fail(std::string(VIEW_ONLY_PROJECTS));
    }
    if (area == SharedArea::Files) {
        if (access->files == "rw" || access->files == "create")
            return {};
        if (access->files != "none")
            return fail(std::string(VIEW_ONLY_FILES));
    }
    return fail(std::string(refusal(area)));
}

} // namespace tovelin::sync
