#pragma once

#include <string>
#include <string_view>

// Percent-encoding (upper-case hex escapes). Each variant is named by the characters it keeps as
// they are; every other byte is escaped.
namespace tovelin::percent {

enum class Keep {
    // A-Z a-z 0-9 - . _ ~ : a path segment, a query value.
    Unreserved,
    // The unreserved set and "/": a whole file path (file: URIs, Trash records).
    UnreservedAndSlash,
    // The unreserved set, a space written as "+": a search engine's query.
    UnreservedSpaceAsPlus,
    // A-Z a-z 0-9 * - . _, a space written as "+": application/x-www-form-urlencoded.
    FormSet,
};

[[nodiscard]] std::string encode(std::string_view text, Keep keep);
void encode_into(std::string& out, std::string_view text, Keep keep);

// Decodes "%XX" escapes (a malformed one stays as written) and, with `plus_as_space`, "+" as a space.
[[nodiscard]] std::string decode(std::string_view text, bool plus_as_space);

} // namespace tovelin::percent
