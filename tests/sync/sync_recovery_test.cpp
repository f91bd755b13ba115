#include "sync/sync_fixture.h"

#include "sync/sync_account.h"
#include "sync/sync_kratos.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "support/startup_objects.h"

namespace tovelin::testing {
namespace {

using Json = nlohmann::json;

constexpr char const* EMAIL = "u@x.test";
constexpr char const* PASSWORD = "correct horse 1";
// Long enough to be accepted; the tests use "short", with 5 characters against a minimum of 8,
// when they want a refusal after a good code.
constexpr char const* NEW_PASSWORD = "brand new horse 2";
constexpr char const* EXPIRED = "That code has expired or was already used. Tap \"Send a new code\" to get a fresh one.";

// Builds the least a flow reply needs: one node with the CSRF token, plus the id. An empty id
// leaves the field out altogether, which is how the case of a flow without id is made.
Json csrf_flow(std::string const& id, std::string const& csrf)
{
    Json flow { { "ui", { { "nodes", Json::array({ { { "attributes", { { "name", "csrf_token" }, { "value", csrf } } } } }) } } } };
    if (!id.empty())
        flow["id"] = id;
    return flow;
}

// Headers are given as a list of name and value pairs, not as an object.
Json with_cookie(std::string const& cookie) { return Json { { "headers", Json::array({ Json::array({ "Set-Cookie", cookie }) }) } }; }

// Both helpers go through the commands by name, so the names and reading of the arguments are
// tested along with the recovery itself.
class Recovery : public SyncFixture {
protected:
    Result<Json> start(std::string const& email = EMAIL) { return call("kratos_recovery_start", { { "email", email } }); }
    // Copies the answer of start(), which already holds flowId, cookie and csrf, and adds the
    // remaining fields. It keeps nothing between calls, so a test can finish the same flow several
    // times. Remember is fixed to on, which is why a success leaves session rows behind.
    Result<Json> finish(Json const& started, std::string const& code, std::string const& password, std::string const& email = EMAIL)
    {
        Json args = started;
        args["email"] = email;
        args["code"] = code;
        args["newPassword"] = password;
        args["remember"] = true;
        return call("kratos_recovery_finish", args);
    }
};

// Starting takes two requests: a GET that opens the flow and a POST that asks for the code. Each
// reply may add cookies and a new CSRF token, and the answer must hold the state after both.
TEST_F(Recovery, StartAnswersTheFlowTheMergedCookiesAndTheLatestCsrf)
{
    service.script("GET", "/self-service/recovery/browser", 200, csrf_flow("rcf1", "csrfA"), 1, with_cookie("csrf_token_x=c1; Path=/; HttpOnly"));
    service.script("POST", "/self-service/recovery", 200, csrf_flow("rcf1", "csrfB"), 1, with_cookie("b_second=c2; Path=/"));
    auto started = start();
    ASSERT_TRUE(started) << started.error();
    // The cookies of both replies are merged in byte order without their attributes, so b_second
    // comes before csrf_token_x. The token is csrfB, from the later reply.
    EXPECT_EQ(*started, Json({ { "flowId", "rcf1" }, { "cookie", "b_second=c2; csrf_token_x=c1" }, { "csrf", "csrfB" } }));
    auto sent = service.requests_to("POST", "/self-service/recovery");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["query"]["flow"], "rcf1");
    // At this point only the first reply has been seen, so the POST carries that one cookie, cut
    // before "; Path=/".
    EXPECT_EQ(sent[0]["headers"]["cookie"], "csrf_token_x=c1");
    EXPECT_EQ(sent[0]["headers"]["accept"], "application/json");
    // The body uses csrfA, because csrfB only arrives in the reply to this very request.
    EXPECT_EQ(Json::parse(sent[0]["body"].get<std::string>()), Json({ { "csrf_token", "csrfA" }, { "email", EMAIL }, { "method", "code" } }));
    EXPECT_EQ(service.requests_to("GET", "/self-service/recovery/browser")[0]["headers"]["accept"], "application/json");

