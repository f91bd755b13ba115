/*
 * Drives the account calls for changing the email, changing the password and deleting the account
 * against a local service, checking both the answers and the requests that were sent. An email
 * change starts with a password check and a mailed code; verifying confirms the code, logs in
 * again, posts the new address to the identity settings and then reports the finish. Tests script
 * single replies to break that chain at a chosen step, then look at the session's email and the
 * remembered account_email row to see how far the change got.
 */
#include "sync/sync_fixture.h"

#include "core/sync_state.h"
#include "sync/sync_account.h"
#include "sync/sync_kratos.h"

namespace tovelin::testing {
namespace {

using Json = nlohmann::json;

constexpr char const* EMAIL = "u@x.test";
constexpr char const* NEW_EMAIL = "n@x.test";
constexpr char const* PASSWORD = "correct horse 1";
constexpr char const* WRONG = "Incorrect email or password.";
constexpr char const* NOTE = "Your email was changed, but we couldn't mark it verified - you may be asked for a code at your next sign-in.";

class AccountChange : public SyncFixture {
protected:
    // The reset at the end drops the requests made by signing in, so tests count from zero; the
    // account itself survives it.
    void signed_in(bool remember)
    {
        service.create_verified_account(EMAIL, PASSWORD);
        auto answer = sign_in(EMAIL, PASSWORD, remember);
        ASSERT_TRUE(answer) << answer.error();
        service.reset();
    }
    std::optional<std::string> remembered_email()
    {
        auto guard = db().db.lock_or_error();
        auto value = sync_state::get_state(guard->connection(), "account_email");
        // A failed read and an absent row both come back as nullopt.
        return value ? *value : std::nullopt;
    }
    // Always authenticates as EMAIL, so it fits only while that is still the account's address.
    Result<Json> change_email(std::string const& password, std::string const& new_email)
    {
        return call("account_change_email", { { "email", EMAIL }, { "currentPassword", password }, { "newEmail", new_email } });
    }
    // Also tied to EMAIL; once the address has changed, a test has to make the call with the new
    // one itself.
    Result<Json> verify(std::string const& password, std::string const& code)
    {
        return call("account_verify_email_code", { { "email", EMAIL }, { "currentPassword", password }, { "code", code } });
    }
};

TEST_F(AccountChange, AccountEmailAsksTheIdentityServiceEveryTime)
{
    signed_in(false);
    auto shown = call("account_email");
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(*shown, EMAIL);
    EXPECT_EQ(service.requests_to("GET", "/sessions/whoami")[0]["headers"]["x-session-token"], *sync::current_token(session()));

    // The last argument limits the script to one reply. The identity has traits but no email, and
    // the address the session knows from sign-in is not used in its place.
    service.script("GET", "/sessions/whoami", 200, { { "identity", { { "traits", { { "name", "x" } } } } } }, 1);
    auto none = call("account_email");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No email on this session.");
    service.script("GET", "/sessions/whoami", 401, Json::object(), 1);
    auto refused = call("account_email");
    ASSERT_FALSE(refused);
    // A refused session comes through as the HTTP error, unlike the missing email above, which has
    // its own message.
    EXPECT_NE(refused.error().find("HTTP status client error (401"), std::string::npos) << refused.error();
}

TEST_F(AccountChange, EmailChangeWithTheCodeThenPasswordChangeEndToEnd)
{
    signed_in(true);
    ASSERT_EQ(remembered_email(), EMAIL);

    auto wrong = change_email("nope nope", NEW_EMAIL);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), WRONG);
    // The password is checked first, so a wrong one never causes a code to be mailed.
    EXPECT_TRUE(service.requests_to("POST", "/v1/me/email-change").empty());

