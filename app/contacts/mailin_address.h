#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"
#include "core/http_client.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

// The account's mail-in address on the product API: read it with its approved senders, replace
// it, and replace the senders. Each request goes through a client of its own, without the
// identification headers the shared client sends.
namespace tovelin::contacts::mailin {

// A request that never completes must not leave the command waiting for good.
inline constexpr std::chrono::seconds REQUEST_LIMIT { 30 };

// 503: {"enabled": false}; other non-2xx: "Server error ({status})."; a JSON object gains
// `enabled` true; any other JSON value is answered as it is.
[[nodiscard]] Result<nlohmann::json> mail_api_shape(http::Response const& response);

[[nodiscard]] Result<nlohmann::json> mail_api_get(App&, std::string const& path);
[[nodiscard]] Result<nlohmann::json> mail_api_post(App&, std::string const& path, nlohmann::json const& body);

[[nodiscard]] Result<nlohmann::json> mail_address(App&);
[[nodiscard]] Result<nlohmann::json> mail_address_rotate(App&);
[[nodiscard]] Result<nlohmann::json> mail_senders_set(App&, std::vector<std::string> const& senders);

// "mail_address", "mail_address_rotate" and "mail_senders_set".
void register_commands(commands::Registry& registry);

} // namespace tovelin::contacts::mailin
