#include "gtk_option_menu.h"

#include "gobject_ptr.h"

#include <algorithm>
#include <string>

namespace tovelin::gtk {

namespace {

// The popover a view shows now, kept on the view so a second menu replaces the first.
constexpr char const* OPEN_KEY = "tovelin-option-popover";
// On each row: its item's index plus one (zero would read as no data).
constexpr char const* INDEX_KEY = "tovelin-option-index";
constexpr char const* RUN_KEY = "tovelin-option-run";

// At most this share of the monitor's height before the list scrolls.
constexpr double MONITOR_SHARE = 0.8;
constexpr int FALLBACK_MAX_HEIGHT = 600;
// What the popover's frame adds on each side together, left out of the list's width.
constexpr int POPOVER_PADDING = 12;

// One open menu; owned by its popover.
struct OpenMenu {
    GObjectPtr<WebKitOptionMenu> menu;
    GtkWidget* popover { nullptr };
    gulong close_handler { 0 };
    // Set once the menu is being closed from either side, so each side closes it once.
    bool closing { false };

    ~OpenMenu()
    {
        if (close_handler && menu)
            g_signal_handler_disconnect(menu.get(), close_handler);
    }
};

int max_list_height(GtkWidget* view)
{
    GtkNative* native = gtk_widget_get_native(view);
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_surface(gtk_widget_get_display(view), surface) : nullptr;
    if (!monitor)
        return FALLBACK_MAX_HEIGHT;
    GdkRectangle area {};
    gdk_monitor_get_geometry(monitor, &area);
    return std::max(120, static_cast<int>(area.height * MONITOR_SHARE));
}

// The popover leaves its view once it is shut, outside the signal that shut it.
gboolean drop_popover(gpointer data)
{
    auto* popover = static_cast<GtkWidget*>(data);
    if (GtkWidget* view = gtk_widget_get_parent(popover)) {
        if (g_object_get_data(G_OBJECT(view), OPEN_KEY) == popover)
            g_object_set_data(G_OBJECT(view), OPEN_KEY, nullptr);
        gtk_widget_unparent(popover);
    }
    g_object_unref(popover);
    return G_SOURCE_REMOVE;
}

void popover_closed_cb(GtkPopover* popover, gpointer)
{
    auto* run = static_cast<OpenMenu*>(g_object_get_data(G_OBJECT(popover), RUN_KEY));
    if (run && !std::exchange(run->closing, true))
        webkit_option_menu_close(run->menu.get());
    g_idle_add(drop_popover, g_object_ref(popover));
}

// The engine closes the menu itself (the element went away, the page navigated).
void engine_closed_cb(WebKitOptionMenu*, gpointer data)
{
    auto* run = static_cast<OpenMenu*>(data);
    if (!std::exchange(run->closing, true))
        gtk_popover_popdown(GTK_POPOVER(run->popover));
}

void row_activated_cb(GtkListBox*, GtkListBoxRow* row, gpointer data)
{
    auto* run = static_cast<OpenMenu*>(data);
    auto index = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(row), INDEX_KEY));
    if (index == 0 || run->closing)
        return;
    webkit_option_menu_activate_item(run->menu.get(), index - 1);
    gtk_popover_popdown(GTK_POPOVER(run->popover));
}

GtkWidget* option_row(WebKitOptionMenuItem* item, guint index)
{
    char const* text = webkit_option_menu_item_get_label(item);
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    bool heading = webkit_option_menu_item_is_group_label(item);
    if (heading) {
        char* markup = g_markup_printf_escaped("<b>%s</b>", text ? text : "");
        gtk_label_set_markup(GTK_LABEL(label), markup);
        g_free(markup);
    } else {
        gtk_label_set_text(GTK_LABEL(label), text ? text : "");
    }
    gtk_widget_set_margin_start(label, webkit_option_menu_item_is_group_child(item) ? 22 : 10);
    gtk_widget_set_margin_end(label, 10);
    gtk_widget_set_margin_top(label, 4);
    gtk_widget_set_margin_bottom(label, 4);

    GtkWidget* row = gtk_list_box_row_new();
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), label);
    if (heading) {
        gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
        gtk_list_box_row_set_selectable(GTK_LIST_BOX_ROW(row), FALSE);
    } else {
        g_object_set_data(G_OBJECT(row), INDEX_KEY, GUINT_TO_POINTER(index + 1));
    }
    if (!webkit_option_menu_item_is_enabled(item))
        gtk_widget_set_sensitive(row, FALSE);
    if (char const* tip = webkit_option_menu_item_get_tooltip(item); tip && *tip)
        gtk_widget_set_tooltip_text(row, tip);
    return row;
}

