#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The events role of the shell: events to application views and native listeners, and the IPC
// dispatcher for calls from application views. Main thread only unless a comment says otherwise.
namespace tovelin::shell {

// One IPC call from an application view. `respond` must be called exactly once, from any thread;
// the shell delivers the answer on the main thread.
struct Invocation {
    std::string command;
    std::string args_json; // always a JSON object text
    std::string from;      // label of the calling view
    std::function<void(bool ok, std::string json_or_error)> respond;
};

using CommandHandler = std::function<bool(Invocation&&)>;

// An event listener; payload is JSON text, source is the emitting view's label or "" for native.
using EventListener = std::function<void(std::string const& payload, std::string const& source)>;
using ListenerId = std::uint64_t;

class Events {
public:
    virtual ~Events() = default;

    // Events to application views (and native listeners of the same name).
    virtual void emit(std::string_view event, std::string_view payload_json) = 0;
    virtual void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
    // Native listeners; called on the main thread. Any thread may register.
    virtual ListenerId listen(std::string_view event, EventListener) = 0;
    virtual void unlisten(ListenerId) = 0;

    // IPC: the dispatcher for calls from application views. False answers "Command {name} not found".
    virtual void set_command_handler(CommandHandler) = 0;
};

} // namespace tovelin::shell
