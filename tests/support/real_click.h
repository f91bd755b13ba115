#pragma once

#include <gdk/x11/gdkx.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <dlfcn.h>

#include <string>
#include <string_view>

// A real press and release of the left button on a web view of this process's windows, through
// the X test extension, as a person's click arrives: the window system delivers it to whatever is
// there. libXtst is loaded at run time so the build needs no headers of it.
namespace tovelin::testing {

struct XTest {
    using Motion = int (*)(Display*, int, int, int, unsigned long);
    using Button = int (*)(Display*, unsigned, int, unsigned long);
    Motion motion { nullptr };
    Button button { nullptr };
};

inline XTest const& xtest()
{
    static XTest const fns = [] {
        XTest found;
        if (void* library = dlopen("libXtst.so.6", RTLD_NOW)) {
            found.motion = reinterpret_cast<XTest::Motion>(dlsym(library, "XTestFakeMotionEvent"));
            found.button = reinterpret_cast<XTest::Button>(dlsym(library, "XTestFakeButtonEvent"));
        }
        return found;
    }();
    return fns;
}

// The first shown web view below `widget` whose address holds `part` (any address when empty).
inline GtkWidget* web_view_showing(GtkWidget* widget, std::string_view part)
{
    if (std::string_view(G_OBJECT_TYPE_NAME(widget)) == "WebKitWebView" && gtk_widget_get_mapped(widget)) {
        gchar* uri = nullptr;
        g_object_get(widget, "uri", &uri, nullptr);
        bool hit = part.empty() || (uri && std::string_view(uri).find(part) != std::string_view::npos);
        g_free(uri);
        if (hit)
            return widget;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (auto* found = web_view_showing(child, part))
            return found;
    }
    return nullptr;
}

// Moves the pointer to (x, y) of `view`, in the page's own coordinates, as a person's hand moves
// it: the window system delivers the motion to whatever is there. False without the X test
// extension, or when the view is in no window.
inline bool real_move(GtkWidget* view, double x, double y)
{
    auto const& fake = xtest();
    auto* window = view ? GTK_WIDGET(gtk_widget_get_native(view)) : nullptr;
    if (!fake.motion || !window || !GDK_IS_X11_DISPLAY(gdk_display_get_default()))
        return false;
    graphene_point_t in_view = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
    graphene_point_t in_window;
    if (!gtk_widget_compute_point(view, window, &in_view, &in_window))
        return false;
    double dx = 0;
    double dy = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window), &dx, &dy);
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    int sx = 0;
    int sy = 0;
    Window child = 0;
    XTranslateCoordinates(display, gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window))), DefaultRootWindow(display),
        static_cast<int>(in_window.x + dx), static_cast<int>(in_window.y + dy), &sx, &sy, &child);
    fake.motion(display, -1, sx, sy, 0);
    XFlush(display);
    return true;
}

// Clicks at (x, y) of the page whose address holds `part` (the first page shown when empty), in
// the page's own coordinates. False when there is no such page or no X test extension.
inline bool real_click(std::string_view part, double x, double y)
{
    auto const& fake = xtest();
    if (!fake.button)
        return false;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
        g_object_unref(window);
        GtkWidget* view = web_view_showing(GTK_WIDGET(window), part);
        if (!view)
            continue;
        if (!real_move(view, x, y))
            return false;
        Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
        fake.button(display, 1, True, 0);
        fake.button(display, 1, False, 0);
        XFlush(display);
        return true;
    }
    return false;
}

} // namespace tovelin::testing
