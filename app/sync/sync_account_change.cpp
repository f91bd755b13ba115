/*
 * Reads and changes the account of the signed-in user: its email address, its password and its
 * existence. Starting an email change, changing the password and deleting the account each sign in
 * again with the given password first, so a refused sign-in ends the call before its request goes
 * out. An email change takes two calls: the first starts it at the server, the second hands in the
 * code, writes the address into the identity, updates the local copies and tells the server it is
 * done. Identity edits go through a settings flow opened and submitted with the token of the new
 * sign-in.
 */
#include "sync/sync_account.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "core/settings_store.h"
#include "core/sync_state.h"
#include "core/text.h"
#include "core/text_json.h"
#include "sync/sync_api.h"
#include "sync/sync_kratos.h"
#include "sync/sync_session.h"
#include "sync/sync_sign_in.h"

#include <array>

namespace tovelin::sync {

namespace {

    using Json = nlohmann::json;

    // Goes with a refused finish step only: by then the identity already has the new address, so
    // the user gets a note and not an error.
    constexpr std::string_view FINISH_NOTE
        = "Your email was changed, but we couldn't mark it verified - you may be asked for a code at your next sign-in.";

    bool is_success(int status) { return status >= 200 && status <= 299; }

    // A body that is not JSON becomes null, so callers can go straight to is_object() and fall
    // back to their general message instead of handling a second error.
    Json parse_or_null(std::string const& body)
    {
        auto parsed = text::parse_json(body);
        return parsed.is_discarded() ? Json(nullptr) : parsed;
    }

    http::Request post_json(Json const& body, std::string const& token)
    {
        http::Request request;
        request.method = "POST";
        request.body = body.dump();
        add_session_token(request, token);
        return request;
    }

    // The identity's settings flow for a fresh token: its reply body (with a string "id"), or
    // the message to show.
    Result<Json> settings_flow(App& app, std::string_view what, std::string const& token)
    {
        http::Request fetch;
        add_session_token(fetch, token);
        auto fetched = send(app, Service::Identity, "/self-service/settings/api", std::move(fetch));
        if (!fetched)
            return fail(net_err(what, fetched.error()));
        auto flow = read_json(fetched->body);
        if (!flow)
            return fail(kratos_shape_err(what, flow.error()));
        // settings_path reads the id with get<std::string>(), which throws on another type, so a
        // flow without a string id must stop here.
        if (!flow->is_object() || !flow->contains("id") || !(*flow)["id"].is_string())
            return fail(kratos_shape_err(what, "no settings flow id"));
        return flow;
    }

    // Takes a flow that settings_flow has accepted. The id is encoded so that a character such as
    // "&" in it stays part of the value and does not start another parameter.
    std::string settings_path(Json const& flow) { return "/self-service/settings?flow=" + http::encode_query_value(flow["id"].get<std::string>()); }

    // The account no longer exists at the server: its database is closed at once, with its
    // remembered session rows removed first, and the application goes on with an empty signed-out
    // database until the next sign-in. The file itself stays on the device.
    void close_deleted_account(App& app)
    {
        auto* state = app.try_state<DbState>();
        if (!state)
            return;
        // The replacement is built in full before the lock is taken or a row is removed; if that
        // fails, the account database stays open and unchanged.
        auto empty = sql::Connection::open_memory();
        if (!empty || !init_all_tables(app.schema(), *empty)) {
            debug::log("account delete: the account database stays open - no signed-out database");
            return;
        }
        auto guard = state->db.lock_or_error();
        if (!guard)
            return;
        // Must come before the replace: afterwards the guard leads to the empty database, and the
        // saved sign-in would stay in the file. A failure here is logged and the swap still goes
        // ahead.
        if (auto cleared = clear_persisted(guard->connection()); !cleared)
            debug::logf("account delete: the saved sign-in was not removed - {}", cleared.error());
        guard->replace(std::move(*empty));
        settings::set_theme_dark(app, false);
        debug::log("account delete: the account database is closed");
    }

} // namespace

// Looks up the reply's "error" code by exact match: a body of {"error":"expired"} gives the text
// about the expired code whatever the status is. An unknown code, a non-text code or a null body
// gives the general message.
std::string email_change_err(std::string_view what, int status, Json const& body)
{
    // The row count is part of the type, so a new row needs a higher number. A number larger than
    // the rows would add an empty pair, which matches an empty code and returns an empty message.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> MESSAGES = { {
        { "expired", "That code has expired. Start the change again to get a fresh one." },
        { "too_soon", "A code went out a moment ago - check the new address's inbox, or try again in a minute." },
        { "same_email", "That is already your sign-in address." },
        { "no_request", "Start the change again to get a fresh code." },
        { "wrong_code", "That code isn't right. Check the email and try again." },
        { "email_taken", "That address already has a Tovelin account." },
        { "mail_failed", "We couldn't send the code. Please try again in a minute." },
        { "not_switched", "The change didn't complete. Please try again." },
        { "invalid_email", "That doesn't look like an email address." },
        { "not_confirmed", "Enter the code first." },
        { "too_many_attempts", "Too many tries. Start the change again to get a fresh code." },
    } };
    // The order matters: operator[] on a const JSON object requires the key to exist, and get_ref
    // below throws unless the value is text.
    if (body.is_object() && body.contains("error") && body["error"].is_string()) {
        auto const& code = body["error"].get_ref<std::string const&>();
        for (auto const& [known, message] : MESSAGES) {
            if (code == known)
                return std::string(message);
        }
    }
    // Reached for unlisted codes only; the log keeps the status and the step, which the general
    // message leaves out.
    debug::logf("email change: HTTP {} while {}", status, what);
    return "Something went wrong. Please try again.";
}

