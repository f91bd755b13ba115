#include "accounting_fixture.h"

#include <httplib.h>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class AccountingBrokerCommands : public AccountingFixture {
    protected:
        // A real session of the stand-in, so that its own broker answers (nothing scripted).
        void sign_in_for_real()
        {
            service.create_verified_account("owner@example.com", "correct horse battery");
            auto client = service.admin();
            auto flow = Json::parse(client.Get("/self-service/login/api")->body)["id"].get<std::string>();
            auto login = client.Post(("/self-service/login?flow=" + flow).c_str(),
                Json { { "method", "password" }, { "identifier", "owner@example.com" }, { "password", "correct horse battery" } }.dump(),
                "application/json");
            ASSERT_TRUE(login && login->status == 200);
            auto token = Json::parse(login->body)["session_token"].get<std::string>();
            ASSERT_TRUE(app->state<sync::SyncSession>().replace(sync::SessionData { token, "acct", "owner@example.com" }));
        }

        // What the connection window does with the sign-in address: loads it and follows the page
        // on to the broker's callback. Answers the callback's status.
        int sign_in_at(std::string const& url)
        {
            // The address is absolute, so cutting off the length of base leaves the path and
            // query. The caller has to check that the address starts with base first, as a shorter
            // string would make substr throw.
            auto path = url.substr(service.base().size());
            auto client = service.admin();
            auto page = client.Get(path.c_str());
            EXPECT_TRUE(page && page->status == 200);
            // gtest's ASSERT macros need a void function, so a missing page is recorded by EXPECT
            // and leaves here before page is dereferenced. The 0 equals no HTTP status, which
            // makes the caller's comparison fail too.
            if (!page)
                return 0;
            // The page names its next address after url= and ends it with a double quote. Adding 4
            // steps over the marker itself, so that url=/cb?s=1 gives /cb?s=1.
            auto at = page->body.find("url=");
            auto end = page->body.find('"', at);
            EXPECT_NE(at, std::string::npos);
            auto callback = client.Get(page->body.substr(at + 4, end - at - 4).c_str());
            return callback ? callback->status : 0;
        }
    };

    TEST_F(AccountingBrokerCommands, SignedOutFailsBeforeAnyRequest)
    {
        ASSERT_TRUE(app->state<sync::SyncSession>().replace(std::nullopt));
        struct Case {
            char const* command;
            Json args;
        };
        Case const cases[] = {
            { "broker_start", { { "provider", "xero" } } },
            { "broker_connections", Json::object() },
            { "broker_probe", { { "provider", "google" } } },
            { "broker_disconnect", { { "provider", "xero" } } },
        };
        for (auto const& c : cases)
            EXPECT_EQ(task_error(c.command, c.args), "Not signed in.") << c.command;
        for (auto const& request : service.requests())
            EXPECT_FALSE(request["path"].get<std::string>().starts_with("/v1/broker/")) << request.dump();
    }

    TEST_F(AccountingBrokerCommands, RepliesAndFailuresPassThroughUnchanged)
    {
        // The unknown extra field has to survive, so the reply is handed on whole and not rebuilt
        // from known fields.
        service.script("GET", "/v1/broker/connections", 200, { { "connections", Json::array() }, { "extra", 1 } }, 1);
        service.script("POST", "/v1/broker/zoho/start", 503, { { "error", "broker_not_configured" } }, 1);
        service.script_text("GET", "/v1/broker/google/probe", 502, "<html>bad gateway</html>", 1);
        auto listed = task("broker_connections", Json::object());
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_EQ(*listed, Json::parse(R"J({"connections":[],"extra":1})J"));
        // A JSON body supplies its error field as the message; the HTML body has none to offer, so
        // its status is turned into the text.
        EXPECT_EQ(task_error("broker_start", { { "provider", "zoho" } }), "broker_not_configured");
        EXPECT_EQ(task_error("broker_probe", { { "provider", "google" } }), "HTTP 502");
        auto sent = service.requests_to("POST", "/v1/broker/zoho/start");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["body"], "");
        // broker_connections is absent because it takes no provider. The message is searched and
        // not compared, since it may say more than the missing key.
        for (auto const* command : { "broker_start", "broker_probe", "broker_disconnect" })
            EXPECT_NE(task_error(command, Json::object()).find("missing required key provider"), std::string::npos) << command;
    }

    TEST_F(AccountingBrokerCommands, AProviderKeyStaysOneSegmentOfThePath)
    {
        // Unencoded, the "?" would turn the rest into a query and the request would go to
        // POST /v1/broker/xero. The stand-in sees the path decoded.
        service.script("POST", "/v1/broker/xero?x=1/start", 200, { { "url", "https://x" } }, 1);
        auto answer = task("broker_start", { { "provider", "xero?x=1" } });
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, Json({ { "url", "https://x" } }));
        EXPECT_TRUE(service.requests_to("POST", "/v1/broker/xero").empty());
    }

    TEST_F(AccountingBrokerCommands, ConnectsProbesAndDisconnectsAtTheStandInsBroker)
    {
        sign_in_for_real();
        EXPECT_EQ(*task("broker_connections", Json::object()), Json::parse(R"J({"connections":[]})J"));
        EXPECT_EQ(task_error("broker_start", { { "provider", "sage" } }), "unknown_provider");
        EXPECT_EQ(task_error("broker_probe", { { "provider", "google" } }), "not_connected");

        for (auto const* provider : { "xero", "google" }) {
            auto started = task("broker_start", { { "provider", provider } });
            ASSERT_TRUE(started) << started.error();
            auto url = (*started)["url"].get<std::string>();
            ASSERT_TRUE(url.starts_with(service.base())) << url;
            EXPECT_EQ(sign_in_at(url), 200);
            // A sign-in address lands once.
            EXPECT_EQ(sign_in_at(url), 400);
        }
        auto listed = task("broker_connections", Json::object());
        ASSERT_TRUE(listed) << listed.error();
        // Xero was connected first yet google is listed first, so the array is not in the order of
        // connecting.
        EXPECT_EQ((*listed)["connections"], Json::parse(R"J([
            {"provider":"google","status":"active","externalName":"Stand-in Trading Ltd","providerEmail":"owner@example.com"},
            {"provider":"xero","status":"active","externalName":"Stand-in Trading Ltd","providerEmail":"owner@example.com"}])J"));
        EXPECT_EQ(*task("broker_probe", { { "provider", "google" } }), Json({ { "busyNext24h", 0 } }));
        // The new connection is usable: the broker hands out a token for it.
        EXPECT_TRUE(money::accounting::access(*app, money::accounting::Provider::Xero));

        ASSERT_TRUE(task("broker_disconnect", { { "provider", "xero" } }));
        listed = task("broker_connections", Json::object());
        ASSERT_TRUE(listed);
        ASSERT_EQ((*listed)["connections"].size(), 1u);
        EXPECT_EQ((*listed)["connections"][0]["provider"], "google");
        EXPECT_EQ(money::accounting::access(*app, money::accounting::Provider::Xero).error(),
            "Xero isn't connected. Connect it under Settings › Invoicing › Accounting.");
    }

} // namespace
} // namespace tovelin::testing
