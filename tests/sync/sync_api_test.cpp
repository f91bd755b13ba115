/*
 * Exercises the HTTP layer under the sync commands: choosing a base address, sorting transport
 * failures, handling redirects and timeouts, escaping parts of a URL, and the settings flow that
 * sets a new password. Some tests go through commands and compare the sentence shown to the user;
 * others call the sync functions directly and look at the reply or the failure kind. The
 * environment variables that hold the base addresses decide where a request goes, so tests change
 * them before they call.
 */
#include "sync/sync_fixture.h"

#include "core/settings_store.h"
#include "support/loopback_socket.h"
#include "sync/sync_kratos.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "support/startup_objects.h"

namespace tovelin::testing {
namespace {

// A loopback port that accepts connections (the kernel completes them) but never answers.
class SilentServer {
public:
    SilentServer()
    {
        EXPECT_TRUE(m_socket.listen());
        m_base = "http://127.0.0.1:" + std::to_string(m_socket.port());
    }
    [[nodiscard]] std::string const& base() const { return m_base; }

private:
    // Has to stay open while requests are made: on a closed port the connection would be refused
    // and the case would no longer be a timeout.
    LoopbackSocket m_socket;
    std::string m_base;
};

class SyncApi : public SyncFixture { };

TEST_F(SyncApi, TransportFailuresAreToldApartByClass)
{
    SilentServer silent;
    // Shortens the wait for the silent server. The limit belongs to this application and so
    // applies to all the cases below.
    sync::testing::set_default_timeout(*app, std::chrono::milliseconds(300));
    struct Case {
        char const* name;
        std::function<void()> arrange;
        std::function<Result<nlohmann::json>()> act;
        std::string answer;
    };
    // The first three cases fail at different stages: no connection, no answer, an answer cut
    // short. The fourth is stopped inside the application and gives the same kind of text as the
    // first. Each case sets the identity address itself, so none depends on the one before.
    std::vector<Case> cases = {
        { "nothing listens", [] { ::setenv(sync::IDENTITY_BASE_ENV, "http://127.0.0.1:9", 1); },
          [this] { return sign_in("u@x.test", "pw", true); },
          "Couldn't reach Tovelin's sign-in service while signing you in. Check your internet connection, then try again." },
        { "never answers", [&silent] { ::setenv(sync::IDENTITY_BASE_ENV, silent.base().c_str(), 1); },
          [this] { return call("sync_sign_up_start", { { "email", "u@x.test" }, { "password", "pw" } }); },
          "The connection timed out while creating your account. Check your internet connection and try again." },
        { "reply broken off",
          [this] {
              ::setenv(sync::IDENTITY_BASE_ENV, service.base().c_str(), 1);
              service.script("GET", "/self-service/verification/api", 200, nullptr, -1, { { "bodyText", R"({"id":"vf1"})" }, { "truncate", true } });
          },
          [this] { return call("kratos_verification_start", { { "email", "u@x.test" } }); },
          "A network problem interrupted sending the code. Please try again." },
        { "plain http to another host is refused before sending",
          [] { ::setenv(sync::IDENTITY_BASE_ENV, "http://192.0.2.1", 1); },
          [this] { return call("kratos_verification_start", { { "email", "u@x.test" } }); },
          "Couldn't reach Tovelin's sign-in service while sending the code. Check your internet connection, then try again." },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        // Empties the log so that the failure line checked below belongs to this case.
        debug::testing::reset();
        test_case.arrange();
        auto answer = test_case.act();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), test_case.answer);
        EXPECT_TRUE(logged("net fail while ")) << debug::debug_dump();
    }
}

TEST_F(SyncApi, BaseAddressComesFromTheEnvironmentThenTheSettingThenTheBuild)
{
    {
        auto guard = db().db.lock_or_error();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(settings::put_setting(guard->connection(), sync::IDENTITY_BASE_KEY, "https://id.example.test/"));
    }
    ::setenv(sync::IDENTITY_BASE_ENV, "http://127.0.0.1:1234//", 1);
    // The setting is already stored at this point, so the environment wins over it. Trailing
    // slashes are removed, two here and one from the setting below.
    EXPECT_EQ(sync::base_url(*app, sync::Service::Identity), "http://127.0.0.1:1234");
    ::unsetenv(sync::IDENTITY_BASE_ENV);
    EXPECT_EQ(sync::base_url(*app, sync::Service::Identity), "https://id.example.test");
    ::unsetenv(sync::API_BASE_ENV);
    EXPECT_EQ(sync::base_url(*app, sync::Service::Api), "") << "the tests build with no built-in address";

    // Nothing configured: the command answers the connection text and names the cause in the log.
    service.create_verified_account("u@x.test", "correct horse 1");
    ::setenv(sync::IDENTITY_BASE_ENV, service.base().c_str(), 1);
    // The API address is still unset while the identity address works, so the sign-in gets past
    // the password and fails at the account request. The application must then still be on the
    // signed-out database.
    auto answer = sign_in("u@x.test", "correct horse 1", true);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Couldn't finish signing you in. Please try again in a moment - if this keeps happening, tell us.");
    EXPECT_TRUE(logged("api_me: request failed - no product API address is configured"));
    EXPECT_TRUE(on_signed_out_database());
}

