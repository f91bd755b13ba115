#pragma once

#include "core/app.h"
#include "core/expected.h"
#include "core/http_client.h"
#include "core/sql.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The OAuth tokens of a workspace's calendar link and the only code that talks to the providers'
// token endpoints. Token values never reach a log line or an error text of ours; only the
// provider's own answer body does, as the provider wrote it.
namespace tovelin::extcal {

// A token endpoint's answer; other members are ignored.
struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::int64_t> expires_in; // seconds; 3600 when absent
};

using Form = std::vector<std::pair<std::string, std::string>>;

// The client of every provider call: 20 seconds for the whole request.
[[nodiscard]] std::unique_ptr<http::Client> http_client();
// Every byte outside ASCII letters, digits and "-._~" becomes %XX (upper-case hex); a space is %20.
[[nodiscard]] std::string urlenc(std::string_view text);
// "name=value&..." with both sides percent-encoded, in the given order.
[[nodiscard]] std::string form_body(Form const& form);

// Reads a token endpoint's 2xx body; the JSON reader's complaint otherwise.
[[nodiscard]] Result<TokenResponse> parse_token_response(std::string_view body);
// POSTs the form; "token endpoint HTTP <status>: <body>" for a status outside 2xx, the client's
// text for a missing reply. Blocks; never call it holding the database guard.
[[nodiscard]] Result<TokenResponse> token_request(std::string const& url, Form const& form);

// The stored access token while more than 60 seconds of its life remain. Guard held.
[[nodiscard]] std::optional<std::string> fresh_access(App&, sql::Connection&, std::string const& workspace_id);
// Writes `access_token` and `expires_at` (now + expires_in, 3600 when absent). Guard held.
void store_access(App&, sql::Connection&, std::string const& workspace_id, TokenResponse const&);

struct Landed {
    Result<std::string> token;
    bool seal { false }; // a new refresh token was stored: the link's sealed copy is out of date
};
// Settles a refresh grant against the link as it is now (guard held): applied only when the link
// still has the refresh token and provider the grant was sent with.
[[nodiscard]] Landed refresh_land(App&, sql::Connection&, std::string const& workspace_id, std::string const& refresh_token,
    std::string const& provider, Result<TokenResponse> const& grant);

// A usable access token for the link: the stored one, or a new one from a refresh grant. Takes the
// guard itself for its reads and writes, never across the request. Blocks.
[[nodiscard]] Result<std::string> access_token(App&, std::string const& workspace_id);

// The Authorization header of a provider request, kept out of every log.
void add_bearer(http::Request& request, std::string const& token);

} // namespace tovelin::extcal
