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

// What the menu needs of the window layer above it to route an item to the focused window's tab.
// A menu installed without one shows the items that need it disabled rather than pretending to
// work.
class Routing {
public:
    virtual ~Routing() = default;
    // Ids of the workspaces whose windows are open.
    virtual std::vector<std::string> open_workspaces() = 0;
    // The tab a tab group (workspace id or torn window label) currently shows.
    virtual std::optional<std::string> current_tab(std::string const& group) = 0;
    // Whether the tab's page handles Ctrl+F itself; must never wait for the database.
    virtual bool page_owns_find(std::string const& tab) = 0;
    // Hands a shortcut key to the tab's window chrome or page.
    virtual void dispatch_shortcut(std::string const& tab, std::string const& key) = 0;
    // Downloads the page shown in a tab view.
    virtual void download_current(std::string const& view_label) = 0;
};

// The manual update check of the Help menu, given to install by start-up.
class UpdateCheck {
public:
    virtual ~UpdateCheck() = default;
    // The found release as JSON, none when up to date, or the error.
    virtual Result<std::optional<std::string>> check_for_updates() = 0;
};

// The menu model (titles, ids, GTK accelerators) as it is installed.
[[nodiscard]] std::vector<shell::MenuItem> build_model(App&);
// "Cmd+T" style to the shell's accelerator syntax ("<Primary>t").
[[nodiscard]] std::string accelerator(std::string_view mac_style);

// Installs the menu bar, making the App's menu record on the first install; items route through
// `routing` (none: the routed items stay disabled) and "Check for Updates" runs `updates` (none:
// the item stays disabled). Both must live as long as the App. A later install replaces both.
[[nodiscard]] Result<void> install(App&, Routing* routing, UpdateCheck* updates);
// Applies the installed items' enabled state again; does nothing before install.
void update_items(App&);
void on_action(App&, std::string const& id);
[[nodiscard]] std::optional<std::string> focused_group(App&);
// Keeps the items that act on a tab in step with the window in front (offered only while it
// shows a tab), and Find with its page (left to a page that handles Ctrl+F itself). Called when a
// window gains focus and when the page in front may have changed.
void sync_find_shortcut(App&);
// The Help menu's update check, with what it found shown.
void help_action(App&, UpdateCheck& updates);

} // namespace tovelin::menu
