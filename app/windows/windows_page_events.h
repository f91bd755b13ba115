#pragma once

#include "web/web.h"

// What the window layer does with the events of the tab pages it built: page loads and the
// navigation-stall watch, the sign-in broker's window, and the crash page's storage repair.
namespace tovelin::windows {

// The window layer's side of the web subsystem. It holds no state (what it acts on is the App's),
// so start-up makes it before the Web that calls it and before the window layer itself.
[[nodiscard]] web::WindowEvents& tab_page_events();

} // namespace tovelin::windows
