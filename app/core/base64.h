#pragma once

#include "core/expected.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks), done by libsodium.
namespace tovelin::base64 {

[[nodiscard]] std::string encode(std::span<std::uint8_t const> bytes);
[[nodiscard]] std::string encode(std::string_view bytes);
// The whole text must be canonical padded base64: no white space, nothing after the padding.
[[nodiscard]] Result<std::string> decode(std::string_view text);

} // namespace tovelin::base64
