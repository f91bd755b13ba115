#pragma once

#include "core/app.h"
#include "core/expected.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

// Requests to the product API for the chat, the booking widgets and the accounting broker: one
// request, the session token, and either the JSON answer or one message text.
namespace tovelin::contacts::chat {

// How a failed request ended, for callers that must decide whether to keep work for later.
enum class Outcome {
    Unreached,  // no reply: offline, refused connection, TLS failure, time-out
    Busy,       // the server answered but could not take the request now (401, 408, 425, 429, 5xx)
    Refused,    // the server answered and refused the request itself (other 4xx)
    Unreadable, // a 2xx reply whose body is not JSON: the request was taken, its answer is lost
};

struct Failure {
    std::string text;
    Outcome outcome { Outcome::Unreached };
};

struct Send {
    std::string method { "GET" };
    std::string path; // begins "/v1/", ids and query values already encoded
    std::optional<nlohmann::json> body;
    // Sent as "Idempotency-Key", so the server stores a repeated message once.
    std::optional<std::string> idempotency_key;
};

// Sends one request through the shared product-API client, with its connect and whole-request
// limits, and given up after 20 seconds without a byte from the server. Non-2xx: the reply's non-empty string
// `error`, else "HTTP {status}". A transport failure's text begins "error sending request: ".
[[nodiscard]] std::expected<nlohmann::json, Failure> request(App&, std::string const& token, Send const& send);

// The same, with only the text of a failure.
[[nodiscard]] Result<nlohmann::json> req(App&, std::string const& token, std::string method, std::string path,
                                         std::optional<nlohmann::json> body = std::nullopt);

// Percent-encodes every byte outside the unreserved set (letters, digits, - . _ ~), %XX in upper case.
[[nodiscard]] std::string urlenc(std::string_view text);

// False for a server's answer ("HTTP {n}", or a refusal code: no_access, read_only, invalid_body,
// not_a_contact, db_unavailable); true for any other text.
[[nodiscard]] bool is_transport_error(std::string_view text);

// Work that failed this way may be tried again later without being refused for itself.
[[nodiscard]] bool worth_retrying(Outcome outcome);

} // namespace tovelin::contacts::chat
