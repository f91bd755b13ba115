#include "gtk_tooltips.h"

#include <webkit/webkit.h>

#include <fmt/format.h>

#include <optional>
#include <string>

namespace tovelin::gtk {

namespace {

// How often a shown tooltip is held against the page while the pointer rests.
constexpr guint CHECK_MS = 250;

// The world the check runs in, apart from the page's own scripts: a page cannot change what it sees.
constexpr char const* CHECK_WORLD = "tovelin-tooltips";

// The text the engine would show for the element at (x, y) of the page, in CSS pixels: the
// nearest title from the element outwards (an SVG element's own <title> child), or "" for none.
// Null where the answer lies in a frame the check cannot see into.
constexpr char const* CHECK_SCRIPT = R"((function (x, y) {
  var at = document.elementFromPoint(x, y);
  while (at && at.shadowRoot) {
    var inner = at.shadowRoot.elementFromPoint(x, y);
    if (!inner || inner === at) break;
    at = inner;
  }
  if (!at) return "";
  if (/^(IFRAME|FRAME|OBJECT|EMBED)$/.test(at.tagName)) return null;
  for (var e = at; e; e = (e.parentNode instanceof ShadowRoot) ? e.parentNode.host : e.parentElement) {
    if (e instanceof SVGElement) {
      var t = e.querySelector(":scope > title");
      if (t && t.textContent) return t.textContent;
      continue;
    }
    if (e.hasAttribute("title")) return e.getAttribute("title");
  }
  return "";
}))";

// What is known of one view's tooltip. The engine sets a tooltip's text only when the pointer
// moves, so a tooltip shown over a control kept the old text when the control's text changed, and
// stayed drawn when the control went away or a dialog of the page covered it. While a tooltip is
// shown the page is asked what is under the resting pointer; when that changes, the tooltip
// follows: the new text, or gone.
struct Tip {
    GtkWidget* view { nullptr };
    double x { 0 };
    double y { 0 };
    bool inside { false };
    unsigned place { 0 }; // counts the pointer's moves and presses: an answer for an older one is stale
    std::optional<std::string> seen; // the page's text at the pointer when first asked there
    bool ours { false }; // the view's tooltip text is the one set here, not the engine's
    guint timer { 0 };
    GCancellable* cancel { nullptr };
};

constexpr char const* TIP_KEY = "tovelin-tooltip";

Tip* tip_of(GtkWidget* view) { return static_cast<Tip*>(g_object_get_data(G_OBJECT(view), TIP_KEY)); }

void withdraw(GtkWidget* view)
{
    if (auto* tip = tip_of(view))
        tip->ours = false;
    gtk_widget_set_tooltip_text(view, nullptr);
}

// Hands the tooltip back to the engine after the pointer moved: the engine has seen the move.
void give_back(Tip& tip)
{
    if (!tip.ours)
        return;
    tip.ours = false;
    // Clearing the text turns the tooltip off; the engine's own stays on until it says otherwise.
    gtk_widget_set_tooltip_text(tip.view, nullptr);
    gtk_widget_set_has_tooltip(tip.view, TRUE);
}

struct Asked {
    Tip* tip;
    unsigned place;
};

void on_answer(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* asked = static_cast<Asked*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // A cancelled check belongs to a view that is gone; its record went with it.
    if (error) {
        g_error_free(error);
        delete asked;
        return;
    }
    Tip& tip = *asked->tip;
    bool current = asked->place == tip.place;
    delete asked;
    if (!value)
        return;
    if (!current || !jsc_value_is_string(value)) {
        g_object_unref(value);
        return;
    }
    char* text = jsc_value_to_string(value);
    std::string now = text ? text : "";
    g_free(text);
    g_object_unref(value);
    if (!tip.seen) {
        tip.seen = now;
        return;
    }
    if (*tip.seen == now)
        return;
    tip.seen = now;
    if (now.empty()) {
        withdraw(tip.view);
        return;
    }
    tip.ours = true;
    gtk_widget_set_tooltip_text(tip.view, now.c_str());
}

