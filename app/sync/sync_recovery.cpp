/*
 * Resets a forgotten password in two calls and ends with the user signed in. The start opens a
 * recovery flow, asks for a code by e-mail and hands out the flow id, cookies and CSRF value,
 * which the caller must bring back with the code. The finish submits the code and then sets the
 * password by one of two routes: with a session token found in the reply, or with cookies and a
 * settings flow named in a redirect. A settings flow kept after a failed password step lets the
 * next finish skip the code, but only for the address recorded beside it.
 */
#include "sync/sync_account.h"

#include "core/app.h"
#include "core/debug_log.h"
#include "core/text_json.h"
#include "sync/sync_api.h"
#include "sync/sync.h"
#include "sync/sync_kratos.h"
#include "sync/sync_sign_in.h"

#include <mutex>

namespace tovelin::sync {

namespace {

    using Json = nlohmann::json;

    constexpr std::string_view NOT_AVAILABLE = "Password reset isn't available right now. Please try again in a moment.";
    constexpr std::string_view CANNOT_FINISH = "Couldn't finish the reset. Please try again.";
    constexpr std::string_view CODE_EXPIRED = "That code has expired or was already used. Tap \"Send a new code\" to get a fresh one.";
    constexpr std::string_view CODE_WRONG = "That code didn't match. Check the email (it may take a minute to arrive) and try again.";

    // An empty address clears the record. It is written apart from the kept settings flow, under a
    // lock of its own, so code that drops the flow also clears the address.
    void set_retry_email(App& app, std::string email)
    {
        auto& retry = of(app).recovery_retry_address();
        std::lock_guard lock(retry.mutex);
        retry.email = std::move(email);
    }
    std::string retry_email(App& app)
    {
        auto& retry = of(app).recovery_retry_address();
        std::lock_guard lock(retry.mutex);
        return retry.email;
    }

    bool is_success(int status) { return status >= 200 && status <= 299; }

    // A body that isn't JSON becomes null, which the field checks below treat like a reply without
    // the field, so the caller still reaches its own fallback text.
    Json parse_or_null(std::string const& body)
    {
        auto parsed = text::parse_json(body);
        return parsed.is_discarded() ? Json(nullptr) : parsed;
    }

    // The "id" inside the reply's "error" object. None compares unequal to any text, so callers
    // can test the result against an id directly.
    std::optional<std::string> error_id(Json const& body)
    {
        if (!body.is_object() || !body.contains("error") || !body["error"].is_object())
            return std::nullopt;
        auto const& error = body["error"];
        if (!error.contains("id") || !error["id"].is_string())
            return std::nullopt;
        return error["id"].get<std::string>();
    }

    http::Request identity_request(std::string method, std::optional<Json> const& body, std::string const& cookie)
    {
        http::Request request;
        request.method = std::move(method);
        if (body)
            request.body = body->dump();
        // Cookies go in the sensitive headers, apart from the plain ones. The first request of a
        // recovery has none yet and sends no cookie header.
        if (!cookie.empty())
            request.sensitive_headers.emplace_back("cookie", cookie);
        request.headers.emplace_back("accept", "application/json");
        return request;
    }

    // The cookie names of a cookie text, in order, joined by ","; values are never shown.
    std::string cookie_names(std::string_view cookie)
    {
        // For "a=1; b=2" the first piece ends at 3, the next starts at 5, and the result is "a,b".
        // A piece without "=" is added whole.
        std::string names;
        std::size_t at = 0;
        while (at < cookie.size()) {
            auto end = cookie.find("; ", at);
            auto piece = cookie.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
            if (!piece.empty()) {
                if (!names.empty())
                    names += ',';
                names += piece.substr(0, piece.find('='));
            }
            if (end == std::string_view::npos)
                break;
            at = end + 2;
        }
        return names;
    }

