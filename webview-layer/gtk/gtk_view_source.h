#pragma once

#include <webkit/webkit.h>

namespace tovelin::gtk {

class GtkShell;

// Answers "view-source:<address>" with the source of the page a tab of the same data store shows.
void register_view_source(WebKitWebContext* context, GtkShell* shell);

} // namespace tovelin::gtk