    // Without a token in the second reply the first one is kept.
    service.reset();
    service.script("GET", "/self-service/recovery/browser", 200, csrf_flow("rcf1", "csrfA"), 1);
    service.script("POST", "/self-service/recovery", 200, Json { { "state", "sent_email" } }, 1);
    EXPECT_EQ((*start())["csrf"], "csrfA");
}

TEST_F(Recovery, StartFailuresAnswerTheirTexts)
{
    struct Case {
        char const* name;
        std::function<void(StandIn&)> script;
        std::string expected;
        // Tells whether the POST that asks for the code should have gone out. A flow that can't be
        // used must stop the start before that request.
        bool code_requested;
    };
    std::vector<Case> const cases {
        { "flow without id", [](StandIn& s) { s.script("GET", "/self-service/recovery/browser", 200, csrf_flow("", "csrfA"), 1); },
          "Password reset isn't available right now. Please try again in a moment.", false },
        { "flow not JSON", [](StandIn& s) { s.script_text("GET", "/self-service/recovery/browser", 200, "<html>", 1); },
          "Tovelin's sign-in service isn't responding normally. Please try again in a moment.", false },
        { "code request refused with a message",
          [](StandIn& s) { s.script("POST", "/self-service/recovery", 400, { { "ui", { { "messages", { { { "type", "error" }, { "text", "Bad address." } } } } } } }, 1); },
          "Bad address.", true },
        { "code request refused bare", [](StandIn& s) { s.script_text("POST", "/self-service/recovery", 500, "", 1); },
          "Couldn't start the reset. Check the email address and try again.", true },
    };
    for (auto const& c : cases) {
        // Scripts and recorded requests of the previous case must go, or the count at the end of
        // the loop would include them.
        service.reset();
        c.script(service);
        auto answer = start();
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.expected) << c.name;
        EXPECT_EQ(service.requests_to("POST", "/self-service/recovery").size(), c.code_requested ? 1u : 0u) << c.name;
    }
}

// Walks the browser road in three attempts on one started flow: a wrong code, the right code with
// a refused password, then a retry with a good password. The middle attempt uses up the code, so
// the last one can only succeed through the settings flow the App has kept.
TEST_F(Recovery, BrowserCaseWithRefusedPasswordKeepsTheFlowAndTheRetrySignsIn)
{
    service.create_verified_account(EMAIL, PASSWORD);
    auto started = start();
    ASSERT_TRUE(started) << started.error();
    auto code = service.code_for(EMAIL);

    auto wrong = finish(*started, "000000" == code ? "111111" : "000000", NEW_PASSWORD);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "The recovery code is invalid or has already been used. Please try again.");
    // A refused code comes back as HTTP 200, so success can't be judged by the status; what marks
    // the refusal is that no token is in the reply.
    EXPECT_TRUE(logged("recovery code: HTTP 200 no token; raw="));
    EXPECT_FALSE(logged((*started)["csrf"].get<std::string>())) << "the CSRF token never reaches the log";

    service.reset();
    // The wrong attempt did not use up the flow: the same started values work again with the right
    // code.
    auto short_password = finish(*started, code, "short");
    ASSERT_FALSE(short_password);
    EXPECT_EQ(short_password.error(), "The password must be at least 8 characters long, but got 5.");
    EXPECT_TRUE(sync::recovery_settings(*app).has_value());
    // The log line gives the names of the cookies without their values.
    EXPECT_TRUE(logged("recovery cookies after code: [csrf_token_recovery,ory_kratos_session]"));
    auto settings_get = service.requests_to("GET", "/self-service/settings/flows");
    ASSERT_EQ(settings_get.size(), 1u);
    // This session cookie was handed out with the accepted code, and it is what ties the settings
    // requests to the account.
    EXPECT_NE(settings_get[0]["headers"]["cookie"].get<std::string>().find("ory_kratos_session="), std::string::npos);
    auto settings_post = service.requests_to("POST", "/self-service/settings");
    ASSERT_EQ(settings_post.size(), 1u);
    // On the cookie road the settings request must carry a CSRF token; on the token road further
    // down it carries none.
    EXPECT_TRUE(Json::parse(settings_post[0]["body"].get<std::string>()).contains("csrf_token"));
    EXPECT_TRUE(on_signed_out_database());

    // The requests so far include the submitted code, so they are cleared before checking that the
    // retry sends none.
    service.reset();
    // The code can be any text here, since the kept settings flow is used in its place.
    auto signed_in = finish(*started, "ignored", NEW_PASSWORD);
    ASSERT_TRUE(signed_in) << signed_in.error();
    EXPECT_TRUE(logged("recovery retry: reusing live settings flow"));
    EXPECT_TRUE(service.requests_to("POST", "/self-service/recovery").empty()) << "the retry submits no code";
    EXPECT_EQ((*signed_in)["email"], EMAIL);
    EXPECT_FALSE(on_signed_out_database());
    EXPECT_EQ(sync::current_email(session()), EMAIL);
    // Success drops the kept flow, so it can't be used for a second password change.
    EXPECT_FALSE(sync::recovery_settings(*app).has_value());
    // The rows are the session token, the account id and the e-mail address.
    EXPECT_EQ(session_rows(), 3) << "remember was on";
    // Real logins show that the password changed at the service, not only that the command
    // reported success.
    EXPECT_TRUE(sync::kratos_login(*app, EMAIL, NEW_PASSWORD)) << "the new password works";
    EXPECT_FALSE(sync::kratos_login(*app, EMAIL, PASSWORD)) << "the old one no longer does";
}

