#include "gtk_bridge.h"

#include "message_limits.h"
#include "message_wipe.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tovelin::gtk::bridge {

namespace {

using Json = nlohmann::ordered_json; // keys keep the order they were written in

constexpr std::size_t MAX_NAME_BYTES = 256;

std::string quoted(std::string_view text)
{
    // Encoded with ASCII-only escapes so the literal is safe anywhere in a script.
    return Json(std::string(text)).dump(-1, ' ', true, Json::error_handler_t::replace);
}

// The page side. Kept in a closure: the token, the handler and the listener table. A message
// goes out as one line of text, "kind\ntoken\nname\njson" (the engine hands a text over for less
// than an object); the answer comes back as text too: "1" and the value's JSON, or "0" and the
// error, which rejects with the plain string. JSON's own functions are taken at injection, before
// any script of the page can replace them.
constexpr std::string_view PAGE_SCRIPT = R"JS((function () {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '@OBJECT@')) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers['@HANDLER@'];
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  // The real key presses this document has seen, from its start. The window hands keys and mouse
  // presses to the page separately, so a click can arrive before keys typed ahead of it; with each
  // press the window sets how many keys it gave the page (__tovelinKeysGiven), and a submit waits
  // until this count reaches that one.
  window.__tovelinKeysSeen = 0;
  window.addEventListener('keydown', function (event) { if (event.isTrusted) window.__tovelinKeysSeen++; }, true);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var token = @TOKEN@;
  var windowLabel = @WINDOW@;
  var nextId = 1;
  var listeners = new Map();
  function send(kind, name, value, absent) {
    var json;
    try { json = value === undefined || value === null ? absent : stringify(value); } catch (e) { return Promise.reject(String(e)); }
    return post(kind + '\n' + token + '\n' + name + '\n' + (json === undefined ? '' : json)).then(unwrap);
  }
  function unwrap(reply) {
    if (typeof reply === 'string') {
      if (reply.charAt(0) === '1') {
        try { return parse(reply.slice(1)); } catch (e) { throw 'the command answered with invalid JSON'; }
      }
      if (reply.charAt(0) === '0') throw reply.slice(1);
    }
    throw 'IPC failure';
  }
  var api = {
    invoke: function (cmd, args) {
      return send('invoke', String(cmd), args, '{}');
    },
    listen: function (event, handlerFn) {
      var id = nextId++;
      var name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handlerFn);
      return Promise.resolve(function () {
        var set = listeners.get(name);
        if (set) set.delete(id);
      });
    },
    emit: function (event, payload) {
      return send('emit', String(event), payload, 'null');
    },
    close: function () {
      return send('close', '', undefined, '');
    },
    label: @LABEL@
  };
  Object.defineProperty(api, 'windowLabel', { get: function () { return windowLabel; }, enumerable: true });
  Object.defineProperty(api, '_dispatch', {
    value: function (event, payload) {
      var set = listeners.get(event);
      if (!set) return;
      Array.from(set.entries()).forEach(function (entry) {
        try { entry[1]({ event: event, id: entry[0], payload: payload }); } catch (e) { setTimeout(function () { throw e; }); }
      });
    }
  });
  Object.defineProperty(api, '_setWindow', { value: function (label) { windowLabel = String(label); } });
  Object.defineProperty(window, '@OBJECT@', { value: Object.freeze(api), enumerable: false, configurable: false, writable: false });
})();
)JS";

void replace_all(std::string& text, std::string_view what, std::string const& with)
{
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

} // namespace

bool sender_allowed(shell::ViewKind kind, std::string_view main_frame_uri)
{
    return kind == shell::ViewKind::App && main_frame_uri.starts_with(APP_ORIGIN);
}

std::string app_url(std::string_view page)
{
    if (page.starts_with(APP_ORIGIN))
        return std::string(page);
    while (!page.empty() && page.front() == '/')
        page.remove_prefix(1);
    return std::string(APP_ORIGIN) + std::string(page);
}

