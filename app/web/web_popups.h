#pragma once

#include "core/app.h"
#include "shell.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// New windows that pages ask for: sign-in pages, sized windows and scripted blank windows become
// popup windows of their own; every other request opens as a tab of the workspace.
namespace tovelin::web {

using PopupClock = std::chrono::steady_clock;

// Empty or exactly "about:blank".
[[nodiscard]] bool is_blank_request(std::string_view url);
// The popup's inner size: 480 x 640 (blank: 1200 x 850); a requested dimension of 200 or more
// replaces its default.
[[nodiscard]] std::pair<int, int> popup_size(std::optional<int> width, std::optional<int> height, bool blank);
// "popup_" followed by 32 lower-case hexadecimal digits.
[[nodiscard]] std::string new_popup_label();

// The answer to a page's new-window request, made on the main thread: a popup to build (tab
// views: sized, sign-in or blank requests; popups: every request), or none after opening the
// address as a tab in the background (tab views, other requests) or denying it.
[[nodiscard]] std::optional<shell::PopupSpec> on_new_window(App&, shell::NewWindowRequest const& request);

// The opener tab behind a popup label, or none.
struct PopupOwner {
    std::string tab_id;
    std::string workspace_id;
};
[[nodiscard]] std::optional<PopupOwner> popup_owner(App&, std::string_view popup_label);
// The tab's newest popup label, or none.
[[nodiscard]] std::optional<std::string> popup_of_tab(App&, std::string_view tab_id);
// Whether a view label belongs to a popup opened in this App's run.
[[nodiscard]] bool is_popup_view(App&, std::string_view label);

// Popup events the shell reports under the popup's label: each finished load gets the popup
// print script; a non-blank page title becomes the window title.
void on_popup_navigation(App&, std::string const& label, shell::NavEvent const& event);
void on_popup_title(App&, std::string const& label, std::string const& title);

// Runs `step` on the main thread once `delay` has passed, through the Web's `Delays`.
void run_after(App&, std::chrono::milliseconds delay, std::function<void()> step);

// The time of the print and popup records: the App's steady clock.
[[nodiscard]] PopupClock::time_point popup_now(App&);

} // namespace tovelin::web
