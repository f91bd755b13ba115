#pragma once

#include "core/app.h"
#include "core/commands.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Fullscreen of the windows that show tabs. Window fullscreen is the system's native fullscreen of
// the whole window; group fullscreen also hides the window's chrome views so that the active page
// fills the screen, and keeps the window's label in the fullscreen set that the placement asks.
// Main thread; every failure is silent.
namespace tovelin::tabs {

// How long after a group toggle the active tab view is fitted a second time, once the window
// manager has resized the window.
inline constexpr std::chrono::milliseconds FULLSCREEN_REFIT_DELAY { 180 };

// Native fullscreen of the window on or off, the opposite of what it is now (on when that cannot
// be read). The fullscreen set and the chrome are left alone.
void window_fullscreen_toggle(App&, std::string_view window_label);
// The group (workspace id or torn label) into group fullscreen or out of it, as its label's
// membership of the set decides. A key naming no group does nothing.
void toggle_group_fullscreen(App&, std::string_view group);
void set_group_fullscreen(App&, std::string_view group, bool on);

// The window that holds the view (or is the window) labelled `label`, if any.
[[nodiscard]] std::optional<std::string> window_of_view(App&, std::string_view label);

void register_fullscreen_commands(commands::Registry& registry);

} // namespace tovelin::tabs
