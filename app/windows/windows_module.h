#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "shell.h"

#include <string>

// Start-up's entry points into the window layer.
namespace tovelin::workspaces {

// Gives the window commands their bodies. Before the first call is served.
void register_window_commands(commands::Registry& registry);
// Registers the managed states (OpenWorkspaces, Groups, TabViews, TabOps) and installs the hooks
// other modules call into (tab view builder, menu, updater, workspace services). Main thread,
// once, after the database state and the web subsystem (`web::Web`) exist.
void install_window_layer(App&);
// A navigation event of a web view: tab views built here get their page-load handling. Main
// thread; for the window layer's web events (windows_page_events.h).
void on_tab_navigation(App&, std::string const& view_label, shell::NavEvent const& event);

} // namespace tovelin::workspaces
