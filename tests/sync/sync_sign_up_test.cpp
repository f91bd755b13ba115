/*
 * Runs account creation through its two commands: sync_sign_up_start registers the email and
 * password and answers the id of a verification flow, and sync_sign_up_finish takes that id with
 * the mailed code, verifies it, signs in and stores the name. The caller has to carry the flow id
 * from one to the other. The fixture's HTTP service records requests and can be given scripted
 * replies, so the tests check the requests sent as well as the answers. Failure cases make sure
 * that a refused code ends the sequence before any sign-in.
 */
#include "sync/sync_fixture.h"

#include "core/app_settings.h"

namespace tovelin::testing {
namespace {

constexpr char const* EMAIL = "ann@x.test";
constexpr char const* PASSWORD = "correct horse 1";

class SyncSignUp : public SyncFixture {
protected:
    Result<nlohmann::json> start() { return call("sync_sign_up_start", { { "email", EMAIL }, { "password", PASSWORD } }); }
    // Takes the flow id and code separately, so a test can pair a valid flow with a wrong code or
    // use the id of a later flow. Remembering is the default, which is what leaves the three
    // session rows checked below.
    Result<nlohmann::json> finish(std::string const& flow, std::string const& code, std::string const& name, bool remember = true)
    {
        return call("sync_sign_up_finish", { { "email", EMAIL }, { "password", PASSWORD }, { "name", name }, { "flowId", flow },
                                               { "code", code }, { "remember", remember } });
    }
};

TEST_F(SyncSignUp, NewAccountVerifiesWithTheMailedCodeSetsItsNameAndSignsIn)
{
    auto flow = start();
    ASSERT_TRUE(flow) << flow.error();
    ASSERT_TRUE(flow->is_string());
    // The stand-in lists the verification step, so no second flow is started.
    EXPECT_TRUE(service.requests_to("GET", "/self-service/verification/api").empty());
    auto registration = service.requests_to("POST", "/self-service/registration");
    ASSERT_EQ(registration.size(), 1u);
    // Comparing parsed JSON ignores the order of keys but fails on an extra field, so registration
    // may carry nothing beyond the method, password and email.
    EXPECT_EQ(nlohmann::json::parse(registration[0]["body"].get<std::string>()),
              nlohmann::json({ { "method", "password" }, { "password", PASSWORD }, { "traits", { { "email", EMAIL } } } }));

    auto code = service.code_for(EMAIL);
    ASSERT_EQ(code.size(), 6u);
    // The blanks and the tab around the name must be gone by the time it is sent: "  Ann \t"
    // arrives in the profile request as "Ann".
    auto answer = finish(flow->get<std::string>(), code, "  Ann \t");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["email"], EMAIL);

    auto check = service.requests_to("POST", "/self-service/verification");
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(check[0]["headers"]["accept"], "application/json");
    EXPECT_EQ(nlohmann::json::parse(check[0]["body"].get<std::string>()), nlohmann::json({ { "code", code }, { "method", "code" } }));
    auto profile = service.requests_to("POST", "/v1/me/profile");
    ASSERT_EQ(profile.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(profile[0]["body"].get<std::string>()), nlohmann::json({ { "displayName", "Ann" } }));
    // The profile request carries the token of the new session, so signing in has to come before
    // setting the name.
    EXPECT_EQ(profile[0]["headers"]["x-session-token"], *sync::current_token(*app));

    // The service kept the name.
    auto me = service.admin().Get("/v1/me", httplib::Headers { { "X-Session-Token", *sync::current_token(*app) } });
    ASSERT_TRUE(me && me->status == 200);
    EXPECT_EQ(nlohmann::json::parse(me->body)["displayName"], "Ann");
    auto whoami = service.admin().Get("/sessions/whoami", httplib::Headers { { "X-Session-Token", *sync::current_token(*app) } });
    ASSERT_TRUE(whoami && whoami->status == 200);
    EXPECT_EQ(nlohmann::json::parse(whoami->body)["identity"]["traits"]["email"], EMAIL);
    // The same request without a token gets 401, which proves that the 200 above depended on the
    // token.
    auto anonymous = service.admin().Get("/sessions/whoami");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 401);
    EXPECT_EQ(session_rows(), 3);
    EXPECT_FALSE(logged(code)) << "the code is not logged";
}