    // The padding must be gone from the request body compared below.
    auto started = change_email(PASSWORD, "  n@x.test ");
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(started->is_null());
    auto sent = service.requests_to("POST", "/v1/me/email-change");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Json::parse(sent[0]["body"].get<std::string>()), Json({ { "newEmail", NEW_EMAIL } }));
    EXPECT_EQ(sent[0]["headers"]["x-session-token"], *sync::current_token(session()));

    auto again = change_email(PASSWORD, NEW_EMAIL);
    ASSERT_FALSE(again) << "a second change at once is too soon";
    EXPECT_EQ(again.error(), "A code went out a moment ago - check the new address's inbox, or try again in a minute.");

    auto bad_code = verify(PASSWORD, "not-it");
    ASSERT_FALSE(bad_code);
    EXPECT_EQ(bad_code.error(), "That code isn't right. Check the email and try again.");
    // A wrong code leaves the session on the old address, and the pending code can still be used
    // afterwards.
    EXPECT_EQ(sync::current_email(session()), EMAIL);

    // Clears the recorded requests so the counts below cover the successful attempt alone; the
    // code already mailed stays valid.
    service.reset();
    // Blanks around a pasted code are dropped as well.
    auto outcome = verify(PASSWORD, " " + service.code_for(NEW_EMAIL) + " ");
    ASSERT_TRUE(outcome) << outcome.error();
    // The JSON library sorts object keys, so note comes before verified. A null note means the
    // finish step succeeded.
    EXPECT_EQ(outcome->dump(), R"({"note":null,"verified":true})");
    auto profile = service.requests_to("POST", "/self-service/settings");
    ASSERT_EQ(profile.size(), 1u);
    auto body = Json::parse(profile[0]["body"].get<std::string>());
    EXPECT_EQ(body["method"], "profile");
    EXPECT_EQ(body["traits"]["email"], NEW_EMAIL);
    // Verifying logs in anew and makes the profile change with that login's token, while the
    // session keeps its own.
    EXPECT_NE(profile[0]["headers"]["x-session-token"], *sync::current_token(session())) << "the fresh login's token";
    EXPECT_EQ(sync::current_email(session()), NEW_EMAIL);
    // The row existed because sign-in was remembered, so it has to follow the new address.
    EXPECT_EQ(remembered_email(), NEW_EMAIL);
    EXPECT_EQ(*call("sync_session"), Json({ { "accountId", *sync::current_account(session()) }, { "email", NEW_EMAIL } }));
    EXPECT_EQ(*call("account_email"), NEW_EMAIL);
    EXPECT_EQ(service.requests_to("POST", "/v1/me/email-change/finish").size(), 1u);

    // Then the password, with the new address.
    service.reset();
    // The blanks belong to the password: unlike the address and the code, it must reach the
    // service untrimmed.
    auto changed = call("account_change_password", { { "email", NEW_EMAIL }, { "currentPassword", PASSWORD }, { "newPassword", " spaced out pw " } });
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_TRUE(changed->is_null());
    auto set = service.requests_to("POST", "/self-service/settings");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(Json::parse(set[0]["body"].get<std::string>()), Json({ { "method", "password" }, { "password", " spaced out pw " } }));
    // Changing the password while signed in also ends the account's other sessions.
    EXPECT_EQ(service.requests_to("POST", "/v1/me/sessions/revoke-others").size(), 1u);
    EXPECT_TRUE(sync::kratos_login(*app, NEW_EMAIL, " spaced out pw "));
    // Checks that the old password stops working, not just that the new one is accepted.
    EXPECT_FALSE(sync::kratos_login(*app, NEW_EMAIL, PASSWORD));
    EXPECT_FALSE(logged(PASSWORD));
}

