#pragma once

#include <string>
#include <string_view>

// Small text helpers shared by modules that read outside input.
namespace tovelin::text {

// Valid UTF-8 kept; every invalid byte (also overlong forms and surrogates) becomes U+FFFD.
[[nodiscard]] std::string valid_utf8(std::string_view bytes);
// ASCII white space removed at both ends.
[[nodiscard]] std::string_view trim(std::string_view text);
// The value of one hexadecimal digit (either case); -1 for any other character.
[[nodiscard]] int hex_digit(char c);

} // namespace tovelin::text
