/*
 * Checks how access tokens are reused, refreshed and stored, and how changes of a link's status
 * are recorded and announced. access_token() answers from the settings while the stored token is
 * fresh enough; otherwise it posts the refresh token to the provider, and refresh_land() decides
 * whether the result may still be written. A refused grant sets "needs_reauth", and real status
 * changes queue up as flips, which take_flips() or the next announcement drains. Time comes from
 * the fixture's clock, which stands at 1'800'000'000, so expiries can be compared exactly.
 */
#include "extcal/extcal_status.h"
#include "extcal/extcal_tokens.h"
#include "extcal_google_fixture.h"

#include <algorithm>

namespace tovelin::testing {
namespace {

    using nlohmann::json;

    // Encoding works on bytes, not characters: the two UTF-8 bytes of one accented letter give two
    // escapes, with upper-case hex digits. A space becomes %20 and a literal plus %2B, so neither
    // can be taken for the other in a form body.
    TEST(ExtcalTokensText, PercentEncodesEveryByteOutsideTheUnreservedSet)
    {
        struct Case {
            std::string in;
            std::string out;
        };
        for (auto const& c : std::vector<Case> {
                 { "a b/c~", "a%20b%2Fc~" },
                 { "\xC3\xA9", "%C3%A9" },
                 { "", "" },
                 { "x+y&z=1?#%", "x%2By%26z%3D1%3F%23%25" },
                 { "AZaz09-._~", "AZaz09-._~" },
             })
            EXPECT_EQ(extcal::urlenc(c.in), c.out) << c.in;
    }

    // Only access_token is required. Unknown members such as scope are ignored, and the two
    // optional ones stay empty when absent so the caller can choose a default. An optional member
    // of the wrong type is not treated as absent: expires_in as the text "60" rejects the whole
    // answer.
    TEST(ExtcalTokensText, ReadsTokenAnswersStrictly)
    {
        auto full = extcal::parse_token_response(R"({"access_token":"a","refresh_token":"r","expires_in":120,"scope":"x"})");
        ASSERT_TRUE(full) << full.error();
        EXPECT_EQ(full->access_token, "a");
        EXPECT_EQ(full->refresh_token, "r");
        EXPECT_EQ(full->expires_in, 120);
        auto bare = extcal::parse_token_response(R"({"access_token":"a"})");
        ASSERT_TRUE(bare);
        EXPECT_FALSE(bare->refresh_token);
        EXPECT_FALSE(bare->expires_in);
        for (auto const* bad : { "", "[]", "not json", R"({"refresh_token":"r"})", R"({"access_token":5})", R"({"access_token":"a","expires_in":"60"})" })
            EXPECT_FALSE(extcal::parse_token_response(bad)) << bad;
    }

    class ExtcalTokens : public GoogleLinkFixture {
    public:
        std::vector<json> token_requests() { return service.requests_to("POST", "/token"); }
        std::int64_t now() { return clock.wall_seconds(); }
    };

    // The limit is exclusive: with 61 s left the token is reused, with exactly 60 s it is
    // refreshed. An expiry that is missing or does not read as a number counts as expired, while a
    // leading plus sign is accepted.
    TEST_F(ExtcalTokens, ReusesTheStoredTokenOnlyWhileMoreThanAMinuteRemains)
    {
        struct Case {
            char const* label;
            std::optional<std::string> expires_at;
            bool reused;
        };
        // Gives the expiry as stored text, relative to the test clock.
        auto at = [&](std::int64_t delta) { return std::optional<std::string>(std::to_string(now() + delta)); };
        for (auto const& c : std::vector<Case> {
                 { "61 s left", at(61), true },
                 { "60 s left", at(60), false },
                 { "expired an hour ago", at(-3600), false },
                 { "plus sign", std::optional<std::string>("+" + std::to_string(now() + 4000)), true },
                 { "unreadable", std::optional<std::string>("soon"), false },
                 { "no expiry stored", std::nullopt, false },
             }) {
            // Clears the recorded requests, so that the count at the end of the row belongs to
            // this row.
            service.reset();
            set(W, "access_token", "stored-token");
            if (c.expires_at)
                set(W, "expires_at", *c.expires_at);
            else
                exec("DELETE FROM app_settings WHERE key = 'extcal." + std::string(W) + ".expires_at'");
            auto token = extcal::access_token(*app, W);
            ASSERT_TRUE(token) << c.label << ": " << token.error();
            // Compares the outcome with the expectation in both directions: a refreshed token must
            // differ from the stored one, a reused one must equal it.
            EXPECT_EQ(*token == "stored-token", c.reused) << c.label;
            EXPECT_EQ(token_requests().size(), c.reused ? 0u : 1u) << c.label;
        }
    }

