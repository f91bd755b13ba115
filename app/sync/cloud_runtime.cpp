/*
 * Reads and replaces the per-App sync state held by the Sync object. Role and grant maps are
 * replaced together under `roles_mutex` and read back as copies, so callers hold no reference into
 * them once the lock is gone. The run's two "seen already" sets share `sets_mutex`, while the stop
 * signal and the mail poll time are used without either lock.
 */
#include "sync/cloud_runtime.h"

#include "core/app.h"
#include "sync/sync.h"

#include <atomic>
#include <mutex>
#include <set>
#include <tuple>

namespace tovelin::sync {

namespace {

    RuntimeState& runtime(App& app) { return of(app).runtime(); }

} // namespace

std::optional<std::string> member_role_of(App& app, std::string_view workspace_id)
{
    auto& state = runtime(app);
    std::lock_guard lock(state.roles_mutex);
    if (!state.roles)
        return std::nullopt;
    auto found = state.roles->find(workspace_id);
    if (found == state.roles->end())
        return std::nullopt;
    return found->second;
}

bool member_roles_loaded(App& app)
{
    auto& state = runtime(app);
    std::lock_guard lock(state.roles_mutex);
    return state.roles.has_value();
}

void set_member_roles(App& app, std::vector<std::pair<std::string, std::string>> const& roles)
{
    // Each entry gets the defaults of `MemberAccess`: contacts, funnel and e-mails off, but
    // calendar, projects and files at "rw".
    std::vector<std::pair<std::string, MemberAccess>> access;
    for (auto const& [workspace, role] : roles)
        access.emplace_back(workspace, MemberAccess { role });
    set_member_access(app, access);
}

void set_member_access(App& app, std::vector<std::pair<std::string, MemberAccess>> const& access)
{
    // Both maps are built before the lock is taken, so readers wait just for the two moves below.
    std::map<std::string, std::string, std::less<>> roles;
    std::map<std::string, RuntimeState::Grants, std::less<>> grants;
    for (auto const& [workspace, entry] : access) {
        roles[workspace] = entry.role;
        // Filled by position: the values must stay in the order in which `Grants` declares its
        // fields.
        grants[workspace] = { entry.contacts, entry.funnel, entry.calendar, entry.emails, entry.projects, entry.files };
    }
    auto& state = runtime(app);
    std::lock_guard lock(state.roles_mutex);
    // Even an empty list sets the optional, so `member_roles_loaded` then answers true and a
    // lookup means "no membership" instead of "not known yet".
    state.roles = std::move(roles);
    state.grants = std::move(grants);
}

std::optional<MemberAccess> member_access_of(App& app, std::string_view workspace_id)
{
    // One lock spans both lookups, so role and grants come from the same replacement.
    auto& state = runtime(app);
    std::lock_guard lock(state.roles_mutex);
    if (!state.roles)
        return std::nullopt;
    auto role = state.roles->find(workspace_id);
    if (role == state.roles->end())
        return std::nullopt;
    MemberAccess access { role->second };
    if (auto grant = state.grants.find(workspace_id); grant != state.grants.end()) {
        access.contacts = grant->second.contacts;
        access.funnel = grant->second.funnel;
        access.calendar = grant->second.calendar;
        access.emails = grant->second.emails;
        access.projects = grant->second.projects;
        access.files = grant->second.files;
    }
    return access;
}

bool note_grant_backfill_attempt(App& app, std::string const& workspace_id)
{
    auto& state = runtime(app);
    std::lock_guard lock(state.sets_mutex);
    // `insert` reports whether the id was new, which makes test and mark one step under the lock:
    // of two threads, one gets true.
    return state.grant_attempted.insert(workspace_id).second;
}

bool note_unknown_collection(App& app, std::string const& collection)
{
    auto& state = runtime(app);
    std::lock_guard lock(state.sets_mutex);
    return state.unknown_seen.insert(collection).second;
}

std::stop_token round_stop(App& app) { return runtime(app).stop.get_token(); }

// A stop request can't be taken back: tokens fetched from this source afterwards report it too.
void request_round_stop(App& app) { runtime(app).stop.request_stop(); }

std::int64_t mail_next_poll(App& app) { return runtime(app).next_mail_poll.load(); }

void set_mail_next_poll(App& app, std::int64_t unix_seconds) { runtime(app).next_mail_poll.store(unix_seconds); }

} // namespace tovelin::sync
