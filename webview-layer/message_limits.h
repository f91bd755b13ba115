#pragma once

#include <cstddef>
#include <string_view>

// Bounds on the JSON messages that reach the program from outside (the bridge of application
// pages, the headless driver's input lines, command arguments). They are checked at the edge,
// before anything parses, copies or prints the message: the JSON library copies, compares and
// prints nested values recursively, so a deep enough value would run a thread out of stack.
namespace tovelin::shell {

// The largest message accepted, in bytes. The largest real messages are generated documents sent
// as base64 (a few megabytes); anything past this is refused unread.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 16 * 1024 * 1024;

// The deepest nesting of arrays and objects accepted in a message, the message's own object
// included. Command arguments are a few levels deep; 128 (the default of common parsers) leaves
// ample room and keeps every recursive walk a few kilobytes of stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;

// True when no array or object in `text` is nested deeper than `max_depth` (the outermost one is
// depth 1). One pass without recursion or allocation; brackets inside strings do not count. The
// text need not be valid JSON: unclosed brackets count as open, so a truncated deep value is
// refused too.
[[nodiscard]] constexpr bool json_depth_within(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH)
{
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        char c = text[at];
        if (in_string) {
            if (c == '\\')
                ++at;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

} // namespace tovelin::shell
