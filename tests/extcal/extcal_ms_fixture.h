#pragma once

#include "extcal/extcal.h"
#include "extcal/extcal_pull.h"
#include "extcal_fixture.h"
#include "support/log_lines.h"
#include "sync/sync_fixture.h"

#include <httplib.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace tovelin::testing {

// The extcal fixture with every provider address on the stand-in (test mode), workspace W linked
// to the stand-in's Outlook calendar "cal1" with a refresh token the stand-in handed out through
// its consent page and PKCE, and the account "acct-1" signed in. The fake clock stands at
// 2027-01-15T08:00:00Z, so a round's window runs from 2026-10-17T08:00:00Z to 2028-01-15T08:00:00Z.
class MsLinkFixture : public ExtcalFixture {
public:
    // Used for the stored setting, the delta path and the default target of graph_post, so these
    // agree on one calendar.
    static constexpr char const* CALENDAR = "cal1";
    static constexpr char const* VERIFIER = "verifier-0123456789-abcdefghijklmnopqrstuvwxyz-ABCDEFGHIJ";

    // The order matters: the base fixture creates the app whose endpoints are replaced, and the
    // token must exist before the link is stored as connected.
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
        graph_post("calendar", { { "name", "Work" } });
        set(W, "provider", "ms");
        set(W, "refresh_token", consent_and_exchange());
        set(W, "status", "connected");
        set(W, "calendar_id", CALENDAR);
        set(W, "account_email", "person@outlook.example");
        service.reset();
    }

    // Plays both halves of the sign-in: it sends the hash of the verifier with the consent
    // request, reads the code from the page and redeems it with the verifier itself. It uses
    // EXPECT because gtest's ASSERT cannot be used in a function that returns a value; on failure
    // it returns an empty token.
    std::string consent_and_exchange()
    {
        unsigned char digest[crypto_hash_sha256_BYTES];
        std::string verifier = VERIFIER;
        crypto_hash_sha256(digest, reinterpret_cast<unsigned char const*>(verifier.data()), verifier.size());
        // The length macro includes the closing zero byte: 32 hash bytes become 43 characters, so
        // 44 in total. The URL-safe alphabet without padding lets the challenge go into the query
        // unescaped.
        char challenge[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
        sodium_bin2base64(challenge, sizeof challenge, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
        auto client = service.admin();
        // Never followed, as the code is read from the page's link. It still has to be the same in
        // both requests.
        std::string redirect = "http://localhost:9";
        auto page = client.Get(("/common/oauth2/v2.0/authorize?redirect_uri=" + httplib::detail::encode_query_param(redirect) + "&code_challenge="
            + challenge + "&code_challenge_method=S256&state=s1&response_type=code")
                                   .c_str());
        EXPECT_TRUE(page && page->status == 200);
        if (!page)
            return {};
        // The link is HTML-escaped, so the code ends at the escaped ampersand. The 5 is the length
        // of code=, which is skipped at the start and taken off the length.
        auto from = page->body.find("code=");
        auto to = page->body.find("&amp;", from);
        auto code = httplib::detail::decode_url(page->body.substr(from + 5, to - from - 5), true);
        auto exchanged = client.Post("/common/oauth2/v2.0/token",
            "grant_type=authorization_code&code=" + httplib::detail::encode_query_param(code) + "&code_verifier=" + verifier
                + "&redirect_uri=" + httplib::detail::encode_query_param(redirect),
            "application/x-www-form-urlencoded");
        EXPECT_TRUE(exchanged && exchanged->status == 200) << (exchanged ? exchanged->body : "no reply");
        return exchanged ? nlohmann::json::parse(exchanged->body).value("refresh_token", "") : "";
    }

    // Takes the body by value so the default calendar can be added without touching the caller's
    // copy. A failed ASSERT leaves only this function; the calling test carries on.
    void graph_post(std::string const& what, nlohmann::json body)
    {
        if (!body.contains("calendarId"))
            body["calendarId"] = CALENDAR;
        auto answer = service.admin().Post(("/__graph/" + what).c_str(), body.dump(), "application/json");
        ASSERT_TRUE(answer && answer->status == 200) << what << ": " << (answer ? answer->body : "no reply");
    }
    void put_events(nlohmann::json const& events) { graph_post("events", { { "events", events } }); }
    void remove_events(std::vector<std::string> const& ids) { graph_post("remove", { { "ids", ids } }); }

    Result<std::uint64_t> pull() { return extcal::sync_workspace(*app, W); }

    // The condition is pasted into the statement as it stands, so text values need their own
    // quotes.
    std::int64_t count(std::string const& where) { return std::stoll(text("SELECT COUNT(*) FROM calendar_entries WHERE " + where)); }

    std::vector<nlohmann::json> delta_requests()
    {
        return service.requests_to("GET", std::string("/v1.0/me/calendars/") + CALENDAR + "/calendarView/delta");
    }

    // A timed Graph event on 2027-01-<day> at <hour>:00 UTC, half an hour long.
    static nlohmann::json timed(std::string const& id, int day, int hour = 9)
    {
        // Graph's format carries no offset, so the zone goes in the separate timeZone member.
        auto at = [&](int minute) { return fmt::format("2027-01-{:02}T{:02}:{:02}:00.0000000", day, hour, minute); };
        return nlohmann::json { { "id", id }, { "start", { { "dateTime", at(0) }, { "timeZone", "UTC" } } },
            { "end", { { "dateTime", at(30) }, { "timeZone", "UTC" } } } };
    }
    static nlohmann::json titled(std::string const& id, std::string const& subject, int day, int hour = 9)
    {
        auto event = timed(id, day, hour);
        event["subject"] = subject;
        return event;
    }
    // Has no subject of its own; the series id is its only tie to the master that holds the title.
    static nlohmann::json occurrence(std::string const& id, std::string const& series, int day)
    {
        auto event = timed(id, day);
        event["type"] = "occurrence";
        event["seriesMasterId"] = series;
        return event;
    }
    // The range start is fixed at 2027-01-20 whatever day is passed, so day 20 keeps the two in
    // step.
    static nlohmann::json master(std::string const& id, std::string const& subject, int day)
    {
        auto event = titled(id, subject, day);
        event["type"] = "seriesMaster";
        event["recurrence"] = { { "pattern", { { "type", "daily" }, { "interval", 1 } } }, { "range", { { "type", "noEnd" }, { "startDate", "2027-01-20" } } } };
        return event;
    }

    StandIn service;
};

} // namespace tovelin::testing