void ask_page(Tip& tip)
{
    double zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(tip.view));
    if (zoom <= 0)
        zoom = 1;
    auto script = fmt::format("{}({:.1f}, {:.1f})", CHECK_SCRIPT, tip.x / zoom, tip.y / zoom);
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(tip.view), script.c_str(), static_cast<gssize>(script.size()), CHECK_WORLD, nullptr, tip.cancel,
        on_answer, new Asked { &tip, tip.place });
}

gboolean on_check(gpointer data)
{
    auto& tip = *static_cast<Tip*>(data);
    if (!tip.inside || !gtk_widget_get_has_tooltip(tip.view)) {
        tip.timer = 0;
        return G_SOURCE_REMOVE;
    }
    ask_page(tip);
    return G_SOURCE_CONTINUE;
}

void keep_checking(Tip& tip)
{
    if (tip.timer == 0 && tip.inside && gtk_widget_get_has_tooltip(tip.view))
        tip.timer = g_timeout_add(CHECK_MS, on_check, &tip);
}

// A press goes to the page after this: what the page says now is what the tooltip described.
void on_press(Tip& tip)
{
    ++tip.place;
    tip.seen.reset();
    if (tip.inside)
        ask_page(tip);
    withdraw(tip.view);
}

void forget(gpointer data)
{
    auto* tip = static_cast<Tip*>(data);
    if (tip->timer)
        g_source_remove(tip->timer);
    g_cancellable_cancel(tip->cancel);
    g_object_unref(tip->cancel);
    delete tip;
}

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
    auto* tip = new Tip;
    tip->view = view;
    tip->cancel = g_cancellable_new();
    g_object_set_data_full(G_OBJECT(view), TIP_KEY, tip, forget);

    // Runs before the engine's own answer, which is the text of the pointer's last move.
    g_signal_connect(view, "query-tooltip", G_CALLBACK(+[](GtkWidget* widget, int, int, gboolean, GtkTooltip* tooltip, gpointer) -> gboolean {
        auto* tip = tip_of(widget);
        char const* text = tip && tip->ours ? gtk_widget_get_tooltip_text(widget) : nullptr;
        if (!text)
            return FALSE;
        gtk_tooltip_set_text(tooltip, text);
        return TRUE;
    }),
        nullptr);
    g_signal_connect(view, "notify::has-tooltip", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer) {
        if (auto* tip = tip_of(GTK_WIDGET(object)))
            keep_checking(*tip);
    }),
        nullptr);

    GtkEventController* motion = gtk_event_controller_motion_new();
    gtk_event_controller_set_propagation_phase(motion, GTK_PHASE_CAPTURE);
    auto moved = +[](GtkEventControllerMotion* controller, double x, double y, gpointer) {
        auto* tip = tip_of(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller)));
        if (!tip)
            return;
        tip->inside = true;
        if (x != tip->x || y != tip->y) {
            tip->x = x;
            tip->y = y;
            ++tip->place;
            tip->seen.reset();
            give_back(*tip);
        }
        keep_checking(*tip);
    };
    g_signal_connect(motion, "enter", G_CALLBACK(moved), nullptr);
    g_signal_connect(motion, "motion", G_CALLBACK(moved), nullptr);
    g_signal_connect(motion, "leave", G_CALLBACK(+[](GtkEventControllerMotion* controller, gpointer) {
        auto* tip = tip_of(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller)));
        if (!tip)
            return;
        tip->inside = false;
        ++tip->place;
        tip->seen.reset();
        give_back(*tip);
    }),
        nullptr);
    gtk_widget_add_controller(view, motion);

    GtkGesture* press = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    g_signal_connect(press, "pressed", G_CALLBACK(+[](GtkGestureClick* gesture, int, double, double, gpointer) {
        auto* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
        if (auto* tip = tip_of(widget))
            on_press(*tip);
        else
            withdraw(widget);
    }),
        nullptr);
    gtk_widget_add_controller(view, GTK_EVENT_CONTROLLER(press));

    // The key still goes to the page: the handler only looks.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(+[](GtkEventControllerKey* controller, guint, guint, GdkModifierType, gpointer) -> gboolean {
        auto* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
        if (auto* tip = tip_of(widget))
            on_press(*tip);
        else
            withdraw(widget);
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
