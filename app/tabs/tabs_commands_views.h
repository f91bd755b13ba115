#pragma once

#include "core/app.h"
#include "core/expected.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// What the tab commands ask of the window groups and live tab views. The commands decide rows,
// events and which tab a window shows; every step that touches a group or a live view goes
// through this port, one call each, so the commands do not depend on how views are kept.
namespace tovelin::tabs {

// A copy of a registered window's group: the shell's window label and the tab it shows.
struct GroupView {
    std::string workspace_id;
    std::string window_label;
    std::optional<std::string> active_tab;
    bool torn { false };
};

class TabViewPort {
public:
    virtual ~TabViewPort() = default;

    // The group registered under the window id, or none when its window is not open. Any thread.
    [[nodiscard]] virtual std::optional<GroupView> group_info(App&, std::string_view window_id) = 0;

    // Waits for the one tab-operation permit, and gives it back. Any thread except the main one.
    virtual void acquire_tab_ops(App&) = 0;
    virtual void release_tab_ops(App&) = 0;

    // Runs the step on the main thread and returns after it ran; fails with the shell's text when
    // the main thread no longer takes tasks (the step has then not run). From the main thread
    // itself the step runs at once.
    [[nodiscard]] virtual Result<void> run_on_main_await(App&, std::function<void()> step) = 0;

    // Main thread only, from here on.
    // Hides the window's previous tab, builds the tab's view on `url` when it has none, shows it
    // and records it as the window's active tab.
    virtual void show_in_group(App&, std::string_view window_id, std::string_view tab_id, std::string_view url) = 0;
    // Forgets the tab's live-view bookkeeping; leaves its view alone.
    virtual void drop_live(App&, std::string_view tab_id) = 0;
    virtual void set_group_active(App&, std::string_view window_id, std::optional<std::string> tab_id) = 0;
    // The label of the live web view of the window's active tab, or "no active tab" /
    // "active tab webview not found".
    [[nodiscard]] virtual Result<std::string> group_webview(App&, std::string_view window_id) = 0;
    // Builds the tab's view in its window when it has none.
    virtual void ensure_tab_live(App&, std::string_view window_id, std::string_view tab_id, std::string_view url) = 0;
    // Places the tab's existing view in its window and does the bookkeeping of a shown tab.
    virtual void show_tab_view(App&, std::string_view window_id, std::string_view tab_id) = 0;
};

// The port the App's commands use: the live groups and views unless a test installs another.
// Install before the first command runs; the port lives as long as the App or until the next install.
void install_view_port(App&, std::shared_ptr<TabViewPort> port);
[[nodiscard]] std::shared_ptr<TabViewPort> view_port(App&);

// Holds the tab-operation permit for its lifetime.
class TabOpsHold {
public:
    TabOpsHold(App& app, TabViewPort& port)
        : m_app(app)
        , m_port(port)
    {
        m_port.acquire_tab_ops(m_app);
    }
    ~TabOpsHold() { m_port.release_tab_ops(m_app); }
    TabOpsHold(TabOpsHold const&) = delete;
    TabOpsHold& operator=(TabOpsHold const&) = delete;

private:
    App& m_app;
    TabViewPort& m_port;
};

} // namespace tovelin::tabs
