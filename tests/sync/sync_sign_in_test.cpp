#include "sync/sync_fixture.h"

#include "core/sync_state.h"

#include <regex>

namespace tovelin::testing {
namespace {

constexpr char const* EMAIL = "u@x.test";
constexpr char const* PASSWORD = "correct horse 1";

class SyncSignIn : public SyncFixture { };

// Follows one remembered sign-in through all its effects, then reads the session back from disk as
// a later start would.
TEST_F(SyncSignIn, RememberedSignInSwapsTheDatabasePersistsAndRevokesOtherSessions)
{
    service.create_verified_account(EMAIL, PASSWORD);
    auto answer = sign_in(EMAIL, PASSWORD, true);
    ASSERT_TRUE(answer) << answer.error();
    auto account = (*answer)["accountId"].get<std::string>();
    // Comparing the whole text shows that the answer holds these two fields and nothing more; the
    // session token in particular is not handed to the caller.
    EXPECT_EQ(answer->dump(), nlohmann::json({ { "accountId", account }, { "email", EMAIL } }).dump());

    EXPECT_TRUE(std::filesystem::exists(data / ("tovelin-" + account + ".db")));
    EXPECT_FALSE(on_signed_out_database());
    std::ifstream last(last_account_file());
    std::string named;
    std::getline(last, named);
    EXPECT_EQ(named, account);
    // One row each for the token, the account id and the address.
    EXPECT_EQ(session_rows(), 3);
    ASSERT_TRUE(sync::current_token(session()).has_value());
    EXPECT_EQ(sync::current_account(session()), account);
    EXPECT_EQ(sync::current_email(session()), EMAIL);

    auto requests = service.requests();
    std::vector<std::string> road;
    for (auto const& request : requests)
        road.push_back(request["method"].get<std::string>() + " " + request["path"].get<std::string>());
    // The order matters: the token comes from the second request, and the other sessions are ended
    // only once the account is known. The checks below pick requests by their place in this list.
    EXPECT_EQ(road, (std::vector<std::string> { "GET /self-service/login/api", "POST /self-service/login", "GET /v1/me",
                        "POST /v1/me/sessions/revoke-others" }));
    auto token = *sync::current_token(session());
    EXPECT_EQ(requests[2]["headers"]["x-session-token"], token);
    EXPECT_EQ(requests[3]["headers"]["x-session-token"], token);
    // The two login requests come before there is a session, so they must not carry a token.
    EXPECT_FALSE(requests[0]["headers"].contains("x-session-token"));
    EXPECT_FALSE(requests[1]["headers"].contains("x-session-token"));
    EXPECT_EQ(nlohmann::json::parse(requests[1]["body"].get<std::string>()),
              nlohmann::json({ { "identifier", EMAIL }, { "method", "password" }, { "password", PASSWORD } }));
    EXPECT_EQ(requests[1]["headers"]["content-type"], "application/json");

    // The third group must start with 4, the version, and the fourth with 8, 9, a or b, the
    // variant, as a random UUID has them.
    std::regex uuid_v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::regex platform("^linux;[^;]+;x86_64$");
    for (auto const& request : requests) {
        auto const& headers = request["headers"];
        // The run id is compared with that of the first request, so it has to stay the same for
        // the whole sign-in.
        EXPECT_EQ(headers["x-tovelin-run"], requests[0]["headers"]["x-tovelin-run"]);
        EXPECT_TRUE(std::regex_match(headers["x-tovelin-run"].get<std::string>(), uuid_v4));
        EXPECT_EQ(headers["x-tovelin-version"], "2.1.12+linux-release-1113-1102");
        EXPECT_TRUE(std::regex_match(headers["x-tovelin-platform"].get<std::string>(), platform)) << headers["x-tovelin-platform"];
    }
    EXPECT_TRUE(logged("revoke-others -> 200 OK"));
    EXPECT_FALSE(logged(token)) << "the session token never reaches the log";
    EXPECT_FALSE(logged(PASSWORD)) << "the password never reaches the log";

    // What the next start-up reads back from the account's own database.
    auto reopened = open_account_db(app->schema(), data.path(), account, std::string(TEST_KEY));
    ASSERT_TRUE(reopened);
    // Reads from a connection opened anew on the account's file, so the values must have reached
    // that file and not just the App's memory.
    auto restored = sync::restore_session(*reopened);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->token, token);
    EXPECT_EQ(restored->account_id, account);
    EXPECT_EQ(restored->email, EMAIL);
}

// Signing in without remember does more than skip the saving: it also removes what an earlier
// remembered sign-in of the same account had stored.
TEST_F(SyncSignIn, SignInWithoutRememberForgetsTheRowsAndTheLastAccount)
{
    service.create_verified_account(EMAIL, PASSWORD);
    // Creates the rows and the file that the second sign-in has to remove; without it the checks
    // would pass on a clean folder.
    ASSERT_TRUE(sign_in(EMAIL, PASSWORD, true));
    ASSERT_EQ(session_rows(), 3);
    auto answer = sign_in(EMAIL, PASSWORD, false);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(session_rows(), 0);
    EXPECT_FALSE(std::filesystem::exists(last_account_file()));
    // The session itself is still there in memory, only nothing is left for the next start.
    EXPECT_EQ(sync::current_account(session()), (*answer)["accountId"].get<std::string>());
}

TEST_F(SyncSignIn, SigningInElsewhereEndsTheEarlierSession)
{
    service.create_verified_account(EMAIL, PASSWORD);
    ASSERT_TRUE(sign_in(EMAIL, PASSWORD, true));
    auto first = *sync::current_token(*app);
    ASSERT_TRUE(sign_in(EMAIL, PASSWORD, true));
    auto second = *sync::current_token(*app);
    ASSERT_NE(first, second);
    // Asks the service directly with a given token, going past the App, since the App holds only
    // the newer one. The -1 stands for no HTTP reply at all, so it can't be mistaken for a status.
    auto me = [this](std::string const& token) {
        auto answer = service.admin().Get("/v1/me", httplib::Headers { { "X-Session-Token", token } });
        return answer ? answer->status : -1;
    };
    EXPECT_EQ(me(first), 401) << "the earlier session was revoked";
    EXPECT_EQ(me(second), 200);
}

// Runs through failures at each step of the sign-in. For every one it checks the text, the log
// line where one is expected, and that no trace of a session is left.
TEST_F(SyncSignIn, RefusedOrUnusableLoginAnswersItsMessageAndChangesNothing)
{
    struct Case {
        char const* name;
        std::function<void(StandIn&)> script;
        std::string answer;
        char const* log; // a line the failure leaves, or nullptr
    };
    std::string const not_responding = "Tovelin's sign-in service isn't responding normally. Please try again in a moment.";
    // The login answers 400, 403, 429 and 502 with fixed texts, whatever the body says, while 410
    // passes on the service's message. In the 401 case the reason is an internal text, and the
    // message beside it is not used instead, so the generic sentence remains. The /v1/me cases
    // fail after a good login, when a token has already been received.
    std::vector<Case> cases = {
        { "wrong password (400, body unread)",
          [](StandIn& s) { s.script("POST", "/self-service/login", 400, { { "ui", { { "messages", { { { "type", "error" }, { "text", "ignored" } } } } } } }); },
          "Incorrect email or password.", nullptr },
        { "unverified address (403)",
          [](StandIn& s) { s.script("POST", "/self-service/login", 403, { { "error", { { "id", "session_verified_address_required" } } } }); },
          "verify_email: This email hasn't been verified yet. Enter the code we emailed you to finish setting up.", nullptr },
        { "429", [](StandIn& s) { s.script("POST", "/self-service/login", 429, { { "ui", { { "messages", { { { "text", "slow down" } } } } } } }); },
          "Too many attempts. Wait a minute, then try again.", "kratos HTTP 429 while signing you in" },
        { "502", [](StandIn& s) { s.script_text("POST", "/self-service/login", 502, "<html>bad gateway</html>"); },
          "Tovelin's sign-in service hit a problem. It's not you - please try again in a moment.", "kratos HTTP 502 while signing you in" },
        { "2xx without a session token",
          [](StandIn& s) { s.script("POST", "/self-service/login", 200, { { "session", nlohmann::json::object() } }); },
          not_responding, "kratos bad response while signing you in: no session token in response" },
        { "2xx that is not JSON", [](StandIn& s) { s.script_text("POST", "/self-service/login", 200, "ok"); }, not_responding,
          "kratos bad response while signing you in: [json.exception.parse_error" },
        { "login flow without id", [](StandIn& s) { s.script("GET", "/self-service/login/api", 200, nlohmann::json::object()); },
          not_responding, "kratos bad response while signing you in: no login flow id" },
        { "expired flow with its own message",
          [](StandIn& s) {
              s.script("POST", "/self-service/login", 410,
                       { { "error", { { "id", "self_service_flow_expired" } } },
                         { "ui", { { "messages", { { { "type", "error" }, { "text", "The login flow expired." } } } } } } });
          },
          "The login flow expired.", "kratos HTTP 410 while signing you in" },
        { "refusal with an internal error text only",
          [](StandIn& s) {
              s.script("POST", "/self-service/login", 401, { { "error", { { "reason", "context deadline exceeded" }, { "message", "usable" } } } });
          },
          "Something went wrong. Please try again.", "kratos HTTP 401 while signing you in" },
        { "/v1/me answers 426",
          [](StandIn& s) { s.script("GET", "/v1/me", 426, { { "error", "upgrade_required" } }); },
          "This version of Tovelin needs an update before you can sign in. Please install the latest version.",
          "api_me: HTTP 426 - build below server minimum" },
        { "/v1/me without id", [](StandIn& s) { s.script("GET", "/v1/me", 200, { { "email", "u@x.test" } }); },
          "Couldn't finish signing you in. Please try again in a moment - if this keeps happening, tell us.", nullptr },
        { "/v1/me not JSON", [](StandIn& s) { s.script_text("GET", "/v1/me", 200, "{"); },
          "Couldn't finish signing you in. Please try again in a moment - if this keeps happening, tell us.", "api_me: bad body - " },
        { "/v1/me 500", [](StandIn& s) { s.script("GET", "/v1/me", 500, nlohmann::json::object()); },
          "Couldn't finish signing you in. Please try again in a moment - if this keeps happening, tell us.", "api_me: HTTP 500" },
        { "/v1/me account id unsafe as a file name", [](StandIn& s) { s.script("GET", "/v1/me", 200, { { "id", "../../etc" } }); },
          "invalid account id: it may hold only letters, digits and - _ . @ +", nullptr },
    };
    // The cases that script only /v1/me need a login that works, so a real account must exist. It
    // is created once, as resetting the service in the loop drops scripts and requests but keeps
    // accounts.
    service.create_verified_account(EMAIL, PASSWORD);
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        service.reset();
        // The log is searched as a whole, so a line from the previous case could otherwise satisfy
        // this one.
        debug::testing::reset();
        test_case.script(service);
        auto answer = sign_in(EMAIL, PASSWORD, true);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), test_case.answer);
        if (test_case.log) {
            EXPECT_TRUE(logged(test_case.log)) << debug::debug_dump();
        }
        EXPECT_TRUE(on_signed_out_database());
        EXPECT_FALSE(sync::current_token(session()).has_value());
        EXPECT_FALSE(std::filesystem::exists(last_account_file()));
        // Ending the other sessions can't be undone, so it must not be requested by a sign-in that
        // fails.
        EXPECT_TRUE(service.requests_to("POST", "/v1/me/sessions/revoke-others").empty());
    }
}

