#pragma once

#include "core/app.h"
#include "core/expected.h"
#include "core/http_client.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

// The client of the identity service's self-service API: password login, e-mail verification
// codes, the settings flow that sets a password after a recovery, and the texts its replies map to.
// Requests go to the identity base address and never carry the session header.
namespace tovelin::sync {

inline constexpr std::string_view VERIFY_EMAIL_MESSAGE =
    "verify_email: This email hasn't been verified yet. Enter the code we emailed you to finish setting up.";

// The session token of a password login, or the message to show.
[[nodiscard]] Result<std::string> kratos_login(App& app, std::string const& email, std::string const& password);
// Starts a verification flow that e-mails a code; answers the flow id, or the message to show.
[[nodiscard]] Result<std::string> kratos_verification_start(App& app, std::string const& email);
// Sets a new password through a browser settings flow carried by `cookie`; the message on failure.
[[nodiscard]] Result<void> settings_set_password(App& app, std::string const& flow_id, std::string cookie, std::string const& new_password);

// The pending settings flow after a password the service refused with 400: (flow id, cookie text).
// One sign-in flow's state, kept per App.
struct RecoverySettings {
    std::string flow_id;
    std::string cookie;
};
[[nodiscard]] std::optional<RecoverySettings> recovery_settings(App&);
void clear_recovery_settings(App&);

// Merges the reply's set-cookie headers into a cookie text ("a=1; b=2", names in byte order).
[[nodiscard]] std::string merge_cookies(std::string_view cookie, http::Headers const& reply_headers);
// The "csrf_token" node value of a flow, or an empty text.
[[nodiscard]] std::string csrf_from_flow(nlohmann::json const& flow);
// `session_token`, else the first `continue_with` entry's `ory_session_token`.
[[nodiscard]] std::optional<std::string> kratos_continue_token(nlohmann::json const& body);
// Logs the unusable reply and answers the "isn't responding normally" text.
[[nodiscard]] std::string kratos_shape_err(std::string_view what, std::string_view detail);
// Logs the refusal and answers its message (429, 5xx, the service's own message, or a fallback).
[[nodiscard]] std::string kratos_status_err(std::string_view what, int status, nlohmann::json const& body);
// The message the service put in a reply for the user, skipping its internal error texts.
[[nodiscard]] std::optional<std::string> kratos_ui_message(nlohmann::json const& body);

} // namespace tovelin::sync
