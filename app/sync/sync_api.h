#pragma once

#include "core/app.h"
#include "core/http_client.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The one client of the product API and the identity service, the base addresses they sit at, and
// the texts a transport failure is shown with.
namespace tovelin::sync {

// Device settings (app_settings) that override the build's base addresses; the environment
// variables below override both.
inline constexpr std::string_view API_BASE_KEY = "sync.api_base";
inline constexpr std::string_view IDENTITY_BASE_KEY = "sync.identity_base";
inline constexpr char const* API_BASE_ENV = "TOVELIN_API_URL";
inline constexpr char const* IDENTITY_BASE_ENV = "TOVELIN_IDENTITY_URL";

enum class Service { Api, Identity };

// A product reply (or request body) that moves slower than this for the whole stall limit has
// stalled. A sync page or push is JSON that must arrive within the 90-second limit anyway, so a
// link this slow for twenty seconds straight carries nothing useful; a service that trickles to
// look alive is given up as one that is silent. Requests that set a stall limit of their own keep
// the one-byte floor.
inline constexpr long STALL_FLOOR_BYTES_PER_SECOND = 1024;

// The shared client, built on the first call (thread-safe); every request of the process goes
// through it with the three identification headers and the 15 s connect / 90 s total limits.
[[nodiscard]] http::Client const& api_http();
// "linux;<os version or unknown>;<build architecture>".
[[nodiscard]] std::string const& client_platform();
// A version-4 UUID made once per process.
[[nodiscard]] std::string const& run_id();
// "2.1.12+<build label>".
[[nodiscard]] std::string version_header();

// The base address of a service: the environment variable, else the device setting, else the
// build setting; trailing slashes removed. Empty when none is configured.
[[nodiscard]] std::string base_url(App& app, Service service);

// Sends `request` to the service's base address followed by `path_and_query` (already encoded).
// Without a configured base it fails as a connection failure.
[[nodiscard]] std::expected<http::Response, http::TransportError> send(App& app, Service service, std::string_view path_and_query,
                                                                        http::Request request);

// Logs "net fail while <what>: <error>" and answers the user-facing text for the failure class.
[[nodiscard]] std::string net_err(std::string_view what, http::TransportError const& error);

// The session token header, marked sensitive.
void add_session_token(http::Request& request, std::string const& token);

namespace testing {
// Replaces, for this App, the 90-second limit of requests that set none of their own (none
// restores it), so a test of a service that never answers ends quickly.
void set_default_timeout(App& app, std::optional<std::chrono::milliseconds> limit);
// Replaces, for this App, the 20 seconds a product reply may stay silent (or trickle below the
// floor) before it is given up.
void set_stall_limit(App& app, std::chrono::seconds limit);
} // namespace testing

} // namespace tovelin::sync
