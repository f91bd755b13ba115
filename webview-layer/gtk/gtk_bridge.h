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
// refused. Messages and answers travel as text (see parse_message and reply_ok).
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

// The fields of one posted message as read from it, before any check.
struct Fields {
    std::optional<std::string> token;   // the token sent, when there is one
    std::optional<std::string> kind;    // "invoke", "emit" or "close"
    std::optional<std::string> command; // invoke: the command's name
    std::optional<std::string> event;   // emit: the event's name
    enum class Args { Absent, Object, Other };
    Args args { Args::Absent };      // absent or null, an object, anything else
    std::string args_json;           // the arguments as JSON text when an object
    std::optional<std::string> payload_json; // emit: the payload as JSON text, when present
};

// Checks the fields of one message against the view's token and bounds; errors as parse_message.
[[nodiscard]] std::expected<Message, std::string> decode(Fields fields, std::string_view token);

// Decodes one posted message: "kind\ntoken\nname\njson", where name is the command (invoke) or
// the event (emit) and json the arguments (an object, or "null" for none; anything else is
// refused) or the payload (any JSON value; empty for none). Errors name what was wrong, never the token.
[[nodiscard]] std::expected<Message, std::string> parse_message(std::string_view text, std::string_view token);

// The answer text the page script turns into a resolve ("1" and the value's JSON, parsed there
// once) or a rejection with the plain string ("0" and the message). An answer that is not JSON
// rejects on the page with "the command answered with invalid JSON".
[[nodiscard]] std::string reply_ok(std::string_view value_json);
[[nodiscard]] std::string reply_error(std::string_view message);

} // namespace tovelin::gtk::bridge