    TEST_F(ExtcalTokens, RefreshSendsTheFormInOrderAndStoresTheNewToken)
    {
        auto token = extcal::access_token(*app, W);
        ASSERT_TRUE(token) << token.error();
        auto requests = token_requests();
        ASSERT_EQ(requests.size(), 1u);
        // The body is compared as a whole, which fixes the order of the fields and the encoding of
        // the refresh token.
        EXPECT_EQ(requests[0]["body"], "client_id=123456789012-client.apps.example&client_secret=GOCSPX-secret&grant_type=refresh_token&refresh_token="
                + extcal::urlenc(refresh_token));
        EXPECT_EQ(setting(W, "access_token"), *token);
        // The stand-in grants 3599 s: 1'800'000'000 + 3599.
        EXPECT_EQ(setting(W, "expires_at"), "1800003599");
        // The stand-in rotates nothing, so the link's sealed copy stays as it is.
        EXPECT_EQ(setting(W, "roam_dirty"), "<absent>");
        EXPECT_EQ(setting(W, "refresh_token"), refresh_token);
        // The second call is served from the store.
        ASSERT_TRUE(extcal::access_token(*app, W));
        // The count is still 1: the token just stored has 3599 s left, well above the 60 s limit.
        EXPECT_EQ(token_requests().size(), 1u);
    }

    TEST_F(ExtcalTokens, ALinkWithoutProviderIsRefreshedAtGoogleAndAnOutlookLinkAtMicrosoft)
    {
        // A link with no provider on record is treated as a Google link, which the request to
        // /token shows.
        exec("DELETE FROM app_settings WHERE key = 'extcal." + std::string(W) + ".provider'");
        ASSERT_TRUE(extcal::access_token(*app, W));
        EXPECT_EQ(token_requests().size(), 1u);

        set(X, "provider", "ms");
        set(X, "refresh_token", "ms refresh");
        service.script("POST", "/common/oauth2/v2.0/token", 200, json { { "access_token", "ms-access" } });
        auto token = extcal::access_token(*app, X);
        ASSERT_TRUE(token) << token.error();
        EXPECT_EQ(*token, "ms-access");
        auto requests = service.requests_to("POST", "/common/oauth2/v2.0/token");
        ASSERT_EQ(requests.size(), 1u);
        // Unlike Google's form, this one has no client secret and repeats the scope at the end.
        EXPECT_EQ(requests[0]["body"], "client_id=00000000-1111-2222-3333-444444444444&grant_type=refresh_token&refresh_token=ms%20refresh"
                                       "&scope=https%3A%2F%2Fgraph.microsoft.com%2FCalendars.ReadWrite%20offline_access");
        // No expires_in in the answer: an hour, 1'800'000'000 + 3600.
        EXPECT_EQ(setting(X, "expires_at"), "1800003600");
    }

    TEST_F(ExtcalTokens, ARotatedRefreshTokenIsStoredAndTheLinkMarkedForSealing)
    {
        service.script("POST", "/token", 200, json { { "access_token", "new-access" }, { "refresh_token", refresh_token }, { "expires_in", 60 } });
        auto token = extcal::access_token(*app, W);
        ASSERT_TRUE(token) << token.error();
        // Even an unchanged value counts as a new grant to seal.
        EXPECT_EQ(setting(W, "refresh_token"), refresh_token);
        // The mark says that the link's sealed copy no longer holds the current grant and has to
        // be made again.
        EXPECT_EQ(setting(W, "roam_dirty"), "1");
        // 1'800'000'000 + 60. With exactly 60 s left this token would not be reused by the next
        // call.
        EXPECT_EQ(setting(W, "expires_at"), "1800000060");
    }

