/*
 * Turns a password, a finished sign-up or a recovery token into a signed-in app. The routes meet
 * in recovery_sign_in, which asks the product API whose token it is and then has complete() switch
 * the app to that account: its database first, then the session, then the remembered rows. Sign-up
 * runs in two calls around the e-mailed code, and its finish logs in with the password only after
 * the code has passed. Failures in side work, such as revoking other sessions or storing the typed
 * name, are logged and don't undo the sign-in.
 */
#include "sync/sync_sign_in.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "core/text_json.h"
#include "sync/sync.h"
#include "sync/sync_api.h"
#include "sync/sync_kratos.h"
#include "sync/sync_session.h"
#include "vault/db_key.h"

#include <algorithm>

namespace tovelin::sync {

namespace {

    using Json = nlohmann::json;

    constexpr std::string_view FINISH_FAILED
        = "Couldn't finish signing you in. Please try again in a moment - if this keeps happening, tell us.";

    // Null stands for a body that isn't JSON, so an error reply with an odd body still leads to a
    // message chosen by status or by a fallback.
    Json parse_or_null(std::string const& body)
    {
        auto parsed = text::parse_json(body);
        return parsed.is_discarded() ? Json(nullptr) : parsed;
    }

    // Steps 2 to 11 of the completion, once the account is known.
    Result<Json> complete(App& app, std::string const& token, Account const& account, bool remember)
    {
        auto const& data_dir = app.data_dir();
        if (data_dir.empty())
            return fail("could not resolve the application data folder");
        // The key is optional: without a DbKeyState the account's database is opened with none
        // given.
        std::optional<std::string> key;
        if (auto* key_state = app.try_state<vault::DbKeyState>())
            key = key_state->key_hex;
        // Both states are looked up before anything is opened or replaced, so a call that comes
        // too early changes nothing.
        auto* db = app.try_state<DbState>();
        auto* session = app.try_state<SyncSession>();
        if (!db || !session)
            return fail("the application is still starting; try again in a moment");
        // Opening happens before the shared lock is taken, so other users of the current database
        // don't wait for it. If it fails, the current database and session stay in place.
        auto opened = TV_TRY(open_account_db(app.schema(), data_dir, account.id, key));
        // Read here because the connection is moved into the shared handle below. The theme
        // follows the account's own setting, and light is the default.
        settings::set_theme_dark(app, settings::get_bool_key(opened, "dark_mode", false));

        {
            auto guard = db->db.lock_or_error();
            if (!guard)
                return fail(guard.error()); // the new connection closes as it goes out of scope
            guard->replace(std::move(opened));
        }
        // The session follows the database, so whoever reads the new token finds this account's
        // database already in the handle. A failed swap above returns with the former session
        // untouched.
        TV_TRY_VOID(session->replace(SessionData { token, account.id, account.email }));
        of(app).account_events().signed_in(account.id);
        {
            // The lock is taken again, now over the account's own database, so the remembered rows
            // are written to or removed from that one.
            auto guard = TV_TRY(db->db.lock_or_error());
            if (remember) {
                TV_TRY_VOID(persist_session(guard.connection(), SessionData { token, account.id, account.email }));
                // Noted only once the rows are written, so the last account points to a database
                // that holds a saved sign-in.
                set_last_account(data_dir, account.id);
            } else {
                // Not being remembered is no reason to refuse the sign-in, so a failed removal is
                // only logged.
                if (auto cleared = clear_persisted(guard.connection()); !cleared)
                    debug::logf("sync: an earlier saved sign-in was not removed - {}", cleared.error());
                clear_last_account(data_dir);
            }
        }
        // The database guard has ended by now, so the request to revoke other sessions doesn't
        // hold up database users while it waits for a reply.
        of(app).device_unlock().unlock_device();
        revoke_other_sessions(app, token);
        return session_info(account.id, account.email);
    }