TEST_F(SyncApi, RedirectsAreNotFollowed)
{
    // The target lies on the same service, so a redirect that was followed would be recorded as a
    // second request.
    service.script("GET", "/v1/me", 302, nlohmann::json::object(), -1,
                   { { "headers", { { "Location", service.base() + "/elsewhere" } } } });
    http::Request request;
    sync::add_session_token(request, "secret-token");
    auto reply = sync::send(*app, sync::Service::Api, "/v1/me", request);
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, 302);
    EXPECT_EQ(service.requests().size(), 1u) << "the session header never travels to a redirect target";
}

TEST(SyncApiText, PathSegmentsArePercentEncoded)
{
    // Slash, question mark and hash would end the segment, so they are escaped. Dots stay as they
    // are: "../x y" loses its slash and with it the power to climb a level.
    EXPECT_EQ(http::encode_path_segment("a/b?c#d"), "a%2Fb%3Fc%23d");
    EXPECT_EQ(http::encode_path_segment("../x y"), "..%2Fx%20y");
    EXPECT_EQ(http::encode_path_segment("3f2a-_.~"), "3f2a-_.~");
    EXPECT_EQ(http::encode_query_value("f&x=1"), "f%26x%3D1");
}

TEST_F(SyncApi, TheDefaultTimeoutOfOneAppDoesNotLimitAnother)
{
    TempDir other_data;
    App other(shell, other_data.path(), 1);
    ::tovelin::testing::add_startup_objects(other);
    add_sync(other);
    tovelin::testing::add_tabs_and_workspaces(other);
    sync::testing::set_default_timeout(*app, std::chrono::milliseconds(300));
    // The delay of 1500 ms is past the 300 ms set on the first application and short for the
    // second, which keeps its own limit. Two replies are scripted, one for each.
    service.script("GET", "/v1/sync/pull", 200, { { "changes", nlohmann::json::array() } }, 2, { { "delayMs", 1500 } });
    auto limited = sync::send(*app, sync::Service::Api, "/v1/sync/pull", http::Request {});
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().kind, http::FailureKind::Timeout);
    auto unlimited = sync::send(other, sync::Service::Api, "/v1/sync/pull", http::Request {});
    ASSERT_TRUE(unlimited) << unlimited.error().text;
    EXPECT_EQ(unlimited->status, 200);
}

TEST_F(SyncApi, SettingsFlowKeepsARefusedPasswordForAnotherTry)
{
    nlohmann::json flow { { "id", "sf1" }, { "ui", { { "nodes", { { { "attributes", { { "name", "csrf_token" }, { "value", "csrfA" } } } } } } } } };
    nlohmann::json cookie_headers = nlohmann::json::array({ { "Set-Cookie", "csrf_x=abc; Path=/; HttpOnly" } });
    // Stays in force for both password attempts, as each call fetches the flow again to get the
    // CSRF value before it posts.
    service.script("GET", "/self-service/settings/flows", 200, flow, -1, { { "headers", cookie_headers } });
    service.script("POST", "/self-service/settings", 400,
                   { { "ui", { { "nodes", { { { "messages", { { { "type", "error" }, { "text", "The password is too weak." } } } } } } } } } }, 1,
                   { { "headers", nlohmann::json::array({ { "Set-Cookie", "ory_session=s1; Path=/" } }) } });
    auto refused = sync::settings_set_password(*app, "sf1", "ory_kratos_continuity=k", "weak");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The password is too weak.");
    auto kept = sync::recovery_settings(*app);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->flow_id, "sf1");
    // Joins the cookie from the GET, the one passed in and the one set by the refusal; attributes
    // such as Path are dropped. The POST checked below carried the first two, as the third came
    // with its reply.
    EXPECT_EQ(kept->cookie, "csrf_x=abc; ory_kratos_continuity=k; ory_session=s1");
    auto posted = service.requests_to("POST", "/self-service/settings");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]["headers"]["cookie"], "csrf_x=abc; ory_kratos_continuity=k");
    EXPECT_EQ(nlohmann::json::parse(posted[0]["body"].get<std::string>()),
              nlohmann::json({ { "csrf_token", "csrfA" }, { "method", "password" }, { "password", "weak" } }));
    EXPECT_TRUE(logged("recovery settings GET: HTTP 200 csrf_found=true"));
    EXPECT_FALSE(logged("csrfA")) << "the CSRF value stays out of the log";

    // A 400 with a message keeps the flow for another try; this 403 without one ends it, and the
    // stored settings are gone afterwards.
    service.script("POST", "/self-service/settings", 403, nlohmann::json::object(), 1);
    refused = sync::settings_set_password(*app, "sf1", kept->cookie, "other");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Couldn't set that password just now. Please try again.");
    EXPECT_FALSE(sync::recovery_settings(*app));

    service.reset();
    // An expired flow is noticed at the GET, so the password is not posted at all.
    service.script("GET", "/self-service/settings/flows", 410, { { "error", { { "id", "self_service_flow_expired" } } } });
    refused = sync::settings_set_password(*app, "sf1", "", "strong enough");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "That reset session has timed out. Tap \"Send a new code\" to start again.");
    EXPECT_TRUE(service.requests_to("POST", "/self-service/settings").empty());
}

} // namespace
} // namespace tovelin::testing
