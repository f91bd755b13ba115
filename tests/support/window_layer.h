#pragma once

#include "support/view_objects.h"
#include "windows/windows_module.h"

#include <memory>

namespace tovelin::testing {

// The window layer as start-up sets it up: the tabs and workspaces objects call the window
// layer's own implementation (through the doubles, so a test may still replace one call), then
// the layer registers its states and hooks.
// For an App whose tabs and workspaces objects were made with add_tabs_and_workspaces.
inline void wire_window_layer(App& app)
{
    auto calls = std::make_shared<windows::WindowLayerCalls>(app);
    auto& views = tab_views_double(app);
    views.on_build_tab_webview = [calls](std::string const& window, std::string const& workspace, std::string const& tab, std::string const& url) {
        return calls->build_tab_webview(window, workspace, tab, url);
    };
    views.on_lift_chrome = [calls](std::string const& window) { calls->lift_chrome(window); };
    views.on_tab_closed = [calls](std::string const& tab) { calls->tab_closed(tab); };
    views.on_is_capturing = [calls](std::string const& label) { return calls->is_capturing(label); };
    workspace_services_double(app).on_close_workspace_windows = [calls](std::vector<std::string> const& ids) { calls->close_workspace_windows(ids); };
    windows::install_window_layer(app);
}

inline void add_window_layer(App& app)
{
    add_tabs_and_workspaces(app);
    wire_window_layer(app);
}

} // namespace tovelin::testing
