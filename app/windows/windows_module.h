#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/menu.h"
#include "shell.h"
#include "tabs/tabs.h"
#include "workspaces/workspace_store_services.h"

#include <optional>
#include <string>
#include <vector>

// Start-up's entry points into the window layer.
namespace tovelin::windows {

// What the tabs and the workspace commands call in the window layer: start-up hands one of these
// to the tabs object and the workspaces object. The workspace services not listed here belong to
// subsystems not built yet and keep their defaults.
class WindowLayerCalls final : public tabs::Views, public workspaces::Services {
public:
    explicit WindowLayerCalls(App& app)
        : m_app(app)
    {
    }
    Result<void> build_tab_webview(
        std::string const& window_label, std::string const& workspace_id, std::string const& tab_id, std::string const& url) override;
    void lift_chrome(std::string const& window_label) override;
    void tab_closed(std::string const& tab_id) override;
    bool is_capturing(std::string const& view_label) override;
    void close_workspace_windows(std::vector<std::string> const& workspace_ids) override;
    Result<void> team_share_sub(std::string const& parent_id, std::string const& sub_id) override;

private:
    App& m_app;
};

// Routes the menu bar's items to the focused window's tab: start-up hands it to the menu's install.
class MenuRouting final : public menu::Routing {
public:
    explicit MenuRouting(App& app)
        : m_app(app)
    {
    }
    std::vector<std::string> open_workspaces() override;
    std::optional<std::string> current_tab(std::string const& group) override;
    bool page_owns_find(std::string const& tab) override;
    void dispatch_shortcut(std::string const& tab, std::string const& key) override;
    void download_current(std::string const& view_label) override;

private:
    App& m_app;
};

// Gives the window commands their bodies. Before the first call is served.
void register_window_commands(commands::Registry& registry);
// Registers the managed states (OpenWorkspaces, Groups, TabViews, TabOps, TornWindows,
// PreserveTorn, WindowBooks) and brings an installed menu's items up to date. Main thread, once,
// after the database state, the tabs and workspaces objects and the web subsystem (`web::Web`)
// exist.
void install_window_layer(App&);
// A navigation event of a web view: tab views built here get their page-load handling. Main
// thread; for the window layer's web events (windows_page_events.h).
void on_tab_navigation(App&, std::string const& view_label, shell::NavEvent const& event);

} // namespace tovelin::windows
