#include "extcal/extcal_signin.h"
#include "extcal/extcal_tokens.h"
#include "extcal_google_fixture.h"

#include <httplib.h>

namespace tovelin::testing {
namespace {

    using nlohmann::json;

    // The parser gets the raw HTTP request line, so the method and the trailing version must not
    // leak into a value. Absent and empty differ: a bare "state" without "=" yields an empty
    // string, while a missing key yields nullopt. A line without a query, or an empty line, yields
    // no values and no failure.
    TEST(ExtcalSigninCallback, ReadsTheRedirectsQuery)
    {
        struct Case {
            std::string line;
            std::optional<std::string> code;
            std::optional<std::string> state;
            std::optional<std::string> error;
        };
        // The less obvious rows: of a repeated key the last value wins, and "+" means a space. A
        // broken escape does not fail the parse: "%zz" becomes "?", and "%4" is read as 0x40,
        // which is "@". Each escaped byte becomes a code point of its own, so C3 A9 turns into
        // U+00C3 and U+00A9, written in UTF-8 as C3 83 C2 A9.
        for (auto const& c : std::vector<Case> {
                 { "GET /cb?state=abc&code=4%2F0Ab-x HTTP/1.1", "4/0Ab-x", "abc", std::nullopt },
                 { "GET /?code=a+b&state=s HTTP/1.1", "a b", "s", std::nullopt },
                 { "GET /cb?error=access_denied&state=s HTTP/1.1", std::nullopt, "s", "access_denied" },
                 { "GET /cb?code=1&code=2&state HTTP/1.1", "2", "", std::nullopt },
                 { "GET /cb?code=%zz%4 HTTP/1.1", "?@", std::nullopt, std::nullopt },
                 { "GET /cb?code=caf%C3%A9 HTTP/1.1", "caf\xC3\x83\xC2\xA9", std::nullopt, std::nullopt },
                 { "GET", std::nullopt, std::nullopt, std::nullopt },
                 { "", std::nullopt, std::nullopt, std::nullopt },
             }) {
            auto callback = extcal::parse_callback(c.line);
            EXPECT_EQ(callback.code, c.code) << c.line;
            EXPECT_EQ(callback.state, c.state) << c.line;
            EXPECT_EQ(callback.error, c.error) << c.line;
        }
    }

    // A link not made yet: workspace X has no keys; the stand-in plays the provider.
    class ExtcalSignin : public GoogleLinkFixture {
    public:
        // Returns the decoded value of one query parameter. A parameter that is absent gives an
        // empty string, the same as one that is present but empty, so callers that care must check
        // the length or the URL itself.
        std::string query_value(std::string const& url, std::string const& name)
        {
            // The separator is part of the search so that a name cannot match the tail of a longer
            // one. The first parameter follows "?" instead of "&", hence the second try.
            auto at = url.find("&" + name + "=");
            if (at == std::string::npos)
                at = url.find("?" + name + "=");
            if (at == std::string::npos)
                return {};
            // Skips the separator, the name and the "=": for "state" that is 5 + 2 = 7 characters.
            auto from = at + name.size() + 2;
            auto to = url.find('&', from);
            // The false keeps a "+" as it stands; only percent escapes are decoded.
            return httplib::detail::decode_url(url.substr(from, to == std::string::npos ? std::string::npos : to - from), false);
        }