TEST_F(SyncSignIn, AccountWithoutEmailSignsInWithAnEmptyEmail)
{
    service.create_verified_account(EMAIL, PASSWORD);
    // The address is a number here. It is treated as missing and becomes an empty string, and the
    // sign-in goes on; a missing id, by contrast, is refused in the table above.
    service.script("GET", "/v1/me", 200, { { "id", "acc1" }, { "email", 7 } });
    auto answer = sign_in(EMAIL, PASSWORD, true);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), R"({"accountId":"acc1","email":""})");
    EXPECT_EQ(call("sync_session")->dump(), R"({"accountId":"acc1","email":""})");
    auto reopened = open_account_db(app->schema(), data.path(), "acc1", std::string(TEST_KEY));
    ASSERT_TRUE(reopened);
    // The empty address must have been stored as a row, because a session with no address row is
    // not restored.
    auto restored = sync::restore_session(*reopened);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->email, "");
}

TEST_F(SyncSignIn, ServiceDownAnswersTheNetworkText)
{
    ::setenv(sync::IDENTITY_BASE_ENV, "http://127.0.0.1:9", 1); // discard port: nothing listens
    // The address of the service was changed after the fixture was set up, and this sign-in
    // already uses it.
    auto answer = sign_in(EMAIL, PASSWORD, true);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Couldn't reach Tovelin's sign-in service while signing you in. Check your internet connection, then try again.");
    EXPECT_TRUE(logged("net fail while signing you in: "));
    EXPECT_TRUE(on_signed_out_database());
}

