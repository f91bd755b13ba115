/*
 * Forwards the view calls of the tab commands to the free functions of the same namespace and
 * lends the commands one mutex, so that they run one after another. The object has no fields of
 * its own: what it works on belongs to the App passed to each call.
 */
#include "tabs/tabs_commands_live.h"

#include "tabs/tabs_groups.h"
#include "tabs/tabs_placement.h"
#include "tabs/tabs_state.h"

#include <mutex>

namespace tovelin::tabs {

namespace {

// Serialises the asynchronous tab commands of one App.
std::mutex& tab_ops_mutex(App& app)
{
    if (auto* ops = app.try_state<TabOps>())
        return ops->lock;
    // Until TabOps is registered with the App, the mutex in the books stands in, so an early
    // command is serialised too.
    return of(app).books().early_tab_ops;
}

class LiveTabViews final : public TabViewPort {
public:
    std::optional<GroupView> group_info(App& app, std::string_view window_id) override
    {
        // The "tabs::" prefix matters here and in the methods below: inside the class the plain
        // name finds the member, not the free function.
        auto group = tabs::group_info(app, window_id);
        if (!group)
            return std::nullopt;
        return GroupView { group->workspace_id, group->window_label, group->active_tab, group->torn };
    }

    // A std::mutex is not recursive and belongs to the thread that locked it: a holder must not
    // acquire again, and must release on the same thread.
    void acquire_tab_ops(App& app) override { tab_ops_mutex(app).lock(); }
    void release_tab_ops(App& app) override { tab_ops_mutex(app).unlock(); }

    Result<void> run_on_main_await(App& app, std::function<void()> step) override { return tabs::run_on_main_await(app, std::move(step)); }

    void show_in_group(App& app, std::string_view window_id, std::string_view tab_id, std::string_view url) override
    {
        tabs::show_in_group(app, window_id, tab_id, url);
    }

    // The live record is rebuilt from the rows when it is read again.
    void drop_live(App& app, std::string_view tab_id) override { (void)tabs::drop_live(app, tab_id); }

    void set_group_active(App& app, std::string_view window_id, std::optional<std::string> tab_id) override
    {
        tabs::set_group_active(app, window_id, std::move(tab_id));
    }

    Result<std::string> group_webview(App& app, std::string_view window_id) override { return tabs::group_webview(app, window_id); }

    void ensure_tab_live(App& app, std::string_view window_id, std::string_view tab_id, std::string_view url) override
    {
        tabs::ensure_tab_live(app, window_id, tab_id, url);
    }

    void show_tab_view(App& app, std::string_view window_id, std::string_view tab_id) override { tabs::show_tab_view(app, window_id, tab_id); }
};

} // namespace

std::shared_ptr<TabViewPort> live_tab_views()
{
    return std::make_shared<LiveTabViews>();
}

} // namespace tovelin::tabs