TEST_F(AccountChange, UnrememberedSessionGetsNoEmailRowAndAFailedFinishGivesTheNote)
{
    signed_in(false);
    // A scripted confirmation stands for an accepted code, so no change has to be started first
    // and the code passed to verify does not matter.
    service.script("POST", "/v1/me/email-change/confirm", 200, { { "newEmail", NEW_EMAIL } }, 1);
    service.script("POST", "/v1/me/email-change/finish", 500, { { "error", "expired" } }, 1);
    auto outcome = verify(PASSWORD, "123456");
    ASSERT_TRUE(outcome) << outcome.error();
    // The address has already been switched when finish fails, so the call still succeeds and
    // reports the gap through verified and note.
    EXPECT_EQ(*outcome, Json({ { "verified", false }, { "note", NOTE } }));
    EXPECT_TRUE(logged("email change: finish HTTP 500 (expired)"));
    EXPECT_EQ(remembered_email(), std::nullopt) << "this change never creates the row";
    EXPECT_EQ(sync::current_email(session()), NEW_EMAIL);
    // Finish carries an empty object; the new address is not repeated in it.
    EXPECT_EQ(Json::parse(service.requests_to("POST", "/v1/me/email-change/finish")[0]["body"].get<std::string>()), Json::object());

    service.reset();
    service.script("POST", "/v1/me/email-change/confirm", 200, { { "newEmail", "third@x.test" } }, 1);
    // The body is not JSON, so there is no error code to log and "?" takes its place.
    service.script_text("POST", "/v1/me/email-change/finish", 502, "<html>", 1);
    // The identity's address is now n@x.test: re-authentication goes with that one.
    auto second = call("account_verify_email_code", { { "email", NEW_EMAIL }, { "currentPassword", PASSWORD }, { "code", "1" } });
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*second)["verified"], false);
    EXPECT_TRUE(logged("email change: finish HTTP 502 (?)"));
}

TEST_F(AccountChange, FailuresBeforeTheProfileChangeLeaveEverythingAsItWas)
{
    signed_in(true);
    struct Case {
        char const* name;
        std::function<void(StandIn&)> script;
        std::string password;
        std::string expected;
        // True when the case should get past the confirmation and as far as the login.
        bool identity_contacted;
    };
    // Shared by the cases where a reply arrives with status 200 but lacks the expected content.
    std::string const not_responding = "Tovelin's sign-in service isn't responding normally. Please try again in a moment.";
    std::vector<Case> const cases {
        { "confirmation without newEmail", [](StandIn& s) { s.script("POST", "/v1/me/email-change/confirm", 200, Json::object(), 1); }, PASSWORD,
          not_responding, false },
        { "wrong password after an accepted code",
          [](StandIn& s) { s.script("POST", "/v1/me/email-change/confirm", 200, { { "newEmail", NEW_EMAIL } }, 1); }, "bad password", WRONG, true },
        { "traits missing",
          [](StandIn& s) {
              s.script("POST", "/v1/me/email-change/confirm", 200, { { "newEmail", NEW_EMAIL } }, 1);
              // The settings flow loads but its identity has no traits, so the run stops after the
              // login and before any settings post.
              s.script("GET", "/self-service/settings/api", 200, { { "id", "sf2" }, { "identity", Json::object() } }, 1);
          },
          PASSWORD, not_responding, true },
        { "traits not an object",
          [](StandIn& s) {
              s.script("POST", "/v1/me/email-change/confirm", 200, { { "newEmail", NEW_EMAIL } }, 1);
              // Here traits exist as a string, which must be refused just like missing ones.
              s.script("GET", "/self-service/settings/api", 200, { { "id", "sf2" }, { "identity", { { "traits", "x" } } } }, 1);
          },
          PASSWORD, not_responding, true },
        { "no code request", [](StandIn& s) { s.script("POST", "/v1/me/email-change/confirm", 400, { { "error", "no_request" } }, 1); }, PASSWORD,
          "Start the change again to get a fresh code.", false },
    };
    for (auto const& c : cases) {
        // Without this, a login recorded by one case would count for the next.
        service.reset();
        c.script(service);
        auto answer = verify(c.password, "123456");
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.expected) << c.name;
        // A login request is the sign that the identity service was reached; rejected or
        // incomplete confirmations must stop before it.
        EXPECT_EQ(!service.requests_to("POST", "/self-service/login").empty(), c.identity_contacted) << c.name;
        EXPECT_TRUE(service.requests_to("POST", "/self-service/settings").empty()) << c.name;
        EXPECT_TRUE(service.requests_to("POST", "/v1/me/email-change/finish").empty()) << c.name;
        // The session and the remembered row must agree on the old address after each failure.
        EXPECT_EQ(sync::current_email(session()), EMAIL) << c.name;
        EXPECT_EQ(remembered_email(), EMAIL) << c.name;
    }
}

