/*
 * Hands out access tokens for a workspace's calendar link and renews them at the provider's token
 * endpoint. access_token reads the stored token under the database guard, and when that one is too
 * old it copies the refresh token and provider, lets go of the guard and sends a refresh grant. It
 * then takes the guard again and refresh_land decides whether the answer still belongs to the
 * link. Only after that second guard is gone may the link be sealed again for the user's other
 * devices. The state shared between calls lives in the settings table as text.
 */
#include "extcal/extcal_tokens.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "extcal/extcal.h"
#include "extcal/extcal_links.h"
#include "extcal/extcal_status.h"
#include "extcal/roaming_links.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace tovelin::extcal {

namespace {

    constexpr std::int64_t DEFAULT_LIFETIME = 3600;
    // A token has to outlive the request it is handed to. With an expiry of 10000 it is reused up
    // to second 9939, and from 9940 on it is refreshed.
    constexpr std::int64_t REUSE_MARGIN = 60;
    constexpr auto PROVIDER_TIMEOUT = std::chrono::seconds(20);
    // Microsoft issues refresh tokens only under the offline_access scope.
    constexpr char const* MS_SCOPE = "https://graph.microsoft.com/Calendars.ReadWrite offline_access";

    // Missing, empty, malformed or overflowing text reads as 0. For an expiry time that means long
    // past, so a damaged setting leads to a refresh and not to an error.
    std::int64_t parse_i64(std::optional<std::string> const& text)
    {
        if (!text || text->empty())
            return 0;
        std::string_view view = *text;
        // from_chars accepts a minus sign but no plus, so "+3600" would otherwise read as 0.
        if (view.front() == '+')
            view.remove_prefix(1);
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
        // The end check refuses trailing characters: "12x" gives 0, not 12.
        if (error != std::errc() || end != view.data() + view.size())
            return 0;
        return value;
    }

    std::int64_t now_seconds(App& app) { return std::max<std::int64_t>(0, app.clock().wall_seconds()); }

    // refresh_land compares providers through this same default, so a link that never stored one
    // does not look changed.
    std::string provider_of(std::optional<std::string> const& stored) { return stored.value_or("google"); }

} // namespace

std::unique_ptr<http::Client> http_client()
{
    http::ClientOptions options;
    options.total_timeout = PROVIDER_TIMEOUT;
    if (auto client = http::Client::create(options))
        return client;
    return http::Client::create(http::ClientOptions {});
}

std::string urlenc(std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The unsigned type matters: as a signed char, a byte above 0x7F would give a negative index
    // into HEX. The two bytes C3 A9 of "é" become "%C3%A9".
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0x0F]);
        }
    }
    return out;
}

std::string form_body(Form const& form)
{
    std::string body;
    for (auto const& [name, value] : form) {
        // True only before the first pair, since each pair adds at least its "=".
        if (!body.empty())
            body.push_back('&');
        body += urlenc(name) + "=" + urlenc(value);
    }
    return body;
}

Result<TokenResponse> parse_token_response(std::string_view body)
{
    // With exceptions switched off the parser returns a discarded value for malformed text instead
    // of throwing.
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded())
        return fail("error decoding response body: not JSON");
    if (!json.is_object())
        return fail("error decoding response body: not an object");
    auto access = json.find("access_token");
    if (access == json.end() || !access->is_string())
        return fail("error decoding response body: missing field `access_token`");
    TokenResponse out;
    out.access_token = access->get<std::string>();
    // A null counts as absent, so refresh_land then keeps the stored refresh token. A value of
    // another type fails the whole answer.
    if (auto refresh = json.find("refresh_token"); refresh != json.end() && !refresh->is_null()) {
        if (!refresh->is_string())
            return fail("error decoding response body: `refresh_token` is not a string");
        out.refresh_token = refresh->get<std::string>();
    }
    if (auto expires = json.find("expires_in"); expires != json.end() && !expires->is_null()) {
        if (!expires->is_number_integer())
            return fail("error decoding response body: `expires_in` is not an integer");
        out.expires_in = expires->get<std::int64_t>();
    }
    return out;
}

Result<TokenResponse> token_request(std::string const& url, Form const& form)
{
    auto client = http_client();
    http::Request request;
    request.method = "POST";
    request.url = url;
    // The form carries the code, the verifier or the refresh token: it is the request's secret.
    request.body = form_body(form);
    request.content_type = "application/x-www-form-urlencoded";
    auto reply = client->send(request);
    if (!reply)
        return fail(reply.error().text);
    // The body has to stay in the error text: refresh_land looks there for "invalid_grant".
    if (reply->status < 200 || reply->status > 299)
        return fail("token endpoint HTTP " + std::to_string(reply->status) + ": " + reply->body);
    return parse_token_response(reply->body);
}

