#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

// What a team member may read and write of a workspace that someone else owns, as the product API
// enforces it on every pull and push. The owner and admins see and change everything; anyone else
// holds the workspace's contacts only with the contacts grant and its deals only with the funnel
// grant, and changes neither without it; calendar entries are seen unless the calendar level is
// "none" and changed only at "rw" or "create", filed e-mails seen and changed only with the
// e-mails grant, projects and their board columns likewise by the projects level; a plain "member" gets none of the workspace's money (retainer and rates blanked,
// other people's rate bands and all expenses left out); the workspace's own record, settings,
// job roles, categories, billing settings, rate bands and expenses are changed only by its owner
// or an admin, its bookmarks and Stickies by them and plain members.
namespace tovelin::service {

// The membership record of the account in the workspace ({"role", "permissions", ...}).
using MembershipRecord = nlohmann::json;

[[nodiscard]] bool manages_workspace(MembershipRecord const& membership);

// The payload a pull hands the account for one record of a workspace it belongs to: none when the
// account may not see it, else the payload itself or a copy with what it may not see blanked.
// `account` is the reader's account id (its own rate bands stay whole). A deletion (null payload)
// passes when the record itself would.
[[nodiscard]] std::optional<nlohmann::json> member_view(MembershipRecord const& membership, std::string_view account,
    std::string_view collection, nlohmann::json const& payload);

// Why a pushed change of a member (not the owner) to the workspace is refused, or nothing. No
// member, an admin neither, deletes the workspace record itself.
// `owner_copy` is the owner's latest payload of the same record, when there is one: a member's
// copy of the workspace record goes through only when its shared settings equal the owner's (the
// device writes its own window place and last visit into the same row).
// `known` tells whether the workspace holds the record already (from any account): projects are
// changed at the projects level "rw", added or deleted only at "create".
[[nodiscard]] std::optional<std::string> member_push_refusal(MembershipRecord const& membership, nlohmann::json const& change,
    std::optional<nlohmann::json> const& owner_copy, bool known);

} // namespace tovelin::service
