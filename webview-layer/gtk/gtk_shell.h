#pragma once

#include "driven.h"
#include "shell.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// The real shell on GTK 4 + WebKitGTK 6.
namespace tovelin::gtk {

struct RunOptions {
    std::string app_id { "com.tovelin.app" };
    shell::WindowSpec main_window; // the home window "main", created before the setup step
    // The application data folder; application views keep their web data (local storage) in
    // "app-webdata" below it. Empty: $XDG_DATA_HOME/<app_id>.
    std::filesystem::path data_dir;
    // Receives the shell's log lines (each starts with "shell:" or "ipc:"); called on any
    // thread. Empty: standard error.
    std::function<void(std::string const&)> log;
    // False: every launch is an instance of its own (the test driver), never handed to a running one.
    bool unique { true };
    // True: a web process for the next screen that asks for one of its own (a screen in a tab, a
    // helper window) is started ahead, once a tab has loaded, so that opening a screen does not
    // wait for a process to start. None is kept while a screen is open; the next is started once
    // the screens are closed.
    bool spare_page_process { false };
    // When set, called on the main thread once "main" exists and before `setup`, with the shell
    // as a driver sees it; the returned handle is released before the windows are torn down.
    std::function<std::shared_ptr<void>(shell::Shell&, shell::Driven&)> driver;
    // When set, called on the main thread once the loop has ended, while the shell and its windows
    // still exist: the place to stop background work that may still reach the shell, which goes
    // right after.
    std::function<void()> before_teardown;
};

// Runs the application on the calling (main) thread. A second launch presents the first instance's
// window "main" and returns 0 before `setup` runs. `setup` runs once on the main thread after
// "main" exists and before any IPC call is served; its failure ends the process with status 1.
// Returns the exit status given to Shell::exit.
//
// With the environment variable TOVELIN_SMOKE=1 the shell, once the view "main" has loaded,
// calls "core_version" and an unknown command through the page's bridge and logs both answers
// ("shell: SMOKE ..."), and ends with status 0 on SIGTERM (scripts/gui-smoke).
int run(int argc, char** argv, RunOptions const& options, shell::SetupStep setup);

// The first line of a page's alert, confirm or prompt dialog: "{host} says", "This page says"
// when the address has no host, or the program's name for its own screens.
[[nodiscard]] std::string page_dialog_title(std::string const& uri);

} // namespace tovelin::gtk
