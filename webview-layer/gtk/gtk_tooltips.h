#pragma once

#include <gtk/gtk.h>

namespace tovelin::gtk {

// A press of a button or a key in the view withdraws the tooltip it shows, as browsers do: the
// engine changes a tooltip only when the pointer moves, so one shown over a control stayed drawn
// over the dialog that control opened, by a click or by Enter.
void withdraw_tooltip_on_input(GtkWidget* view);

// Withdraws the tooltip of every web view of the program's windows: a dialog of the shell (an
// alert, a file chooser) is opening over them.
void withdraw_all_tooltips();

} // namespace tovelin::gtk
