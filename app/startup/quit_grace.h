#pragma once

#include "core/app.h"
#include "shell.h"

#include <chrono>
#include <functional>

// Closing the home window quits the program in order: the first close request is refused and
// starts the grace (session cookies saved, workspace windows closed after 350 ms, unsent time
// segments pushed 900 ms later, then exit status 0); a close request during the grace closes at
// once. The same handler keeps the home window's focus bookkeeping.
namespace tovelin::startup::quit {

// True once the first close request of "main" started the grace; never cleared: an App quits once.
[[nodiscard]] bool quitting(App&);

inline constexpr std::chrono::milliseconds BEFORE_CLOSING_WINDOWS { 350 };
inline constexpr std::chrono::milliseconds BEFORE_EXIT { 900 };

// Attaches the handler to the window "main" when it exists.
void attach_main_window_handler(App&);

// The handler itself; runs on the main thread.
shell::CloseDecision on_main_window_event(App&, shell::WindowEvent const&);

} // namespace tovelin::startup::quit
