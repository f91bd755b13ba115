#pragma once

#include "core/app.h"
#include "tabs/tabs_shortcuts.h"
#include "web/web_popups.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <string_view>

// Printing for pages: the tab itself, its popup, or a copy of a frame's document in a print
// window of its own. Each page's print request shows one print dialog; the application's own
// dialog echoes back as further reports, which are ignored.
namespace tovelin::web {

// A "print" message of a tab (popup false) or of the tab's popup (popup true), from the main
// frame or a sub-frame. Only a sub-frame's report is a frame print (src "frame", "frame-dropped")
// and a sub-frame sends nothing else. Main thread.
void on_print_message(App&, std::string const& tab_id, nlohmann::json const& message, bool popup, bool main_frame);

// Shows the print dialog for the view; a popup's print time is noted whether or not its view
// still exists.
void print_label(App&, std::string const& label);
// `print_label` for the tabs' print shortcut. Holds no state, so it serves every App.
[[nodiscard]] tabs::PagePrinter& tab_printer();

// Prints a copy of a document in a print window "print_<32 hex>", 600 ms after its first
// finished load, then asks that window to close.
void print_html_document(App&, std::string const& html, std::string const& base, std::string const& title);

// The tab's popup prints now, or, without one, the request waits for the tab's next popup.
void print_requested_from(App&, std::string const& tab_id);

// The html with <base href="..."> added after its head tag (or in front), unless the base is
// empty or "about:...", or the html already has a base tag.
[[nodiscard]] std::string with_base_tag(std::string const& html, std::string const& base);
// Standard base64 with "=" padding.
[[nodiscard]] std::string base64(std::string_view bytes);

// Takes the tab's pending popup print, if any (every one of the tab is removed); true when it
// was younger than `fresh` at `now`.
[[nodiscard]] bool take_pending_print(App&, std::string const& tab_id, PopupClock::time_point now, std::chrono::seconds fresh);
// Whether the popup label printed less than `within` (whole seconds) before `now`.
[[nodiscard]] bool printed_within(App&, std::string_view label, PopupClock::time_point now, std::chrono::seconds within);

// The print window's first finished load starts its print (other views are left alone).
void on_print_window_navigation(App&, std::string const& label, shell::NavEvent const& event);

} // namespace tovelin::web
