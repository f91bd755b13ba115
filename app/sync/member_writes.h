#pragma once

#include "core/app.h"
#include "core/expected.h"
#include "core/sql.h"

#include <string_view>

// What the signed-in user may change in a workspace someone else shared with them. Every command
// that writes a synced row of a workspace asks here first: the screens hide what a member may not
// touch, but a command can be called without them, and whatever it writes here is pushed to the
// owner. The service checks the same rules again on every push.
namespace tovelin::sync {

enum class SharedArea {
    Contacts, // its contacts, the e-mails filed against them and the client profile: the contacts grant
    Deals,    // its deals pipeline: the funnel grant
    Settings, // the workspace itself (name, look, nesting, archive, sharing), its job roles and categories: owner or admin
    Money,    // its rate bands and expenses: owner or admin (a plain member is shown none of them)
    Links,    // its bookmarks and Stickies: the owner, an admin or a member, never a role that only looks on
    Ownership, // deleting the workspace for good: its owner
    Calendar, // its calendar entries, tasks and their series: the calendar level "rw" (or "create")
    Emails,   // the e-mails filed against its contacts: the e-mails grant, beside the contacts grant
    Projects, // its projects and their board columns: the projects level "rw" (or "create")
    ProjectSet, // adding or deleting one of its projects: the projects level "create"
    Files,      // adding and changing its files and folders: the files level "rw" (or "create")
};

// Answers nothing when the user may change `area` of the workspace, else the sentence the user
// sees. A workspace of the user's own (no membership, or the role "owner") allows everything; an
// admin everything but `Ownership`; a "member" `Links` and the areas of its grants; any other role
// only the areas of its grants. The calendar's level grants `Calendar` at "rw" or "create" (a level
// that was not given is "rw"; "none", "read" or any other text do not), whatever the role; filed
// e-mails need both the contacts and the e-mails grants. The projects level grants `Projects` at "rw"
// or "create" and `ProjectSet` at "create" alone (a level that was not given is "rw"); the files
// level grants `Files` at "rw" or "create". A sub-workspace with no membership of its own follows
// its parent. Before this run's first memberships fetch,
// a workspace the last pull listed as shared with the user as neither owner nor admin is refused,
// since its grants are not known yet. The database lock is held by the caller.
[[nodiscard]] Result<void> check_shared_write(App&, sql::Connection&, std::string_view workspace_id, SharedArea area);

// The sentence of a refused files request: view only, or no access at all.
[[nodiscard]] std::string files_refusal(bool view_only);

} // namespace tovelin::sync
