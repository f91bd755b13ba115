#pragma once

#include "core/expected.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// The HTTP side of saving a link or image: a type probe and a fetch into a file. http and https
// only (redirects too), TLS verified, connect and stall time-outs on every request. Any thread.
namespace tovelin::web::save_http {

// The user agent the save requests send.
inline constexpr char const* USER_AGENT
    = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";

// True for an address these requests may fetch ("http://" or "https://", any case).
[[nodiscard]] bool fetchable(std::string const& url);

// The Content-Type of a HEAD answer within `timeout`; none on any failure.
[[nodiscard]] std::optional<std::string> probe_content_type(std::string const& url, std::optional<std::string> const& referrer,
    std::chrono::milliseconds timeout);

struct Fetched {
    long status { 0 };
    std::string content_type;
    std::uint64_t bytes { 0 };  // body bytes written to the file
    bool write_failed { false }; // the file refused a write; the transfer stopped there
};

// GETs into `out` (which the caller owns). A transport failure is an error; any status is an
// answer (the body of a status outside 200-299 is not written), and so is a failed write.
[[nodiscard]] Result<Fetched> fetch_into(std::string const& url, std::optional<std::string> const& referrer, std::FILE* out);

} // namespace tovelin::web::save_http
