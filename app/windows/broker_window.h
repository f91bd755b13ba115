#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "shell.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The connection window: one in-app web window, labelled "billing_<n>", in which the user signs in
// to an outside service. It opens on the front end's loading page and goes on to the outside
// address; every navigation it makes is logged, and a landing on the broker's callback path is
// announced as "broker-callback-landed".
namespace tovelin::windows::broker {

inline constexpr std::string_view LABEL_PREFIX = "billing_";
inline constexpr std::string_view CALLBACK_PREFIX = "/v1/broker/callback/";
inline constexpr std::string_view NAV_LOG_NAME = "tovelin-billing-nav.log";

struct WindowRequest {
    std::string url;
    std::string title;
    bool wide { false };
    std::optional<std::string> note;
};

// Checks the address ("Unsupported URL." unless it starts with "https://" or "http://"; "bad url:
// {}" when it does not parse) and hands the building to the main thread: every earlier connection
// window closes, then the new one opens centred and focused and goes to the address. Any thread;
// answers before the window exists. Failures of the building itself go to standard error.
[[nodiscard]] Result<void> open_window(App&, WindowRequest request);
// Asks every connection window to close; any thread.
void close_windows(App&);

// The loading page's address for the note (trimmed; blank or none gives no note).
[[nodiscard]] std::string loading_page(std::optional<std::string> const& note);
// The provider key after the callback prefix of a path; none when the path is elsewhere.
[[nodiscard]] std::optional<std::string> callback_provider(std::string_view path);
// "tovelin-billing-nav.log" in the system's temporary folder.
[[nodiscard]] std::filesystem::path nav_log_path();

// The navigation rule of the connection windows; other views' events are ignored. Main thread.
void on_navigation(App&, std::string const& label, shell::NavEvent const& event);

void register_window_commands(commands::Registry& registry);

} // namespace tovelin::windows::broker
