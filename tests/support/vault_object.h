#pragma once

#include "vault/vault.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tovelin::testing {

// A test's neighbours of the vault: roles from a map the test fills (none for a workspace it left
// out), a session token the test sets (none: signed out), and the product API answered by the
// test's function (without one, as an App without an API address: a connection failure).
class VaultNeighboursDouble final : public vault::Neighbours {
public:
    std::map<std::string, std::string, std::less<>> roles;
    std::optional<std::string> token;
    std::function<std::expected<http::Response, http::TransportError>(std::string const& path, http::Request)> on_send_product_api;

    std::optional<std::string> member_role_of(std::string_view workspace_id) override
    {
        auto found = roles.find(workspace_id);
        return found == roles.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    std::optional<std::string> session_token() override { return token; }
    std::expected<http::Response, http::TransportError> send_product_api(std::string const& path, http::Request request) override
    {
        if (on_send_product_api)
            return on_send_product_api(path, std::move(request));
        return std::unexpected(http::TransportError { http::FailureKind::Connect, "no product API address is configured" });
    }
};

} // namespace tovelin::testing
