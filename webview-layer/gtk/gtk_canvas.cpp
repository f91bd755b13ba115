#include "gtk_canvas.h"

#include <algorithm>

namespace {

struct Slot {
    tovelin::shell::Rect rect;
    bool fill { false };
};

constexpr char const* SLOT_KEY = "tv-canvas-slot";

// A child placed wholly outside a canvas of this size is parked: GTK does not map it, so its page
// learns it is hidden (document.visibilityState "hidden") and the engine stops painting it, while
// the page itself stays loaded with its state. An empty rectangle counts as one unit wide and high.
bool outside(tovelin::shell::Rect const& rect, int width, int height)
{
    int right = rect.x + std::max(rect.width, 1);
    int bottom = rect.y + std::max(rect.height, 1);
    return rect.x >= width || rect.y >= height || right <= 0 || bottom <= 0;
}

} // namespace

struct _TvCanvas {
    GtkWidget parent_instance;
    void (*resized)(GtkWidget*, int, int, gpointer);
    gpointer resized_data;
    int last_width;
    int last_height;
};

G_DEFINE_TYPE(TvCanvas, tv_canvas, GTK_TYPE_WIDGET)

static void tv_canvas_measure(GtkWidget*, GtkOrientation, int, int* minimum, int* natural, int* minimum_baseline, int* natural_baseline)
{
    *minimum = 0;
    *natural = 0;
    *minimum_baseline = -1;
    *natural_baseline = -1;
}

static void tv_canvas_size_allocate(GtkWidget* widget, int width, int height, int)
{
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (!gtk_widget_get_visible(child))
            continue;
        auto* slot = static_cast<Slot*>(g_object_get_data(G_OBJECT(child), SLOT_KEY));
        tovelin::shell::Rect rect = slot ? slot->rect : tovelin::shell::Rect {};
        if (slot && slot->fill)
            rect = { 0, 0, width, height };
        // Parking and unparking change only whether the child is mapped, never its parent.
        bool parked = !(slot && slot->fill) && outside(rect, width, height);
        if (gtk_widget_get_child_visible(child) == parked)
            gtk_widget_set_child_visible(child, !parked);
        if (parked || !gtk_widget_should_layout(child))
            continue;
        // GTK wants every child measured before it is allocated.
        int min_width = 0;
        int min_height = 0;
        gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &min_width, nullptr, nullptr, nullptr);
        gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, -1, &min_height, nullptr, nullptr, nullptr);
        graphene_point_t origin = GRAPHENE_POINT_INIT(static_cast<float>(rect.x), static_cast<float>(rect.y));
        gtk_widget_allocate(child, std::max(rect.width, min_width), std::max(rect.height, min_height), -1,
            gsk_transform_translate(nullptr, &origin));
    }
    auto* self = TV_CANVAS(widget);
    if (self->resized && (width != self->last_width || height != self->last_height)) {
        self->last_width = width;
        self->last_height = height;
        self->resized(widget, width, height, self->resized_data);
    }
}

static void tv_canvas_dispose(GObject* object)
{
    GtkWidget* child;
    while ((child = gtk_widget_get_first_child(GTK_WIDGET(object))))
        gtk_widget_unparent(child);
    G_OBJECT_CLASS(tv_canvas_parent_class)->dispose(object);
}

static void tv_canvas_class_init(TvCanvasClass* klass)
{
    G_OBJECT_CLASS(klass)->dispose = tv_canvas_dispose;
    GTK_WIDGET_CLASS(klass)->measure = tv_canvas_measure;
    GTK_WIDGET_CLASS(klass)->size_allocate = tv_canvas_size_allocate;
}

static void tv_canvas_init(TvCanvas* self)
{
    self->resized = nullptr;
    self->resized_data = nullptr;
    self->last_width = -1;
    self->last_height = -1;
    gtk_widget_set_overflow(GTK_WIDGET(self), GTK_OVERFLOW_HIDDEN);
}

namespace tovelin::gtk::canvas {

GtkWidget* create()
{
    return GTK_WIDGET(g_object_new(TV_TYPE_CANVAS, nullptr));
}

void add(GtkWidget* canvas, GtkWidget* child, shell::Rect rect, bool fill)
{
    g_object_set_data_full(G_OBJECT(child), SLOT_KEY, new Slot { rect, fill }, [](gpointer data) { delete static_cast<Slot*>(data); });
    // A child added parked (a background tab, a view moved in from another window) is never mapped
    // on the way in; before its first allocation the canvas cannot tell, and the allocation decides.
    int width = gtk_widget_get_width(canvas);
    int height = gtk_widget_get_height(canvas);
    gtk_widget_set_child_visible(child, fill || width <= 0 || height <= 0 || !outside(rect, width, height));
    gtk_widget_set_parent(child, canvas);
}

void remove(GtkWidget* canvas, GtkWidget* child)
{
    if (gtk_widget_get_parent(child) == canvas)
        gtk_widget_unparent(child);
}

void set_rect(GtkWidget* child, shell::Rect rect)
{
    if (auto* slot = static_cast<Slot*>(g_object_get_data(G_OBJECT(child), SLOT_KEY))) {
        slot->rect = rect;
        slot->fill = false;
    }
    if (auto* parent = gtk_widget_get_parent(child))
        gtk_widget_queue_allocate(parent);
}

std::optional<shell::Rect> rect_of(GtkWidget* child)
{
    auto* slot = static_cast<Slot*>(g_object_get_data(G_OBJECT(child), SLOT_KEY));
    if (!slot)
        return std::nullopt;
    return slot->rect;
}

void raise(GtkWidget* canvas, GtkWidget* child)
{
    if (gtk_widget_get_parent(child) == canvas)
        gtk_widget_insert_before(child, canvas, nullptr);
}

void set_resized_callback(GtkWidget* canvas, void (*callback)(GtkWidget*, int, int, gpointer), gpointer data)
{
    auto* self = TV_CANVAS(canvas);
    self->resized = callback;
    self->resized_data = data;
}

} // namespace tovelin::gtk::canvas
