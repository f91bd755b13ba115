/*
 * Gives the tab commands their shared access to the view port, the database lock, window events
 * and the main thread. The port sits in a mutex-guarded slot of the App's tab state, filled on
 * first use.
 */
#include "tabs/tabs_commands_shared.h"

#include "tabs/tabs_commands_live.h"
#include "tabs/tabs_records.h"
#include "tabs/tabs_state.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

namespace tovelin::tabs {

void install_view_port(App& app, std::shared_ptr<TabViewPort> port)
{
    auto& slot = of(app).books().port;
    std::lock_guard lock(slot.mutex);
    slot.port = std::move(port);
}

// Lookup and creation share one lock, so concurrent first calls get the same port. Installing null
// makes the next call fall back to the live views.
std::shared_ptr<TabViewPort> view_port(App& app)
{
    auto& slot = of(app).books().port;
    std::lock_guard lock(slot.mutex);
    if (!slot.port)
        slot.port = live_tab_views();
    return slot.port;
}

namespace cmd {

TabViewPort& port(App& app)
{
    // The App's slot keeps the port alive; installs happen before commands run, never during them.
    return *view_port(app);
}

Result<DbGuard> lock_db(App& app)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return fail("database is not open");
    return state->db.lock_or_error();
}

// A failed tabs event returns early, so no address event follows it.
Result<void> announce(App& app, std::string_view window_id, std::optional<std::string> const& url)
{
    TV_TRY_VOID(emit_tabs_changed(app, window_id));
    if (url)
        app.emit(fmt::format("url-changed-{}", window_id), nlohmann::json(*url));
    return {};
}

Result<void> show_on_main(App& app, std::string_view window_id, std::string_view tab_id, std::string_view url)
{
    auto& views = port(app);
    // The strings are copied into the step, which owns them.
    return views.run_on_main_await(app, [&app, &views, window = std::string(window_id), tab = std::string(tab_id), address = std::string(url)] {
        views.show_in_group(app, window, tab, address);
    });
}

} // namespace cmd

} // namespace tovelin::tabs
