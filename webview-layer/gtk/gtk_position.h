#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <utility>

// Window positions. GTK 4 has no global coordinates: on X11 the position is set and read with
// Xlib on the window's surface; under Wayland the compositor places windows and a program can
// neither set nor read where they are, so these do nothing there and answer none.
namespace tovelin::gtk::position {

// Moves the window's frame corner to the logical point once it is first mapped (X11 only).
void place_when_mapped(GtkWindow* window, std::optional<int> x, std::optional<int> y);
// The logical position on the screen of the top-left corner of the window's frame, title bar
// included: the point place_when_mapped and move take (X11, mapped windows).
[[nodiscard]] std::optional<std::pair<int, int>> read(GtkWindow* window);
// Moves a mapped window's top-left corner to the logical point (X11 only); false elsewhere or
// when the window is not mapped yet.
bool move(GtkWindow* window, int x, int y);
// Resizes a mapped window to the logical size (X11 only); false elsewhere or before it is mapped.
bool resize(GtkWindow* window, int width, int height);
// The monitor's work area in logical units (X11 only; none elsewhere).
[[nodiscard]] std::optional<GdkRectangle> work_area(GdkMonitor* monitor);
// The display's primary monitor (X11 only; none elsewhere). Not a new reference.
[[nodiscard]] GdkMonitor* primary_monitor(GdkDisplay* display);

} // namespace tovelin::gtk::position
