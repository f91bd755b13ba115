#pragma once

#include <string>
#include <string_view>

// Text rules shared by the workspace commands.
namespace tovelin::workspaces {

// The text without leading and trailing Unicode white space (UTF-8). Invalid sequences are not
// white space and stay.
[[nodiscard]] std::string_view trim_unicode(std::string_view text);

// True when nothing is left after trim_unicode.
[[nodiscard]] inline bool is_blank(std::string_view text)
{
    return trim_unicode(text).empty();
}

// The text escaped for a LIKE pattern whose escape character is the backslash: "\" first, then
// "%" and "_".
[[nodiscard]] std::string escape_like(std::string_view text);

// A fresh random (version 4) UUID in lower-case hyphenated form.
[[nodiscard]] std::string new_uuid();

} // namespace tovelin::workspaces
