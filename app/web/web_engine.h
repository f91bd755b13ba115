#pragma once

#include "core/app.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The application's side of the web engine: the hook targets, the registry of tab views and the
// small operations on a labelled view. Views are named by label; the engine glue reports labels.
namespace tovelin::webkit {

// Fills the hook slots (media permission, process terminated, window closed, save data, log,
// navigation, in that order), installs the engine hooks on the shell (page messages, titles,
// error pages, PDF scripts, download destinations, page scripts) and logs
// "engine(linux): lumo hooks installed". Once, on the main thread, during start-up.
void install_hooks(App&);

// Also tells `observer` of every navigation event (after the engine's own handling), for modules
// above this one that follow page loads of the views they built. Main thread; before the first
// view loads.
void add_navigation_observer(App&, std::function<void(App&, std::string const& label, shell::NavEvent const&)> observer);

// Nothing to do on Linux: the shell always opens the inspector in a window of its own.
void inspector_starts_detached();

struct TabOfView {
    std::string tab_id;
    std::string workspace_id;
    std::string label;
    bool operator==(TabOfView const&) const = default;
};

// Registers a tab view, replacing any record with the same label. Any thread.
void register_tab_webview(App&, std::string const& label, std::string const& tab_id, std::string const& workspace_id);
// Window chrome (toolbar, rail) is known by label only and never a tab.
void register_chrome(App&, std::string const& label);
// The tab behind a view label, or none (not a tab, or its view is gone: the record is pruned).
[[nodiscard]] std::optional<TabOfView> tab_of_webview(App&, std::string_view label);

// Marks whether the view shows the program's own crash page; only then may the page ask to
// reload or repair (the crash page's buttons). Cleared by every navigation start.
void set_showing_crash_page(App&, std::string const& label, bool showing);
// The view is about to load the crash page: its next navigation start marks it as showing it.
void expect_crash_page(App&, std::string const& label);
[[nodiscard]] bool showing_crash_page(App&, std::string_view label);

// A failed load is being replaced by the program's error page: true from the failure until the
// view's next navigation start, which is the error page's own.
[[nodiscard]] bool error_page_pending(App&, std::string_view label);
// The view shows the program's error page (from its start to the next navigation start). Such a
// page is no visit: history neither records it nor takes its title.
[[nodiscard]] bool showing_error_page(App&, std::string_view label);

// Operations on a labelled view; each does nothing when no view has the label.
void focus_page(App&, std::string const& label, std::string_view reason);
void set_page_zoom(App&, std::string const& label, double factor);
void stop_loading(App&, std::string const& label);
void set_page_muted(App&, std::string const& label, bool muted);
void toggle_inspector(App&, std::string const& label, std::string_view tab_id);
void clear_site_data(App&, std::string const& label, std::string const& host);

} // namespace tovelin::webkit
