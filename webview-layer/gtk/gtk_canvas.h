#pragma once

#include "shell.h"

#include <gtk/gtk.h>

#include <optional>

// The container of a window's web views. Children sit at absolute rectangles (or fill the
// canvas); later children draw and take input above earlier ones. Unlike GtkFixed it asks for no
// size of its own, so views placed or parked outside the window never grow the window. A child
// placed wholly outside the canvas is parked: not mapped, so its page reports itself hidden and
// the engine stops painting it, while the page stays loaded; placed inside again, it is mapped.
G_BEGIN_DECLS
#define TV_TYPE_CANVAS (tv_canvas_get_type())
G_DECLARE_FINAL_TYPE(TvCanvas, tv_canvas, TV, CANVAS, GtkWidget)
G_END_DECLS

namespace tovelin::gtk::canvas {

GtkWidget* create();
// Adds `child` on top of the others. The canvas takes a reference.
void add(GtkWidget* canvas, GtkWidget* child, shell::Rect rect, bool fill);
// Removes `child`; the caller holds a reference when the child must survive.
void remove(GtkWidget* canvas, GtkWidget* child);
void set_rect(GtkWidget* child, shell::Rect rect);
// The rectangle a child was placed at; none for a widget the canvas does not hold.
std::optional<shell::Rect> rect_of(GtkWidget* child);
void raise(GtkWidget* canvas, GtkWidget* child);
// Called after each allocation with the canvas's new size (width, height).
void set_resized_callback(GtkWidget* canvas, void (*callback)(GtkWidget* canvas, int width, int height, gpointer), gpointer data);

} // namespace tovelin::gtk::canvas