TEST_F(AccountChange, EmailChangeErrorCodesMapToTheirMessagesAndOnlyUnknownOnesAreLogged)
{
    signed_in(false);
    std::vector<std::pair<std::string, std::string>> const known {
        { "expired", "That code has expired. Start the change again to get a fresh one." },
        { "too_soon", "A code went out a moment ago - check the new address's inbox, or try again in a minute." },
        { "same_email", "That is already your sign-in address." },
        { "no_request", "Start the change again to get a fresh code." },
        { "wrong_code", "That code isn't right. Check the email and try again." },
        { "email_taken", "That address already has a Tovelin account." },
        { "mail_failed", "We couldn't send the code. Please try again in a minute." },
        { "not_switched", "The change didn't complete. Please try again." },
        { "invalid_email", "That doesn't look like an email address." },
        { "not_confirmed", "Enter the code first." },
        { "too_many_attempts", "Too many tries. Start the change again to get a fresh code." },
    };
    // Calls the mapping directly, with no request involved; the code alone picks the message, as
    // the status is 400 throughout.
    for (auto const& [code, message] : known)
        EXPECT_EQ(sync::email_change_err("starting the email change", 400, { { "error", code } }), message) << code;
    // Has to stand before the unknown codes below, since those may write the line it rules out.
    EXPECT_FALSE(logged("email change: HTTP"));

    // Codes match exactly, so "Too_Soon" is unknown although "too_soon" is listed; a number or a
    // null body falls back to the same general message.
    for (Json body : { Json { { "error", "Too_Soon" } }, Json { { "error", 7 } }, Json(nullptr) })
        EXPECT_EQ(sync::email_change_err("x", 400, body), "Something went wrong. Please try again.") << body.dump();

    service.script_text("POST", "/v1/me/email-change", 500, "", 1);
    auto answer = change_email(PASSWORD, NEW_EMAIL);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Something went wrong. Please try again.");
    EXPECT_TRUE(logged("email change: HTTP 500 while starting the email change"));
    // The stand-in's own refusals.
    EXPECT_EQ(change_email(PASSWORD, EMAIL).error(), "That is already your sign-in address.");
    EXPECT_EQ(change_email(PASSWORD, "not an address").error(), "That doesn't look like an email address.");
}

TEST_F(AccountChange, PasswordChangeWorksSignedOutWithoutRevokingAndRefusalsComeThrough)
{
    // The account exists but nobody signs in, so the calls below run without a session.
    service.create_verified_account(EMAIL, PASSWORD);
    auto weak = call("account_change_password", { { "email", EMAIL }, { "currentPassword", PASSWORD }, { "newPassword", "short" } });
    ASSERT_FALSE(weak);
    // "short" has 5 characters; the service's own wording is passed on unchanged.
    EXPECT_EQ(weak.error(), "The password must be at least 8 characters long, but got 5.");
    auto wrong = call("account_change_password", { { "email", EMAIL }, { "currentPassword", "nope nope" }, { "newPassword", "long enough 1" } });
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), WRONG);
    // The weak password passed the login and opened a settings flow; the wrong one failed at the
    // login, so the count stays at 1.
    EXPECT_TRUE(service.requests_to("GET", "/self-service/settings/api").size() == 1u) << "only the first attempt got that far";

    auto changed = call("account_change_password", { { "email", EMAIL }, { "currentPassword", PASSWORD }, { "newPassword", "long enough 1" } });
    ASSERT_TRUE(changed) << changed.error();
    // With no session there is no token to revoke others with, and the password change succeeds
    // all the same.
    EXPECT_TRUE(service.requests_to("POST", "/v1/me/sessions/revoke-others").empty());
    EXPECT_TRUE(sync::kratos_login(*app, EMAIL, "long enough 1"));
}