        // What the person's browser does: the consent page, then "Allow" (or "Cancel"), which
        // lands on the loopback listener. Answers the listener's page.
        std::string consent(std::string const& authorize_url, bool allow = true, std::optional<std::string> forged_state = std::nullopt)
        {
            auto path = authorize_url.substr(service.base().size());
            auto page = service.admin().Get(path.c_str());
            EXPECT_TRUE(page && page->status == 200) << (page ? page->body : "no reply");
            if (!page)
                return {};
            // The two links of the consent page are told apart by their id; the href is then read
            // from that point on, 6 being the length of href=" with its quote.
            auto anchor = page->body.find(allow ? "id=\"allow\" href=\"" : "id=\"deny\" href=\"");
            auto from = page->body.find("href=\"", anchor) + 6;
            auto target = page->body.substr(from, page->body.find('"', from) - from);
            // The link comes out of HTML, where "&" is written as "&amp;". Left as it is, the
            // listener would see parameters named "amp;state" and the like.
            for (std::size_t at; (at = target.find("&amp;")) != std::string::npos;)
                target.replace(at, 5, "&");
            // Cuts behind "state=" (6 characters) and appends the forged value, which also drops
            // whatever followed the state in the link.
            if (forged_state)
                target = target.substr(0, target.find("state=") + 6) + *forged_state;
            auto redirect = query_value(authorize_url, "redirect_uri");
            auto host_end = target.find('/', 7);
            httplib::Client browser(target.substr(0, host_end));
            auto landed = browser.Get(target.substr(host_end).c_str());
            EXPECT_TRUE(landed) << target;
            return landed ? landed->body : "";
        }

        // Pumps the shell until an event of this name appears at index from or later, for at most
        // 20 seconds. Taking from with event_mark() before the triggering step keeps events of an
        // earlier sign-in from satisfying the wait.
        bool wait_for_event(std::string const& name, std::size_t from)
        {
            return shell.run_until(
                [&] {
                    auto all = shell.events();
                    for (std::size_t at = from; at < all.size(); ++at)
                        if (all[at].name == name)
                            return true;
                    return false;
                },
                std::chrono::seconds(20));
        }

        std::optional<std::string> payload_of(std::string const& name)
        {
            for (auto const& event : shell.events())
                if (event.name == name)
                    return event.payload;
            return std::nullopt;
        }
    };