// A kept flow can set a password without a code, so it is bound to the address it was made for and
// ends as soon as a new recovery starts. Both rules are checked in turn on the same App.
TEST_F(Recovery, AKeptFlowIsNeitherReusedForAnotherAddressNorAfterANewStart)
{
    service.create_verified_account(EMAIL, PASSWORD);
    service.create_verified_account("other@x.test", PASSWORD);
    auto started = start();
    ASSERT_TRUE(started);
    // A good code with a password that is too short is the way to make the App keep a settings
    // flow.
    ASSERT_FALSE(finish(*started, service.code_for(EMAIL), "short"));
    ASSERT_TRUE(sync::recovery_settings(*app).has_value());

    // Another address: its own code is submitted, the kept flow of the first account is dropped.
    service.reset();
    // The started values still belong to the first account's flow and only the address differs, so
    // it is the address that must prevent the reuse.
    auto other = finish(*started, "123", NEW_PASSWORD, "other@x.test");
    ASSERT_FALSE(other);
    EXPECT_EQ(service.requests_to("POST", "/self-service/recovery").size(), 1u);
    // A request here would have set the new password on the first account through its kept flow.
    EXPECT_TRUE(service.requests_to("POST", "/self-service/settings").empty());
    EXPECT_FALSE(sync::recovery_settings(*app).has_value());
    EXPECT_TRUE(sync::kratos_login(*app, EMAIL, PASSWORD)) << "the first account's password is unchanged";

    // The kept flow is gone by now, so a fresh start and a second refused password are needed to
    // create another.
    auto second = start();
    ASSERT_TRUE(second);
    ASSERT_FALSE(finish(*second, service.code_for(EMAIL), "short"));
    ASSERT_TRUE(sync::recovery_settings(*app).has_value());
    auto again = start();
    ASSERT_TRUE(again);
    EXPECT_FALSE(sync::recovery_settings(*app).has_value()) << "a new start abandons the retry";
    // Starting posts to the same path as submitting a code. Clearing the requests between the two
    // makes the count of 1 below stand for the code alone.
    service.reset();
    ASSERT_TRUE(finish(*again, service.code_for(EMAIL), NEW_PASSWORD));
    EXPECT_EQ(service.requests_to("POST", "/self-service/recovery").size(), 1u);
}

