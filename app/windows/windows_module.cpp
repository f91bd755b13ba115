/*
 * Connects the window layer to the page commands, the menu and the layers that call into it, with
 * the work itself done elsewhere. install_window_layer puts the shared state objects in place, and
 * it has to run before anything that looks them up, such as list_open_workspaces. The command
 * bodies read their arguments, make one call and turn its result into an answer. WindowLayerCalls
 * and MenuRouting add the app they hold to each call they forward. Navigation events of a view
 * enter through on_tab_navigation, which passes them on in a fixed order.
 */
#include "windows/windows_module.h"

#include "core/commands.h"
#include "core/menu.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_shortcuts.h"
#include "tabs/tabs_torn.h"
#include "windows/broker_window.h"
#include "windows/navstall.h"
#include "windows/torn_windows.h"
#include "windows/window_commands.h"
#include "windows/windows_state.h"
#include "windows/workspaces_layout.h"
#include "windows/workspaces_open.h"
#include "windows/workspaces_repair.h"
#include "windows/workspaces_tab_view.h"
#include "windows/workspaces_zoom.h"
#include "workspaces/workspace_store_profiles.h"
#include "workspaces/workspace_store_services.h"

#include "core/debug_log.h"
#include "sync/sync_account.h"
#include "web/downloads_flow.h"
#include "web/web_bridge.h"
#include "web/web_engine.h"
#include "web/web_media.h"
#include "web/web_print.h"


