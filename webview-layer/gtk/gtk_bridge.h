#pragma once

#include "shell.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The IPC bridge between application views and the shell, as plain text functions: the script
// the page gets, the gate every message passes, the message decoder and the event delivery
// script. No GTK here, so all of it is tested without a display.
namespace tovelin::gtk::bridge {

// Every application page is served under this origin; nothing else may reach the command table.
inline constexpr std::string_view APP_ORIGIN = "tovelin-app://localhost/";
inline constexpr std::string_view APP_SCHEME = "tovelin-app";
// The script message handler name of the bridge (not the page-message handlers of tabs).
inline constexpr std::string_view HANDLER_NAME = "tovelinipc";
// The object the page finds on `window`; its presence is the front end's in-shell test.
inline constexpr std::string_view PAGE_OBJECT = "__TOVELIN__";

// True only for an application view whose current main-frame address is on the app origin.
[[nodiscard]] bool sender_allowed(shell::ViewKind kind, std::string_view main_frame_uri);

// The address of a front-end page ("index.html?view=x" or an address already on the origin).
[[nodiscard]] std::string app_url(std::string_view page);

// The scheme and host of an address, for log lines (never the path or query).
[[nodiscard]] std::string origin_for_log(std::string_view uri);

// The page-world script injected at document start into top frames of the app origin. It puts
// on `window.__TOVELIN__`: invoke(cmd, args) -> Promise (rejects with the plain error string),
// listen(event, handler) -> Promise<unlisten> (handler gets {event, id, payload}),
// emit(event, payload) to every application view and the native listeners, close() of the
// current window, `label` (the view's label; a window's full-size view shares the window's) and
// `windowLabel`. `token` is a per-view secret the script keeps in a closure: a message without it
// (from a sub-frame of another origin, which can reach the handler but not the closure) is
// refused.
[[nodiscard]] std::string page_script(std::string_view token, std::string_view view_label, std::string_view window_label);

// Tells a page its view moved to another window.
[[nodiscard]] std::string window_changed_script(std::string_view window_label);

// The script that hands one event to the page's listeners. The payload must be JSON text; it is
// parsed and re-encoded, so nothing but JSON values reaches the script. Error for invalid JSON.
[[nodiscard]] std::expected<std::string, std::string> event_script(std::string_view event, std::string_view payload_json);

struct Message {
    enum class Kind { Invoke, Emit, Close };
    Kind kind { Kind::Invoke };
    std::string command;      // Invoke
    std::string args_json;    // Invoke: always an object text
    std::string event;        // Emit
    std::string payload_json; // Emit: JSON text ("null" when absent)
};

// The fields of one posted message as read from it, before any check. The engine hands the
// message over as a script value: its fields are read from that value directly and only the
// argument object or payload is printed as JSON text, so nothing is parsed twice.
struct Fields {
    std::optional<std::string> token;   // "t", when a string
    std::optional<std::string> kind;    // "k", when a string
    std::optional<std::string> command; // "cmd", when a string
    std::optional<std::string> event;   // "event", when a string
    enum class Args { Absent, Object, Other };
    Args args { Args::Absent };      // "args": absent or null, an object, anything else
    std::string args_json;           // "args" as JSON text when an object
    std::optional<std::string> payload_json; // "payload" as JSON text, when present
};

// Checks the fields of one message against the view's token and bounds; errors as parse_message.
[[nodiscard]] std::expected<Message, std::string> decode(Fields fields, std::string_view token);

// Decodes one posted message (JSON text). Errors name what was wrong, never the token.
[[nodiscard]] std::expected<Message, std::string> parse_message(std::string_view json, std::string_view token);

// The reply envelope the page script turns into a resolve or a rejection with the plain string.
[[nodiscard]] std::string reply_ok(std::string_view value_json);
[[nodiscard]] std::string reply_error(std::string_view message);

} // namespace tovelin::gtk::bridge