TEST_F(AccountChange, DeletionNeedsThePasswordAndASessionAndReadsTheStatus)
{
    service.create_verified_account(EMAIL, PASSWORD);
    auto signed_out = call("account_delete", { { "email", EMAIL }, { "password", PASSWORD } });
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error(), "Not signed in.");
    // The right password gets through the login, and the missing session is found only after that,
    // before any delete request.
    EXPECT_EQ(service.requests_to("POST", "/self-service/login").size(), 1u) << "the login comes first";
    EXPECT_TRUE(service.requests_to("POST", "/v1/me/delete").empty());

    // From here on a session exists, so the password is what decides.
    ASSERT_TRUE(sign_in(EMAIL, PASSWORD, true));
    service.reset();
    auto wrong = call("account_delete", { { "email", EMAIL }, { "password", "nope nope" } });
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), WRONG);
    EXPECT_TRUE(service.requests_to("POST", "/v1/me/delete").empty());

    // Only the status reaches the message; the error text "boom" does not.
    service.script("POST", "/v1/me/delete", 500, { { "error", "boom" } }, 1);
    auto refused = call("account_delete", { { "email", EMAIL }, { "password", PASSWORD } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Couldn't delete the account (HTTP 500). Please try again or contact support.");

    service.reset();
    auto deleted = call("account_delete", { { "email", EMAIL }, { "password", PASSWORD } });
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_TRUE(deleted->is_null());
    auto sent = service.requests_to("POST", "/v1/me/delete");
    ASSERT_EQ(sent.size(), 1u);
    // The service is sent this fixed confirmation word, not the password.
    EXPECT_EQ(Json::parse(sent[0]["body"].get<std::string>()), Json({ { "confirm", "DELETE" } }));
    // The session still holds its token after the deletion; sync_sign_out at the end is what
    // clears it.
    EXPECT_EQ(sent[0]["headers"]["x-session-token"], *sync::current_token(session()));
    EXPECT_EQ(sync::kratos_login(*app, EMAIL, PASSWORD).error(), WRONG) << "the stand-in removed the account (204)";
    EXPECT_EQ(session_rows(), 0) << "the deleted account's database is closed, its remembered rows gone";
    EXPECT_FALSE(on_signed_out_database()) << "an empty signed-out database, not the marker one";
    {
        // Checks that the database now open is usable and has its tables; the scope ends the guard
        // before the account's own file is opened.
        auto guard = db().db.lock_or_error();
        ASSERT_TRUE(guard);
        EXPECT_TRUE(guard->connection().table_exists("sync_state"));
    }
    // Read before signing out, while the session can still name the account whose file is
    // reopened.
    auto account = *sync::current_account(session());
    auto reopened = open_account_db(app->schema(), data.path(), account, std::string(TEST_KEY));
    ASSERT_TRUE(reopened) << "the file stays on the device";
    EXPECT_FALSE(sync::restore_session(*reopened).has_value()) << "but nothing in it signs in again";

    // The front end then signs out: back at sign-in with nothing remembered.
    ASSERT_TRUE(call("sync_sign_out"));
    EXPECT_FALSE(sync::current_token(session()).has_value());
    // With the last-account file gone, nothing on disk points back to the deleted account as the
    // one last used.
    EXPECT_FALSE(std::filesystem::exists(last_account_file()));
}

} // namespace
} // namespace tovelin::testing
