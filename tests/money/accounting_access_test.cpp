/*
 * Checks how the accounting code chooses a service, builds and signs its requests and words its
 * failures. The first tests call Provider, Access and the text helpers directly and send nothing.
 * The AccountingBroker tests run the accounting_options command against a scripted service: the
 * command asks the broker for an access token and then uses it on the accounting service's own
 * endpoints. Replies have to be scripted before the command runs; the recorded requests, the error
 * text and the log are examined afterwards.
 */
#include "accounting_fixture.h"
#include "support/log_lines.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;
    using money::accounting::Access;
    using money::accounting::Provider;

    // The place in the settings that the connect and reconnect messages point to, kept once
    // because several expected texts are built from it.
    constexpr char const* MANAGE = "Settings › Invoicing › Accounting";

    TEST(AccountingProvider, KeysParseExactlyAndUnknownOnesAreQuoted)
    {
        auto parsed = Provider::parse("quickbooks");
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->display_name(), "QuickBooks");
        EXPECT_EQ(Provider::parse("zoho")->display_name(), "Zoho Books");
        // Case and spaces count: "QuickBooks" is a display name and not a key, and the leading
        // space is not trimmed away. The key is quoted as it came, so the empty one reads ''.
        for (std::string key : { "QuickBooks", " quickbooks", "Xero", "sage", "" }) {
            auto refused = Provider::parse(key);
            ASSERT_FALSE(refused) << key;
            EXPECT_EQ(refused.error(), "Unknown accounting package '" + key + "'.");
        }
    }

    // For Zoho, an apiBase in the metadata replaces the configured host. It is trimmed first, and
    // a blank string or a value that is not a string leaves the configured host in place.
    TEST(AccountingAccess, AddressesFollowTheServiceTheSandboxFlagAndTheDataCentre)
    {
        struct Case {
            Provider provider;
            // Where this id goes depends on the service: QuickBooks has it in the path and Zoho in
            // the query, while a Xero address leaves it out because it travels in a header.
            char const* external_id;
            char const* meta;
            char const* path;
            char const* url;
        };
        // The sandbox flag changes the address for QuickBooks and FreeAgent only; the Xero and
        // Zoho rows that set it expect the ordinary one. The organization id is joined to a Zoho
        // path with "?" or, when the path already has a query, with "&": "/items?page=1" becomes
        // "/items?page=1&organization_id=org%201".
        Case const cases[] = {
            { Provider::Xero, "ten", "{}", "/Accounts", "https://h/api.xro/2.0/Accounts" },
            { Provider::Xero, "ten", R"J({"sandbox":true})J", "/TaxRates", "https://h/api.xro/2.0/TaxRates" },
            { Provider::QuickBooks, "123", "{}", "/query?q=1", "https://h/v3/company/123/query?q=1" },
            { Provider::QuickBooks, "123", R"J({"sandbox":true})J", "/query", "https://h/qb-sandbox/v3/company/123/query" },
            // Only the JSON boolean selects the sandbox.
            { Provider::QuickBooks, "123", R"J({"sandbox":"true"})J", "/query", "https://h/v3/company/123/query" },
            // A realm id from the broker cannot step out of its path segment.
            { Provider::QuickBooks, "1/../2", "{}", "/query", "https://h/v3/company/1%2F..%2F2/query" },
            { Provider::FreeAgent, "", "{}", "/categories", "https://h/v2/categories" },
            { Provider::FreeAgent, "", R"J({"sandbox":true})J", "/categories", "https://h/fa-sandbox/v2/categories" },
            { Provider::Zoho, "o", R"J({"sandbox":true})J", "/settings/taxes", "https://h/books/v3/settings/taxes?organization_id=o" },
            { Provider::Zoho, "org 1", "{}", "/items?page=1", "https://h/books/v3/items?page=1&organization_id=org%201" },
            { Provider::Zoho, "o", R"J({"apiBase":"  https://eu.zoho.example  "})J", "/items",
                "https://eu.zoho.example/books/v3/items?organization_id=o" },
            { Provider::Zoho, "o", R"J({"apiBase":"   "})J", "/items", "https://h/books/v3/items?organization_id=o" },
            { Provider::Zoho, "o", R"J({"apiBase":5})J", "/items", "https://h/books/v3/items?organization_id=o" },
            // The token follows the data-centre address: one that is not https, or carries
            // credentials or a query, is not taken.
            { Provider::Zoho, "o", R"J({"apiBase":"http://zoho.example"})J", "/items", "https://h/books/v3/items?organization_id=o" },
            { Provider::Zoho, "o", R"J({"apiBase":"https://u@zoho.example"})J", "/items", "https://h/books/v3/items?organization_id=o" },
        };
        for (auto const& c : cases) {
            Access access;
            access.provider = c.provider;
            access.external_id = c.external_id;
            // The metadata is written as JSON text and parsed here, so the boolean true and the
            // string "true" reach Access as different types.
            access.meta = Json::parse(c.meta);
            // All hosts share one base, and the sandbox ones show as a prefix such as /qb-sandbox
            // or /fa-sandbox, which is how an expected address tells the host that was chosen.
            access.hosts = hosts_on("https://h");
            EXPECT_EQ(access.url(c.path), c.url) << c.provider.key() << " " << c.meta;
        }
    }

    TEST(AccountingAccess, RequestsCarryTheServicesHeadersAndTheThirtySecondLimit)
    {
        // The values are token, external id, metadata, provider and hosts. The hosts can stay
        // empty because request() is given a finished address.
        Access xero { "tok", "tenant", Json::object(), Provider::Xero, {} };
        auto request = xero.request("GET", "https://h/x");
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.timeout, std::chrono::seconds(30));
        // The whole header list is compared, so an additional header would fail the test as well
        // as a missing one.
        EXPECT_EQ(request.headers, (http::Headers { { "Accept", "application/json" }, { "xero-tenant-id", "tenant" } }));
        // The token travels only as a sensitive header, which the client never writes anywhere.
        EXPECT_EQ(request.sensitive_headers, (http::Headers { { "Authorization", "Bearer tok" } }));

        // Zoho has its own word in front of the token. Its organization id is not among the
        // headers, since url() already puts it in the query.
        Access zoho { "tok", "org", Json::object(), Provider::Zoho, {} };
        auto other = zoho.request("POST", "https://h/y");
        EXPECT_EQ(other.headers, (http::Headers { { "Accept", "application/json" } }));
        EXPECT_EQ(other.sensitive_headers, (http::Headers { { "Authorization", "Zoho-oauthtoken tok" } }));
    }

    TEST(AccountingAccess, SmallHelpers)
    {
        EXPECT_EQ(money::accounting::urlenc("a b"), "a%20b");
        // The letter is two bytes in UTF-8, C3 and A9, and each byte is escaped on its own.
        EXPECT_EQ(money::accounting::urlenc("é"), "%C3%A9");
        // Letters, digits and these four signs are the unreserved characters of a URL and pass
        // unchanged.
        EXPECT_EQ(money::accounting::urlenc("AZaz09-._~"), "AZaz09-._~");
        // Escaping the slash is what keeps an id inside its path segment: "1/../2" becomes
        // "1%2F..%2F2" in the address test.
        EXPECT_EQ(money::accounting::urlenc("/?&=+"), "%2F%3F%26%3D%2B");

        // str_of gives trimmed text or nothing. Blank text, a number and a missing key all come
        // back as nullopt, so a caller has a single case of absence to handle.
        Json record { { "padded", "  v " }, { "blank", "  " }, { "number", 5 } };
        EXPECT_EQ(money::accounting::str_of(record, "padded"), "v");
        EXPECT_EQ(money::accounting::str_of(record, "blank"), std::nullopt);
        EXPECT_EQ(money::accounting::str_of(record, "number"), std::nullopt);
        EXPECT_EQ(money::accounting::str_of(record, "missing"), std::nullopt);
        // An array that contains the word is not an object with that key. Looking up a string key
        // in an array with operator[] throws in nlohmann::json, so the type has to be checked
        // first.
        EXPECT_EQ(money::accounting::str_of(Json::array({ "padded" }), "padded"), std::nullopt);
    }

    TEST(AccountingAccess, FailedRepliesBecomeTheServicesOwnTextWhereItGivesOne)
    {
        struct Case {
            Provider provider;
            int status;
            char const* body;
            // The reference from Intuit's reply, if there was one; it is put at the end of the
            // message, as in "(Intuit ref abc)".
            std::optional<std::string> intuit;
            char const* message;
        };
        std::string const reconnect = std::string("refused the connection - reconnect it under ") + MANAGE + ".";
        // 401, 403 and 429 have fixed texts that leave the body out. The other rows read service,
        // subject and status, followed by the service's own text where one is found. For Xero the
        // nested validation message wins over the outer "m" and is trimmed; for QuickBooks, Detail
        // wins over Message. A body that is not JSON, like the 502 page, adds nothing after the
        // status.
        Case const cases[] = {
            { Provider::Xero, 401, R"J({"Detail":"expired"})J", std::nullopt, "" },
            { Provider::Xero, 403, R"J({"Detail":"x"})J", std::nullopt, "Xero doesn't allow this connection to do that (accounts)." },
            { Provider::Xero, 429, "", std::nullopt, "Xero is rate-limiting requests - try again in a minute." },
            { Provider::Xero, 400, R"J({"Elements":[{"ValidationErrors":[{"Message":" Code is invalid "}]}],"Message":"m"})J", std::nullopt,
                "Xero accounts failed (400): Code is invalid" },
            // The first place that exists decides, even when it holds no text.
            { Provider::Xero, 400, R"J({"Detail":null,"Message":"m"})J", std::nullopt, "Xero accounts failed (400)" },
            { Provider::Xero, 400, R"J({"Title":"Bad"})J", std::nullopt, "Xero accounts failed (400): Bad" },
            { Provider::Xero, 502, "<html>\n<body>Bad gateway</body></html>", std::nullopt, "Xero accounts failed (502)" },
            { Provider::QuickBooks, 500, R"J({"Fault":{"Error":[{"Message":"m","Detail":"Something broke"}]}})J", "abc",
                "QuickBooks accounts failed (500): Something broke (Intuit ref abc)" },
            { Provider::QuickBooks, 400, R"J({"Fault":{"Error":[{"Message":"Only message"}]}})J", std::nullopt,
                "QuickBooks accounts failed (400): Only message" },
            { Provider::FreeAgent, 422, R"J({"errors":{"error":{"message":"bad date"}}})J", std::nullopt,
                "FreeAgent accounts failed (422): bad date" },
            { Provider::FreeAgent, 422, R"J({"errors":[{"message":"first"}]})J", std::nullopt, "FreeAgent accounts failed (422): first" },
            { Provider::FreeAgent, 400, R"J({"error_description":"nope"})J", std::nullopt, "FreeAgent accounts failed (400): nope" },
            { Provider::Zoho, 200, R"J({"code":1001,"message":"x"})J", std::nullopt, "Zoho Books accounts failed (200): x" },
        };
        for (auto const& c : cases) {
            // The word "accounts" names what was being fetched and becomes part of the message.
            auto message = money::accounting::provider_error(c.provider, static_cast<std::uint16_t>(c.status), c.body, "accounts", c.intuit);
            // A 401 is compared with the shared reconnect text, so the empty message in its table
            // row is not used.
            if (c.status == 401)
                EXPECT_EQ(message, std::string(c.provider.display_name()) + " " + reconnect);
            else
                EXPECT_EQ(message, c.message) << c.body;
        }
        // 401 keeps its fixed text whatever the body and reference say.
        EXPECT_EQ(money::accounting::provider_error(Provider::QuickBooks, 401, R"J({"Fault":{"Error":[{"Detail":"d"}]}})J", "items", "abc"),
            std::string("QuickBooks ") + reconnect);
    }

    // Adds nothing to the fixture; the class gives these tests a suite name of their own.
    class AccountingBroker : public AccountingFixture { };

    TEST_F(AccountingBroker, TheBrokersRefusalsBecomeTheMessagesTheUserActsOn)
    {
        struct Case {
            int status;
            Json reply;
            std::string message;
        };
        // Two error codes from the broker become instructions for the user, while another code is
        // passed on as it is. Without a code, the status is shown. A reply with status 200 still
        // has to hold the token as a string: the number 7 is refused in the same way as a missing
        // token.
        Case const cases[] = {
            { 404, { { "error", "not_connected" } }, std::string("Xero isn't connected. Connect it under ") + MANAGE + "." },
            { 502, { { "error", "token_failed" } }, std::string("Xero refused the saved connection - reconnect it under ") + MANAGE + "." },
            { 503, { { "error", "broker_not_configured" } }, "broker_not_configured" },
            { 500, Json::object(), "HTTP 500" },
            { 200, { { "externalId", "t" } }, "The server returned no access token." },
            { 200, { { "accessToken", 7 } }, "The server returned no access token." },
        };
        for (auto const& c : cases) {
            // Clears what the case before it left, so the single request expected below belongs to
            // this case.
            service.reset();
            broker("xero", c.reply, c.status);
            EXPECT_EQ(task_error("accounting_options", { { "provider", "xero" } }), c.message) << c.reply.dump();
            // Only the broker was asked, once, with the session and no body.
            auto requests = service.requests();
            // ASSERT is needed because the lines below read the first request. The count also
            // shows that no accounting service is asked when the broker gave no token.
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0]["method"], "POST");
            EXPECT_EQ(requests[0]["path"], "/v1/broker/xero/token");
            EXPECT_EQ(requests[0]["headers"]["x-session-token"], SESSION_TOKEN);
            EXPECT_EQ(requests[0]["body"], "");
        }
    }

    TEST_F(AccountingBroker, NothingIsSentForAnUnknownPackageOrWhileSignedOut)
    {
        // The key is refused for its capital letter before the broker is asked for anything.
        EXPECT_EQ(task_error("accounting_options", { { "provider", "Xero" } }), "Unknown accounting package 'Xero'.");
        // Replacing the session with nothing signs the app out. The next command has a valid key,
        // so its refusal comes from the missing session.
        ASSERT_TRUE(app->state<sync::SyncSession>().replace(std::nullopt));
        EXPECT_EQ(task_error("accounting_options", { { "provider", "xero" } }), "Not signed in.");
        EXPECT_TRUE(service.requests().empty());
    }

    TEST_F(AccountingBroker, EveryCommandFetchesAFreshTokenAndSendsEachServicesHeaders)
    {
        // The final 1 lets this reply serve a single request. The second command then gets the
        // reply scripted after it, so the order of these two lines decides which command sees t1
        // and which t2.
        broker("xero", { { "accessToken", "t1" }, { "externalId", "ten" } }, 200, 1);
        broker("xero", { { "accessToken", "t2" }, { "externalId", "ten" } });
        service.script("GET", "/api.xro/2.0/Accounts", 200, { { "Accounts", Json::array() } });
        service.script("GET", "/api.xro/2.0/TaxRates", 200, { { "TaxRates", Json::array() } });
        options("xero");
        options("xero");

        EXPECT_EQ(service.requests_to("POST", "/v1/broker/xero/token").size(), 2u);
        auto listed = service.requests_to("GET", "/api.xro/2.0/Accounts");
        ASSERT_EQ(listed.size(), 2u);
        // Each request carries the token fetched for its own command. A token kept from the first
        // run would show as t1 in both places.
        EXPECT_EQ(listed[0]["headers"]["authorization"], "Bearer t1");
        EXPECT_EQ(listed[1]["headers"]["authorization"], "Bearer t2");
        EXPECT_EQ(listed[1]["headers"]["xero-tenant-id"], "ten");
        EXPECT_EQ(listed[1]["headers"]["accept"], "application/json");
        EXPECT_EQ(listed[1]["headers"]["user-agent"], "Tovelin");
        // The service is never sent the product's session.
        EXPECT_FALSE(listed[1]["headers"].contains("x-session-token"));

        broker("zoho", { { "accessToken", "zt" }, { "externalId", "org 1" } });
        service.script("GET", "/books/v3/items", 200, { { "items", Json::array() } });
        // An object without its list is enough here, because the test looks at the requests and
        // not at the options.
        service.script("GET", "/books/v3/chartofaccounts", 200, Json::object());
        service.script("GET", "/books/v3/settings/taxes", 200, Json::object());
        options("zoho");
        auto items = service.requests_to("GET", "/books/v3/items");
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0]["headers"]["authorization"], "Zoho-oauthtoken zt");
        EXPECT_FALSE(items[0]["headers"].contains("xero-tenant-id"));
        // The recorded query is decoded: the id is sent as org%201 and reads "org 1" again here.
        EXPECT_EQ(items[0]["query"]["organization_id"], "org 1");
    }

    TEST_F(AccountingBroker, FailingRepliesAreLoggedShortWithoutTheToken)
    {
        broker("xero", { { "accessToken", "SECRET-TOKEN-123" }, { "externalId", "ten" } });
        // The body holds a line break and is longer than the log keeps, so one reply checks both
        // the flattening and the cut.
        std::string body = "<html>\n" + std::string(2000, 'x');
        service.script_text("GET", "/api.xro/2.0/Accounts", 502, body, 1);
        EXPECT_EQ(task_error("accounting_options", { { "provider", "xero" } }), "Xero accounts failed (502)");

        // The failing reply was good for one request. Accounts now answer normally, so the second
        // run gets as far as the tax rates and meets the 401 there.
        service.script("GET", "/api.xro/2.0/Accounts", 200, { { "Accounts", Json::array() } });
        service.script("GET", "/api.xro/2.0/TaxRates", 401, { { "Detail", "token expired" } });
        EXPECT_EQ(task_error("accounting_options", { { "provider", "xero" } }),
            std::string("Xero refused the connection - reconnect it under ") + MANAGE + ".");

        auto lines = log_lines("ACCT");
        ASSERT_EQ(lines.size(), 2u);
        // The body has 7 + 2000 = 2007 characters and 1500 are kept. "<html> " takes 7 of them,
        // with the line break turned into a space, which leaves 1493 of the x's.
        std::string shortened = "<html> " + std::string(1500 - 7, 'x');
        EXPECT_EQ(lines[0], "ACCT Xero accounts failed HTTP 502: " + shortened);
        EXPECT_TRUE(lines[1].starts_with("ACCT Xero tax rates failed HTTP 401: "));

        service.reset();
        broker("quickbooks", { { "accessToken", "SECRET-TOKEN-123" }, { "externalId", "r" } });
        // The intuit_tid header of this reply is the source of both the "Intuit ref abc" in the
        // message and the intuit_tid=abc in the log line.
        service.script("GET", "/v3/company/r/query", 500,
            { { "Fault", { { "Error", Json::array({ { { "Detail", "Something broke" } } }) } } } }, -1,
            Json { { "headers", Json::array({ Json::array({ "intuit_tid", "abc" }) }) } });
        EXPECT_EQ(task_error("accounting_options", { { "provider", "quickbooks" } }),
            "QuickBooks items failed (500): Something broke (Intuit ref abc)");
        EXPECT_TRUE(log_lines("ACCT QuickBooks items failed HTTP 500 intuit_tid=abc: ").size() == 1u);
        // Neither the token sent to the service nor the product session ever reaches the log.
        auto log = debug::debug_dump();
        // The token is a text of its own that no message contains, so a hit would have to come
        // from the broker's reply or from a request header.
        EXPECT_EQ(log.find("SECRET-TOKEN-123"), std::string::npos);
        EXPECT_EQ(log.find("Bearer SECRET"), std::string::npos);
        EXPECT_EQ(log.find(SESSION_TOKEN), std::string::npos);
    }

    TEST_F(AccountingBroker, UnreadableEmptyAndUnreachableReplies)
    {
        broker("xero", { { "accessToken", "t" }, { "externalId", "ten" } });
        service.script_text("GET", "/api.xro/2.0/Accounts", 200, "not json", 1);
        auto unreadable = task_error("accounting_options", { { "provider", "xero" } });
        // Only the start is compared, and the rest of the message is left open.
        EXPECT_TRUE(unreadable.starts_with("Xero sent an unreadable reply (accounts): ")) << unreadable;

        // An empty reply is no list at all: nothing to offer, and no error.
        service.script_text("GET", "/api.xro/2.0/Accounts", 204, "", 1);
        // A body of nothing but spaces counts as empty, in the same way as the 204 without a body.
        service.script_text("GET", "/api.xro/2.0/TaxRates", 200, "  ", 1);
        // Both lists are present as empty arrays instead of being left out, and needsTax is still
        // reported.
        EXPECT_EQ(options("xero"), Json::parse(R"J({"accounts":[],"taxRates":[],"needsTax":true})J"));

        // Zoho Books reports refusals inside successful replies.
        broker("zoho", { { "accessToken", "t" }, { "externalId", "o" } });
        // A code other than zero marks the refusal although the HTTP status is 200, so the status
        // in the message stays 200.
        service.script("GET", "/books/v3/items", 200, { { "code", 1001 }, { "message", "x" } }, 1);
        EXPECT_EQ(task_error("accounting_options", { { "provider", "zoho" } }), "Zoho Books items failed (200): x");

        // Port 1 on the loopback address is used as a place where nothing listens, so the
        // connection fails without leaving the machine.
        auto closed = hosts_on("http://127.0.0.1:1");
        // Only the addresses of the accounting services change. The broker still hands out its
        // token, so the failure falls on the accounts request, as the message says.
        money::accounting::testing::set_hosts(*app, closed);
        auto unreachable = task_error("accounting_options", { { "provider", "xero" } });
        EXPECT_TRUE(unreachable.starts_with("Xero could not be reached (accounts): ")) << unreachable;
    }

    TEST_F(AccountingBroker, APackageWithoutAnAddressSaysWhichSettingIsMissing)
    {
        struct Case {
            char const* provider;
            char const* message;
        };
        // QuickBooks names two settings because its live and sandbox companies have separate
        // addresses.
        Case const cases[] = {
            { "xero", "Xero can't be reached: no address is set for it on this computer (TOVELIN_XERO_API_URL)." },
            { "quickbooks",
                "QuickBooks can't be reached: no address is set for it on this computer (TOVELIN_QUICKBOOKS_API_URL, or "
                "TOVELIN_QUICKBOOKS_SANDBOX_API_URL for a sandbox company)." },
            { "zoho", "Zoho Books can't be reached: no address is set for it on this computer (TOVELIN_ZOHO_API_URL)." },
        };
        // Default hosts hold no address for the services tried here. This is still an override,
        // unlike the std::nullopt in the next test, which removes it.
        money::accounting::testing::set_hosts(*app, money::accounting::Hosts {});
        for (auto const& c : cases) {
            SCOPED_TRACE(c.provider);
            // A usable token is scripted so that the missing address is what stops the command.
            broker(c.provider, { { "accessToken", "t" }, { "externalId", "1" } });
            EXPECT_EQ(task_error("accounting_options", { { "provider", c.provider } }), c.message);
        }
    }

    TEST_F(AccountingBroker, HostsFromTheEnvironmentWinOverTheBuild)
    {
        // Takes away the override set for tests, so that hosts() falls back to the environment and
        // the values of the build.
        money::accounting::testing::set_hosts(*app, std::nullopt);
        ::setenv("TOVELIN_XERO_API_URL", "http://127.0.0.1:5000/", 1);
        ::setenv("TOVELIN_ZOHO_API_URL", "", 1);
        // Read while the variables are set; they are removed straight afterwards because the
        // environment is shared by all tests in the process.
        auto hosts = money::accounting::hosts(*app);
        ::unsetenv("TOVELIN_XERO_API_URL");
        ::unsetenv("TOVELIN_ZOHO_API_URL");
        // The trailing slash is cut off. The paths begin with a slash of their own, so keeping it
        // would double the slash in each address.
        EXPECT_EQ(hosts.xero, "http://127.0.0.1:5000");
        // An empty variable is no setting: the build's value (empty in test builds) stays.
        EXPECT_EQ(hosts.zoho, "");
        // The environment is read on every call and not remembered: with the variable gone, the
        // build's empty value is back.
        EXPECT_EQ(money::accounting::hosts(*app).xero, "");
    }

} // namespace
} // namespace tovelin::testing