namespace tovelin::windows {

namespace {

using nlohmann::json;

// A command body whose work is done and whose answer is null.
Result<json> answer_null(Result<void> done)
{
    if (!done)
        return fail(done.error());
    return json(nullptr);
}

} // namespace

void register_window_commands(commands::Registry& registry)
{
    // These three add the commands that live beside their own code; the commands written out below
    // belong to functions that take no part in registering.
    register_group_window_commands(registry);
    broker::register_window_commands(registry);
    register_torn_commands(registry);
    registry.add("open_workspace", [](commands::Call& call) -> Result<json> {
        auto id = TV_TRY(call.required<std::string>("id"));
        return answer_null(open_workspace(call.app(), id));
    });
    registry.add("list_open_workspaces", [](commands::Call& call) -> Result<json> {
        // The value is not used. The lookup makes the command fail when the state is missing,
        // instead of answering with a list that would look like no open workspaces.
        TV_TRY(call.state<OpenWorkspaces>("open"));
        return json(open_workspace_ids(call.app()));
    });
    registry.add("inherit_window_geometry", [](commands::Call& call) -> Result<json> {
        // Both ids are read before the call, so a missing toId fails the command with no geometry
        // touched.
        auto from = TV_TRY(call.required<std::string>("fromId"));
        auto to = TV_TRY(call.required<std::string>("toId"));
        inherit_window_geometry(call.app(), from, to);
        return json(nullptr);
    });
    registry.add("set_chrome_height", [](commands::Call& call) -> Result<json> {
        auto id = TV_TRY(call.required<std::string>("workspaceId"));
        auto height = TV_TRY(call.required<double>("height"));
        return answer_null(set_chrome_height(call.app(), id, height));
    });
    registry.add("set_toolbar_expanded", [](commands::Call& call) -> Result<json> {
        auto id = TV_TRY(call.required<std::string>("workspaceId"));
        auto expanded = TV_TRY(call.required<bool>("expanded"));
        return answer_null(set_toolbar_expanded(call.app(), id, expanded));
    });
    registry.add("set_rail_expanded", [](commands::Call& call) -> Result<json> {
        auto id = TV_TRY(call.required<std::string>("workspaceId"));
        auto expanded = TV_TRY(call.required<bool>("expanded"));
        return answer_null(set_rail_expanded(call.app(), id, expanded));
    });
    registry.add("set_torn_toolbar_expanded", [](commands::Call& call) -> Result<json> {
        auto id = TV_TRY(call.required<std::string>("windowId"));
        auto expanded = TV_TRY(call.required<bool>("expanded"));
        return answer_null(set_torn_toolbar_expanded(call.app(), id, expanded));
    });
    registry.add("get_url_zoom", [](commands::Call& call) -> Result<json> {
        auto id = TV_TRY(call.required<std::string>("workspaceId"));
        auto url = TV_TRY(call.required<std::string>("url"));
        // The inner TV_TRY unwraps the zoom: an error leaves as the command's error, and only a
        // value is turned into JSON.
        return json(TV_TRY(get_url_zoom(call.app(), id, url)));
    });
    registry.add("zoom_active_tab", [](commands::Call& call) -> Result<json> {
        auto id = TV_TRY(call.required<std::string>("workspaceId"));
        // May be left out: the empty optional is handed on as it is, and zoom_active_tab decides
        // what that means. The workspace id and the action are still required.
        auto window = TV_TRY(call.optional<std::string>("windowId"));
        auto action = TV_TRY(call.required<std::string>("action"));
        zoom_active_tab(call.app(), id, window, action);
        return json(nullptr);
    });
    registry.add("repair_workspace_now", [](commands::Call& call) -> Result<json> {
        auto id = TV_TRY(call.required<std::string>("workspaceId"));
        // The id becomes part of a path that is removed: refused before anything, even the log.
        TV_TRY_VOID(check_workspace_id(call.app(), id));
        debug::logf("repair requested from settings ws={}", id);
        return answer_null(repair_workspace_storage(call.app(), id));
    });
    registry.add("clear_site_data", [](commands::Call& call) -> Result<json> {
        auto tab = TV_TRY(call.required<std::string>("tabId"));
        return answer_null(clear_site_data(call.app(), tab));
    });
}

Result<void> WindowLayerCalls::build_tab_webview(
    std::string const& window_label, std::string const& workspace_id, std::string const& tab_id, std::string const& url)
{
    // The namespace is needed here and in the other members that share a name with a free
    // function: without it the lookup stops at the member, whose parameters do not include the
    // app.
    return windows::build_tab_webview(m_app, window_label, workspace_id, tab_id, url);
}

void WindowLayerCalls::lift_chrome(std::string const& window_label) { windows::lift_chrome(m_app, window_label); }

// The media code and the stall tracking are each told by tab id that the tab is gone. Another part
// that keeps something per tab would need its own call here.
void WindowLayerCalls::tab_closed(std::string const& tab_id)
{
    web::media::on_tab_closed(m_app, tab_id);
    navstall::forget(m_app, tab_id);
}

// Takes the label of the view, not the tab id that tab_closed takes; the two strings are not
// interchangeable.
bool WindowLayerCalls::is_capturing(std::string const& view_label) { return web::media::is_capturing(m_app, view_label); }

// Archiving and deleting a workspace close its windows first.
void WindowLayerCalls::close_workspace_windows(std::vector<std::string> const& workspace_ids)
{
    windows::close_workspace_windows(m_app, workspace_ids);
}

// A sub-workspace made under a parent that shares its sub-workspaces joins the parent's team.
Result<void> WindowLayerCalls::team_share_sub(std::string const& parent_id, std::string const& sub_id)
{
    return sync::team_share_sub(m_app, parent_id, sub_id);
}

// Each state is created only when it is missing, so a second call keeps the existing objects with
// what they hold, and a state put in place earlier is not replaced. The app's state store takes
// ownership of the new ones.
void install_window_layer(App& app)
{
    auto& states = app.states();
    if (!app.try_state<OpenWorkspaces>())
        states.manage(std::make_unique<OpenWorkspaces>(), "OpenWorkspaces");
    if (!app.try_state<tabs::Groups>())
        states.manage(std::make_unique<tabs::Groups>(), "Groups");
    if (!app.try_state<tabs::TabViews>())
        states.manage(std::make_unique<tabs::TabViews>(), "TabViews");
    if (!app.try_state<tabs::TabOps>())
        states.manage(std::make_unique<tabs::TabOps>(), "TabOps");
    if (!app.try_state<tabs::TornWindows>())
        states.manage(std::make_unique<tabs::TornWindows>(), "TornWindows");
    if (!app.try_state<tabs::PreserveTorn>())
        states.manage(std::make_unique<tabs::PreserveTorn>(), "PreserveTorn");
    if (!app.try_state<windows::WindowBooks>())
        states.manage(std::make_unique<windows::WindowBooks>(), "WindowBooks");

    // Comes last, so that all the states above exist by the time the menu items are worked out.
    menu::update_items(app);
}

std::vector<std::string> MenuRouting::open_workspaces() { return open_workspace_ids(m_app); }

std::optional<std::string> MenuRouting::current_tab(std::string const& group)
{
    auto info = tabs::group_info(m_app, group);
    // An unknown group and a group without an active tab both give an empty result, so the caller
    // cannot tell them apart.
    return info ? info->active_tab : std::nullopt;
}

bool MenuRouting::page_owns_find(std::string const& tab) { return tabs::tab_page_owns_find(m_app, tab); }

void MenuRouting::dispatch_shortcut(std::string const& tab, std::string const& key)
{
    // The printer is passed along with the key, so the shortcut code in tabs receives printing as
    // an argument from here.
    tabs::dispatch_shortcut(m_app, tab, key, web::tab_printer());
}

void MenuRouting::download_current(std::string const& view_label) { web::download_current(m_app, view_label); }

void on_tab_navigation(App& app, std::string const& view_label, shell::NavEvent const& event)
{
    // The stall tracking gets events of every kind and gets them first; the steps below pick out
    // the kinds they need.
    navstall::on_event(app, view_label, event);
    // Pinning waits for the end of a load, and it comes before the page-load handling of the same
    // event.
    if (event.kind == shell::NavEventKind::Finished)
        pin_chrome_view(app, view_label);
    if (event.kind == shell::NavEventKind::Started || event.kind == shell::NavEventKind::Finished) {
        // The address the view itself reports is preferred, and the one in the event is used only
        // when the shell gives none. The two may differ, for instance after a redirect.
        auto url = app.shell().webview_url(view_label).value_or(event.url);
        // Only two kinds get this far, so whatever is not Started is Finished. A further kind let
        // through by the condition above would be reported as Finished unless this choice is
        // extended too.
        on_page_load(app, view_label, url, event.kind == shell::NavEventKind::Started ? LoadEvent::Started : LoadEvent::Finished);
    }
}

} // namespace tovelin::windows
