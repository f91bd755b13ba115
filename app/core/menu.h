#pragma once

#include "core/expected.h"

#include "shell.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovelin {
class App;
}

// The application's menu bar and the routing of its items to the focused window.
namespace tovelin::menu {

// What the menu needs of the modules above it. A hook left empty means its module is not built:
// the items that need it are shown disabled rather than pretending to work.
struct Hooks {
    // Ids of the workspaces whose windows are open.
    std::function<std::vector<std::string>()> open_workspaces;
    // The tab a tab group (workspace id or torn window label) currently shows.
    std::function<std::optional<std::string>(std::string const& group)> current_tab;
    // Whether the tab's page handles Ctrl+F itself; must never wait for the database.
    std::function<bool(std::string const& tab)> page_owns_find;
    // Hands a shortcut key to the tab's window chrome or page.
    std::function<void(std::string const& tab, std::string const& key)> dispatch_shortcut;
    // Downloads the page shown in a tab view.
    std::function<void(std::string const& view_label)> download_current;
};

// The manual update check of the Help menu, given to install by start-up.
class UpdateCheck {
public:
    virtual ~UpdateCheck() = default;
    // The found release as JSON, none when up to date, or the error.
    virtual Result<std::optional<std::string>> check_for_updates() = 0;
};

// Fills in the App's hooks as their modules start; safe before and after install.
void set_hooks(App&, std::function<void(Hooks&)> update);

// The menu model (titles, ids, GTK accelerators) as it is installed.
[[nodiscard]] std::vector<shell::MenuItem> build_model(App&);
// "Cmd+T" style to the shell's accelerator syntax ("<Primary>t").
[[nodiscard]] std::string accelerator(std::string_view mac_style);

// Installs the menu bar; "Check for Updates" runs `updates` (none: the item stays disabled). The
// update check must live as long as the App.
[[nodiscard]] Result<void> install(App&, UpdateCheck* updates);
// Enables the installed items whose hooks exist now (their modules start after the menu bar is
// installed); does nothing before install.
void update_items(App&);
void on_action(App&, std::string const& id);
[[nodiscard]] std::optional<std::string> focused_group(App&);
void sync_find_shortcut(App&);
// The Help menu's update check, with what it found shown.
void help_action(App&, UpdateCheck& updates);

} // namespace tovelin::menu