// On the token road the reply to the code holds a session token. That token authorizes the
// settings requests and then becomes the token of the signed-in session, so no login request
// follows.
TEST_F(Recovery, TokenCaseSetsThePasswordWithTheTokenAndSignsInWithoutALogin)
{
    service.script("POST", "/self-service/recovery", 200,
                   { { "continue_with", Json::array({ { { "action", "set_ory_session_token" }, { "ory_session_token", "st_r" } } }) } }, 1);
    service.script("GET", "/self-service/settings/api", 200, { { "id", "sf2" } }, 1);
    service.script("POST", "/self-service/settings", 200, { { "state", "success" } }, 1);
    // The account id and address in the answer come from this reply, not from the arguments.
    service.script("GET", "/v1/me", 200, { { "id", "acc1" }, { "email", EMAIL } }, 1);
    service.script("POST", "/v1/me/sessions/revoke-others", 200, Json::object(), 1);
    // The started values are written by hand, as no start is needed with scripted replies. The
    // space before the code is deliberate: the body checked below must hold " 123456" unchanged.
    auto answer = finish({ { "flowId", "rcf1" }, { "cookie", "a=1" }, { "csrf", "c" } }, " 123456", NEW_PASSWORD);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json({ { "accountId", "acc1" }, { "email", EMAIL } }));
    EXPECT_TRUE(service.requests_to("POST", "/self-service/login").empty());
    auto code = service.requests_to("POST", "/self-service/recovery");
    EXPECT_EQ(code[0]["headers"]["cookie"], "a=1");
    EXPECT_EQ(Json::parse(code[0]["body"].get<std::string>()), Json({ { "code", " 123456" }, { "csrf_token", "c" }, { "method", "code" } }));
    auto set = service.requests_to("POST", "/self-service/settings");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0]["query"]["flow"], "sf2");
    EXPECT_EQ(set[0]["headers"]["x-session-token"], "st_r");
    // The comparison is exact, so it also shows that no CSRF token is sent; the session token
    // travels in a header instead.
    EXPECT_EQ(Json::parse(set[0]["body"].get<std::string>()), Json({ { "method", "password" }, { "password", NEW_PASSWORD } }));
    EXPECT_EQ(sync::current_token(session()), "st_r");
}

TEST_F(Recovery, RefusedCodesAndUnusableRepliesAnswerTheirTexts)
{
    struct Case {
        char const* name;
        std::function<void(StandIn&)> script;
        std::string expected;
        // Cases that don't name a cookie send "a=1". Only the browser case without cookies sets it
        // to empty.
        std::string cookie { "a=1" };
    };
    // A 422 asking for a change of location means the browser road, but it counts only if there
    // are cookies to go on with; otherwise it is treated as a refused code. With cookies but no
    // flow= in the address there is no settings flow to open, so the text speaks of the reset and
    // not of the code.
    std::vector<Case> const cases {
        { "expired", [](StandIn& s) { s.script("POST", "/self-service/recovery", 410, { { "error", { { "id", "self_service_flow_expired" } } } }, 1); }, EXPIRED },
        { "no message", [](StandIn& s) { s.script("POST", "/self-service/recovery", 400, Json::object(), 1); },
          "That code didn't match. Check the email (it may take a minute to arrive) and try again." },
        { "browser case without cookies is a refused code",
          [](StandIn& s) { s.script("POST", "/self-service/recovery", 422, { { "error", { { "id", "browser_location_change_required" } } }, { "redirect_browser_to", "x?flow=sf1" } }, 1); },
          "That code didn't match. Check the email (it may take a minute to arrive) and try again.", "" },
        { "browser case without flow=",
          [](StandIn& s) { s.script("POST", "/self-service/recovery", 422, { { "error", { { "id", "browser_location_change_required" } } }, { "redirect_browser_to", "https://id.test/settings" } }, 1, with_cookie("k=v")); },
          "Couldn't finish the reset. Please try again." },
        { "token case without settings id",
          [](StandIn& s) {
              // Here the token sits at the top level under session_token, which leads to the token
              // road just as the continue_with form does.
              s.script("POST", "/self-service/recovery", 200, { { "session_token", "st" } }, 1);
              s.script("GET", "/self-service/settings/api", 200, Json::object(), 1);
          },
          "Couldn't finish the reset. Please try again." },
        { "token case password refused",
          [](StandIn& s) {
              s.script("POST", "/self-service/recovery", 200, { { "session_token", "st" } }, 1);
              s.script("GET", "/self-service/settings/api", 200, { { "id", "sf2" } }, 1);
              // The code was fine in this case, so the user gets the service's reason for refusing
              // the password.
              s.script("POST", "/self-service/settings", 400, { { "ui", { { "messages", { { { "type", "error" }, { "text", "Too weak." } } } } } } }, 1);
          },
          "Too weak." },
    };
    for (auto const& c : cases) {
        service.reset();
        c.script(service);
        auto answer = finish({ { "flowId", "rcf1" }, { "cookie", c.cookie }, { "csrf", "c" } }, "123456", NEW_PASSWORD);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.expected) << c.name;
        // Some cases fail after a token was already received, and even then neither the database
        // nor the session may change.
        EXPECT_TRUE(on_signed_out_database()) << c.name;
        EXPECT_FALSE(sync::current_token(session()).has_value()) << c.name;
    }
}

