#pragma once

#include "core/expected.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace tovelin {
class App;
}

// Sign-in, sign-up and the sign-in completion that every way of getting a session ends in.
namespace tovelin::sync {

// What the session code needs from modules built above this library; start-up installs them into
// each App. Until one is installed its call does nothing.
struct Services {
    std::function<void(App&, std::string const& account_id)> timer_on_sign_in;
    std::function<void(App&)> timer_on_sign_out;
    std::function<void(App&)> device_unlock;
    // Closes every open workspace window; main thread only.
    std::function<void(App&)> close_all_workspace_windows;
};
void install_services(App&, Services services);
[[nodiscard]] Services services(App&);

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