TEST_F(SyncSignUp, TheNameGivenIsTheProfilesFirstAndLastName)
{
    struct Case {
        char const* email;
        char const* name; // as typed
        char const* first;
        char const* last;
    };
    // The first word becomes the first name and everything after the gap the last name. In "Zoë
    // Ørsted-Łukasiewicz" neither of the two spaces ends up in a name, while "José de la Cruz"
    // keeps its inner ones. A name of blanks gives two empty fields.
    Case const cases[] = {
        { "one@x.test", "  Ann \t", "Ann", "" },
        { "two@x.test", "Zoë  Ørsted-Łukasiewicz", "Zoë", "Ørsted-Łukasiewicz" },
        { "three@x.test", "María José de la Cruz", "María", "José de la Cruz" },
        { "four@x.test", "李 小龍", "李", "小龍" },
        { "five@x.test", "   ", "", "" },
    };
    // Every row has its own email because registering the same one twice is refused. No sign-out
    // happens in between, so each sign-up replaces the account before it.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.email);
        auto flow = call("sync_sign_up_start", { { "email", c.email }, { "password", PASSWORD } });
        ASSERT_TRUE(flow) << flow.error();
        auto answer = call("sync_sign_up_finish", { { "email", c.email }, { "password", PASSWORD }, { "name", c.name }, { "flowId", *flow },
                                                    { "code", service.code_for(c.email) }, { "remember", false } });
        ASSERT_TRUE(answer) << answer.error();
        // Read after each finish, so the last row, which expects empty names, also shows that "李"
        // and "小龍" from the account before it do not carry over.
        auto settings = settings::get_app_settings(db());
        ASSERT_TRUE(settings) << settings.error();
        EXPECT_EQ(settings->first_name, c.first);
        EXPECT_EQ(settings->last_name, c.last);
    }
}

TEST_F(SyncSignUp, NameOfSpacesSendsNoProfileRequest)
{
    auto flow = start();
    ASSERT_TRUE(flow) << flow.error();
    // The name is empty once trimmed; finish must still succeed and simply skip the profile step.
    auto answer = finish(flow->get<std::string>(), service.code_for(EMAIL), "   ", false);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(service.requests_to("POST", "/v1/me/profile").empty());
}

TEST_F(SyncSignUp, ContinueWithNamesTheVerificationFlowElseOneIsStarted)
{
    // The first entry has another action and no flow, so the id has to be found by looking for
    // show_verification_ui; taking the first entry would miss "vf2".
    service.script("POST", "/self-service/registration", 200,
                   { { "identity", nlohmann::json::object() },
                     { "continue_with", { { { "action", "redirect" } }, { { "action", "show_verification_ui" }, { "flow", { { "id", "vf2" } } } } } } },
                   1);
    auto flow = start();
    ASSERT_TRUE(flow) << flow.error();
    EXPECT_EQ(*flow, "vf2");
    EXPECT_TRUE(service.requests_to("GET", "/self-service/verification/api").empty());

    service.reset();
    // With no continue_with in the reply, start has to open a flow itself and then post the email
    // to it.
    service.script("POST", "/self-service/registration", 200, { { "identity", nlohmann::json::object() } }, 1);
    flow = start();
    ASSERT_TRUE(flow) << flow.error();
    EXPECT_EQ(service.requests_to("GET", "/self-service/verification/api").size(), 1u);
    auto sent = service.requests_to("POST", "/self-service/verification");
    ASSERT_EQ(sent.size(), 1u);
    // The answered id must be the flow the email was posted to, or the user's code would later be
    // checked against a flow it does not belong to.
    EXPECT_EQ(sent[0]["query"]["flow"], *flow);
    // A body with the email asks for a code to be sent; the first test shows the same address
    // receiving a body with the code to check one.
    EXPECT_EQ(nlohmann::json::parse(sent[0]["body"].get<std::string>()), nlohmann::json({ { "email", EMAIL }, { "method", "code" } }));
}