    // Tells a grant that is gone from trouble that may pass. Server errors, rate limits and
    // unreadable answers fail the call but leave the link "connected"; invalid_grant moves it to
    // "needs_reauth", since repeating the refresh could not help.
    TEST_F(ExtcalTokens, ARevokedGrantAsksForReconnectingAndOtherFailuresDoNot)
    {
        struct Case {
            char const* label;
            int status;
            std::string body;
            std::string status_after;
        };
        for (auto const& c : std::vector<Case> {
                 { "server error", 500, R"({"error":"internal"})", "connected" },
                 { "unreadable 2xx", 200, R"({"token":"x"})", "connected" },
                 { "rate limited", 429, R"({"error":"rate_limit_exceeded"})", "connected" },
             }) {
            service.reset();
            service.script_text("POST", "/token", c.status, c.body, 1);
            auto token = extcal::access_token(*app, W);
            ASSERT_FALSE(token) << c.label;
            // The row with status 200 fails while its body is read, so its error does not have the
            // HTTP form.
            if (c.status != 200) {
                EXPECT_EQ(token.error(), "token endpoint HTTP " + std::to_string(c.status) + ": " + c.body) << c.label;
            }
            EXPECT_EQ(setting(W, "status"), c.status_after) << c.label;
        }
        // Draining here proves that none of the three failures recorded a change, and leaves the
        // queue empty for the count further down.
        auto flips_before = extcal::of(*app).take_flips();
        EXPECT_TRUE(flips_before.empty());

        // Revoked at the provider: the stand-in answers invalid_grant with its own body.
        auto revoked = service.admin().Post("/revoke", "token=" + extcal::urlenc(refresh_token), "application/x-www-form-urlencoded");
        ASSERT_TRUE(revoked && revoked->status == 200);
        // Clears scripted answers and recorded requests; the revocation has to outlast it, as the
        // refresh below is expected to be refused.
        service.reset();
        auto token = extcal::access_token(*app, W);
        ASSERT_FALSE(token);
        EXPECT_TRUE(token.error().starts_with("token endpoint HTTP 400: ")) << token.error();
        EXPECT_NE(token.error().find("invalid_grant"), std::string::npos);
        EXPECT_EQ(setting(W, "status"), "needs_reauth");
        auto flips = extcal::of(*app).take_flips();
        ASSERT_EQ(flips.size(), 1u);
        EXPECT_EQ(flips[0].status, "needs_reauth");
        // The reason names the cause for the log and is also what the announcement can look at
        // later.
        EXPECT_EQ(flips[0].reason, "token refresh refused - invalid_grant");
        // The tokens stay until a new sign-in or a disconnect replaces them.
        EXPECT_EQ(setting(W, "refresh_token"), refresh_token);
    }

    // A refresh runs without holding the connection, so the link may change before its answer is
    // in. refresh_land() compares the refresh token and provider that were used with those now
    // stored, and drops the answer if either differs. Otherwise an old answer could overwrite the
    // grant of a newer sign-in.
    TEST_F(ExtcalTokens, AGrantLandsOnlyOnTheLinkItWasAskedFor)
    {
        extcal::TokenResponse answer { "landed-access", std::string("rotated"), 100 };
        struct Case {
            char const* label;
            std::string used_token;
            std::string used_provider;
            bool fresh_on_record;
            bool grant_ok;
            std::string expect; // the token, or "error:<text>"
        };
        // In the last row the refresh itself failed, yet the call succeeds: another refresh has
        // stored a token that is still fresh, and that one is returned. The second row has the
        // same replaced token but an expiry of 0, so there is nothing to fall back on and the
        // caller gets the error.
        for (auto const& c : std::vector<Case> {
                 { "unchanged, granted", refresh_token, "google", false, true, "landed-access" },
                 { "token replaced meanwhile", "older-token", "google", false, true, "error:The calendar link changed while its token was refreshed." },
                 { "provider changed meanwhile", refresh_token, "ms", false, true, "error:The calendar link changed while its token was refreshed." },
                 { "replaced, a concurrent refresh landed first", "older-token", "google", true, false, "concurrent-access" },
             }) {
            set(W, "refresh_token", refresh_token);
            set(W, "access_token", "concurrent-access");
            set(W, "expires_at", c.fresh_on_record ? "1900000000" : "0");
            // Empties the log, so that the dropped line counted at the end of the row is this
            // row's own.
            debug::testing::reset();
            Result<extcal::TokenResponse> grant = c.grant_ok ? Result<extcal::TokenResponse>(answer) : Result<extcal::TokenResponse>(fail("boom"));
            // Starts out as a failure with seal off, so a result can only come from the call.
            extcal::Landed landed { fail("unset"), false };
            {
                auto& connection = db();
                landed = extcal::refresh_land(*app, connection, W, c.used_token, c.used_provider, grant);
                release();
            }
            if (c.expect.starts_with("error:")) {
                ASSERT_FALSE(landed.token) << c.label;
                EXPECT_EQ(landed.token.error(), c.expect.substr(6)) << c.label;
            } else {
                ASSERT_TRUE(landed.token) << c.label;
                EXPECT_EQ(*landed.token, c.expect) << c.label;
            }
            // The same condition the code under test has to apply: either difference is enough to
            // drop the answer.
            bool dropped = c.used_token != refresh_token || c.used_provider != "google";
            // Sealing is due when the answer landed, because it carried a rotated refresh token; a
            // dropped one changed nothing worth sealing.
            EXPECT_EQ(landed.seal, !dropped) << c.label;
            EXPECT_EQ(setting(W, "refresh_token"), dropped ? refresh_token : std::string("rotated")) << c.label;
            EXPECT_EQ(log_lines("extcal: token refresh for " + std::string(W) + " dropped").size(), dropped ? 1u : 0u) << c.label;
        }
    }

