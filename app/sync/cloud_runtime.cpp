#include "sync/cloud_runtime.h"

#include "core/app.h"
#include "sync/sync.h"

#include <atomic>
#include <mutex>
#include <set>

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
    std::map<std::string, std::string, std::less<>> map;
    for (auto const& [workspace, role] : roles)
        map[workspace] = role;
    auto& state = runtime(app);
    std::lock_guard lock(state.roles_mutex);
    state.roles = std::move(map);
}

bool note_grant_backfill_attempt(App& app, std::string const& workspace_id)
{
    auto& state = runtime(app);
    std::lock_guard lock(state.sets_mutex);
    return state.grant_attempted.insert(workspace_id).second;
}

bool note_unknown_collection(App& app, std::string const& collection)
{
    auto& state = runtime(app);
    std::lock_guard lock(state.sets_mutex);
    return state.unknown_seen.insert(collection).second;
}

std::stop_token round_stop(App& app) { return runtime(app).stop.get_token(); }

void request_round_stop(App& app) { runtime(app).stop.request_stop(); }

std::int64_t mail_next_poll(App& app) { return runtime(app).next_mail_poll.load(); }

void set_mail_next_poll(App& app, std::int64_t unix_seconds) { runtime(app).next_mail_poll.store(unix_seconds); }

} // namespace tovelin::sync
