#pragma once

#include "core/expected.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

// The updater's HTTP client (libcurl): TLS verified, connect and total time-outs, bounded sizes.
// One easy handle per call, so any thread may call.
namespace tovelin::updater {

struct HttpLimits {
    std::chrono::seconds connect_timeout { 15 };
    std::chrono::seconds total_timeout { 60 };
    std::uint64_t max_bytes { 1 << 20 };
    // A transfer slower than 1 byte/s for this long is abandoned.
    std::chrono::seconds stall_timeout { 60 };
    // Requesting a stop abandons the transfer at once ("the transfer was stopped").
    std::stop_token stop {};
};

// Accepts https addresses, and plain http only to a loopback host (127.0.0.1, ::1, localhost),
// which is what local test servers use. Fails with the reason.
[[nodiscard]] Result<void> check_address(std::string_view url);

// GETs a small document. Any status of 400 or more fails.
[[nodiscard]] Result<std::string> http_get_text(std::string const& url, HttpLimits const& limits);

// Called once per received chunk with its length and the announced total length, if any.
using ChunkCallback = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;

// GETs into `out` (an open file the caller owns), reporting every chunk.
[[nodiscard]] Result<void> http_download(std::string const& url, std::FILE* out, HttpLimits const& limits, ChunkCallback const& on_chunk);

} // namespace tovelin::updater