gboolean show_option_menu_cb(WebKitWebView* view, WebKitOptionMenu* menu, GdkRectangle* rectangle, gpointer)
{
    auto* widget = GTK_WIDGET(view);
    if (auto* open = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(view), OPEN_KEY)))
        gtk_popover_popdown(GTK_POPOVER(open));

    GtkWidget* list = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_SINGLE);
    GtkWidget* chosen = nullptr;
    for (guint i = 0, n = webkit_option_menu_get_n_items(menu); i < n; ++i) {
        auto* item = webkit_option_menu_get_item(menu, i);
        GtkWidget* row = option_row(item, i);
        gtk_list_box_append(GTK_LIST_BOX(list), row);
        if (!chosen && webkit_option_menu_item_is_selected(item) && !webkit_option_menu_item_is_group_label(item)) {
            chosen = row;
            gtk_list_box_select_row(GTK_LIST_BOX(list), GTK_LIST_BOX_ROW(row));
        }
    }

    GtkWidget* scrolled = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scrolled), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled), max_list_height(widget));
    // As wide as the control (a list without horizontal scrolling takes no minimum content width),
    // so the popover, centred below it, lines up with it.
    if (rectangle)
        gtk_widget_set_size_request(scrolled, std::max(0, rectangle->width - POPOVER_PADDING), -1);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), list);

    GtkWidget* popover = gtk_popover_new();
    gtk_widget_set_name(popover, OPTION_MENU_NAME);
    gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
    gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_BOTTOM);
    gtk_popover_set_child(GTK_POPOVER(popover), scrolled);
    gtk_widget_set_parent(popover, widget);
    if (rectangle)
        gtk_popover_set_pointing_to(GTK_POPOVER(popover), rectangle);

    auto* run = new OpenMenu { GObjectPtr<WebKitOptionMenu>::ref(menu), popover };
    g_object_set_data_full(G_OBJECT(popover), RUN_KEY, run, [](gpointer p) { delete static_cast<OpenMenu*>(p); });
    run->close_handler = g_signal_connect(menu, "close", G_CALLBACK(engine_closed_cb), run);
    g_signal_connect(list, "row-activated", G_CALLBACK(row_activated_cb), run);
    g_signal_connect(popover, "closed", G_CALLBACK(popover_closed_cb), nullptr);
    g_object_set_data(G_OBJECT(view), OPEN_KEY, popover);

    gtk_popover_popup(GTK_POPOVER(popover));
    if (chosen)
        gtk_widget_grab_focus(chosen);
    return TRUE;
}

// A view that leaves the screen (parked, moved, closed) takes its open menu with it.
void view_unmapped_cb(GtkWidget* view, gpointer)
{
    if (auto* open = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(view), OPEN_KEY)))
        gtk_popover_popdown(GTK_POPOVER(open));
}

void view_destroyed_cb(GtkWidget* view, gpointer)
{
    if (auto* open = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(view), OPEN_KEY))) {
        g_object_set_data(G_OBJECT(view), OPEN_KEY, nullptr);
        gtk_widget_unparent(open);
    }
}

} // namespace

void draw_option_menus(WebKitWebView* view)
{
    g_signal_connect(view, "show-option-menu", G_CALLBACK(show_option_menu_cb), nullptr);
    g_signal_connect(view, "unmap", G_CALLBACK(view_unmapped_cb), nullptr);
    g_signal_connect(view, "destroy", G_CALLBACK(view_destroyed_cb), nullptr);
}

} // namespace tovelin::gtk