    // A refused code's reply for the log: CSRF values and identity traits replaced, compact, at
    // most 900 bytes ending on a character boundary.
    std::string refused_body_for_log(Json body)
    {
        // A std::function, because the lambda has to call itself for nested values. Replacement
        // comes before the descent, so whatever stood under "traits" is already gone when the
        // children are visited.
        std::function<void(Json&)> redact = [&](Json& value) {
            if (value.is_object()) {
                if (value.contains("name") && value["name"] == "csrf_token" && value.contains("value"))
                    value["value"] = "<redacted>";
                if (value.contains("traits"))
                    value["traits"] = "<redacted>";
                for (auto& [key, child] : value.items())
                    redact(child);
            } else if (value.is_array()) {
                for (auto& child : value)
                    redact(child);
            }
        };
        redact(body);
        // The replace handler matters: a reply with invalid UTF-8 would otherwise make dump throw
        // while a log line is being built.
        auto text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
        if (text.size() <= 900)
            return text;
        // text[cut] is the first byte dropped. If a two-byte character sits at 899 and 900, byte
        // 900 is a continuation byte, so cut steps back to 899 and the whole character is left
        // out.
        std::size_t cut = 900;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        return text.substr(0, cut);
    }

    // Sets the password through a browser settings flow, then signs in with it.
    Result<Json> set_password_and_sign_in(App& app, RecoveryFinish const& input, std::string const& flow_id, std::string const& cookie)
    {
        // If the step fails while a settings flow is still held, the address is recorded with it,
        // which is what allows the retry in kratos_recovery_finish. The failure is returned either
        // way.
        if (auto set = settings_set_password(app, flow_id, cookie, input.new_password); !set) {
            if (recovery_settings(app))
                set_retry_email(app, input.email);
            return fail(set.error());
        }
        // This route has worked with cookies only, so a login with the new password supplies the
        // session token that the rest of the sign-in needs.
        auto token = TV_TRY(kratos_login(app, input.email, input.new_password));
        return recovery_sign_in(app, token, input.remember);
    }

} // namespace

Json recovery_start_json(RecoveryStart const& start)
{
    Json out = Json::object();
    out["flowId"] = start.flow_id;
    out["cookie"] = start.cookie;
    out["csrf"] = start.csrf;
    return out;
}

// Takes the text after the first "flow=" up to the next "&" or a second "flow=":
// "settings?flow=abc&x=1" gives "abc". Without "flow=" there is no result; "flow=&x=1" gives an
// empty one.
std::optional<std::string> settings_flow_from_redirect(std::string_view address)
{
    auto first = address.find("flow=");
    if (first == std::string_view::npos)
        return std::nullopt;
    auto rest = address.substr(first + 5);
    rest = rest.substr(0, rest.find("flow="));
    return std::string(rest.substr(0, rest.find('&')));
}

Result<RecoveryStart> kratos_recovery_start(App& app, std::string const& email)
{
    constexpr std::string_view WHAT = "sending the code";
    // Asking for a new code drops what an earlier attempt kept. Otherwise the next finish for the
    // same address would reuse the old settings flow and ignore the new code.
    clear_recovery_settings(app);
    set_retry_email(app, {});
    auto created = send(app, Service::Identity, "/self-service/recovery/browser", identity_request("GET", std::nullopt, {}));
    if (!created)
        return fail(net_err(WHAT, created.error()));
    // The CSRF value in the flow belongs with the cookies of this reply, so both go back together
    // in the POST below.
    auto cookie = merge_cookies("", created->headers);
    auto flow = read_json(created->body);
    if (!flow)
        return fail(kratos_shape_err(WHAT, flow.error()));
    if (!flow->is_object() || !flow->contains("id") || !(*flow)["id"].is_string())
        return fail(std::string(NOT_AVAILABLE));
    auto flow_id = (*flow)["id"].get<std::string>();
    auto first_csrf = csrf_from_flow(*flow);

    auto request = identity_request("POST", Json { { "csrf_token", first_csrf }, { "email", email }, { "method", "code" } }, cookie);
    auto reply = send(app, Service::Identity, "/self-service/recovery?flow=" + http::encode_query_value(flow_id), std::move(request));
    if (!reply)
        return fail(net_err(WHAT, reply.error()));
    // The second reply may renew cookies and the CSRF value. The caller gets the merged cookies
    // and the newer value, or the first one when this body holds none.
    cookie = merge_cookies(cookie, reply->headers);
    auto body = parse_or_null(reply->body);
    if (is_success(reply->status)) {
        auto csrf = csrf_from_flow(body);
        return RecoveryStart { flow_id, cookie, csrf.empty() ? first_csrf : csrf };
    }
    debug::logf("recovery start: HTTP {}", reply->status);
    return fail(kratos_ui_message(body).value_or("Couldn't start the reset. Check the email address and try again."));
}

Result<Json> kratos_recovery_finish(App& app, RecoveryFinish const& input)
{
    // A kept flow means an earlier code was already accepted, so for the same address input.code
    // isn't submitted again and only the password step runs.
    if (auto kept = recovery_settings(app)) {
        if (retry_email(app) == input.email) {
            debug::log("recovery retry: reusing live settings flow");
            return set_password_and_sign_in(app, input, kept->flow_id, kept->cookie);
        }
        // A kept flow of another address is abandoned; this finish submits its own code.
        clear_recovery_settings(app);
        set_retry_email(app, {});
    }

    auto request = identity_request("POST", Json { { "code", input.code }, { "csrf_token", input.csrf }, { "method", "code" } }, input.cookie);
    auto reply = send(app, Service::Identity, "/self-service/recovery?flow=" + http::encode_query_value(input.flow_id), std::move(request));
    if (!reply)
        return fail(net_err("checking the code", reply.error()));
    // Cookies set by this reply are joined to those from the start, as the settings step on the
    // cookie route has to present them.
    auto cookie = merge_cookies(input.cookie, reply->headers);
    auto body = parse_or_null(reply->body);

    // A token in the reply selects this route. The same token opens the settings flow, submits the
    // password and completes the sign-in, so no new login is needed.
    if (auto token = kratos_continue_token(body)) {
        constexpr std::string_view WHAT = "setting the password";
        http::Request fetch;
        add_session_token(fetch, *token);
        auto fetched = send(app, Service::Identity, "/self-service/settings/api", std::move(fetch));
        if (!fetched)
            return fail(net_err(WHAT, fetched.error()));
        auto flow = read_json(fetched->body);
        if (!flow)
            return fail(kratos_shape_err(WHAT, flow.error()));
        if (!flow->is_object() || !flow->contains("id") || !(*flow)["id"].is_string())
            return fail(std::string(CANNOT_FINISH));
        http::Request submit;
        submit.method = "POST";
        submit.body = Json { { "method", "password" }, { "password", input.new_password } }.dump();
        add_session_token(submit, *token);
        auto set = send(app, Service::Identity, "/self-service/settings?flow=" + http::encode_query_value((*flow)["id"].get<std::string>()),
                        std::move(submit));
        if (!set)
            return fail(net_err(WHAT, set.error()));
        if (!is_success(set->status))
            return fail(kratos_status_err(WHAT, set->status, parse_or_null(set->body)));
        return recovery_sign_in(app, *token, input.remember);
    }

    // This error id isn't a refusal: the code was accepted, and the reply names the settings flow
    // where the browser should go on. Without cookies that flow can't be used, so the reply is
    // then handled as a refused code.
    if (error_id(body) == "browser_location_change_required" && !cookie.empty()) {
        std::optional<std::string> flow_id;
        if (body.contains("redirect_browser_to") && body["redirect_browser_to"].is_string())
            flow_id = settings_flow_from_redirect(body["redirect_browser_to"].get<std::string>());
        if (!flow_id)
            return fail(std::string(CANNOT_FINISH));
        debug::logf("recovery cookies after code: [{}]", cookie_names(cookie));
        return set_password_and_sign_in(app, input, *flow_id, cookie);
    }

    debug::logf("recovery code: HTTP {} no token; raw={}", reply->status, refused_body_for_log(body));
    // Expiry gets its own text because only a new code helps. Otherwise the service's message is
    // shown, or CODE_WRONG if it gave none.
    if (error_id(body) == "self_service_flow_expired")
        return fail(std::string(CODE_EXPIRED));
    return fail(kratos_ui_message(body).value_or(std::string(CODE_WRONG)));
}

} // namespace tovelin::sync