TEST_F(Recovery, RefusedCodeLogIsRedactedAndCutAt900Bytes)
{
    // The text of 2000 characters alone makes the body longer than the 900 bytes the log line may
    // take from it.
    Json body { { "ui", { { "nodes", Json::array({ { { "attributes", { { "name", "csrf_token" }, { "value", "SECRETCSRF" } } } } }) },
                          { "messages", Json::array({ { { "type", "info" }, { "text", std::string(2000, 'y') } } }) } } } };
    service.script("POST", "/self-service/recovery", 200, body, 1);
    ASSERT_FALSE(finish({ { "flowId", "rcf1" }, { "cookie", "a=1" }, { "csrf", "c" } }, "1", NEW_PASSWORD));
    auto dump = debug::debug_dump();
    auto at = dump.find("no token; raw=");
    ASSERT_NE(at, std::string::npos);
    // The 14 is the length of "no token; raw=", so the piece runs from just after the equals sign
    // up to the end of the line.
    auto line = dump.substr(at + 14, dump.find('\n', at) - at - 14);
    EXPECT_EQ(line.size(), 900u);
    EXPECT_EQ(dump.find("SECRETCSRF"), std::string::npos);
}

// Needs no service or App, as the id is taken from the address text alone.
TEST(RecoveryRedirect, SettingsFlowIdIsCutAtTheNextParameter)
{
    struct Case {
        char const* address;
        std::optional<std::string> id;
    };
    // The id is whatever follows the first "flow=" up to the next "&". The address is not split
    // into parameters first: in "return_to=a%3Fflow=sf4&x" the match lies inside another value and
    // still gives sf4.
    std::vector<Case> const cases {
        { "https://id.test/settings?flow=sf1&return_to=x", "sf1" },
        { "https://id.test/self-service/settings/browser?flow=sf1", "sf1" },
        { "https://id.test/s?a=1&flow=sf2&flow=sf3", "sf2" },
        { "https://id.test/s?return_to=a%3Fflow=sf4&x", "sf4" },
        { "https://id.test/settings", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(sync::settings_flow_from_redirect(c.address), c.id) << c.address;
}

// The kept flow is state of one App object, not of the process, so two Apps side by side must not
// see each other's.
TEST_F(Recovery, AFlowKeptByOneAppIsNotReusedByAnother)
{
    service.create_verified_account(EMAIL, PASSWORD);
    auto started = start();
    ASSERT_TRUE(started);
    ASSERT_FALSE(finish(*started, service.code_for(EMAIL), "short"));
    ASSERT_TRUE(sync::recovery_settings(*app).has_value());

    TempDir other_data;
    App other(shell, other_data.path(), 1);
    ::tovelin::testing::add_startup_objects(other);
    add_sync(other);
    tovelin::testing::add_tabs_and_workspaces(other);
    EXPECT_FALSE(sync::recovery_settings(other).has_value());
    service.reset();
    // The address and the started values are those of the kept flow, so the App is the only thing
    // that could tell the two apart. The fields go by position, with the code before the new
    // password.
    sync::RecoveryFinish input { EMAIL, (*started)["flowId"], (*started)["cookie"], (*started)["csrf"], "000000", NEW_PASSWORD, false };
    ASSERT_FALSE(sync::kratos_recovery_finish(other, input));
    EXPECT_EQ(service.requests_to("POST", "/self-service/recovery").size(), 1u) << "the other App submits its own code";
    EXPECT_TRUE(service.requests_to("POST", "/self-service/settings").empty());
    EXPECT_FALSE(logged("recovery retry: reusing live settings flow"));
    // The failed attempt in the second App must not clear the first one's flow either.
    EXPECT_TRUE(sync::recovery_settings(*app).has_value()) << "the first App keeps its flow";
}

} // namespace
} // namespace tovelin::testing
