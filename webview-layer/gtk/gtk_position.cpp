/*
 * Turns logical window coordinates into Xlib requests on the window's X11 surface, and X11 answers
 * back into logical ones. Callers work in logical units while Xlib works in physical pixels, so
 * values are multiplied by the surface's scale factor on the way out and divided by it on the way
 * in. A position wanted before the window is on screen waits in a one-time map handler; the direct
 * calls need a mapped window and otherwise report failure. Nothing is kept between calls apart
 * from that waiting position.
 */
#include "gtk_position.h"

#include <gdk/x11/gdkx.h>
#include <X11/Xatom.h>

namespace tovelin::gtk::position {

namespace {

// The logical point waiting for the first map; the signal connection owns it.
struct Target {
    int x { 0 };
    int y { 0 };
};

void map_cb(GtkWidget* widget, gpointer data)
{
    // Copied before the disconnect below, because dropping the connection also deletes the Target
    // that data points to.
    auto target = *static_cast<Target*>(data);
    // Once: a window shown again stays where the user left it.
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(map_cb), data);
    auto* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (!surface || !GDK_IS_X11_DISPLAY(display) || !GDK_IS_X11_SURFACE(surface))
        return;
    int scale = gdk_surface_get_scale_factor(surface);
    XMoveWindow(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface), target.x * scale, target.y * scale);
}

// What the window manager's frame adds left of and above the window's own area
// (_NET_FRAME_EXTENTS, in physical pixels); none without a frame or a manager that tells.
std::pair<long, long> frame_left_top(Display* display, ::Window window)
{
    // True asks for the atom only if it already exists; None then means nobody on this X server
    // has set such a property.
    Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", True);
    if (extents == None)
        return { 0, 0 };
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::pair<long, long> left_top { 0, 0 };
    if (XGetWindowProperty(display, window, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success && data
        && type == XA_CARDINAL && format == 32 && count == 4) {
        auto const* values = reinterpret_cast<long const*>(data); // format 32 arrives as longs
        // The property lists left, right, top, bottom, so the top is at index 2.
        left_top = { values[0], values[2] };
    }
    // Xlib may hand back a buffer even when the type or format did not match, so it is freed on
    // every path.
    if (data)
        XFree(data);
    return left_top;
}

} // namespace

// Needs both coordinates; with just one the window manager keeps the choice.
void place_when_mapped(GtkWindow* window, std::optional<int> x, std::optional<int> y)
{
    if (!x || !y || !GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window))))
        return;
    // The destroy notify frees the Target even if the window is never mapped.
    g_signal_connect_data(window, "map", G_CALLBACK(map_cb), new Target { *x, *y },
        [](gpointer data, GClosure*) { delete static_cast<Target*>(data); }, G_CONNECT_DEFAULT);
}

std::optional<std::pair<int, int>> read(GtkWindow* window)
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    auto* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !GDK_IS_X11_DISPLAY(display) || !GDK_IS_X11_SURFACE(surface) || !gtk_widget_get_mapped(GTK_WIDGET(window)))
        return std::nullopt;
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    ::Window child = 0;
    int x = 0;
    int y = 0;
    auto xid = gdk_x11_surface_get_xid(surface);
    if (!XTranslateCoordinates(xdisplay, xid, DefaultRootWindow(xdisplay), 0, 0, &x, &y, &child))
        return std::nullopt;
    // The corner of the frame, title bar included: a move places that corner (the window
    // manager honours the position with the frame's north-west gravity), so a position read
    // here and placed again lands on the same spot.
    auto [left, top] = frame_left_top(xdisplay, xid);
    x -= static_cast<int>(left);
    y -= static_cast<int>(top);
    int scale = gdk_surface_get_scale_factor(surface);
    // At scale 2, a window area at (210, 137) with a frame of 10 left and 37 above gives (200,
    // 100), returned as (100, 50).
    return std::pair { x / scale, y / scale };
}

// True means the request was handed to Xlib, not that the window has already moved.
bool move(GtkWindow* window, int x, int y)
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    auto* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !GDK_IS_X11_DISPLAY(display) || !GDK_IS_X11_SURFACE(surface) || !gtk_widget_get_mapped(GTK_WIDGET(window)))
        return false;
    int scale = gdk_surface_get_scale_factor(surface);
    XMoveWindow(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface), x * scale, y * scale);
    return true;
}

// Both sizes must be positive: a negative one would wrap in the unsigned cast, and X11 refuses
// zero.
bool resize(GtkWindow* window, int width, int height)
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    auto* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !GDK_IS_X11_DISPLAY(display) || !GDK_IS_X11_SURFACE(surface) || !gtk_widget_get_mapped(GTK_WIDGET(window)))
        return false;
    int scale = gdk_surface_get_scale_factor(surface);
    XResizeWindow(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface), static_cast<unsigned>(width * scale),
        static_cast<unsigned>(height * scale));
    return true;
}

std::optional<GdkRectangle> work_area(GdkMonitor* monitor)
{
    if (!GDK_IS_X11_MONITOR(monitor))
        return std::nullopt;
    GdkRectangle area {};
    gdk_x11_monitor_get_workarea(monitor, &area);
    // An empty area counts as unknown, so callers never get a rectangle without room.
    if (area.width <= 0 || area.height <= 0)
        return std::nullopt;
    return area;
}

GdkMonitor* primary_monitor(GdkDisplay* display)
{
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return nullptr;
    return gdk_x11_display_get_primary_monitor(display);
}

} // namespace tovelin::gtk::position