// Steps through three states of the session: signed out, signed in, and a lock left poisoned by an
// exception.
TEST_F(SyncSignIn, SessionCommandAndReadsFollowTheSessionState)
{
    EXPECT_EQ(call("sync_session")->dump(), "null");
    EXPECT_FALSE(sync::current_token(*app));
    // Puts a session in place without any sign-in, so that only the reading side is tested.
    ASSERT_TRUE(session().replace(sync::SessionData { "tok", "acc1", "" }));
    EXPECT_EQ(call("sync_session")->dump(), R"({"accountId":"acc1","email":""})");
    EXPECT_EQ(sync::current_token(*app), "tok");

    // A holder that failed inside the lock leaves it poisoned for the rest of the run.
    EXPECT_THROW((void)session().with_lock([](std::optional<sync::SessionData>&) { throw std::runtime_error("boom"); }), std::runtime_error);
    // After the poisoning, the plain reads answer as if no one were signed in, while the commands
    // below report an error. Code that uses only the reads can't tell the two situations apart.
    EXPECT_FALSE(sync::current_token(session()).has_value());
    EXPECT_FALSE(sync::current_account(session()).has_value());
    auto answer = call("sync_session");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "poisoned lock: another task failed inside");
    auto out = call("sync_sign_out");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "poisoned lock: another task failed inside");
}

