#include "windows/workspaces_repair.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "tabs/tabs_records.h"
#include "vault/sessioncookies.h"
#include "web/web_engine.h"
#include "windows/workspaces_navigation.h"
#include "windows/workspaces_open.h"
#include "windows/workspaces_tab_view.h"
#include "workspaces/workspace_store_profiles.h"
#include "workspaces/workspace_store_record.h"
#include "workspaces/workspace_store_urls.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

namespace tovelin::workspaces {

namespace {

std::atomic<std::int64_t> REPAIR_DELAY_MS { 1200 };

} // namespace

void set_repair_delay(std::chrono::milliseconds delay)
{
    REPAIR_DELAY_MS.store(delay.count());
}

void repair_workspace_storage(App& app, std::string_view workspace_id)
{
    auto id = std::string(workspace_id);
    debug::logf("crash repair ws={} : removing the WebKit data store", id);
    close_workspace_windows(app, { id });
    auto delay = std::chrono::milliseconds(REPAIR_DELAY_MS.load());
    bool started = app.pool().spawn([&app, id, delay] {
        std::this_thread::sleep_for(delay);
        (void)app.shell().post_to_main([&app, id] {
            auto reopen = [&app, id](bool removed) {
                if (removed)
                    debug::logf("crash repair ws={}: WebKit data store removed", id);
                else
                    debug::logf("crash repair ws={}: remove failed", id);
                app.emit("workspace-repair-reopen", nlohmann::json(id));
            };
            auto folder = store_folder(app, id);
            if (!folder) {
                reopen(false);
                return;
            }
            app.shell().remove_data_store(*folder, [reopen](shell::Expected<void> done) { reopen(done.has_value()); });
        });
    });
    if (!started)
        debug::logf("crash repair ws={}: remove failed", id);
}

Result<void> clear_site_data(App& app, std::string_view tab_id)
{
    auto url = tab_url(app, tab_id);
    if (!url)
        return fail("tab not found");
    auto origin = workspace_store::origin_of(*url);
    if (!origin)
        return fail("this page has no clearable site data");
    auto after_scheme = origin->substr(origin->find("://") == std::string::npos ? 0 : origin->find("://") + 3);
    auto host = after_scheme.substr(0, after_scheme.find(':'));
    if (host.empty())
        return fail("this page has no clearable site data");
    debug::logf("clear_site_data tab={} origin={}", tab_id, *origin);
    auto label = tabs::tab_label(tab_id);
    (void)app.shell().post_to_main([&app, label, host] { webkit::clear_site_data(app, label, host); });
    return {};
}

} // namespace tovelin::workspaces

namespace tovelin::workspace_store {

void clear_profile_sentinels(App& app, std::string_view workspace_id)
{
    std::vector<std::string> ids { std::string(workspace_id) };
    std::vector<std::string> subs;
    if (auto* state = app.try_state<DbState>()) {
        if (auto guard = state->db.lock_or_error()) {
            if (auto statement = (*guard)->prepare("SELECT id FROM workspaces WHERE parent_id = ?1"); statement && statement->bind_all(workspace_id)) {
                while (true) {
                    auto row = statement->step();
                    if (!row || !*row)
                        break;
                    subs.push_back(statement->column_text(0));
                }
            }
        }
    }
    for (auto const& sub : subs) {
        if (!app.shell().has_window("ws_" + safe_label(sub)))
            ids.push_back(sub);
    }
    clear_sentinels_of(ids);
    for (auto const& id : ids)
        sessioncookies::profile_closed(id);
}

} // namespace tovelin::workspace_store