Result<std::string> account_email(App& app)
{
    auto token = TV_TRY(require_token(app));
    http::Request request;
    add_session_token(request, token);
    auto reply = send(app, Service::Identity, "/sessions/whoami", std::move(request));
    if (!reply)
        return fail(reply.error().text);
    if (!is_success(reply->status))
        return fail(status_error_text(reply->status, reply->reason, base_url(app, Service::Identity) + "/sessions/whoami"));
    auto body = TV_TRY(read_json(reply->body));
    // Each level is checked before the next is opened, so a reply of another shape ends in the
    // message below and not in an exception.
    if (body.is_object() && body.contains("identity") && body["identity"].is_object()) {
        auto const& identity = body["identity"];
        if (identity.contains("traits") && identity["traits"].is_object() && identity["traits"].contains("email")
            && identity["traits"]["email"].is_string())
            return identity["traits"]["email"].get<std::string>();
    }
    return fail("No email on this session.");
}

Result<void> account_change_email(App& app, std::string const& email, std::string const& current_password, std::string const& new_email)
{
    // Serves as the password check; its token is dropped, and the request below carries the one
    // from require_token.
    TV_TRY_VOID(kratos_login(app, email, current_password));
    auto token = TV_TRY(require_token(app));
    auto reply = send(app, Service::Api, "/v1/me/email-change", post_json(Json { { "newEmail", std::string(text::trim(new_email)) } }, token));
    if (!reply)
        return fail(net_err("starting the email change", reply.error()));
    if (is_success(reply->status))
        return {};
    return fail(email_change_err("starting the email change", reply->status, parse_or_null(reply->body)));
}

// Signs in again and uses that one token both to open the settings flow and to submit it. The
// address is replaced in a copy of the traits that came with the flow, so the other traits go back
// as they were read.
Result<void> kratos_swap_email(App& app, std::string const& email, std::string const& current_password, std::string const& new_email)
{
    constexpr std::string_view WHAT = "changing the email address";
    auto fresh = TV_TRY(kratos_login(app, email, current_password));
    auto flow = TV_TRY(settings_flow(app, WHAT, fresh));
    // Starts as null, so the is_object() test below catches missing traits as well as traits of a
    // wrong type.
    Json traits;
    if (flow.contains("identity") && flow["identity"].is_object() && flow["identity"].contains("traits"))
        traits = flow["identity"]["traits"];
    if (!traits.is_object())
        return fail(kratos_shape_err(WHAT, "no identity traits on the flow"));
    traits["email"] = std::string(text::trim(new_email));
    auto reply = send(app, Service::Identity, settings_path(flow), post_json(Json { { "method", "profile" }, { "traits", traits } }, fresh));
    if (!reply)
        return fail(net_err(WHAT, reply.error()));
    if (!is_success(reply->status))
        return fail(kratos_status_err(WHAT, reply->status, parse_or_null(reply->body)));
    return {};
}

