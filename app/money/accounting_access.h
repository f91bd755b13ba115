#pragma once

#include "core/app.h"
#include "core/clock.h"
#include "core/expected.h"
#include "core/http_client.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The frame of every request to an accounting service: which service, a fresh connection to it from
// the product's token broker, each request's address and headers, and one plain-English message for
// every kind of failure.
namespace tovelin::money::accounting {

class Provider {
public:
    enum Kind { Xero, QuickBooks, FreeAgent, Zoho };

    constexpr Provider(Kind kind) : m_kind(kind) { }

    // Exact and case-sensitive: "Unknown accounting package '{}'." for anything else.
    [[nodiscard]] static Result<Provider> parse(std::string_view key);

    [[nodiscard]] Kind kind() const { return m_kind; }
    // "xero", "quickbooks", "freeagent", "zoho": commands, broker paths, preference keys.
    [[nodiscard]] std::string_view key() const;
    // "Xero", "QuickBooks", "FreeAgent", "Zoho Books": messages.
    [[nodiscard]] std::string_view display_name() const;

    friend bool operator==(Provider, Provider) = default;

private:
    Kind m_kind;
};

// The services' API hosts (scheme and host, no trailing slash), settings of the build that the
// environment variables of the same names (TOVELIN_XERO_API_URL, ...) override. An empty host is
// one this computer has no address for: requests to it fail saying so.
struct Hosts {
    std::string xero;
    std::string quickbooks;
    std::string quickbooks_sandbox;
    std::string freeagent;
    std::string freeagent_sandbox;
    std::string zoho;
};

// One usable connection to the user's service, fetched anew by every command and never kept.
struct Access {
    std::string access_token; // the bearer credential: never logged, shown or written anywhere
    std::string external_id; // tenant, realm or organisation; empty for FreeAgent
    nlohmann::json meta = nlohmann::json::object();
    Provider provider = Provider::Xero;
    Hosts hosts; // where this App's build sends each service's requests
    // Where "today" and the days until a due date come from: access() gives the App's clock, so a
    // test that moves the App's clock moves the dates sent; a hand-made access reads the system's.
    Clock const* clock = &SystemClock::instance();

    // The service's API base for this connection followed by `path` (which starts with "/").
    [[nodiscard]] std::string url(std::string_view path) const;
    // A request with the service's headers and the 30-second limit; a body may still be added.
    [[nodiscard]] http::Request request(std::string_view method, std::string url) const;
};

// The hosts this App uses: the build's, unless a test pointed the App elsewhere.
[[nodiscard]] Hosts hosts(App&);

// The product API request of the signed-in session: the reply as JSON for a 2xx status; else the
// reply's `error` text, or "HTTP {}"; a transport failure gives the transport error's text.
[[nodiscard]] Result<nlohmann::json> product_request(
    App&, std::string_view method, std::string const& path, std::optional<nlohmann::json> const& body, std::string const& session_token);

// A fresh access from the broker for the signed-in user's connection to `provider`.
[[nodiscard]] Result<Access> access(App&, Provider provider);

// Sends one request; the reply as JSON (null when empty) or the message for the failure. `what` is a
// short lower-case description of the request ("tax rates"), part of the messages.
[[nodiscard]] Result<nlohmann::json> call(Provider provider, http::Request const& request, std::string_view what);

// A GET of `path` (under the API base) through `call`.
[[nodiscard]] Result<nlohmann::json> get(Access const& access, std::string const& path, std::string_view what);

// The QuickBooks path that runs `query`: "/query?minorversion=75&query=" and the query encoded.
[[nodiscard]] std::string quickbooks_query(std::string_view query);

// Whether the broker's meta names the service's sandbox (the JSON boolean true under "sandbox").
[[nodiscard]] bool is_sandbox(nlohmann::json const& meta);

// The message for a failing status, with the service's own error text where the body carries one.
[[nodiscard]] std::string provider_error(
    Provider provider, std::uint16_t status, std::string_view body, std::string_view what, std::optional<std::string> const& intuit_ref);

// The top-level key's text, trimmed, when it is a string that is not blank.
[[nodiscard]] std::optional<std::string> str_of(nlohmann::json const& value, std::string_view key);

// The value at an RFC 6901 pointer ("/Invoices/0"), or none when any step is missing.
[[nodiscard]] nlohmann::json const* value_at(nlohmann::json const& root, std::string_view pointer);
// The array under the top-level key, or at the pointer; a missing value or one of another type
// reads as an empty array.
[[nodiscard]] nlohmann::json const& list_at(nlohmann::json const& reply, std::string_view key);
[[nodiscard]] nlohmann::json const& list_at_pointer(nlohmann::json const& reply, std::string_view pointer);
// The Unicode lower-case form, the sort key of the services' records shown in pickers.
[[nodiscard]] std::string lower_key(std::string const& text);

// Percent-encodes every byte outside the unreserved set of RFC 3986.
[[nodiscard]] std::string urlenc(std::string_view text);

namespace testing {
    // Points this App's accounting requests at other hosts (none restores the build's).
    void set_hosts(App&, std::optional<Hosts> hosts);
} // namespace testing

} // namespace tovelin::money::accounting
