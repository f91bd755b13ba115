#pragma once

#include "shell.h"

#include <functional>
#include <string>
#include <string_view>

// What a test driver needs of a shell beyond the application's interface: acting as a view or as
// the window system would, and seeing every event the application emits. Both shells offer it;
// main thread only.
namespace tovelin::shell {

struct DrivenEvent {
    std::string name;
    std::string target;  // a label for emit_to, "*" for emit
    std::string payload; // JSON text
};

class Driven {
public:
    virtual ~Driven() = default;
    // Receives every event emitted to views, on the main thread; replaces an earlier observer.
    virtual void set_driven_observer(std::function<void(DrivenEvent const&)> observer) = 0;
    // An IPC call as if the view `from` made it; `respond` runs once, on the main thread.
    virtual void driven_invoke(std::string_view from, std::string_view command, std::string_view args_json,
        std::function<void(bool ok, std::string json_or_error)> respond) = 0;
    // The user asked to close the window: its handler decides.
    virtual CloseDecision driven_close_request(std::string_view label) = 0;
    // An application view emitted an event.
    virtual void driven_page_emit(std::string_view from, std::string_view event, std::string_view payload_json) = 0;
};

} // namespace tovelin::shell