std::string origin_for_log(std::string_view uri)
{
    auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos)
        return std::string(uri.substr(0, uri.find(':')));
    auto host_end = uri.find_first_of("/?#", scheme_end + 3);
    auto origin = uri.substr(0, host_end);
    // Drop user information, which can carry credentials.
    if (auto at = origin.rfind('@'); at != std::string_view::npos && at > scheme_end)
        return std::string(origin.substr(0, scheme_end + 3)) + std::string(origin.substr(at + 1));
    return std::string(origin);
}

std::string page_script(std::string_view token, std::string_view view_label, std::string_view window_label)
{
    std::string script(PAGE_SCRIPT);
    replace_all(script, "@OBJECT@", std::string(PAGE_OBJECT));
    replace_all(script, "@HANDLER@", std::string(HANDLER_NAME));
    replace_all(script, "@TOKEN@", quoted(token));
    replace_all(script, "@LABEL@", quoted(view_label));
    replace_all(script, "@WINDOW@", quoted(window_label));
    return script;
}

std::string window_changed_script(std::string_view window_label)
{
    return fmt::format("window.{0}&&window.{0}._setWindow({1});", PAGE_OBJECT, quoted(window_label));
}

std::expected<std::string, std::string> event_script(std::string_view event, std::string_view payload_json)
{
    if (!shell::json_depth_within(payload_json))
        return std::unexpected(fmt::format("event payload is nested deeper than {} levels", shell::MAX_JSON_DEPTH));
    auto payload = Json::parse(payload_json, nullptr, false);
    if (payload.is_discarded())
        return std::unexpected(std::string("event payload is not JSON"));
    return fmt::format("window.{0}&&window.{0}._dispatch({1},{2});", PAGE_OBJECT, quoted(event),
        payload.dump(-1, ' ', true, Json::error_handler_t::replace));
}

std::expected<Message, std::string> decode(Fields fields, std::string_view token)
{
    if (token.empty() || !fields.token || *fields.token != token)
        return std::unexpected(std::string("missing or wrong token"));
    auto name = [](std::optional<std::string>& field, char const* key) -> std::expected<std::string, std::string> {
        if (!field)
            return std::unexpected(fmt::format("missing {}", key));
        if (field->empty() || field->size() > MAX_NAME_BYTES)
            return std::unexpected(fmt::format("bad {}", key));
        return std::move(*field);
    };
    // The text given on is read again by the command table or the event script: the same bounds
    // hold for it as for a whole message.
    auto bounded = [](std::string const& json) -> std::expected<void, std::string> {
        if (json.size() > shell::MAX_MESSAGE_BYTES)
            return std::unexpected(fmt::format("message too large: {} bytes, at most {}", json.size(), shell::MAX_MESSAGE_BYTES));
        if (!shell::json_depth_within(json))
            return std::unexpected(fmt::format("message nested deeper than {} levels", shell::MAX_JSON_DEPTH));
        return {};
    };
    auto kind = name(fields.kind, "k");
    if (!kind)
        return std::unexpected(kind.error());

    Message out;
    if (*kind == "invoke") {
        auto command = name(fields.command, "cmd");
        if (!command)
            return std::unexpected(command.error());
        out.kind = Message::Kind::Invoke;
        out.command = std::move(*command);
        switch (fields.args) {
        case Fields::Args::Absent:
            out.args_json = "{}";
            break;
        case Fields::Args::Object:
            if (auto ok = bounded(fields.args_json); !ok)
                return std::unexpected(ok.error());
            out.args_json = std::move(fields.args_json);
            break;
        case Fields::Args::Other:
            return std::unexpected(std::string("args is not an object"));
        }
        return out;
    }
    if (*kind == "emit") {
        auto event = name(fields.event, "event");
        if (!event)
            return std::unexpected(event.error());
        out.kind = Message::Kind::Emit;
        out.event = std::move(*event);
        out.payload_json = fields.payload_json ? std::move(*fields.payload_json) : "null";
        if (auto ok = bounded(out.payload_json); !ok)
            return std::unexpected(ok.error());
        return out;
    }
    if (*kind == "close") {
        out.kind = Message::Kind::Close;
        return out;
    }
    return std::unexpected(std::string("unknown kind"));
}

