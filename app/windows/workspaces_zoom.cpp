/*
 * Applies, steps and reads a zoom factor that is stored per workspace and site, the site being the
 * origin of a URL. zoom_active_tab looks up the active tab's address, works out the next factor
 * and hands it to apply_zoom_factor, which changes the page, stores the value and emits the event.
 * The database lock is held only for short stretches and is released before apply_zoom_factor
 * runs, because that function takes it too.
 */
#include "windows/workspaces_zoom.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_records.h"
#include "web/web_engine.h"
#include "workspaces/workspace_store_urls.h"
#include "workspaces/workspace_store_zoom.h"

#include <nlohmann/json.hpp>

namespace tovelin::windows {

// The page changes first and storing is best effort: without a database, a tab row or an origin,
// the page still zooms and the event still goes out.
void apply_zoom_factor(App& app, std::string_view group, double factor)
{
    auto info = tabs::group_info(app, group);
    if (!info || !info->active_tab)
        return;
    // Logged before the page shows the new factor: whoever sees the zoom finds the line.
    // nlohmann writes the shortest form that reads back the same value ("1.1", "1.0" as "1.0").
    auto text = nlohmann::json(factor).dump();
    // A factor of 2.0 is logged as "2", while 1.1 stays "1.1".
    if (text.ends_with(".0"))
        text.resize(text.size() - 2);
    debug::logf("zoom-changed f={} group={}", text, group);
    web::set_page_zoom(app, tabs::tab_label(*info->active_tab), factor);
    if (auto* state = app.try_state<DbState>()) {
        if (auto guard = state->db.lock_or_error()) {
            if (auto statement = (*guard)->prepare("SELECT url, workspace_id FROM tabs WHERE id = ?1");
                statement && statement->bind_all(*info->active_tab)) {
                if (auto row = statement->step(); row && *row) {
                    auto url = statement->column_text(0);
                    auto workspace = statement->column_text(1);
                    if (auto origin = workspaces::origin_of(url))
                        workspaces::zoom_set(guard->connection(), workspace, *origin, factor);
                }
            }
        }
    }
    app.emit("zoom-changed-" + std::string(group), nlohmann::json(factor));
}

void zoom_active_tab(App& app, std::string_view workspace_id, std::optional<std::string> const& window_id, std::string_view action)
{
    auto group = window_id.value_or(std::string(workspace_id));
    auto* state = app.try_state<DbState>();
    if (!state)
        return;
    std::optional<std::string> url;
    {
        auto guard = state->db.lock_or_error();
        if (!guard)
            return;
        auto value = (*guard)->query_text("SELECT url FROM tabs WHERE window_id = ?1 AND is_active = 1", group);
        if (!value || !*value)
            return;
        url = **value;
    }
    auto origin = workspaces::origin_of(*url);
    if (!origin)
        return;
    double current = 1.0;
    if (auto guard = state->db.lock_or_error())
        current = workspaces::zoom_get(guard->connection(), workspace_id, *origin);
    // The step starts from the stored factor, not from what the page shows, and from 1.0 when the
    // lock could not be taken.
    double factor = workspaces::next_zoom_factor(current, action);
    apply_zoom_factor(app, group, factor);
    // Stored under the caller's workspace id, the key that the next step reads; apply_zoom_factor
    // uses the workspace in the tab's row.
    if (auto guard = state->db.lock_or_error())
        workspaces::zoom_set(guard->connection(), workspace_id, *origin, factor);
    app.emit("zoom-changed-" + group, nlohmann::json(factor));
}

Result<double> get_url_zoom(App& app, std::string_view workspace_id, std::string_view url)
{
    // Checked before the lock, so an address without an origin answers 1.0 even when the lock
    // would fail.
    auto origin = workspaces::origin_of(url);
    if (!origin)
        return 1.0;
    auto* state = app.try_state<DbState>();
    if (!state)
        return 1.0;
    auto guard = TV_TRY(state->db.lock_or_error());
    return workspaces::zoom_get(guard.connection(), workspace_id, *origin);
}

} // namespace tovelin::windows
