#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace tovelin::gtk {

// The list a <select> of the view opens is drawn by the shell: a popover below the control holding
// every option (group names as headings), as tall as its rows up to most of the monitor, then
// scrolling. The engine's own popup measured its rows before they were laid out and cut off the
// last one.
void draw_option_menus(WebKitWebView* view);

// Widget name of that popover, for whoever needs to find it (tests).
inline constexpr char const* OPTION_MENU_NAME = "tovelin-option-menu";

} // namespace tovelin::gtk
