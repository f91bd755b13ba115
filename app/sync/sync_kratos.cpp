/*
 * Talks to the identity service's self-service flows and turns its replies into tokens, flow ids
 * or messages for the user. Login and verification take two steps: create_flow() obtains a flow
 * id, then a POST submits the form to that flow. Setting a password starts from a flow and cookie
 * the caller already holds, so it first fetches the flow for its CSRF value and newer cookies. A
 * password refused with 400 leaves that flow and its cookies pending in the App, under a mutex,
 * for another try. Replies are read through tolerant helpers, so an unexpected shape ends in a
 * message and not an exception.
 */
#include "sync/sync_kratos.h"

#include "core/app.h"
#include "core/debug_log.h"
#include "core/text_json.h"
#include "sync/sync.h"
#include "sync/sync_api.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <mutex>

namespace tovelin::sync {

namespace {

    using Json = nlohmann::json;

    constexpr std::string_view NOT_RESPONDING = "Tovelin's sign-in service isn't responding normally. Please try again in a moment.";

    // Both storing and clearing go through here, so the flow id and its cookie change together
    // under one lock.
    void set_recovery_settings(App& app, std::optional<RecoverySettings> value)
    {
        auto& pending = of(app).recovery_pending();
        std::lock_guard lock(pending.mutex);
        pending.settings = std::move(value);
    }

    // Gives null for a body that isn't JSON, which lets callers go straight to member() lookups:
    // on null they find nothing and the fallback text is used.
    Json parse_or_null(std::string const& body)
    {
        auto parsed = text::parse_json(body);
        return parsed.is_discarded() ? Json(nullptr) : parsed;
    }

    // The reader's error text for a body that is not JSON; none when it parses.
    std::optional<std::string> parse_error(std::string const& body, Json& out)
    {
        auto read = text::read_json(body);
        if (!read)
            return read.error();
        out = std::move(*read);
        return std::nullopt;
    }

    bool is_success(int status) { return status >= 200 && status <= 299; }

    http::Request json_request(std::string method, Json const& body)
    {
        http::Request request;
        request.method = std::move(method);
        request.body = body.dump();
        return request;
    }

    void accept_json(http::Request& request) { request.headers.emplace_back("accept", "application/json"); }

    // The pointer refers into `value` and holds as long as that object lives unchanged. Unlike
    // operator[], the lookup adds no key and accepts a value that isn't an object.
    Json const* member(Json const& value, std::string_view key)
    {
        if (!value.is_object())
            return nullptr;
        auto found = value.find(key);
        return found == value.end() ? nullptr : &*found;
    }

    // A member of another type counts as absent, so a numeric "id" gives none and get() can't
    // throw.
    std::optional<std::string> string_member(Json const& value, std::string_view key)
    {
        auto const* found = member(value, key);
        if (!found || !found->is_string())
            return std::nullopt;
        return found->get<std::string>();
    }

    // Rejects texts that carry the service's internal Go-style errors: "context deadline exceeded"
    // contains "context deadline" and is not shown. A null pointer is allowed, so callers can pass
    // a lookup result unchecked. The match is case-sensitive.
    bool usable_text(Json const* text)
    {
        static constexpr std::array<std::string_view, 5> INTERNAL
            = { "net/http", "request canceled", "Unable to initialize", "context deadline", "context cancellation" };
        if (!text || !text->is_string())
            return false;
        auto const& value = text->get_ref<std::string const&>();
        for (auto fragment : INTERNAL) {
            if (value.find(fragment) != std::string::npos)
                return false;
        }
        return true;
    }

    // A reply body for the log: CSRF values and identity traits are replaced, then cut to 600
    // bytes on a character boundary.
    std::string body_for_log(Json body)
    {
        // `body` is a copy, so the redaction below leaves the caller's JSON intact for later
        // message lookups.
        if (auto* ui = body.is_object() ? &body["ui"] : nullptr; ui && ui->is_object() && ui->contains("nodes") && (*ui)["nodes"].is_array()) {
            for (auto& node : (*ui)["nodes"]) {
                if (node.is_object() && node.contains("attributes") && node["attributes"].is_object()
                    && node["attributes"].value("name", "") == "csrf_token")
                    node["attributes"]["value"] = "<redacted>";
            }
        }
        if (body.is_object() && body.contains("identity") && body["identity"].is_object() && body["identity"].contains("traits"))
            body["identity"]["traits"] = "<redacted>";
        // The replace handler swaps invalid UTF-8 for a substitute character; the default handler
        // would throw in the middle of logging.
        auto text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
        if (text.size() <= 600)
            return text;
        std::size_t cut = 600;
        // Steps back while the first dropped byte is a UTF-8 continuation byte. With a three-byte
        // character at 599 to 601, byte 600 is a continuation, so the cut moves to 599 and the
        // whole character is left out.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        return text.substr(0, cut);
    }

