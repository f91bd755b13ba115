#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/expected.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Bringing other devices' and other members' changes in: the memberships the user holds, the
// pull round from the stored cursor, and the full pull of one workspace.
namespace tovelin::sync {

class SyncSession;

// The sync state that keeps the memberships list last read from the service (by the sync round or
// the teams screens), so that out of reach the user's roles stay what they were.
inline constexpr char const* MEMBERSHIPS_SEEN_STATE = "memberships_seen";

// One membership of the user in a shared workspace.
struct MemberWs {
    std::string workspace_id;
    std::string role { "member" };
    bool contacts { false };
    bool funnel { false };
    // The calendar level (the text given, "rw" when none) and the e-mails grant, as `perm_levels` reads them.
    std::string calendar { "rw" };
    bool emails { false };
    std::string projects { "rw" }; // the projects level, read the same way
    std::string files { "rw" };    // the files level, read the same way
};

// GET /v1/teams/memberships: the reply's "memberships" array. A reply without that array is a
// failed fetch, never an empty list: an empty list would purge every shared workspace here.
[[nodiscard]] Result<nlohmann::json> fetch_memberships(App&, std::string const& token);
// The memberships in reply order (items without a text "workspaceId" left out), or the message.
[[nodiscard]] Result<std::vector<MemberWs>> member_workspaces_with_roles(App&, std::string const& token);
[[nodiscard]] Result<std::vector<std::string>> member_workspace_ids(App&, std::string const& token);

// The collections whose stored rows a round changed, so that a change is announced only to the
// screens that draw one of them. `unnamed`: something changed that no collection names (rows the access
// step removed for a membership or a grant gone), which any screen may draw.
struct AppliedKinds {
    std::set<std::string, std::less<>> collections;
    bool unnamed { false };

    // Whether a screen that draws the collections `drawn` may show something else now.
    [[nodiscard]] bool touches(std::span<std::string_view const> drawn) const;
};

// The records a pull round received, and the collections of those that changed a stored row.
struct PullCount {
    std::uint64_t records { 0 };
    AppliedKinds kinds;
};

// One pull round: the access step, then every page after the stored cursor, each applied in
// slices (apply_page_in_slices) with the change triggers quiet and the cursor stored with its last
// slice. Answers the records received, or the message ("auth401: …", "upgrade426: …", "error
// sending request for url (…)", "pull failed: HTTP {n}", "error decoding response body: …",
// PAGE_TARGET_CHANGED, a database error). Signed out: 0, nothing sent. Blocks.
[[nodiscard]] Result<std::uint64_t> sync_pull(App&, DbState&, SyncSession&);
// The same round, answering besides the count what it brought by collection.
[[nodiscard]] Result<PullCount> sync_pull_by_kind(App&, DbState&, SyncSession&);

// The whole history of one workspace from position 0, applied by the same rules; the stored
// cursor is neither read nor moved. Answers the records received, or the message. Blocks.
[[nodiscard]] Result<std::uint64_t> pull_workspace_backfill(App&, std::string const& token, std::string const& workspace_id);

} // namespace tovelin::sync
