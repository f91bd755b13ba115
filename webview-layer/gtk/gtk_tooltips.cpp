#include "gtk_tooltips.h"

#include <webkit/webkit.h>

namespace tovelin::gtk {

namespace {

void withdraw(GtkWidget* view) { gtk_widget_set_tooltip_text(view, nullptr); }

void withdraw_below(GtkWidget* widget)
{
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        withdraw(widget);
        return;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        withdraw_below(child);
}

} // namespace

void withdraw_tooltip_on_input(GtkWidget* view)
{
    GtkGesture* press = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    g_signal_connect(press, "pressed", G_CALLBACK(+[](GtkGestureClick* gesture, int, double, double, gpointer) {
        withdraw(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture)));
    }),
        nullptr);
    gtk_widget_add_controller(view, GTK_EVENT_CONTROLLER(press));

    // The key still goes to the page: the handler only looks.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(+[](GtkEventControllerKey* controller, guint, guint, GdkModifierType, gpointer) -> gboolean {
        withdraw(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller)));
        return FALSE;
    }),
        nullptr);
    gtk_widget_add_controller(view, keys);
}

void withdraw_all_tooltips()
{
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
        withdraw_below(window);
        g_object_unref(window);
    }
}

} // namespace tovelin::gtk
