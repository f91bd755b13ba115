#pragma once

#include "core/app.h"
#include "core/sql.h"
#include "sync/cloud_pull.h"

#include <cstdint>
#include <string>
#include <vector>

// The member block of the sync cycle: the one-time backfill of every shared workspace, the role
// map and grants, the once-per-account purge, the scrub of what a member may not hold (once for
// each new plain membership), the backfill of new memberships and the CRM grants.
namespace tovelin::sync {

// Blanks and removes the financial rows of workspaces where the user is a plain member, without
// queuing anything for the server. Lock held by the caller; answers the rows touched.
std::uint64_t scrub_member_financials(sql::Connection&, std::vector<MemberWs> const& memberships, std::string const& account_id);

struct CrmOwed {
    std::string workspace_id;
    bool contacts { false };
    bool funnel { false };
};
// Removes the contacts and deals of workspaces whose grant is absent (nothing queued) and answers
// the granted collections still owed a backfill. Lock held by the caller.
std::vector<CrmOwed> enforce_crm_permissions(sql::Connection&, std::vector<MemberWs> const& memberships);

// Steps 5 to 12 of a cycle. False when the role-map fetch failed (the later steps were skipped).
bool run_member_block(App&, std::string const& token, std::string const& account_id);

} // namespace tovelin::sync
