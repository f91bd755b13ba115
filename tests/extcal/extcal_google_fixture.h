#pragma once

#include "extcal/extcal.h"
#include "extcal/extcal_pull.h"
#include "extcal_fixture.h"
#include "support/log_lines.h"
#include "sync/sync_fixture.h"

#include <httplib.h>
#include <sodium.h>

#include <chrono>
#include <string>

namespace tovelin::testing {

// An instant written out by the calendar of std::chrono (not the code under test): the UTC
// date and time of day.
inline std::int64_t utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0)
{
    auto date = std::chrono::sys_days(std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day));
    return date.time_since_epoch().count() * 86'400 + hour * 3600 + minute * 60;
}

// The extcal fixture with every provider address on the stand-in (test mode), workspace W linked
// to the stand-in's primary calendar with a refresh token the stand-in really handed out through
// its consent page and PKCE, and the account "acct-1" signed in.
class GoogleLinkFixture : public ExtcalFixture {
public:
    static constexpr char const* CALENDAR = "person@example.com";
    static constexpr char const* VERIFIER = "verifier-0123456789-abcdefghijklmnopqrstuvwxyz-ABCDEFGHIJ";

    void SetUp() override
    {
        ExtcalFixture::SetUp();
        auto base = service.base();
        extcal::of(*app).replace_endpoints_for_testing(extcal::Endpoints {
            .google_accounts = base,
            .google_oauth = base,
            .google_api = base,
            .ms_login = base,
            .ms_graph = base,
            .google_client_id = "123456789012-client.apps.example",
            .google_client_secret = "GOCSPX-secret",
            .ms_client_id = "00000000-1111-2222-3333-444444444444",
        });
        sign_in("acct-1");
        refresh_token = consent_and_exchange();
        set(W, "provider", "google");
        set(W, "refresh_token", refresh_token);
        set(W, "status", "connected");
        set(W, "calendar_id", CALENDAR);
        set(W, "account_email", CALENDAR);
        // The sign-in's own requests are not the test's.
        service.reset();
    }

    // What a sign-in does at the provider: the consent page hands out a code for the PKCE
    // challenge, the token endpoint trades it (with the verifier) for a refresh token.
    std::string consent_and_exchange()
    {
        unsigned char digest[crypto_hash_sha256_BYTES];
        std::string verifier = VERIFIER;
        crypto_hash_sha256(digest, reinterpret_cast<unsigned char const*>(verifier.data()), verifier.size());
        char challenge[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
        sodium_bin2base64(challenge, sizeof challenge, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
        auto client = service.admin();
        std::string redirect = "http://127.0.0.1:9/cb";
        auto page = client.Get(("/o/oauth2/v2/auth?redirect_uri=" + httplib::detail::encode_query_param(redirect) + "&code_challenge="
            + challenge + "&code_challenge_method=S256&state=s1&response_type=code")
                                   .c_str());
        EXPECT_TRUE(page && page->status == 200);
        if (!page)
            return {};
        auto from = page->body.find("code=");
        auto to = page->body.find("&amp;", from);
        auto code = httplib::detail::decode_url(page->body.substr(from + 5, to - from - 5), true);
        auto exchanged = client.Post("/token",
            "grant_type=authorization_code&code=" + httplib::detail::encode_query_param(code) + "&code_verifier=" + verifier
                + "&redirect_uri=" + httplib::detail::encode_query_param(redirect),
            "application/x-www-form-urlencoded");
        EXPECT_TRUE(exchanged && exchanged->status == 200) << (exchanged ? exchanged->body : "no reply");
        return exchanged ? nlohmann::json::parse(exchanged->body).value("refresh_token", "") : "";
    }

    // Adds or changes events of the stand-in's calendar.
    void put_events(nlohmann::json const& events, std::string const& calendar = CALENDAR)
    {
        auto answer = service.admin().Post("/__calendar/events", nlohmann::json { { "calendarId", calendar }, { "events", events } }.dump(),
            "application/json");
        ASSERT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no reply");
    }
    void calendar_post(std::string const& what, nlohmann::json body)
    {
        body["calendarId"] = body.value("calendarId", std::string(CALENDAR));
        auto answer = service.admin().Post(("/__calendar/" + what).c_str(), body.dump(), "application/json");
        ASSERT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no reply");
    }

    Result<std::uint64_t> pull() { return extcal::sync_workspace(*app, W); }

    std::int64_t count(std::string const& where)
    {
        return std::stoll(text("SELECT COUNT(*) FROM calendar_entries WHERE " + where));
    }

    std::vector<nlohmann::json> event_requests()
    {
        return service.requests_to("GET", std::string("/calendar/v3/calendars/") + CALENDAR + "/events");
    }

    static nlohmann::json timed(std::string const& id, std::string const& title, std::string const& start, std::string const& end)
    {
        return nlohmann::json { { "id", id }, { "summary", title }, { "start", { { "dateTime", start } } }, { "end", { { "dateTime", end } } } };
    }

    StandIn service;
    std::string refresh_token;
};

} // namespace tovelin::testing
