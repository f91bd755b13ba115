#pragma once

#include "core/app.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The application's side of the web engine: the engine hooks, the registry of tab views and the
// small operations on a labelled view. Views are named by label; the engine glue reports labels.
namespace tovelin::web {

// The engine hooks this App hands its shell (`web::Web::connect_engine`): each engine event goes
// to the Web's `EngineEvents`, page messages and titles to the bridge, new windows to the popups.
[[nodiscard]] shell::EngineHooks shell_hooks(App&);

// The engine's own handling of a view's navigation event: the crash and error page bookkeeping,
// a committed document's readiness, then the window layer (`web::WindowEvents`), popups and print
// windows. Main thread.
void on_navigation(App&, std::string const& label, shell::NavEvent const& event);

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

} // namespace tovelin::web