    // The flow id of a flow-creating GET, or the message to show.
    Result<std::string> create_flow(App& app, std::string_view what, std::string_view path, bool accept, std::string_view missing_detail)
    {
        http::Request request;
        if (accept)
            accept_json(request);
        // The HTTP status isn't looked at here: a reply counts as a flow when its JSON has a
        // string "id", so an error reply without one ends in the shape error below.
        auto reply = send(app, Service::Identity, path, std::move(request));
        if (!reply)
            return fail(net_err(what, reply.error()));
        Json body;
        if (auto error = parse_error(reply->body, body))
            return fail(kratos_shape_err(what, *error));
        auto id = string_member(body, "id");
        if (!id)
            return fail(kratos_shape_err(what, missing_detail));
        return *id;
    }

} // namespace

std::optional<RecoverySettings> recovery_settings(App& app)
{
    auto& pending = of(app).recovery_pending();
    std::lock_guard lock(pending.mutex);
    return pending.settings;
}

void clear_recovery_settings(App& app) { set_recovery_settings(app, std::nullopt); }

// Creates a login flow, then posts the credentials to it. Each call uses a new flow, so a failed
// attempt leaves no state behind in the App.
Result<std::string> kratos_login(App& app, std::string const& email, std::string const& password)
{
    constexpr std::string_view WHAT = "signing you in";
    auto flow = TV_TRY(create_flow(app, WHAT, "/self-service/login/api", false, "no login flow id"));
    auto request = json_request("POST", Json { { "identifier", email }, { "method", "password" }, { "password", password } });
    // The flow id comes from a reply, so it is encoded before it joins the query string.
    auto reply = send(app, Service::Identity, "/self-service/login?flow=" + http::encode_query_value(flow), std::move(request));
    if (!reply)
        return fail(net_err(WHAT, reply.error()));
    if (is_success(reply->status)) {
        Json body;
        if (auto error = parse_error(reply->body, body))
            return fail(kratos_shape_err(WHAT, *error));
        auto token = string_member(body, "session_token");
        if (!token)
            return fail(kratos_shape_err(WHAT, "no session token in response"));
        return *token;
    }
    // Checked before the body is read: each 400 gets this one text, whatever message the service
    // put in the flow.
    if (reply->status == 400)
        return fail("Incorrect email or password.");
    auto body = parse_or_null(reply->body);
    // An unverified address is recognised by the error's id and not its wording. This has to come
    // before kratos_status_err(), which would give a general message.
    if (auto const* error = member(body, "error"); error && string_member(*error, "id") == "session_verified_address_required")
        return fail(std::string(VERIFY_EMAIL_MESSAGE));
    return fail(kratos_status_err(WHAT, reply->status, body));
}

// The id handed back is the one from create_flow(); the body of a successful POST isn't read.
Result<std::string> kratos_verification_start(App& app, std::string const& email)
{
    constexpr std::string_view WHAT = "sending the code";
    auto flow = TV_TRY(create_flow(app, WHAT, "/self-service/verification/api", true, "no verification flow id"));
    auto request = json_request("POST", Json { { "email", email }, { "method", "code" } });
    accept_json(request);
    auto reply = send(app, Service::Identity, "/self-service/verification?flow=" + http::encode_query_value(flow), std::move(request));
    if (!reply)
        return fail(net_err(WHAT, reply.error()));
    if (is_success(reply->status))
        return flow;
    return fail(kratos_status_err(WHAT, reply->status, parse_or_null(reply->body)));
}

// Fetches the flow, then submits the password with the CSRF value found in it. A transport failure
// in either request leaves the pending recovery settings as they were, so the same flow can be
// tried again.
Result<void> settings_set_password(App& app, std::string const& flow_id, std::string cookie, std::string const& new_password)
{
    constexpr std::string_view WHAT = "setting the password";
    http::Request fetch;
    fetch.sensitive_headers.emplace_back("cookie", cookie);
    accept_json(fetch);
    auto fetched = send(app, Service::Identity, "/self-service/settings/flows?id=" + http::encode_query_value(flow_id), std::move(fetch));
    if (!fetched)
        return fail(net_err(WHAT, fetched.error()));
    // Must happen before the POST: the CSRF value belongs with the cookies the service holds for
    // this browser, and the GET may have replaced them.
    cookie = merge_cookies(cookie, fetched->headers);
    auto flow = parse_or_null(fetched->body);
    auto csrf = csrf_from_flow(flow);
    // Logs whether a CSRF value was found, not the value itself.
    debug::logf("recovery settings GET: HTTP {} csrf_found={}", fetched->status, csrf.empty() ? "false" : "true");
    if (!is_success(fetched->status)) {
        // A flow that can't be fetched is no use for a retry, so the pending state goes and the
        // user is sent back for a new code.
        clear_recovery_settings(app);
        debug::logf("recovery settings GET raw={}", body_for_log(flow));
        return fail("That reset session has timed out. Tap \"Send a new code\" to start again.");
    }
    auto submit = json_request("POST", Json { { "csrf_token", csrf }, { "method", "password" }, { "password", new_password } });
    submit.sensitive_headers.emplace_back("cookie", cookie);
    accept_json(submit);
    auto reply = send(app, Service::Identity, "/self-service/settings?flow=" + http::encode_query_value(flow_id), std::move(submit));
    if (!reply)
        return fail(net_err(WHAT, reply.error()));
    // Merged before the status is checked because the 400 branch stores this text; a retry then
    // starts with the newest cookies.
    cookie = merge_cookies(cookie, reply->headers);
    if (is_success(reply->status)) {
        clear_recovery_settings(app);
        return {};
    }
    auto body = parse_or_null(reply->body);
    debug::logf("recovery settings POST: HTTP {} raw={}", reply->status, body_for_log(body));
    // A 400 means the flow is still open, for instance after a password that was too weak, so it
    // is kept for another try. Other refusals drop it.
    if (reply->status == 400)
        set_recovery_settings(app, RecoverySettings { flow_id, cookie });
    else
        clear_recovery_settings(app);
    return fail(kratos_ui_message(body).value_or("Couldn't set that password just now. Please try again."));
}

// Cookies are collected by name in a map, so a later value replaces an earlier one: "a=1; b=2"
// with a set-cookie of "b=3; Path=/" gives "a=1; b=3".
std::string merge_cookies(std::string_view cookie, http::Headers const& reply_headers)
{
    std::map<std::string, std::string> pairs;
    std::size_t at = 0;
    // The bound includes size() because a text ending in "; " leaves `at` exactly there; substr()
    // accepts that position and gives an empty piece, which is skipped.
    while (at <= cookie.size()) {
        auto end = cookie.find("; ", at);
        auto piece = cookie.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (!piece.empty()) {
            auto equals = piece.find('=');
            if (equals != std::string_view::npos)
                pairs[std::string(piece.substr(0, equals))] = std::string(piece.substr(equals + 1));
        }
        if (end == std::string_view::npos)
            break;
        at = end + 2;
    }
    auto trim = [](std::string_view text) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix(1);
        return text;
    };
    for (auto const& [name, value] : reply_headers) {
        // Header names are case-insensitive, so the reply's name is lowered before comparing. The
        // length test comes first and rules out names that merely begin alike.
        bool is_set_cookie = name.size() == 10 && std::ranges::equal(name, std::string_view("set-cookie"), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
        if (!is_set_cookie)
            continue;
        // A value with control or non-ASCII bytes is skipped whole, which keeps line breaks out of
        // the cookie header built from the result.
        bool printable = true;
        for (unsigned char c : value)
            printable = printable && (c == '\t' || (c >= 32 && c <= 126));
        if (!printable)
            continue;
        std::string_view text(value);
        // Attributes such as Path or HttpOnly follow the first ";" and don't belong in a request's
        // cookie header. Without a ";", find() gives npos and substr() keeps the full text.
        text = text.substr(0, text.find(';'));
        auto equals = text.find('=');
        if (equals == std::string_view::npos)
            continue;
        // Split at the first "=", so "s=x=y" is stored as name "s" with value "x=y". The name is
        // trimmed, the value kept as it came.
        pairs[std::string(trim(text.substr(0, equals)))] = std::string(text.substr(equals + 1));
    }
    std::string out;
    for (auto const& [name, value] : pairs) {
        if (!out.empty())
            out += "; ";
        out += name + "=" + value;
    }
    return out;
}

// Returns the first csrf_token node whose value is a string; one with another type is passed over.
// A null flow gives an empty text, so the caller needs no check of its own.
std::string csrf_from_flow(Json const& flow)
{
    auto const* ui = member(flow, "ui");
    auto const* nodes = ui ? member(*ui, "nodes") : nullptr;
    if (!nodes || !nodes->is_array())
        return {};
    for (auto const& node : *nodes) {
        auto const* attributes = member(node, "attributes");
        if (!attributes || string_member(*attributes, "name") != "csrf_token")
            continue;
        if (auto value = string_member(*attributes, "value"))
            return *value;
    }
    return {};
}

std::optional<std::string> kratos_continue_token(Json const& body)
{
    if (auto token = string_member(body, "session_token"))
        return token;
    auto const* steps = member(body, "continue_with");
    if (!steps || !steps->is_array())
        return std::nullopt;
    // Steps without a token are passed over, so the token may sit in any entry and not just the
    // first.
    for (auto const& step : *steps) {
        if (auto token = string_member(step, "ory_session_token"))
            return token;
    }
    return std::nullopt;
}

// `detail` is for the log; the user gets the same sentence whether the body wasn't JSON or lacked
// a field.
std::string kratos_shape_err(std::string_view what, std::string_view detail)
{
    debug::logf("kratos bad response while {}: {}", what, detail);
    return std::string(NOT_RESPONDING);
}

std::string kratos_status_err(std::string_view what, int status, Json const& body)
{
    debug::logf("kratos HTTP {} while {}", status, what);
    // 429 and 5xx are decided by status alone, before the body is searched, so a message sent
    // along with them isn't shown.
    if (status == 429)
        return "Too many attempts. Wait a minute, then try again.";
    if (status >= 500 && status <= 599)
        return "Tovelin's sign-in service hit a problem. It's not you - please try again in a moment.";
    return kratos_ui_message(body).value_or("Something went wrong. Please try again.");
}

// Searches from the general to the particular: the first flow-level message, then the messages of
// the form's nodes, then the top-level error object. A text that usable_text() rejects doesn't end
// the search; the next place is tried.
std::optional<std::string> kratos_ui_message(Json const& body)
{
    auto text_of = [](Json const& message) { return member(message, "text"); };
    auto const* ui = member(body, "ui");
    if (ui) {
        if (auto const* messages = member(*ui, "messages"); messages && messages->is_array() && !messages->empty()) {
            if (auto const* text = text_of(messages->front()); usable_text(text))
                return text->get<std::string>();
        }
        auto const* nodes = member(*ui, "nodes");
        if (nodes && nodes->is_array()) {
            // Two passes over the nodes put errors first: with an "info" message on the first node
            // and an "error" on the second, the error is returned. A message without a string type
            // counts as not an error and waits for the second pass.
            for (bool want_error : { true, false }) {
                for (auto const& node : *nodes) {
                    auto const* messages = member(node, "messages");
                    if (!messages || !messages->is_array())
                        continue;
                    for (auto const& message : *messages) {
                        auto const* type = member(message, "type");
                        bool is_error = type && type->is_string() && type->get_ref<std::string const&>() == "error";
                        if (is_error != want_error)
                            continue;
                        if (auto const* text = text_of(message); usable_text(text))
                            return text->get<std::string>();
                    }
                }
            }
        }
    }
    if (auto const* error = member(body, "error")) {
        auto const* reason = member(*error, "reason");
        // "message" is used just when "reason" is missing or not a string. A reason that is an
        // internal text yields no message at all, and the caller's fallback applies.
        auto const* chosen = reason && reason->is_string() ? reason : member(*error, "message");
        if (usable_text(chosen))
            return chosen->get<std::string>();
    }
    return std::nullopt;
}

} // namespace tovelin::sync
