#pragma once

#include "core/app.h"
#include "core/expected.h"

#include <nlohmann/json.hpp>

#include <string>

// Sign-in, sign-up and the sign-in completion that every way of getting a session ends in.
namespace tovelin::sync {

struct Account {
    std::string id;
    std::string email;
};

// GET /v1/me: who the token belongs to, or the message to show.
[[nodiscard]] Result<Account> api_me(App& app, std::string const& token);
// POST /v1/me/sessions/revoke-others; the outcome is only logged.
void revoke_other_sessions(App& app, std::string const& token);

// The sign-in completion with a token another flow obtained: answers SessionInfo or a message.
[[nodiscard]] Result<nlohmann::json> recovery_sign_in(App& app, std::string const& token, bool remember);

// The command bodies (asynchronous: they block on the network).
[[nodiscard]] Result<nlohmann::json> sign_in(App& app, std::string const& email, std::string const& password, bool remember);
[[nodiscard]] Result<std::string> sign_up_start(App& app, std::string const& email, std::string const& password);
struct SignUpFinish {
    std::string email;
    std::string password;
    std::string name;
    std::string flow_id;
    std::string code;
    bool remember { false };
};
[[nodiscard]] Result<nlohmann::json> sign_up_finish(App& app, SignUpFinish const& input);

} // namespace tovelin::sync