// Runs confirm, swap and finish in this order, because each builds on the one before: the
// confirmation supplies the address that the swap writes, and the finish reports a swap that has
// happened. An error from confirm or swap leaves the local copies on the old address.
Result<EmailChangeOutcome> account_verify_email_code(App& app, std::string const& email, std::string const& current_password,
                                                     std::string const& code)
{
    constexpr std::string_view CHECKING = "checking the code";
    // Used for both the confirm and the finish request; the swap between them works with a token
    // of its own.
    auto token = TV_TRY(require_token(app));
    auto reply = send(app, Service::Api, "/v1/me/email-change/confirm", post_json(Json { { "code", std::string(text::trim(code)) } }, token));
    if (!reply)
        return fail(net_err(CHECKING, reply.error()));
    auto body = parse_or_null(reply->body);
    if (!is_success(reply->status))
        return fail(email_change_err(CHECKING, reply->status, body));
    // The caller passes only the code, so the confirmation is the sole source of the new address.
    if (!body.is_object() || !body.contains("newEmail") || !body["newEmail"].is_string())
        return fail(kratos_shape_err(CHECKING, "no newEmail on the confirmation"));
    auto new_email = body["newEmail"].get<std::string>();

    TV_TRY_VOID(kratos_swap_email(app, email, current_password, new_email));

    if (auto* session = app.try_state<SyncSession>()) {
        // Fails only on a poisoned session, which answers no session to show an address of.
        (void)session->with_lock([&](std::optional<SessionData>& current) {
            if (current)
                current->email = new_email;
        });
    }
    // Only an address that is already remembered is overwritten; where no value is stored, none is
    // added. A failed write is just logged, since the account itself has changed by now.
    if (auto* state = app.try_state<DbState>()) {
        if (auto guard = state->db.lock_or_error()) {
            auto remembered = sync_state::get_state(guard->connection(), "account_email");
            if (remembered && remembered->has_value()) {
                if (auto written = sync_state::set_state(guard->connection(), "account_email", new_email); !written)
                    debug::logf("email change: remembered address not updated - {}", written.error());
            }
        }
    }

    auto finish = send(app, Service::Api, "/v1/me/email-change/finish", post_json(Json::object(), token));
    if (!finish)
        return fail(net_err("finishing the email change", finish.error()));
    if (is_success(finish->status))
        return EmailChangeOutcome { true, std::nullopt };
    auto finish_body = parse_or_null(finish->body);
    // Stays in the log line when the refusal carries no text code.
    std::string error = "?";
    if (finish_body.is_object() && finish_body.contains("error") && finish_body["error"].is_string())
        error = finish_body["error"].get<std::string>();
    debug::logf("email change: finish HTTP {} ({})", finish->status, error);
    return EmailChangeOutcome { false, std::string(FINISH_NOTE) };
}

// The new password is sent exactly as given, without the trimming that addresses and codes get,
// because blanks at its ends are part of it.
Result<void> account_change_password(App& app, std::string const& email, std::string const& current_password, std::string const& new_password)
{
    constexpr std::string_view WHAT = "changing the password";
    auto fresh = TV_TRY(kratos_login(app, email, current_password));
    auto flow = TV_TRY(settings_flow(app, WHAT, fresh));
    auto reply = send(app, Service::Identity, settings_path(flow), post_json(Json { { "method", "password" }, { "password", new_password } }, fresh));
    if (!reply)
        return fail(net_err(WHAT, reply.error()));
    if (!is_success(reply->status))
        return fail(kratos_status_err(WHAT, reply->status, parse_or_null(reply->body)));
    // Runs only once the new password is accepted, and passes the application's current token, not
    // the one from the sign-in above. Without a current token the step is skipped and the change
    // still counts as done.
    if (auto token = current_token(app))
        revoke_other_sessions(app, *token);
    return {};
}

// The local database is closed only after the server has answered with a 2xx status; on a refusal
// or a failed send it stays as it is, so the user can try again.
Result<void> account_delete(App& app, std::string const& email, std::string const& password)
{
    TV_TRY_VOID(kratos_login(app, email, password));
    auto token = TV_TRY(require_token(app));
    auto request = post_json(Json { { "confirm", "DELETE" } }, token);
    request.timeout = LONG_REQUEST_TIMEOUT;
    auto reply = send(app, Service::Api, "/v1/me/delete", std::move(request));
    if (!reply)
        return fail(reply.error().text);
    if (!is_success(reply->status))
        return fail(fmt::format("Couldn't delete the account (HTTP {}). Please try again or contact support.", reply->status));
    // Returns nothing to check: problems in the local clean-up are logged at most, and the
    // deletion is still reported as done.
    close_deleted_account(app);
    return {};
}

} // namespace tovelin::sync