std::expected<Message, std::string> parse_message(std::string_view text, std::string_view token)
{
    // Both bounds hold before anything is read: the JSON part is copied and parsed again later.
    if (text.size() > shell::MAX_MESSAGE_BYTES)
        return std::unexpected(fmt::format("message too large: {} bytes, at most {}", text.size(), shell::MAX_MESSAGE_BYTES));
    if (!shell::json_depth_within(text))
        return std::unexpected(fmt::format("message nested deeper than {} levels", shell::MAX_JSON_DEPTH));
    // kind, token and name end at the first three line breaks; the rest is the JSON part.
    std::string_view parts[3];
    std::string_view rest = text;
    for (auto& part : parts) {
        auto end = rest.find('\n');
        if (end == std::string_view::npos)
            return std::unexpected(std::string("not a message"));
        part = rest.substr(0, end);
        rest.remove_prefix(end + 1);
    }
    auto const [kind, sent_token, name] = parts;
    auto json = rest;
    Fields fields;
    fields.token = std::string(sent_token);
    fields.kind = std::string(kind);
    if (!name.empty()) {
        if (kind == "emit")
            fields.event = std::string(name);
        else
            fields.command = std::string(name);
    }
    // The check leaves no copy of the message's strings (a password on its way to the vault).
    auto valid = [](std::string_view value) { return shell::json_accepts(value); };
    if (kind == "invoke" && !json.empty() && json != "null") {
        // Only an object is an argument list; what the page's own JSON printer made is checked
        // here all the same, since any script of the page can post text of its own.
        auto first = json.find_first_not_of(" \t\r\n");
        bool object = first != std::string_view::npos && json[first] == '{' && valid(json);
        fields.args = object ? Fields::Args::Object : Fields::Args::Other;
        if (object)
            fields.args_json = std::string(json);
    } else if (kind == "invoke" && json.empty()) {
        fields.args = Fields::Args::Other; // a value the page could not print
    }
    if (kind == "emit") {
        if (!json.empty() && !valid(json))
            return std::unexpected(std::string("payload is not JSON"));
        if (!json.empty())
            fields.payload_json = std::string(json);
    }
    return decode(std::move(fields), token);
}

// A few letters past ASCII would make the whole answer a string of two bytes a letter in the
// engine: a conversion of every letter on the main thread, twice the memory in the page. Written
// as JSON escapes they leave it one byte a letter. An answer mostly past ASCII (text in a script
// of its own) stays as it is, where escapes would make it longer than the conversion costs.
std::string reply_ok(std::string_view value_json)
{
    std::size_t wide = 0;
    for (unsigned char c : value_json)
        wide += c >= 0xC0 ? 1 : 0; // the lead byte of each letter past ASCII
    std::string reply;
    if (wide == 0 || wide * 16 > value_json.size()) {
        reply.reserve(value_json.size() + 1);
        reply += '1';
        reply += value_json;
        return reply;
    }
    reply.reserve(value_json.size() + 1 + wide * 10);
    reply += '1';
    auto escape = [&reply](unsigned unit) { reply += fmt::format("\\u{:04x}", unit); };
    for (std::size_t i = 0; i < value_json.size();) {
        auto c = static_cast<unsigned char>(value_json[i]);
        std::size_t length = c >= 0xF5 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
        unsigned point = length == 4 ? c & 0x07u : length == 3 ? c & 0x0Fu : c & 0x1Fu;
        bool whole = c >= 0x80 && length > 1 && i + length <= value_json.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            auto next = static_cast<unsigned char>(value_json[i + k]);
            whole = (next & 0xC0u) == 0x80u;
            point = point << 6 | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and points past U+10FFFF are no letters: left as bytes,
        // for the check of the whole text to replace.
        whole = whole && !(length == 3 && (point < 0x800 || (point >= 0xD800 && point < 0xE000))) && !(length == 4 && (point < 0x10000 || point > 0x10FFFF));
        if (!whole) {
            reply += static_cast<char>(c);
            ++i;
            continue;
        }
        if (point >= 0x10000) {
            escape(0xD800 + ((point - 0x10000) >> 10));
            escape(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else
            escape(point);
        i += length;
    }
    return reply;
}

std::string reply_error(std::string_view message)
{
    std::string reply;
    reply.reserve(message.size() + 1);
    reply += '0';
    reply += message;
    return reply;
}

} // namespace tovelin::gtk::bridge