    // Follows one sign-in through its states: "connecting" with a flow on record, then the code
    // exchange, then "choose_calendar" with the grant stored and the flow removed. The link is not
    // "connected" at that point, because no calendar has been picked.
    TEST_F(ExtcalSignin, AGoogleSignInStoresTokensAndWaitsForTheCalendarChoice)
    {
        auto mark = event_mark();
        ok("extcal_connect_start", json { { "workspaceId", X }, { "provider", "google" } });
        auto opened = window.opened();
        ASSERT_EQ(opened.size(), 1u);
        auto url = opened[0];
        // The expected text stops right after the encoded colon, since the port that follows
        // differs from run to run. The next check picks up again behind it, at the encoded "/cb".
        EXPECT_TRUE(url.starts_with(service.base() + "/o/oauth2/v2/auth?client_id=123456789012-client.apps.example&redirect_uri=http%3A%2F%2F127.0.0.1%3A"))
            << url;
        EXPECT_NE(url.find("%2Fcb&response_type=code&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar&code_challenge="), std::string::npos);
        EXPECT_TRUE(url.ends_with("&access_type=offline&prompt=consent")) << url;
        auto state = query_value(url, "state");
        EXPECT_EQ(state.size(), 32u);
        // 43 characters is what 32 bytes take in unpadded base64url: 256 bits at 6 bits a
        // character, rounded up.
        EXPECT_EQ(query_value(url, "code_challenge").size(), 43u);
        // The stored flow is the very state sent to the provider, so a redirect can be matched
        // with the sign-in that is on record.
        EXPECT_EQ(setting(X, "flow"), state);
        EXPECT_EQ(setting(X, "status"), "connecting");
        EXPECT_EQ(window.titles()[0], "Connect Google Calendar | Google's sign-in");

        auto page = consent(url);
        // The exact byte length pins the whole page; any change to its wording changes this
        // number.
        EXPECT_EQ(page.size(), 148u);
        EXPECT_NE(page.find("Tovelin is connected."), std::string::npos);
        // The settings below are written by the sign-in's thread, so they may be read only after
        // this event.
        ASSERT_TRUE(wait_for_event("extcal-connected-" + std::string(X), mark));
        // The stand-in gave tokens only for the verifier of the challenge it saw.
        auto exchange = service.requests_to("POST", "/token");
        ASSERT_EQ(exchange.size(), 1u);
        auto form = exchange[0]["body"].get<std::string>();
        EXPECT_TRUE(form.starts_with("client_id=123456789012-client.apps.example&client_secret=GOCSPX-secret&grant_type=authorization_code&code="))
            << form;
        // OAuth wants the redirect address of the authorize request repeated in the exchange, so
        // it has to appear here as well.
        EXPECT_NE(form.find("&redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);
        EXPECT_EQ(setting(X, "status"), "choose_calendar");
        EXPECT_EQ(setting(X, "provider"), "google");
        EXPECT_TRUE(setting(X, "refresh_token").starts_with("rt-"));
        EXPECT_EQ(setting(X, "flow"), "<absent>");
        EXPECT_EQ(setting(X, "roam_dirty"), "1");
        // The window is closed some time after the connected event, to leave the page readable, so
        // the count is polled rather than checked at once.
        ASSERT_TRUE(shell.run_until([&] { return window.closed() == 1; }, std::chrono::seconds(10)));
        // The stored grant works: an access token comes without a new sign-in.
        exec("DELETE FROM app_settings WHERE key = 'extcal." + std::string(X) + ".expires_at'");
        // Without an expiry on record the stored access token may not be reused, so this call has
        // to spend the refresh token.
        EXPECT_TRUE(extcal::access_token(*app, X));
    }

    TEST_F(ExtcalSignin, AMicrosoftSignInAsksForItsScopeOnLocalhost)
    {
        ok("extcal_connect_start", json { { "workspaceId", X }, { "provider", "ms" } });
        auto url = window.opened().at(0);
        EXPECT_TRUE(url.starts_with(service.base() + "/common/oauth2/v2.0/authorize?client_id=00000000-1111-2222-3333-444444444444"
                                                     "&redirect_uri=http%3A%2F%2Flocalhost%3A"))
            << url;
        EXPECT_NE(url.find("&scope=https%3A%2F%2Fgraph.microsoft.com%2FCalendars.ReadWrite%20offline_access&"), std::string::npos);
        EXPECT_TRUE(url.ends_with("&prompt=select_account"));
        EXPECT_EQ(window.titles()[0], "Connect Microsoft Calendar | Microsoft's sign-in");
        // Ended by a disconnect: the waiting thread notices and says so.
        auto mark = event_mark();
        // Removes the flow key along with the rest of the link. The consent page is not visited
        // here, so nothing but the missing flow can end the wait.
        exec("DELETE FROM app_settings WHERE key LIKE 'extcal." + std::string(X) + ".%'");
        ASSERT_TRUE(wait_for_event("extcal-flow-ended-" + std::string(X), mark));
        EXPECT_EQ(setting(X, "provider"), "<absent>");
    }

    // What a failure leaves depends on whether a grant was there before. A first sign-in is wiped
    // altogether, while a failed reconnect keeps the provider and the old refresh token and moves
    // the status to "needs_reauth".
    TEST_F(ExtcalSignin, AFailedSignInLeavesNoLinkAndAFailedReconnectAsksAgain)
    {
        struct Case {
            char const* label;
            bool existing_link;
            bool allow;
            bool forge_state;
            std::string message;
            std::string status_after;
        };
        for (auto const& c : std::vector<Case> {
                 { "cancelled at the provider", false, false, false, "Sign-in refused: access_denied", "<absent>" },
                 { "forged state", false, true, true, "Sign-in response was invalid (state mismatch).", "<absent>" },
                 { "cancelled over a link", true, false, false, "Sign-in refused: access_denied", "needs_reauth" },
             }) {
            exec("DELETE FROM app_settings WHERE key LIKE 'extcal." + std::string(X) + ".%'");
            if (c.existing_link) {
                set(X, "provider", "google");
                set(X, "refresh_token", "old-grant");
                set(X, "status", "connected");
            }
            auto mark = event_mark();
            // The window's list grows over all rows, so this row's URL is the one at the count
            // taken before the command.
            auto before = window.opened().size();
            ok("extcal_connect_start", json { { "workspaceId", X }, { "provider", "google" } });
            auto url = window.opened().at(before);
            auto page = consent(url, c.allow, c.forge_state ? std::optional<std::string>("0123456789abcdef0123456789abcdef") : std::nullopt);
            EXPECT_EQ(page.size(), 166u) << c.label;
            ASSERT_TRUE(wait_for_event("extcal-error-" + std::string(X), mark)) << c.label;
            std::optional<std::string> payload;
            auto all = shell.events();
            // Earlier rows raised events of the same name; starting at the mark leaves this row's
            // message as the result.
            for (std::size_t at = mark; at < all.size(); ++at)
                if (all[at].name == "extcal-error-" + std::string(X))
                    payload = all[at].payload;
            // The payload is a JSON string, quotes included, hence the dump() of the plain
            // message.
            EXPECT_EQ(payload, json(c.message).dump()) << c.label;
            EXPECT_EQ(setting(X, "status"), c.status_after) << c.label;
            EXPECT_EQ(setting(X, "flow"), "<absent>") << c.label;
            EXPECT_EQ(setting(X, "provider"), c.existing_link ? "google" : "<absent>") << c.label;
            EXPECT_EQ(setting(X, "refresh_token"), c.existing_link ? "old-grant" : "<absent>") << c.label;
            // The service is not reset between rows, so an empty list here covers the earlier rows
            // too. A forged state must be caught before the code is spent.
            EXPECT_TRUE(service.requests_to("POST", "/token").empty()) << c.label << ": no code was exchanged";
        }
    }

    // Starts with an unknown provider, which must be refused before a status is written or a
    // window opened. Then two sign-ins for one workspace compete: the second replaces the stored
    // flow, and the first has to stop without touching the status or raising an event.
    TEST_F(ExtcalSignin, ANewerSignInTakesOverAndTheOlderStopsQuietly)
    {
        EXPECT_EQ(call("extcal_connect_start", json { { "workspaceId", X }, { "provider", "outlook" } }).text, "Unknown calendar provider.");
        EXPECT_EQ(setting(X, "status"), "<absent>");
        EXPECT_TRUE(window.opened().empty());

        ok("extcal_connect_start", json { { "workspaceId", X }, { "provider", "google" } });
        auto first = window.opened().at(0);
        auto mark = event_mark();
        ok("extcal_connect_start", json { { "workspaceId", X }, { "provider", "google" } });
        // The log names a flow by the first 8 characters of its state.
        auto first_tag = query_value(first, "state").substr(0, 8);
        // The older thread gives no event when it stops, so its log line is the one sign that it
        // is done. Checking the settings earlier could miss a late write by it.
        ASSERT_TRUE(shell.run_until(
            [&] { return !log_lines("extcal: connect flow " + first_tag + " for " + std::string(X) + " superseded by a newer connect - stopped waiting").empty(); },
            std::chrono::seconds(10)));
        EXPECT_EQ(setting(X, "status"), "connecting");
        EXPECT_EQ(setting(X, "flow"), query_value(window.opened().at(1), "state"));
        for (auto const& name : events_since(mark))
            EXPECT_FALSE(name.starts_with("extcal-error") || name.starts_with("extcal-flow-ended")) << name;
    }

    // The sign-ins share one window, and the first closes it a little after success. If a second
    // sign-in has taken the window by then, the first must leave it open.
    TEST_F(ExtcalSignin, ASignInStartedRightAfterAnotherFinishedKeepsItsWindow)
    {
        auto mark = event_mark();
        ok("extcal_connect_start", json { { "workspaceId", X }, { "provider", "google" } });
        auto first = window.opened().at(0);
        consent(first);
        ASSERT_TRUE(wait_for_event("extcal-connected-" + std::string(X), mark));
        // Within the moment the first one's page stays up, the person connects the other workspace.
        ok("extcal_connect_start", json { { "workspaceId", W }, { "provider", "google" } });
        ASSERT_EQ(window.opened().size(), 2u);
        auto first_tag = query_value(first, "state").substr(0, 8);
        auto left_open = "extcal: connect flow " + first_tag + " for " + std::string(X) + " ended - the sign-in window now belongs to a newer sign-in and stays open";
        // Waits for either outcome, the wrong close or the log line, so that a failure shows at
        // once instead of after the time limit.
        ASSERT_TRUE(shell.run_until([&] { return window.closed() > 0 || !log_lines(left_open).empty(); }, std::chrono::seconds(10)));
        EXPECT_EQ(window.closed(), 0) << "the second sign-in's window was closed under it";
        EXPECT_EQ(setting(W, "status"), "connecting");

        mark = event_mark();
        consent(window.opened().at(1));
        ASSERT_TRUE(wait_for_event("extcal-connected-" + std::string(W), mark));
        EXPECT_EQ(setting(W, "status"), "choose_calendar");
        // Exactly one close over the whole test: the second sign-in's own.
        ASSERT_TRUE(shell.run_until([&] { return window.closed() == 1; }, std::chrono::seconds(10)));
    }

    // A status of "connecting" without a running thread would stay forever. Settling turns it into
    // "needs_reauth" where a refresh token exists and removes the link where none does; the flow
    // key goes in both cases. The last row shows that an already settled link is left as it was.
    TEST_F(ExtcalSignin, OpeningTheDatabaseSettlesSignInsAnEarlierRunLeft)
    {
        struct Case {
            char const* label;
            std::optional<std::string> flow;
            std::optional<std::string> status;
            bool refresh_token;
            std::string status_after;
            std::string provider_after;
        };
        for (auto const& c : std::vector<Case> {
                 { "first sign-in cut short", "f00dfeed", "connecting", false, "<absent>", "<absent>" },
                 { "reconnect cut short", "f00dfeed", "connecting", true, "needs_reauth", "google" },
                 { "connecting without a flow or grant", std::nullopt, "connecting", false, "<absent>", "<absent>" },
                 { "connecting without a flow, with a grant", std::nullopt, "connecting", true, "needs_reauth", "google" },
                 { "waiting for reconnecting", std::nullopt, "needs_reauth", true, "needs_reauth", "google" },
             }) {
            exec("DELETE FROM app_settings WHERE key LIKE 'extcal." + std::string(X) + ".%'");
            set(X, "provider", "google");
            if (c.flow)
                set(X, "flow", *c.flow);
            if (c.status)
                set(X, "status", *c.status);
            if (c.refresh_token)
                set(X, "refresh_token", "grant");
            {
                // The connection is borrowed for the call and given back before setting() reads
                // the result.
                auto& connection = db();
                extcal::heal_link_states(*app, connection);
                release();
            }
            EXPECT_EQ(setting(X, "status"), c.status_after) << c.label;
            EXPECT_EQ(setting(X, "provider"), c.provider_after) << c.label;
            EXPECT_EQ(setting(X, "flow"), "<absent>") << c.label;
        }
        // A flow whose thread runs in this process is left to it.
        set(X, "flow", "cafe0001");
        set(X, "status", "connecting");
        {
            auto& connection = db();
            // The predicate answers whether a flow id is still being served. For a live one both
            // keys must stay, or the running sign-in would look superseded.
            extcal::heal_link_states_with(*app, connection, [](std::string const& id) { return id == "cafe0001"; });
            release();
        }
        EXPECT_EQ(setting(X, "flow"), "cafe0001");
        EXPECT_EQ(setting(X, "status"), "connecting");
    }

} // namespace
} // namespace tovelin::testing
