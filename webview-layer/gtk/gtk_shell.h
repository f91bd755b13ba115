#pragma once

#include "shell.h"

#include <string>

// The real shell on GTK 4 + WebKitGTK 6.
namespace tovelin::gtk {

struct RunOptions {
    std::string app_id { "com.tovelin.app" };
    shell::WindowSpec main_window; // the home window "main", created before the setup step
};

// Runs the application on the calling (main) thread. A second launch presents the first instance's
// window "main" and returns 0 before `setup` runs. `setup` runs once on the main thread after
// "main" exists and before any IPC call is served; its failure ends the process with status 1.
// Returns the exit status given to Shell::exit.
int run(int argc, char** argv, RunOptions const& options, shell::SetupStep setup);

} // namespace tovelin::gtk