    // The refusal comes before any request: without a refresh token there is nothing to send to
    // the provider.
    TEST_F(ExtcalTokens, ALinkWithoutRefreshTokenIsNotConnected)
    {
        exec("DELETE FROM app_settings WHERE key = 'extcal." + std::string(W) + ".refresh_token'");
        auto token = extcal::access_token(*app, W);
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error(), "Not connected — no refresh token for this workspace.");
        EXPECT_TRUE(token_requests().empty());
    }

    TEST_F(ExtcalTokens, NoTokenReachesTheLog)
    {
        // One event is enough to make the pull use the token against the calendar service and
        // write its log lines.
        put_events(json::array({ timed("e1", "Standup", "2027-01-18T09:00:00Z", "2027-01-18T09:15:00Z") }));
        auto pulled = pull();
        ASSERT_TRUE(pulled) << pulled.error();
        auto access = setting(W, "access_token");
        // Without this check the search below would look for "<absent>" and pass without proving
        // anything.
        ASSERT_NE(access, "<absent>");
        for (auto const& line : log_lines()) {
            EXPECT_EQ(line.find(access), std::string::npos) << line;
            EXPECT_EQ(line.find(refresh_token), std::string::npos) << line;
        }
        // The bearer header went with every calendar request.
        for (auto const& request : event_requests())
            EXPECT_EQ(request["headers"]["authorization"], "Bearer " + access);
    }

    using ExtcalStatusWrites = ExtcalFixture;

    // set_status() and clear_status() return the status that was there before, empty if there was
    // none. A write of the same status is logged but adds no flip, and the queue of flips is
    // bounded so that it cannot grow without end when nobody drains it.
    TEST_F(ExtcalStatusWrites, RecordsRealChangesOnlyAndKeepsTheLastTwoHundred)
    {
        {
            auto& connection = db();
            EXPECT_FALSE(extcal::set_status(*app, connection, W, "connected", "bound"));
            EXPECT_EQ(extcal::set_status(*app, connection, W, "connected", "again"), "connected");
            release();
        }
        auto stamped = setting(W, "status_at");
        EXPECT_EQ(stamped, std::to_string(clock.wall_seconds()));
        auto flips = extcal::of(*app).take_flips();
        ASSERT_EQ(flips.size(), 1u) << "a write of the same status records nothing";
        EXPECT_EQ(flips[0].status, "connected");
        // Both writes appear in the log, although only the first one was a change.
        EXPECT_EQ(log_lines("extcal: status " + std::string(W)).size(), 2u);

        // The stored status is "connected", so starting with "needs_reauth" and alternating makes
        // each of the 300 writes a real change. The oldest 100 are pushed out, which leaves flips
        // 100 to 299.
        for (int i = 0; i < 300; ++i)
            extcal::set_status_via_app(*app, W, i % 2 == 0 ? "needs_reauth" : "connected", "flip " + std::to_string(i));
        flips = extcal::of(*app).take_flips();
        ASSERT_EQ(flips.size(), 200u);
        EXPECT_EQ(flips.front().reason, "flip 100");
        EXPECT_EQ(flips.back().reason, "flip 299");

        {
            auto& connection = db();
            EXPECT_EQ(extcal::clear_status(*app, connection, W, "disconnect"), "connected"); // flip 299 was the last
            // X had no status, so this clear is logged as "none -> none" but adds no flip; the
            // count of 1 below comes from W alone.
            EXPECT_FALSE(extcal::clear_status(*app, connection, X, "nothing there"));
            release();
        }
        EXPECT_EQ(setting(W, "status"), "<absent>");
        EXPECT_EQ(setting(W, "status_at"), "<absent>");
        flips = extcal::of(*app).take_flips();
        ASSERT_EQ(flips.size(), 1u);
        // A removed status is reported as "none", though the setting itself is deleted rather than
        // set to that word.
        EXPECT_EQ(flips[0].status, "none");
        EXPECT_EQ(log_lines("extcal: status " + std::string(X) + " none -> none (nothing there)").size(), 1u);
    }

