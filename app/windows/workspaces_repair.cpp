/*
 * Drops stored web state in three ways. A store repair checks the id, asks the workspace's window
 * to close, waits, and then removes the folder that store_folder names, ending in an event whether
 * or not the removal worked. Clearing one site derives a host from the tab's address and leaves
 * the rest to the engine on the main thread. Clearing sentinels also gives back the cookie-replay
 * claim that restore_session_cookies takes, so database reads, window state and the shared claims
 * meet there.
 */
#include "windows/workspaces_repair.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/window_labels.h"
#include "tabs/tabs_records.h"
#include "vault/sessioncookies.h"
#include "web/web_engine.h"
#include "windows/windows_state.h"
#include "windows/workspaces_navigation.h"
#include "windows/workspaces_open.h"
#include "windows/workspaces_tab_view.h"
#include "workspaces/workspace_store_profiles.h"
#include "workspaces/workspace_store_record.h"
#include "workspaces/workspace_store_urls.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace tovelin::windows {

namespace {

// Time for the closing window's views to let go of the store before it is removed.
constexpr auto REPAIR_DELAY = std::chrono::milliseconds(1200);

// The text form every workspace id has: made here a UUID, brought by sync an id of the same
// alphabet. The id names a folder, so nothing else may pass.
bool has_workspace_id_form(std::string_view id)
{
    // The empty id needs its own test, because all_of is true for an empty range.
    if (id.empty() || id.size() > 128)
        return false;
    // Spelled-out ranges keep the test free of the locale and refuse dots and slashes: "ws_1"
    // passes, "../x" does not.
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

} // namespace

Result<void> check_workspace_id(App& app, std::string_view workspace_id)
{
    if (!has_workspace_id_form(workspace_id))
        return fail("invalid workspace id: it may hold only letters, digits, - and _");
    auto* state = app.try_state<DbState>();
    if (!state)
        return fail("state not managed: DbState");
    // The lock ends with this function, so repair_workspace_storage goes on to close windows
    // without holding it.
    auto guard = TV_TRY(state->db.lock_or_error());
    auto rows = TV_TRY(guard->query_i64("SELECT COUNT(*) FROM workspaces WHERE id = ?1", workspace_id));
    if (rows.value_or(0) == 0)
        return fail(fmt::format("unknown workspace: {}", workspace_id));
    return {};
}

Result<void> repair_workspace_storage(App& app, std::string_view workspace_id)
{
    TV_TRY_VOID(check_workspace_id(app, workspace_id));
    // The callbacks below run after this call has returned, when the caller's string_view may be
    // gone, so each one captures its own copy of the id.
    auto id = std::string(workspace_id);
    debug::logf("crash repair ws={} : removing the WebKit data store", id);
    close_workspace_windows(app, { id });
    auto scheduled = app.scheduler().after(REPAIR_DELAY, "workspace store repair", [&app, id] {
        // False only when the loop is gone at shutdown.
        (void)app.shell().post_to_main([&app, id] {
            auto reopen = [&app, id](bool removed) {
                if (removed)
                    debug::logf("crash repair ws={}: WebKit data store removed", id);
                else
                    debug::logf("crash repair ws={}: remove failed", id);
                app.emit("workspace-repair-reopen", nlohmann::json(id));
            };
            auto folder = store_folder(app, id);
            // Without a folder there is nothing to remove, but the event still goes out, so a
            // listener waiting to reopen the workspace is not left hanging.
            if (!folder) {
                reopen(false);
                return;
            }
            app.shell().remove_data_store(*folder, [reopen](shell::Expected<void> done) { reopen(done.has_value()); });
        });
    });
    if (scheduled == 0)
        debug::logf("crash repair ws={}: remove failed", id);
    return {};
}

Result<void> clear_site_data(App& app, std::string_view tab_id)
{
    auto url = tab_url(app, tab_id);
    if (!url)
        return fail("tab not found");
    auto origin = workspaces::origin_of(*url);
    if (!origin)
        return fail("this page has no clearable site data");
    auto after_scheme = origin->substr(origin->find("://") == std::string::npos ? 0 : origin->find("://") + 3);
    auto host = after_scheme.substr(0, after_scheme.find(':'));
    if (host.empty())
        return fail("this page has no clearable site data");
    debug::logf("clear_site_data tab={} origin={}", tab_id, *origin);
    auto label = tabs::tab_label(tab_id);
    // False only when the loop is gone at shutdown.
    (void)app.shell().post_to_main([&app, label, host] { web::clear_site_data(app, label, host); });
    return {};
}

void clear_profile_sentinels(App& app, std::string_view workspace_id)
{
    // The workspace's own id is in the list before the database is asked, so it is handled even
    // when the lock or the query fails.
    std::vector<std::string> ids { std::string(workspace_id) };
    std::vector<std::string> subs;
    if (auto* state = app.try_state<DbState>()) {
        if (auto guard = state->db.lock_or_error()) {
            if (auto statement = (*guard)->prepare("SELECT id FROM workspaces WHERE parent_id = ?1"); statement && statement->bind_all(workspace_id)) {
                while (true) {
                    auto row = statement->step();
                    // An error ends the loop just as the last row does; the ids read so far are
                    // kept.
                    if (!row || !*row)
                        break;
                    subs.push_back(statement->column_text(0));
                }
            }
        }
    }
    // Runs after the database lock is released. A sub-workspace with an open window is still in
    // use, so its sentinels and its replay claim stay as they are.
    for (auto const& sub : subs) {
        if (!app.shell().has_window(window_labels::main_window(sub)))
            ids.push_back(sub);
    }
    workspaces::clear_sentinels_of(app, ids);
    for (auto const& id : ids)
        sessioncookies::profile_closed(windows::window_books(app).booted_cookies, id);
}

} // namespace tovelin::windows