// A session is restored only when the token, the account id and the address all have a row. An
// empty address counts as present, which keeps accounts without an e-mail signed in; a missing row
// does not.
TEST_F(SyncSignIn, RestoreNeedsAllThreeRows)
{
    struct Case {
        char const* name;
        // The list that goes after VALUES in the insert below; empty means that the table stays
        // empty.
        char const* rows;
        std::optional<std::string> email; // none: nothing restored
    };
    std::vector<Case> cases = {
        { "all three", "('session_token','t'),('account_id','a'),('account_email','e@x.test')", "e@x.test" },
        { "empty e-mail", "('session_token','t'),('account_id','a'),('account_email','')", "" },
        { "e-mail missing", "('session_token','t'),('account_id','a')", std::nullopt },
        { "token missing", "('account_id','a'),('account_email','e')", std::nullopt },
        { "no rows", "", std::nullopt },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        auto connection = sql::Connection::open_memory();
        ASSERT_TRUE(connection);
        // The table has to exist even for the case without rows, so that it tests an empty table
        // and not a missing one.
        ASSERT_TRUE(sync_state::init_sync_state(*connection));
        // Looks at the first character only: an empty list would leave an INSERT without values,
        // which is not valid SQL.
        if (*test_case.rows) {
            ASSERT_TRUE(connection->exec(std::string("INSERT INTO sync_state (key, value) VALUES ") + test_case.rows));
        }
        auto restored = sync::restore_session(*connection);
        // Compares only whether there is a result. As it stops the test on a mismatch, a restored
        // session below also means that the case has an address to compare with.
        ASSERT_EQ(restored.has_value(), test_case.email.has_value());
        if (restored) {
            EXPECT_EQ(restored->token, "t");
            EXPECT_EQ(restored->account_id, "a");
            EXPECT_EQ(restored->email, *test_case.email);
        }
    }
}

} // namespace
} // namespace tovelin::testing
