#pragma once

#include "core/app.h"
#include "support/workspaces_object.h"
#include "tabs/tabs.h"

#include <functional>
#include <memory>
#include <string>

namespace tovelin::testing {

// A test's tab views: each call runs the test's function; without one it answers as an App
// without a window layer ("no tab view builder installed", nothing, not capturing).
class TabViewsDouble final : public tabs::Views {
public:
    std::function<Result<void>(std::string const& window_label, std::string const& workspace_id, std::string const& tab_id, std::string const& url)>
        on_build_tab_webview;
    std::function<void(std::string const& window_label)> on_lift_chrome;
    std::function<void(std::string const& tab_id)> on_tab_closed;
    std::function<bool(std::string const& view_label)> on_is_capturing;

    Result<void> build_tab_webview(
        std::string const& window_label, std::string const& workspace_id, std::string const& tab_id, std::string const& url) override
    {
        if (!on_build_tab_webview)
            return fail("no tab view builder installed");
        return on_build_tab_webview(window_label, workspace_id, tab_id, url);
    }
    void lift_chrome(std::string const& window_label) override
    {
        if (on_lift_chrome)
            on_lift_chrome(window_label);
    }
    void tab_closed(std::string const& tab_id) override
    {
        if (on_tab_closed)
            on_tab_closed(tab_id);
    }
    bool is_capturing(std::string const& view_label) override { return on_is_capturing && on_is_capturing(view_label); }
};

// Makes the App's tabs and workspaces objects the way start-up does, around doubles the App owns
// (reached with tab_views_double(app) and workspace_services_double(app)).
inline void add_tabs_and_workspaces(App& app)
{
    add_workspaces(app);
    app.states().manage(std::make_unique<TabViewsDouble>(), "TabViewsDouble");
    app.states().manage(std::make_unique<tabs::Tabs>(app, app.state<TabViewsDouble>()), "Tabs");
}

inline TabViewsDouble& tab_views_double(App& app) { return app.state<TabViewsDouble>(); }

} // namespace tovelin::testing
