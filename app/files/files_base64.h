#pragma once

#include "core/expected.h"

#include <string>
#include <string_view>

namespace tovelin::files {

// Standard base64 with canonical "=" padding. Fails with "Invalid symbol <byte>, offset <i>.",
// "Invalid last symbol <byte>, offset <i>.", "Invalid padding" or "Invalid input length: <n>".
[[nodiscard]] Result<std::string> decode_base64(std::string_view text);

} // namespace tovelin::files
