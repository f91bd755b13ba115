#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"
#include "core/http_client.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The account services of the product API and the identity service that come after sign-in:
// recovery, e-mail and password change, deletion, profile and notices, consents and feedback,
// the migration from the earlier cloud and the small account commands.
namespace tovelin::sync {

// --- Requests shared by the account services -------------------------------------------------

// White space in the Unicode sense removed at both ends.
[[nodiscard]] std::string trim_white_space(std::string_view text);
// The HTTP client's text for a reply whose status is outside 200-299.
[[nodiscard]] std::string status_error_text(int status, std::string_view reason, std::string_view url);
// The body parsed as JSON, or the JSON reader's error text (an empty body included).
[[nodiscard]] Result<nlohmann::json> read_json(std::string const& body);
// One authenticated request to the product API whose 2xx reply is read as JSON: a transport
// failure, an error status or a body that is not JSON fail with the client's or reader's text.
[[nodiscard]] Result<nlohmann::json> api_json(App& app, std::string const& method, std::string const& path, std::string const& token,
                                              std::optional<nlohmann::json> body = std::nullopt,
                                              std::optional<std::chrono::milliseconds> timeout = std::nullopt);
// The message for a refused request's error code; "Something went wrong." for an unknown one.
[[nodiscard]] std::string team_err(std::string_view code);
// An authenticated JSON POST (300 s): the 2xx reply as JSON, or the refusal's message.
[[nodiscard]] Result<nlohmann::json> team_post_ok(App& app, std::string const& path, std::string const& token,
                                                  std::optional<nlohmann::json> body);

// Shares a sub-workspace with the team of its parent: "Not signed in." without a session, else
// the refusal rule of team_post_ok. Blocks on the network.
[[nodiscard]] Result<void> team_share_sub(App& app, std::string const& parent_id, std::string const& sub_id);

// --- Small account commands ------------------------------------------------------------------

[[nodiscard]] Result<void> purge_cloud_segments(App& app, nlohmann::json const& workspace_ids);
[[nodiscard]] Result<void> dismiss_pending_workspace(App& app, std::string const& id);
// The providers switched on in the server's public configuration; none: no known restriction.
[[nodiscard]] Result<std::optional<std::vector<std::string>>> accounting_providers_enabled(App& app);
inline constexpr std::chrono::milliseconds HEALTH_TIMEOUT { std::chrono::seconds(8) };

// --- Account recovery ------------------------------------------------------------------------

struct RecoveryStart {
    std::string flow_id;
    std::string cookie;
    std::string csrf;
};
[[nodiscard]] nlohmann::json recovery_start_json(RecoveryStart const& start);
[[nodiscard]] Result<RecoveryStart> kratos_recovery_start(App& app, std::string const& email);
struct RecoveryFinish {
    std::string email;
    std::string flow_id;
    std::string cookie;
    std::string csrf;
    std::string code;
    std::string new_password;
    bool remember { false };
};
// Sets the new password and signs in: answers SessionInfo or the message to show.
[[nodiscard]] Result<nlohmann::json> kratos_recovery_finish(App& app, RecoveryFinish const& input);
// The settings flow id in a `redirect_browser_to` address; none without "flow=".
[[nodiscard]] std::optional<std::string> settings_flow_from_redirect(std::string_view address);

// --- E-mail and password change, deletion ----------------------------------------------------

[[nodiscard]] Result<std::string> account_email(App& app);
[[nodiscard]] Result<void> account_change_email(App& app, std::string const& email, std::string const& current_password,
                                                std::string const& new_email);
struct EmailChangeOutcome {
    bool verified { false };
    std::optional<std::string> note;
};
[[nodiscard]] Result<EmailChangeOutcome> account_verify_email_code(App& app, std::string const& email, std::string const& current_password,
                                                                   std::string const& code);
[[nodiscard]] Result<void> account_change_password(App& app, std::string const& email, std::string const& current_password,
                                                   std::string const& new_password);
[[nodiscard]] Result<void> kratos_swap_email(App& app, std::string const& email, std::string const& current_password,
                                             std::string const& new_email);
[[nodiscard]] std::string email_change_err(std::string_view what, int status, nlohmann::json const& body);
[[nodiscard]] Result<void> account_delete(App& app, std::string const& email, std::string const& password);
inline constexpr std::chrono::milliseconds LONG_REQUEST_TIMEOUT { std::chrono::seconds(1800) };

// --- Profile, avatar and notices -------------------------------------------------------------

[[nodiscard]] Result<nlohmann::json> profile_update_name(App& app, std::string const& name);
// Sets the account's profile picture on the product's server (a data address) or removes it
// (none); "not signed in" without a session.
[[nodiscard]] Result<void> set_my_avatar(App& app, std::optional<std::string> const& avatar);
[[nodiscard]] Result<nlohmann::json> notices_list(App& app);
[[nodiscard]] Result<nlohmann::json> notice_dismiss(App& app, std::string const& id);

// --- Consents and feedback -------------------------------------------------------------------

[[nodiscard]] Result<nlohmann::json> consents_get(App& app);
[[nodiscard]] Result<void> consents_set(App& app, nlohmann::json const& payload);
struct Feedback {
    std::string kind;
    std::string message;
    std::optional<std::string> build;
    std::optional<std::string> reference;
};
[[nodiscard]] Result<nlohmann::json> send_feedback(App& app, Feedback const& feedback);

// --- Migration from the earlier cloud --------------------------------------------------------

[[nodiscard]] Result<nlohmann::json> migration_self_status(App& app);
[[nodiscard]] Result<nlohmann::json> migration_self_run(App& app);
[[nodiscard]] std::string migration_status_line(nlohmann::json const& status);
[[nodiscard]] std::vector<std::string> migration_report_lines(nlohmann::json const& report);

// Registers the commands above.
void register_account_commands(commands::Registry& registry);

} // namespace tovelin::sync
