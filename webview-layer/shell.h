#pragma once

#include "shell_basics.h"
#include "shell_dialogs.h"
#include "shell_events.h"
#include "shell_loop.h"
#include "shell_stores.h"
#include "shell_views.h"
#include "shell_windows.h"

#include <functional>

// The only door from the application to windows and web views. Two implementations exist:
// webview-layer/gtk (GTK 4 + WebKitGTK 6) and webview-layer/headless (in memory, for tests and
// `--headless`). Every method must be called on the main thread unless its comment says otherwise.
// JSON crosses this interface as text; the application parses it.
//
// The interface is the sum of its roles, one header each: windows, monitors and the menu bar
// (shell_windows.h); web views and the web engine's delegate (shell_views.h); dialogs, the file
// chooser and desktop services (shell_dialogs.h); web data stores (shell_stores.h); events and IPC
// (shell_events.h); the main loop (shell_loop.h). A module that needs one role includes that
// header and takes that interface; `Shell` is what the App holds and hands out.
namespace tovelin::shell {

class Shell : public Windows, public Views, public Dialogs, public Stores, public Events, public Loop {
public:
    ~Shell() override = default;
};

// Implemented by the application; the shell calls it on the main thread during start-up, after the
// window "main" exists and before any IPC call is served.
using SetupStep = std::function<Expected<void>(Shell&)>;

} // namespace tovelin::shell
