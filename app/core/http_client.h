#pragma once

#include "core/expected.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The program's one HTTP client, over libcurl: TLS verified, connect and total time-outs on every
// request, no redirects followed unless a request asks, plain http only to a loopback host unless a
// request asks. Requests of one client share a connection pool; any thread may send, many at once.
namespace tovelin::http {

// Accepts https addresses, and plain http only to a loopback host (127.0.0.1, ::1, localhost),
// which is what local servers and test doubles use. Fails with the reason.
[[nodiscard]] Result<void> check_address(std::string_view url);

// The one check of a web address that came from outside (a synced row, an imported file, a page or
// the front end) before it is stored or opened: leading and trailing blanks and control
// characters are cut, tabs and line breaks inside are dropped (as browsers do), a blank inside is
// written %20, and what is left must be an http or https address with a host and no other control
// character. Answers the address with its scheme in lower case, or why it was refused.
[[nodiscard]] Result<std::string> web_address(std::string_view text);

// Percent-encodes one path segment (everything outside the unreserved set), so an id cannot
// change the path it is put in.
[[nodiscard]] std::string encode_path_segment(std::string_view segment);
// Percent-encodes a query value.
[[nodiscard]] std::string encode_query_value(std::string_view value);

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method { "GET" };
    std::string url;
    Headers headers;
    // Header values that are never written anywhere but the request (session tokens, cookies).
    Headers sensitive_headers;
    // Sent with `content_type` when present.
    std::optional<std::string> body;
    std::string content_type { "application/json" };
    // Replaces the client's total limit for this request.
    std::optional<std::chrono::milliseconds> timeout;
    // Replaces the client's connect limit for this request.
    std::optional<std::chrono::milliseconds> connect_timeout;
    // A transfer slower than `stall_floor` bytes a second for this long is abandoned; zero for no
    // such limit. A floor above one byte keeps a reply that trickles from counting as alive.
    std::chrono::seconds stall_timeout { 0 };
    long stall_floor { 1 };
    // HEAD: the reply has no body.
    bool head { false };
    // Redirects followed, at most this many and only to `redirect_schemes` ("https" or
    // "http,https"). None by default: a redirect would carry the request's headers along.
    long max_redirects { 0 };
    std::string redirect_schemes { "https" };
    // Plain http to any host, for an address a person chose in a page (saving a link); never for
    // the program's own services.
    bool any_http_host { false };
    // When set, the body is read from here in pieces (PUT unless `method` says otherwise), with
    // `body_length` as its Content-Length and no Content-Type: the source fills the buffer and
    // answers how many bytes it wrote (0 at the end), or none to abandon the transfer.
    std::function<std::optional<std::size_t>(char* buffer, std::size_t capacity)> body_source;
    std::uint64_t body_length { 0 };
    // Requesting a stop abandons the transfer.
    std::stop_token stop;
    // When set, the body goes here piece by piece (with the reply's status and announced length)
    // instead of into Response::body, without the client's size limit; false abandons the transfer.
    std::function<bool(std::string_view piece, int status, std::optional<std::uint64_t> announced)> on_body;
};

struct Response {
    int status { 0 };
    std::string reason;
    Headers headers; // names lower-cased, in the order received
    std::string body;

    // The values of every header of this name (case-insensitive), in order.
    [[nodiscard]] std::vector<std::string> header_values(std::string_view name) const;
};

// Why no reply arrived.
enum class FailureKind {
    Timeout, // the connect or the whole-request limit ran out
    Connect, // the connection could not be established (address refused, name, refused, TLS)
    Other,   // the connection broke while sending or reading
};

struct TransportError {
    FailureKind kind { FailureKind::Other };
    std::string text; // the library's description; never holds a header value or a body
};

struct ClientOptions {
    std::chrono::milliseconds connect_timeout { std::chrono::seconds(15) };
    std::chrono::milliseconds total_timeout { std::chrono::seconds(90) };
    std::chrono::seconds keepalive { 30 };
    std::chrono::seconds idle_close { 60 };
    std::uint64_t max_reply_bytes { 16u << 20 };
    Headers default_headers;
};

class Client {
public:
    static std::unique_ptr<Client> create(ClientOptions options);
    ~Client();
    Client(Client const&) = delete;
    Client& operator=(Client const&) = delete;

    // Sends one request and waits for the whole reply. Any status is a reply; only a missing
    // reply is an error. A refused address fails as Connect before anything is sent.
    [[nodiscard]] std::expected<Response, TransportError> send(Request const& request) const;

    [[nodiscard]] ClientOptions const& options() const;

private:
    struct Impl;
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace tovelin::http