TEST_F(SyncSignUp, RefusedRegistrationShowsTheServiceMessage)
{
    // "short" has 5 characters, which is the number the service's message repeats.
    auto answer = call("sync_sign_up_start", { { "email", EMAIL }, { "password", "short" } });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "The password must be at least 8 characters long, but got 5.");
    EXPECT_TRUE(logged("kratos HTTP 400 while creating your account"));

    // The first registration succeeds and is never verified, yet the email already counts as taken
    // for the second.
    ASSERT_TRUE(start());
    answer = start();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "An account with the same identifier (email, phone, username, ...) exists already.");
}

TEST_F(SyncSignUp, WrongOrExpiredCodeAnswersItsMessageAndDoesNotSignIn)
{
    struct Case {
        char const* name;
        // 0 means that no reply is scripted and the service judges the code itself.
        int status;
        nlohmann::json body;
        std::string answer;
    };
    // Passing takes both a good status and the state passed_challenge: 200 with sent_email and 400
    // with passed_challenge are each refused, with the same text. The 410 reply gets its own text,
    // which points the user to a new code.
    std::vector<Case> cases = {
        { "wrong code (the stand-in's own reply)", 0, nullptr, "The verification code is invalid or has already been used. Please try again." },
        { "200 but not passed", 200, { { "state", "sent_email" } },
          "That code didn't match. Check the email (it may take a minute to arrive) and try again." },
        { "expired flow", 410, { { "error", { { "id", "self_service_flow_expired" }, { "reason", "gone" } } } },
          "That code has expired or was already used. Tap \"Send a new code\" to get a fresh one." },
        { "passed_challenge with an error status", 400, { { "state", "passed_challenge" } },
          "That code didn't match. Check the email (it may take a minute to arrive) and try again." },
    };
    auto flow = start();
    ASSERT_TRUE(flow) << flow.error();
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        service.reset();
        if (test_case.status != 0)
            service.script("POST", "/self-service/verification", test_case.status, test_case.body);
        // Picks a code that is sure to be wrong: "000000", or "111111" in the rare case that the
        // mailed code is "000000".
        auto answer = finish(flow->get<std::string>(), "000000" == service.code_for(EMAIL) ? "111111" : "000000", "Ann");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), test_case.answer);
        // No login flow was requested, so finish stopped at the refused code and did not go on to
        // sign in.
        EXPECT_TRUE(service.requests_to("GET", "/self-service/login/api").empty());
        EXPECT_TRUE(on_signed_out_database());
        EXPECT_TRUE(logged("signup verify: HTTP "));
    }
}

TEST_F(SyncSignUp, UnverifiedSignInSwitchesToTheCodeAndSendANewCodeWorks)
{
    auto flow = start();
    ASSERT_TRUE(flow) << flow.error();
    auto refused = sign_in(EMAIL, PASSWORD, true);
    ASSERT_FALSE(refused);
    // The password is right and only the address is unverified. The prefix sets this refusal apart
    // from other errors, so it is the part being checked.
    EXPECT_TRUE(refused.error().starts_with("verify_email:"));

    auto resent = call("kratos_verification_start", { { "email", EMAIL } });
    ASSERT_TRUE(resent) << resent.error();
    EXPECT_NE(*resent, *flow);
    // Read after the resend, because this code belongs to the new flow; finish below is given the
    // new id and the new code together. Its empty name is accepted too.
    auto new_code = service.code_for(EMAIL);
    EXPECT_EQ(new_code.size(), 6u);
    auto answer = finish(resent->get<std::string>(), new_code, "");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["email"], EMAIL);
}

} // namespace
} // namespace tovelin::testing
