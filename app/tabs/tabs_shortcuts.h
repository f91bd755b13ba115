#pragma once

#include "core/app.h"

#include <string>
#include <string_view>

// Menu shortcuts on the focused window's active tab: printing goes to the page, find opens the
// window's find bar, every other action goes to the window's chrome as a "shortcut-<window>" event
// (and, for a torn-off window, straight into its toolbar page).
namespace tovelin::tabs {

// How a tab's page is printed: the web layer's print dialog on the tab's view label
// (`web::tab_printer()`), which sits above this layer.
class PagePrinter {
public:
    virtual ~PagePrinter() = default;
    virtual void print(App&, std::string const& view_label) = 0;
};

// Routes the action id for the tab; "print" goes to `printer`. A tab without a row drops it
// silently. Main thread.
void dispatch_shortcut(App&, std::string_view tab_id, std::string_view action, PagePrinter& printer);

// The chrome view that receives a window's shortcuts: "torntoolbar_<id>" for a torn-off window,
// else "toolbar_<id with '-' made '_'>".
[[nodiscard]] std::string chrome_view_label(std::string_view window_id);

// Whether the page shown by the tab handles Ctrl+F itself (online document editors). Never waits
// for the database: a busy lock, a missing row or any failure answers false.
[[nodiscard]] bool tab_page_owns_find(App&, std::string_view tab_id);
// The same test on an address: its host is an editor host or a sub-domain of one.
[[nodiscard]] bool url_owns_find(std::string_view url);

} // namespace tovelin::tabs
