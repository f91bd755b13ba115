#include "core/menu.h"

#include "core/app.h"
#include "core/build_info.h"
#include "core/debug_log.h"
#include "core/menu_alert.h"
#include "core/window_labels.h"

#include <atomic>
#include <mutex>

namespace tovelin::menu {

namespace {

struct Row {
    char const* id;
    char const* title;
    char const* accelerator;
};

constexpr Row VIEW_ROWS[] = {
    { "reload", "Reload Page", "Cmd+R" },
    { "hard-reload", "Reload Ignoring Cache", "Shift+Cmd+R" },
    { "focus-address", "Open Location\u2026", "Cmd+L" },
    { "find", "Find\u2026", "Cmd+F" },
    { "zoom-in", "Zoom In", "Cmd+=" },
    { "zoom-out", "Zoom Out", "Cmd+-" },
    { "zoom-reset", "Actual Size", "Cmd+0" },
};

constexpr Row TAB_ROWS[] = {
    { "next-tab", "Show Next Tab", "Ctrl+Tab" },
    { "prev-tab", "Show Previous Tab", "Ctrl+Shift+Tab" },
    { "switch-1", "Tab 1", "Cmd+1" },
    { "switch-2", "Tab 2", "Cmd+2" },
    { "switch-3", "Tab 3", "Cmd+3" },
    { "switch-4", "Tab 4", "Cmd+4" },
    { "switch-5", "Tab 5", "Cmd+5" },
    { "switch-6", "Tab 6", "Cmd+6" },
    { "switch-7", "Tab 7", "Cmd+7" },
    { "switch-8", "Tab 8", "Cmd+8" },
    { "switch-last", "Last Tab", "Cmd+9" },
};

// The App's installed menu bar, made by its first install.
struct InstalledMenu {
    std::mutex mutex; // guards routing, installed and updates
    Routing* routing { nullptr }; // given by install, owned by start-up
    bool installed { false };
    UpdateCheck* updates { nullptr }; // given by install, owned by start-up
    std::atomic<std::uint8_t> find_state { 2 }; // 2 nothing applied, 1 ours, 0 left to the page
    std::atomic<std::uint8_t> tab_state { 2 }; // 2 nothing applied, 1 a window of tabs in front, 0 none
};

// The App's menu record; none before the first install.
InstalledMenu* installed_menu(App& app) { return app.try_state<InstalledMenu>(); }

Routing* routing(App& app)
{
    auto* menu = installed_menu(app);
    if (!menu)
        return nullptr;
    std::lock_guard lock(menu->mutex);
    return menu->routing;
}

// The keys Linux browsers use besides the menu's own: Alt+Left and Alt+Right go back and
// forward, F5 reloads, Ctrl+H shows the history.
struct LinuxKey {
    char const* id;
    char const* accelerator;
};
constexpr LinuxKey LINUX_KEYS[] = {
    { "back", "Alt+Left" },
    { "forward", "Alt+Right" },
    { "reload", "F5" },
    { "history", "Cmd+H" },
};

shell::MenuItem item(std::string id, std::string title, std::string_view accel = {}, bool enabled = true)
{
    shell::MenuItem built;
    built.id = std::move(id);
    built.title = std::move(title);
    if (!accel.empty())
        built.accelerator = accelerator(accel);
    for (auto const& key : LINUX_KEYS) {
        if (built.id == key.id)
            built.more_accelerators.push_back(accelerator(key.accelerator));
    }
    built.enabled = enabled;
    return built;
}

shell::MenuItem separator() { return shell::MenuItem {}; }

shell::MenuItem submenu(std::string title, std::vector<shell::MenuItem> children)
{
    shell::MenuItem menu;
    menu.title = std::move(title);
    menu.children = std::move(children);
    return menu;
}

std::string debug_optional(std::optional<std::string> const& value)
{
    return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

UpdateCheck* update_check(App& app)
{
    auto* menu = installed_menu(app);
    if (!menu)
        return nullptr;
    std::lock_guard lock(menu->mutex);
    return menu->updates;
}

// Whether what the item needs was given: items of modules not built yet stay disabled.
// The focused window's own fullscreen, for windows that show no tabs (the home window).
void toggle_window_fullscreen(App& app)
{
    auto& shell = app.shell();
    for (auto const& label : shell.window_labels()) {
        if (!shell.is_window_focused(label))
            continue;
        auto now = shell.is_window_fullscreen(label);
        // Fails only when the window closed meanwhile; nothing to toggle then.
        (void)shell.set_window_fullscreen(label, !(now && *now));
        return;
    }
}

// Whether the item acts on the tab of the window in front: without one it has nothing to act on.
bool acts_on_tab(std::string_view id)
{
    return !id.empty() && !id.starts_with("std:") && id != "fullscreen" && id != "check-updates" && id != "report-problem" && id != "show-home";
}

bool item_available(App& app, Routing const* routed, std::string_view id)
{
    if (id == "fullscreen")
        return true;
    if (id == "check-updates")
        return update_check(app) != nullptr;
    if (id == "report-problem" || id == "show-home")
        return true;
    // Before the first look at the window in front the items are offered, as built.
    auto* menu = installed_menu(app);
    return routed != nullptr && !(menu && menu->tab_state.load() == 0);
}

} // namespace

std::string accelerator(std::string_view mac_style)
{
    std::string modifiers;
    std::string_view rest = mac_style;
    for (;;) {
        auto plus = rest.find('+');
        // A trailing "+" alone is the key itself (none here, but "Cmd+=" and "Cmd+-" are keys).
        if (plus == std::string_view::npos || plus + 1 >= rest.size())
            break;
        auto modifier = rest.substr(0, plus);
        if (modifier == "Cmd")
            modifiers += "<Primary>";
        else if (modifier == "Shift")
            modifiers += "<Shift>";
        else if (modifier == "Alt")
            modifiers += "<Alt>";
        else if (modifier == "Ctrl")
            modifiers += "<Control>";
        else
            break;
        rest.remove_prefix(plus + 1);
    }
    std::string key;
    if (rest == "=")
        key = "equal";
    else if (rest == "-")
        key = "minus";
    else if (rest == "[")
        key = "bracketleft";
    else if (rest == "]")
        key = "bracketright";
    else if (rest.size() == 1 && rest[0] >= 'A' && rest[0] <= 'Z')
        key = std::string(1, static_cast<char>(rest[0] - 'A' + 'a'));
    else
        key = std::string(rest);
    return modifiers + key;
}

std::vector<shell::MenuItem> build_model(App& app)
{
    auto* routed = routing(app);
    auto custom = [&](char const* id, char const* title, std::string_view accel) { return item(id, title, accel, item_available(app, routed, id)); };

    std::vector<shell::MenuItem> view;
    for (auto const& row : VIEW_ROWS)
        view.push_back(custom(row.id, row.title, row.accelerator));
    view.push_back(separator());
    // F11 fills the screen with the page in a workspace or torn-off window (its chrome hidden),
    // as browsers do; elsewhere it toggles the focused window's fullscreen.
    view.push_back(item("fullscreen", "Toggle Full Screen", "F11"));

    std::vector<shell::MenuItem> tabs;
    for (auto const& row : TAB_ROWS)
        tabs.push_back(custom(row.id, row.title, row.accelerator));

    return {
        submenu("Tovelin", { item("std:about", "About Tovelin"), separator(), item("std:quit", "Quit Tovelin", "Cmd+Q") }),
        submenu("File",
            { custom("new-tab", "New Tab", "Cmd+T"), custom("reopen-tab", "Reopen Closed Tab", "Shift+Cmd+T"), custom("close-tab", "Close Tab", "Cmd+W"),
                custom("print", "Print\u2026", "Cmd+P"), custom("download-page", "Download Page", "Cmd+S"), separator(),
                item("std:close-window", "Close Window", "Shift+Cmd+W") }),
        // No accelerators here: the web views handle the editing keys themselves, and a menu
        // accelerator would take them from the page first.
        submenu("Edit",
            { item("std:undo", "Undo"), item("std:redo", "Redo"), separator(), item("std:cut", "Cut"), item("std:copy", "Copy"),
                item("std:paste", "Paste"), item("std:select-all", "Select All") }),
        submenu("View", std::move(view)),
        submenu("History",
            { custom("back", "Back", "Cmd+["), custom("forward", "Forward", "Cmd+]"), custom("history", "Show History", "Cmd+Y"),
                custom("downloads", "Show Downloads", "Alt+Cmd+L"), custom("bookmark", "Bookmark This Page", "Cmd+D"),
                custom("bookmarks", "Show Bookmarks", "Shift+Cmd+O") }),
        submenu("Tabs", std::move(tabs)),
        // The desktop keeps no list of the program's windows under this menu, so the way back to
        // the Home window is an item of its own.
        submenu("Window",
            { item("std:minimize", "Minimize"), item("std:maximize", "Maximize"), separator(),
                custom("show-home", "Tovelin Home", "Shift+Cmd+H") }),
        submenu("Help", { custom("check-updates", "Check for Updates\u2026", ""), custom("report-problem", "Report a Problem\u2026", "") }),
    };
}

Result<void> install(App& app, Routing* routing, UpdateCheck* updates)
{
    if (!installed_menu(app))
        app.states().manage(std::make_unique<InstalledMenu>(), "Menu");
    auto& menu = app.state<InstalledMenu>();
    {
        std::lock_guard lock(menu.mutex);
        menu.routing = routing;
        menu.updates = updates;
    }
    auto model = build_model(app);
    auto installed = app.shell().set_menu(model, [&app](std::string const& id) { on_action(app, id); });
    if (!installed)
        return fail(installed.error());
    {
        std::lock_guard lock(menu.mutex);
        menu.installed = true;
    }
    debug::log("engine(linux): menu bar installed");
    return {};
}

namespace {

// The App's menu once its bar is installed; none before.
InstalledMenu* menu_bar(App& app)
{
    auto* menu = installed_menu(app);
    if (!menu)
        return nullptr;
    std::lock_guard lock(menu->mutex);
    return menu->installed ? menu : nullptr;
}

} // namespace

void update_items(App& app)
{
    auto* menu = menu_bar(app);
    if (!menu)
        return;
    auto* routed = routing(app);
    std::function<void(std::vector<shell::MenuItem> const&)> walk = [&](std::vector<shell::MenuItem> const& items) {
        for (auto const& built : items) {
            walk(built.children);
            if (built.id.empty() || built.id.starts_with("std:"))
                continue;
            // Find stays as the focused page left it.
            bool enabled = item_available(app, routed, built.id) && !(built.id == "find" && menu->find_state.load() == 0);
            app.shell().set_menu_item_enabled(built.id, enabled);
        }
    };
    walk(build_model(app));
}

std::optional<std::string> focused_group(App& app)
{
    auto& shell = app.shell();
    std::optional<std::string> focused;
    for (auto const& label : shell.window_labels()) {
        if (shell.is_window_focused(label)) {
            focused = label;
            break;
        }
    }
    if (!focused)
        return std::nullopt;
    if (focused->size() > 4 && focused->starts_with("torn_"))
        return focused;
    auto rest = window_labels::safe_id_of_window(*focused);
    if (!rest)
        return std::nullopt;
    auto* routed = routing(app);
    if (!routed)
        return std::nullopt;
    for (auto const& id : routed->open_workspaces()) {
        if (window_labels::safe_id(id) == *rest)
            return id;
    }
    return std::nullopt;
}

namespace {

std::optional<std::string> current_tab_of(Routing* routed, std::optional<std::string> const& group)
{
    if (!group || !routed)
        return std::nullopt;
    return routed->current_tab(*group);
}

std::string tab_label(std::string const& tab)
{
    auto label = "tabwv_" + tab;
    std::replace(label.begin(), label.end(), '-', '_');
    return label;
}

} // namespace

void on_action(App& app, std::string const& id)
{
    if (id.starts_with("std:")) {
        // Quitting from the menu goes through the same orderly stop as closing the home window,
        // so session cookies and unsent time are saved.
        if (id == "std:quit")
            (void)app.shell().close_window("main"); // fails only when the home window is gone already, and then the program is ending
        else if (id == "std:about")
            info_alert(app, "About Tovelin", debug::version_line());
        return;
    }
    auto* routed = routing(app);
    auto group = focused_group(app);
    auto tab = current_tab_of(routed, group);
    debug::logf("menu: {} group={} tab={}", id, debug_optional(group), debug_optional(tab));

    if (id == "check-updates" || id == "report-problem" || id == "show-home") {
        auto& shell = app.shell();
        if (shell.has_window("main")) {
            (void)shell.show_window("main"); // each fails only when the home window closed meanwhile; nothing to show then
            (void)shell.unminimize_window("main");
            (void)shell.focus_window("main");
        }
        if (id == "check-updates") {
            if (auto* updates = update_check(app))
                app.pool().spawn([&app, updates] { help_action(app, *updates); });
        }
        else if (id == "report-problem")
            app.emit("open-report-problem", nullptr);
        return;
    }
    if (id == "fullscreen" && (!group || !tab || !routed)) {
        toggle_window_fullscreen(app);
        return;
    }
    // A tab was found only through the routing, so it is there from here on.
    if (!group || !tab || !routed)
        return;
    if (id == "download-page") {
        routed->download_current(tab_label(*tab));
        return;
    }
    if (id == "find" && routed->page_owns_find(*tab)) {
        debug::logf("menu: find fired on a page that owns it (tab={}) - the key was swallowed by the menu", *tab);
        return;
    }
    routed->dispatch_shortcut(*tab, id);
}

void sync_find_shortcut(App& app)
{
    auto* menu = menu_bar(app);
    if (!menu)
        return;
    auto* routed = routing(app);
    auto group = focused_group(app);
    auto tab = current_tab_of(routed, group);
    auto& shell = app.shell();
    // The Home window and the other windows without tabs leave nothing for these items to act on,
    // so they are not offered there rather than doing nothing. A window of tabs keeps them while it
    // changes its tab (closing one leaves it a moment without any), so its group is what counts.
    std::uint8_t in_front = group && routed ? 1 : 0;
    bool tab_changed = menu->tab_state.exchange(in_front) != in_front;
    if (tab_changed) {
        std::function<void(std::vector<shell::MenuItem> const&)> walk = [&](std::vector<shell::MenuItem> const& items) {
            for (auto const& built : items) {
                walk(built.children);
                if (acts_on_tab(built.id) && built.id != "find")
                    shell.set_menu_item_enabled(built.id, item_available(app, routed, built.id));
            }
        };
        walk(build_model(app));
        debug::logf("menu: the items that act on a tab {}", in_front == 1 ? "offered" : "not offered: no tab in front");
    }
    bool owns = tab && routed && routed->page_owns_find(*tab);
    std::uint8_t wanted = owns ? 0 : 1;
    if (menu->find_state.exchange(wanted) == wanted && !tab_changed)
        return;
    bool enabled = wanted == 1 && item_available(app, routed, "find");
    shell.set_menu_item_enabled("find", enabled);
    if (wanted == 0)
        shell.set_menu_item_accelerator("find", std::nullopt);
    else
        shell.set_menu_item_accelerator("find", accelerator("Cmd+F"));
    debug::logf("menu: Ctrl+F {} (enabled={} accel={})", wanted == 0 ? "left to the page" : "ours", enabled,
                wanted == 0 ? "none" : accelerator("Cmd+F"));
}

void help_action(App& app, UpdateCheck& updates)
{
    auto checked = updates.check_for_updates();
    std::optional<std::string> text;
    if (!checked) {
        debug::logf("menu: check-updates failed: {}", checked.error());
        // Waiting a minute does not help a build that has nowhere to look.
        if (checked.error() == build_info::NO_FEED_CONFIGURED)
            text = "This build has no update feed configured, so it cannot check for updates.";
        else
            text = "Couldn't check just now - try again in a minute.";
    } else if (!*checked) {
        text = fmt::format("You're on the latest version ({}).", build_info::VERSION);
    } else {
        auto script = fmt::format("window.dispatchEvent(new CustomEvent('tovelin:update-check-found',{{detail:{}}}))", **checked);
        app.shell().post_to_main([&app, script] {
            // Fails only when the home view closed meanwhile; the check is offered again next time.
            if (app.shell().has_webview("main") || app.shell().has_window("main"))
                (void)app.shell().evaluate_script("main", script);
        });
        return;
    }
    app.shell().post_to_main([&app, text = *text] { info_alert(app, "Check for Updates", text); });
}

} // namespace tovelin::menu