    // The name typed at sign-up becomes the profile's first and last name (split at the first
    // white space), which Settings and the greeting show; a profile that has a name keeps it.
    void keep_sign_up_name(App& app, std::string_view name)
    {
        auto* db = app.try_state<DbState>();
        if (name.empty() || !db)
            return;
        // "A B C" is split into "A" and "B C"; trimming the rest removes further spaces after the
        // first. A single word leaves the last name empty. The caller passes a trimmed name, so
        // the first part isn't empty.
        auto split = std::find_if(name.begin(), name.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
        auto first = std::string(name.begin(), split);
        auto last = std::string(text::trim(std::string_view(split, name.end())));
        auto guard = db->db.lock_or_error();
        if (!guard)
            return;
        auto& connection = guard->connection();
        // Either part being set counts as having a name, so a typed name is never mixed with a
        // stored one.
        if (!settings::get_str(connection, "first_name", "").empty() || !settings::get_str(connection, "last_name", "").empty())
            return;
        // Both parts are committed together. The inner function gathers the early returns of
        // TV_TRY into one result, which is logged below and not passed on.
        auto written = [&]() -> Result<void> {
            auto transaction = TV_TRY(sql::Transaction::begin(connection));
            TV_TRY_VOID(settings::put_setting(connection, "first_name", first));
            TV_TRY_VOID(settings::put_setting(connection, "last_name", last));
            return transaction.commit();
        }();
        if (!written)
            debug::logf("signup profile: the name was not kept - {}", written.error());
    }

} // namespace


// Finds the account a token belongs to. Failures other than a required update share one text for
// the user, while the cause goes to the log.
Result<Account> api_me(App& app, std::string const& token)
{
    http::Request request;
    add_session_token(request, token);
    auto reply = send(app, Service::Api, "/v1/me", std::move(request));
    if (!reply) {
        debug::logf("api_me: request failed - {}", reply.error().text);
        return fail(std::string(FINISH_FAILED));
    }
    // Tested before the general status check, which would hide the one failure the user can cure
    // by updating.
    if (reply->status == 426) {
        debug::log("api_me: HTTP 426 - build below server minimum");
        return fail("This version of Tovelin needs an update before you can sign in. Please install the latest version.");
    }
    if (reply->status < 200 || reply->status > 299) {
        debug::logf("api_me: HTTP {}", reply->status);
        return fail(std::string(FINISH_FAILED));
    }
    auto read = text::read_json(reply->body);
    if (!read) {
        debug::logf("api_me: bad body - {}", read.error());
        return fail(std::string(FINISH_FAILED));
    }
    auto body = std::move(*read);
    // The id is required because it selects the database to open. The e-mail may be absent and
    // then stays as Account sets it.
    if (!body.is_object() || !body.contains("id") || !body["id"].is_string())
        return fail(std::string(FINISH_FAILED));
    Account account;
    account.id = body["id"].get<std::string>();
    if (body.contains("email") && body["email"].is_string())
        account.email = body["email"].get<std::string>();
    return account;
}

// Has no result on purpose: the caller is already signed in, and neither a failed request nor a
// refusal changes that.
void revoke_other_sessions(App& app, std::string const& token)
{
    http::Request request;
    request.method = "POST";
    add_session_token(request, token);
    auto reply = send(app, Service::Api, "/v1/me/sessions/revoke-others", std::move(request));
    if (!reply) {
        debug::logf("revoke-others failed: {}", reply.error().text);
        return;
    }
    if (reply->reason.empty())
        debug::logf("revoke-others -> {}", reply->status);
    else
        debug::logf("revoke-others -> {} {}", reply->status, reply->reason);
}

// The common end of password sign-in, sign-up and recovery. The account is fetched before any
// local state changes, so a token the API doesn't accept leaves the app as it was.
Result<Json> recovery_sign_in(App& app, std::string const& token, bool remember)
{
    auto account = TV_TRY(api_me(app, token));
    return complete(app, token, account, remember);
}

Result<Json> sign_in(App& app, std::string const& email, std::string const& password, bool remember)
{
    auto token = TV_TRY(kratos_login(app, email, password));
    return recovery_sign_in(app, token, remember);
}

// Opens a registration flow, submits e-mail and password to it, and returns the id of the
// verification flow that sign_up_finish needs, not that of the registration flow.
Result<std::string> sign_up_start(App& app, std::string const& email, std::string const& password)
{
    constexpr std::string_view WHAT = "creating your account";
    auto created = send(app, Service::Identity, "/self-service/registration/api", http::Request {});
    if (!created)
        return fail(net_err(WHAT, created.error()));
    auto read_flow = text::read_json(created->body);
    if (!read_flow)
        return fail(kratos_shape_err(WHAT, read_flow.error()));
    auto flow = std::move(*read_flow);
    if (!flow.is_object() || !flow.contains("id") || !flow["id"].is_string())
        return fail(kratos_shape_err(WHAT, "no registration flow id"));
    auto flow_id = flow["id"].get<std::string>();

    http::Request request;
    request.method = "POST";
    request.body = Json { { "method", "password" }, { "password", password }, { "traits", { { "email", email } } } }.dump();
    auto reply = send(app, Service::Identity, "/self-service/registration?flow=" + http::encode_query_value(flow_id), std::move(request));
    if (!reply)
        return fail(net_err(WHAT, reply.error()));
    if (reply->status < 200 || reply->status > 299)
        return fail(kratos_status_err(WHAT, reply->status, parse_or_null(reply->body)));
    auto read_body = text::read_json(reply->body);
    if (!read_body)
        return fail(kratos_shape_err(WHAT, read_body.error()));
    auto body = std::move(*read_body);
    if (body.is_object() && body.contains("continue_with") && body["continue_with"].is_array()) {
        for (auto const& step : body["continue_with"]) {
            // A step without "action" yields null here, which differs from the text, so it is
            // skipped like other steps.
            if (!step.is_object() || step.value("action", Json()) != "show_verification_ui")
                continue;
            if (step.contains("flow") && step["flow"].is_object() && step["flow"].contains("id") && step["flow"]["id"].is_string())
                return step["flow"]["id"].get<std::string>();
        }
    }
    // The account exists at this point, but the reply named no usable verification flow, so one is
    // started separately.
    return kratos_verification_start(app, email);
}

Result<Json> sign_up_finish(App& app, SignUpFinish const& input)
{
    http::Request request;
    request.method = "POST";
    request.headers.emplace_back("accept", "application/json");
    request.body = Json { { "method", "code" }, { "code", input.code } }.dump();
    auto reply = send(app, Service::Identity, "/self-service/verification?flow=" + http::encode_query_value(input.flow_id), std::move(request));
    if (!reply)
        return fail(net_err("checking the code", reply.error()));
    auto body = parse_or_null(reply->body);
    Json state = body.is_object() && body.contains("state") ? body["state"] : Json(nullptr);
    // A success status alone isn't enough: the flow must also report that the challenge was
    // passed, or a refused code in a 2xx reply would go on to the login.
    bool passed = reply->status >= 200 && reply->status <= 299 && state == "passed_challenge";
    if (!passed) {
        debug::logf("signup verify: HTTP {} state={}", reply->status, state.is_null() ? std::string("None") : fmt::format("Some({})", state.dump()));
        bool expired = body.is_object() && body.contains("error") && body["error"].is_object()
            && body["error"].value("id", Json()) == "self_service_flow_expired";
        if (expired)
            return fail("That code has expired or was already used. Tap \"Send a new code\" to get a fresh one.");
        return fail(kratos_ui_message(body).value_or(
            "That code didn't match. Check the email (it may take a minute to arrive) and try again."));
    }
    auto token = TV_TRY(kratos_login(app, input.email, input.password));
    auto name = std::string(text::trim(input.name));
    // The name is sent to the product API with the new token before the local sign-in. A failure
    // here is logged only, as the account is already verified.
    if (!name.empty()) {
        http::Request profile;
        profile.method = "POST";
        add_session_token(profile, token);
        profile.body = Json { { "displayName", name } }.dump();
        auto answered = send(app, Service::Api, "/v1/me/profile", std::move(profile));
        if (!answered)
            debug::logf("signup profile: {}", answered.error().text);
        else if (answered->status < 200 || answered->status > 299)
            debug::logf("signup profile: HTTP {}", answered->status);
    }
    // Must come before the name is kept: complete() puts the new account's database into the
    // shared handle, and keep_sign_up_name writes to whichever database is there.
    auto signed_in = TV_TRY(recovery_sign_in(app, token, input.remember));
    keep_sign_up_name(app, name);
    return signed_in;
}

} // namespace tovelin::sync