    // Each flip gives one event, in the order of recording, even where a later flip reverses an
    // earlier one. Notifications are sparser: only "needs_reauth" brings one, and not when the
    // reason is a link restored from the account.
    TEST_F(ExtcalStatusWrites, TheNextCycleAnnouncesEachChangeAndAsksForReconnectingOnce)
    {
        set(W, "provider", "ms");
        set(X, "status", "connected");
        extcal::set_status_via_app(*app, W, "needs_reauth", "Google pull PERMISSION_DENIED");
        extcal::set_status_via_app(*app, X, "needs_reauth", "roamed link restored from the account");
        // The row is gone again by the time of the announcement, so no name can be found for this
        // id.
        exec("INSERT INTO workspaces (id, name) VALUES ('w-gone-name', '')");
        exec("DELETE FROM workspaces WHERE id = 'w-gone-name'");
        extcal::set_status_via_app(*app, "w-gone-name", "needs_reauth", "token refresh refused - invalid_grant");
        extcal::set_status_via_app(*app, W, "connected", "calendar bound");
        auto mark = event_mark();
        // Works through the queued flips and empties the queue; the shell has to run until idle
        // before its events are complete.
        extcal::announce_status_flips(*app);
        shell.run_until_idle();
        std::vector<std::string> payloads;
        auto all = shell.events();
        for (std::size_t at = mark; at < all.size(); ++at)
            if (all[at].name == "extcal-status-changed")
                payloads.push_back(all[at].payload);
        // The expected texts are built with ordered_json because the payload keeps workspaceId
        // first, and a plain json object would sort its members by name.
        EXPECT_EQ(payloads, (std::vector<std::string> { nlohmann::ordered_json { { "workspaceId", W }, { "status", "needs_reauth" } }.dump(),
                                nlohmann::ordered_json { { "workspaceId", X }, { "status", "needs_reauth" } }.dump(),
                                R"({"workspaceId":"w-gone-name","status":"needs_reauth"})", nlohmann::ordered_json { { "workspaceId", W }, { "status", "connected" } }.dump() }));
        // Four events but two notifications. W is called by its name and, with provider "ms", by
        // "Outlook"; the unknown workspace has neither, so the text falls back to "A Workspace"
        // and "external".
        std::vector<std::string> shown;
        for (auto const& note : shell.notifications())
            shown.push_back(note.title + " | " + note.body);
        // The roamed copy's change is not news to the user; an unknown workspace is named generically.
        EXPECT_EQ(shown, (std::vector<std::string> { "Calendar needs reconnecting | Mine's Outlook calendar has stopped syncing - open the bell to reconnect",
                             "Calendar needs reconnecting | A Workspace's external calendar has stopped syncing - open the bell to reconnect" }));
        // Announced once: the next cycle has nothing to say.
        auto again = event_mark();
        extcal::announce_status_flips(*app);
        EXPECT_TRUE(events_since(again).empty());
    }

} // namespace
} // namespace tovelin::testing