std::optional<std::string> fresh_access(App& app, sql::Connection& connection, std::string const& workspace_id)
{
    // Without a stored expiry this is 0, and as the clock is never below 0 the token then counts
    // as stale.
    auto expires_at = parse_i64(field(connection, workspace_id, "expires_at"));
    auto token = field(connection, workspace_id, "access_token");
    if (token && now_seconds(app) < expires_at - REUSE_MARGIN)
        return token;
    return std::nullopt;
}

void store_access(App& app, sql::Connection& connection, std::string const& workspace_id, TokenResponse const& answer)
{
    kv_set(connection, k(workspace_id, "access_token"), answer.access_token);
    kv_set(connection, k(workspace_id, "expires_at"), std::to_string(now_seconds(app) + answer.expires_in.value_or(DEFAULT_LIFETIME)));
}

Landed refresh_land(App& app, sql::Connection& connection, std::string const& workspace_id, std::string const& refresh_token,
    std::string const& provider, Result<TokenResponse> const& grant)
{
    // An unset refresh token compares unequal to the text, so a link disconnected during the
    // request counts as changed.
    bool unchanged = field(connection, workspace_id, "refresh_token") == refresh_token
        && provider_of(field(connection, workspace_id, "provider")) == provider;
    // Tested before the grant itself, so that a refusal of the old refresh token cannot mark a
    // newly connected link as needing a new sign-in.
    if (!unchanged) {
        debug::logf("extcal: token refresh for {} dropped - link changed meanwhile", workspace_id);
        // When two refreshes overlap and the first one stored a new refresh token, the second ends
        // here and takes the access token the first one stored.
        if (auto fresh = fresh_access(app, connection, workspace_id))
            return Landed { *fresh, false };
        return Landed { fail("The calendar link changed while its token was refreshed."), false };
    }
    if (!grant) {
        debug::logf("extcal: token refresh failed for {} — {}", workspace_id, grant.error());
        // Only this answer changes the status. A timeout or a server error leaves the link as it
        // is, and the next call tries again.
        if (grant.error().find("invalid_grant") != std::string::npos)
            (void)set_status(app, connection, workspace_id, "needs_reauth", "token refresh refused - invalid_grant"); // previous status unused
        return Landed { fail(grant.error()), false };
    }
    store_access(app, connection, workspace_id, *grant);
    bool seal = false;
    if (grant->refresh_token) {
        kv_set(connection, k(workspace_id, "refresh_token"), *grant->refresh_token);
        seal = true;
    }
    return Landed { grant->access_token, seal };
}

Result<std::string> access_token(App& app, std::string const& workspace_id)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return fail(POISONED_MESSAGE);
    // These copies outlive the guard. They go into the request and then serve refresh_land as the
    // state to compare the link with.
    std::string refresh_token;
    std::string provider;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& connection = guard.connection();
        if (auto fresh = fresh_access(app, connection, workspace_id))
            return *fresh;
        auto stored = field(connection, workspace_id, "refresh_token");
        if (!stored)
            return fail("Not connected — no refresh token for this workspace.");
        refresh_token = *stored;
        provider = provider_of(field(connection, workspace_id, "provider"));
    }
    auto endpoints = of(app).endpoints();
    Result<TokenResponse> grant = provider == "ms"
        ? token_request(endpoints.ms_token_url(),
              Form { { "client_id", endpoints.ms_client_id }, { "grant_type", "refresh_token" }, { "refresh_token", refresh_token }, { "scope", MS_SCOPE } })
        : token_request(endpoints.google_token_url(),
              Form { { "client_id", endpoints.google_client_id }, { "client_secret", endpoints.google_client_secret },
                  { "grant_type", "refresh_token" }, { "refresh_token", refresh_token } });
    Landed landed { fail(POISONED_MESSAGE), false };
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        landed = refresh_land(app, guard.connection(), workspace_id, refresh_token, provider, grant);
    }
    // seal_extcal takes the database guard itself, so it has to wait until the block above has
    // released it.
    if (landed.seal)
        roaming::seal_extcal(app, workspace_id);
    return landed.token;
}

void add_bearer(http::Request& request, std::string const& token) { request.sensitive_headers.emplace_back("Authorization", "Bearer " + token); }

} // namespace tovelin::extcal
