#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <utility>

// Window positions. GTK 4 has no global coordinates: on X11 the position is set and read with
// Xlib on the window's surface; under Wayland the compositor places windows and a program can
// neither set nor read where they are, so these do nothing there and answer none.
namespace tovelin::gtk::position {

// Moves the window to the logical point once it is first mapped (X11 only).
void place_when_mapped(GtkWindow* window, std::optional<int> x, std::optional<int> y);
// The logical position of the window's top-left corner on the screen (X11, realised windows).
[[nodiscard]] std::optional<std::pair<int, int>> read(GtkWindow* window);

} // namespace tovelin::gtk::position
