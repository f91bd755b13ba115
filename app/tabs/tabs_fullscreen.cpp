#include "tabs/tabs_fullscreen.h"

#include "core/commands.h"
#include "core/debug_log.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_placement.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tovelin::tabs {

namespace {

// The chrome views of a group's window: a torn-off window's toolbar, or a workspace window's
// toolbar and rail (named by the key with "-" made "_").
std::vector<std::string> chrome_views(std::string_view group, bool torn)
{
    if (torn)
        return { "torntoolbar_" + std::string(group) };
    std::string safe(group);
    std::replace(safe.begin(), safe.end(), '-', '_');
    return { "toolbar_" + safe, "rail_" + safe };
}

} // namespace

std::optional<std::string> window_of_view(App& app, std::string_view label)
{
    auto& shell = app.shell();
    if (auto window = shell.webview_window(label))
        return window;
    if (shell.has_window(label))
        return std::string(label);
    return std::nullopt;
}

void window_fullscreen_toggle(App& app, std::string_view window_label)
{
    auto& shell = app.shell();
    auto now = shell.is_window_fullscreen(window_label);
    bool on = now ? !*now : true;
    (void)shell.set_window_fullscreen(window_label, on); // fails only when the window closed meanwhile
}

void toggle_group_fullscreen(App& app, std::string_view group)
{
    auto info = group_info(app, group);
    if (!info)
        return;
    set_group_fullscreen(app, group, !window_is_fullscreen(app, info->window_label));
}

void set_group_fullscreen(App& app, std::string_view group, bool on)
{
    auto info = group_info(app, group);
    auto& shell = app.shell();
    if (!info || !shell.has_window(info->window_label))
        return;
    set_fullscreen_label(app, info->window_label, on);
    (void)shell.set_window_fullscreen(info->window_label, on); // fails only when the window closed meanwhile
    for (auto const& view : chrome_views(group, info->torn)) {
        if (shell.has_webview(view))
            (void)shell.set_webview_visible(view, !on); // fails only when the view closed meanwhile
    }
    debug::logf("fullscreen {} group={}", on ? "ENTER" : "EXIT", group);
    refit_active(app, group);
    // The window manager resizes the window after the request; fit the page again once it has.
    app.scheduler().after(FULLSCREEN_REFIT_DELAY, "fullscreen refit", [&app, key = std::string(group)] {
        (void)app.shell().post_to_main([&app, key] { refit_active(app, key); }); // false only when the loop is gone at shutdown
    });
}

void register_fullscreen_commands(commands::Registry& registry)
{
    registry.add("window_fullscreen_toggle", [](commands::Call& call) -> Result<nlohmann::json> {
        if (auto window = window_of_view(call.app(), call.from()))
            window_fullscreen_toggle(call.app(), *window);
        return nlohmann::json(nullptr);
    });
    registry.add("tab_group_fullscreen_toggle", [](commands::Call& call) -> Result<nlohmann::json> {
        auto group = TV_TRY(call.required<std::string>("group"));
        toggle_group_fullscreen(call.app(), group);
        return nlohmann::json(nullptr);
    });
}

} // namespace tovelin::tabs
