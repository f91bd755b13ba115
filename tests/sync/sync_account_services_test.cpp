/*
 * Drives the account commands through the dispatcher against a local HTTP service and compares
 * three things: the command's answer or error text, the request the service recorded, and the
 * lines written to the log. Tests that need a session begin with signed_in(); the usual step after
 * that is to script a reply, call the command, then read the recorded request back. Scripted
 * replies and recorded requests live in the service and are shared by the steps of one test, so
 * request counts depend on when reset() was last called. The migration log lines are also checked
 * directly, by calling their formatting functions without a request.
 */
#include "sync/sync_fixture.h"

#include "sync/sync_account.h"

namespace tovelin::testing {
namespace {

using Json = nlohmann::json;

constexpr char const* EMAIL = "u@x.test";
// The notices test sends this again as currentPassword, so it has to stay the password that
// signed_in() creates the account with.
constexpr char const* PASSWORD = "correct horse 1";

// GoogleTest builds a new instance for each test, and the service process, data folder and
// application are members of the fixture, so nothing a test scripts, records or stores reaches the
// next one.
class AccountServices : public SyncFixture {
protected:
    // Clears the recorded requests last, so that later counts leave out the ones made by the
    // sign-in. The ASSERT_TRUE returns from this helper alone: after a failed sign-in the calling
    // test still runs on, and its first reported failure is the one to read.
    void signed_in()
    {
        service.create_verified_account(EMAIL, PASSWORD);
        auto answer = sign_in(EMAIL, PASSWORD, false);
        ASSERT_TRUE(answer) << answer.error();
        service.reset();
    }
    // Returns the body of the single request recorded for this method and path since the last
    // reset. Any other count is reported without stopping the test: with several requests the
    // first body is returned. An empty body becomes "<empty>" because Json::parse would throw on
    // it.
    Json only_body(std::string const& method, std::string const& path)
    {
        auto seen = service.requests_to(method, path);
        EXPECT_EQ(seen.size(), 1u) << method << " " << path;
        // EXPECT_EQ does not return, so without this test an unsent request would lead to reading
        // element 0 of an empty vector.
        if (seen.empty())
            return "<none>";
        auto text = seen[0]["body"].get<std::string>();
        return text.empty() ? Json("<empty>") : Json::parse(text);
    }
    // Gives 0 or 1, since id is the table's primary key, and -1 when the query fails. A broken
    // query therefore cannot pass for a row that was deleted.
    std::int64_t pending_rows(std::string const& id)
    {
        auto guard = db().db.lock_or_error();
        auto count = guard->connection().query_i64("SELECT count(*) FROM pending_workspaces WHERE id = ?1", id);
        // Two layers are unwrapped here: whether the query succeeded, then whether it gave a
        // value. The second tests for presence, not for the number, so a count of 0 comes back as
        // 0 and not as -1.
        return count && *count ? **count : -1;
    }
};

// The arguments are well formed, so the refusal has to come from the absent session and not from
// argument checking.
TEST_F(AccountServices, SignedOutEveryCommandRefusesBeforeSendingAnything)
{
    struct Case {
        char const* command;
        Json args;
        char const* message;
    };
    // Messages are compared exactly. The one of set_my_avatar differs from the others: lower case,
    // without a full stop.
    std::vector<Case> const cases {
        { "purge_cloud_segments", { { "workspaceIds", Json::array() } }, "Not signed in." },
        { "dismiss_pending_workspace", { { "id", "P" } }, "Not signed in." },
        { "set_my_avatar", { { "avatar", nullptr } }, "not signed in" },
        { "profile_update_name", { { "name", "Ann" } }, "Not signed in." },
        { "notices_list", Json::object(), "Not signed in." },
        { "notice_dismiss", { { "id", "n1" } }, "Not signed in." },
        { "consents_get", Json::object(), "Not signed in." },
        { "consents_set", { { "payload", nullptr } }, "Not signed in." },
        { "send_feedback", { { "kind", "feature" }, { "message", "hi" } }, "Not signed in." },
        { "migration_self_status", Json::object(), "Not signed in." },
        { "migration_self_run", Json::object(), "Not signed in." },
        { "account_email", Json::object(), "Not signed in." },
    };
    for (auto const& c : cases) {
        auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer) << c.command;
        EXPECT_EQ(answer.error(), c.message) << c.command;
    }
    // Looks at requests to any path, so a single one from any of the commands above makes this
    // fail.
    EXPECT_TRUE(service.requests().empty()) << service.requests().dump();
    // A refusal for want of a session leaves no migration line, whereas a run that fails while
    // signed in does log one.
    EXPECT_FALSE(logged("MIG"));
}

// An array, even an empty one, means the service gave a config object; null means that it gave
// none or answered 503. A provider counts when its value is the JSON boolean true: from xero true,
// quickbooks false, freeagent "true" and zoho 1, the answer is just xero.
TEST_F(AccountServices, AccountingProvidersReadOnlyStrictTrueFromTheHealthConfig)
{
    struct Case {
        char const* name;
        int status;
        Json body;
        Json expected;
    };
    // Json sorts object keys by default, so the second case is sent as freeagent, quickbooks,
    // xero, zoho. The expected array has another order, which shows that the order does not come
    // from the reply. The 503 case carries a config that would give xero under status 200, so
    // there the status decides.
    std::vector<Case> const cases {
        { "strict true only", 200, { { "config", { { "xero", true }, { "quickbooks", false }, { "freeagent", "true" }, { "zoho", 1 } } } }, Json::array({ "xero" }) },
        { "all four in their order", 200, { { "config", { { "zoho", true }, { "freeagent", true }, { "quickbooks", true }, { "xero", true } } } },
          Json::array({ "xero", "quickbooks", "freeagent", "zoho" }) },
        { "empty config", 200, { { "config", Json::object() } }, Json::array() },
        { "no config", 200, Json::object(), nullptr },
        { "config not an object", 200, { { "config", Json::array() } }, nullptr },
        { "503", 503, { { "config", { { "xero", true } } } }, nullptr },
    };
    for (auto const& c : cases) {
        service.reset();
        service.script("GET", "/health", c.status, c.body);
        auto answer = call("accounting_providers_enabled");
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ(*answer, c.expected) << c.name;
    }
    // Each pass of the loop clears the record, so element 0 is the request of the last case. The
    // command works without a sign-in and sends no session header.
    EXPECT_FALSE(service.requests_to("GET", "/health")[0]["headers"].contains("x-session-token"));

    service.reset();
    // Under status 200 an unreadable body is an error, unlike the 503 above, which becomes null.
    service.script_text("GET", "/health", 200, "not json");
    auto unreadable = call("accounting_providers_enabled");
    ASSERT_FALSE(unreadable);
    EXPECT_NE(unreadable.error().find("parse error"), std::string::npos) << unreadable.error();
}

TEST_F(AccountServices, TheStandInSwitchesTheFourPackagesOnOnlyWhenAsked)
{
    // The plain stand-in reports none, so the card says packages are not switched on yet.
    auto none = call("accounting_providers_enabled");
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, Json::array());

    // A second service runs beside the fixture's. The base address is read from the environment
    // again at each call, so changing the variable is enough to redirect the next command of the
    // running application.
    StandIn switched_on({ "--accounting" });
    ::setenv(sync::API_BASE_ENV, switched_on.base().c_str(), 1);
    auto all = call("accounting_providers_enabled");
    ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
    // The variable is set back before this check because a failing ASSERT_TRUE leaves the test at
    // once.
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(*all, Json::array({ "xero", "quickbooks", "freeagent", "zoho" }));
}

TEST_F(AccountServices, AccountingProvidersGiveTheTransportTextWhenHealthHangsPastEightSeconds)
{
    // The reply is held back for 9000 ms, so the command has to give up by itself at eight
    // seconds. The dispatcher's own deadline of 30 seconds is far enough away not to cause the
    // failure.
    service.script("GET", "/health", 200, { { "config", { { "xero", true } } } }, -1, Json { { "delayMs", 9000 } });
    auto answer = call("accounting_providers_enabled");
    ASSERT_FALSE(answer) << "a silent /health is a failure, not null";
    // Leaving out the first letter lets the text match with either a capital or a small t.
    EXPECT_NE(answer.error().find("imed out"), std::string::npos) << answer.error();
}

TEST_F(AccountServices, PurgeAndDismissSendTheirRequestsAndDismissForgetsTheLocalRowOnlyOnSuccess)
{
    signed_in();
    auto purged = call("purge_cloud_segments", { { "workspaceIds", Json::array() } });
    ASSERT_TRUE(purged) << purged.error();
    EXPECT_TRUE(purged->is_null());
    // An empty list is still sent; the command does not treat it as nothing to do.
    EXPECT_EQ(only_body("POST", "/v1/sync/purge-segments"), Json({ { "workspaceIds", Json::array() } }));

    {
        // The braces end this guard's life before the dismissals below, which work on the same
        // database.
        auto guard = db().db.lock_or_error();
        // The workspaces module owns this table; it is not linked into these tests.
        ASSERT_TRUE(guard->connection().exec("CREATE TABLE IF NOT EXISTS pending_workspaces ("
                                             "id TEXT PRIMARY KEY, name TEXT NOT NULL, colour TEXT, owner_name TEXT)"));
        // The row 'a/b' is for the last step, where the id contains a slash.
        auto inserted = guard->connection().exec("INSERT INTO pending_workspaces (id, name) VALUES ('P', 'Offered'), ('a/b', 'Slash')");
        ASSERT_TRUE(inserted) << inserted.error();
    }
    // Scripted for one request: the first dismissal gets the 404, and the second, with the same
    // id, gets the service's own answer. The row count going from 1 to 0 between them shows that
    // the local delete depends on the server's success.
    service.script("POST", "/v1/migration/pending/P/dismiss", 404, { { "error", "gone_elsewhere" } }, 1);
    auto refused = call("dismiss_pending_workspace", { { "id", "P" } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Something went wrong (HTTP 404): {\"error\":\"gone_elsewhere\"}");
    EXPECT_EQ(pending_rows("P"), 1) << "a refused dismissal keeps the offer";

    auto dismissed = call("dismiss_pending_workspace", { { "id", "P" } });
    ASSERT_TRUE(dismissed) << dismissed.error();
    EXPECT_TRUE(dismissed->is_null());
    EXPECT_EQ(pending_rows("P"), 0);
    EXPECT_TRUE(call("dismiss_pending_workspace", { { "id", "unknown" } })) << "no local row is fine";

    // An id is one path segment: it cannot reach another path.
    service.reset();
    // This dismissal fails, so by the rule checked above the row 'a/b' must still be there at the
    // end.
    ASSERT_FALSE(call("dismiss_pending_workspace", { { "id", "a/b" } }));
    auto seen = service.requests();
    // Counts requests to all paths, so a request that went to some other path would show up as
    // well.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["path"], "/v1/migration/pending/a/b/dismiss") << "the server decodes the segment it was sent";
    EXPECT_EQ(pending_rows("a/b"), 1);
}

// A known error code becomes a fixed sentence. Any other failure gives the status followed by the
// raw body, with "<empty body>" in place of an empty one.
TEST_F(AccountServices, TeamPostOkTurnsRefusalsAndEmptySuccessesIntoMessages)
{
    signed_in();
    struct Case {
        char const* name;
        int status;
        std::string text;
        std::string expected;
    };
    // 400 characters go in and 300 are expected after the prefix, so the limit applies to the body
    // alone and the cut is not marked.
    std::string long_body(400, 'x');
    std::vector<Case> const cases {
        { "known code", 403, R"({"error":"forbidden"})", "You don't have permission to do that." },
        { "unknown code", 409, R"({"error":"what"})", R"(Something went wrong (HTTP 409): {"error":"what"})" },
        { "empty body", 500, "", "Something went wrong (HTTP 500): <empty body>" },
        { "long body", 502, long_body, "Something went wrong (HTTP 502): " + std::string(300, 'x') },
    };
    for (auto const& c : cases) {
        service.reset();
        service.script_text("POST", "/v1/me/notices/dismiss", c.status, c.text);
        auto answer = call("notice_dismiss", { { "id", "n1" } });
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.expected) << c.name;
    }
    service.reset();
    // This command hands the server's JSON on to its caller, so an empty 204 leaves it nothing to
    // parse and counts as an error. consents_set accepts the same reply.
    service.script_text("POST", "/v1/me/profile", 204, "");
    auto empty = call("profile_update_name", { { "name", "Ann" } });
    ASSERT_FALSE(empty) << "a 2xx reply without JSON is the reader's error";
    EXPECT_NE(empty.error().find("parse error"), std::string::npos) << empty.error();
}

TEST_F(AccountServices, ProfileNameIsTrimmedAtBothEndsAndAvatarGoesOutUnchanged)
{
    signed_in();
    struct Case {
        std::string given;
        std::string sent;
    };
    // Inner spaces stay: "  Ann  Lee" keeps the two in the middle. A name made of blanks is sent
    // as an empty string, not refused. The last case needs trimming by whole UTF-8 characters, as
    // the two-byte letter at the end of the name must survive.
    std::vector<Case> const cases {
        { "  Ann  Lee\n", "Ann  Lee" },
        { "   ", "" },
        { "\xC2\xA0Zo\xC3\xAB\xE3\x80\x80", "Zo\xC3\xAB" }, // no-break and ideographic spaces around
    };
    for (auto const& c : cases) {
        service.reset();
        auto answer = call("profile_update_name", { { "name", c.given } });
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, Json({ { "ok", true } }));
        EXPECT_EQ(only_body("POST", "/v1/me/profile"), Json({ { "displayName", c.sent } }));
    }

    std::string picture = "data:image/jpeg;base64," + std::string(300 * 1024, 'A');
    for (Json avatar : { Json(nullptr), Json(""), Json(picture) }) {
        service.reset();
        // The scripted 200 takes the place of the service's own picture check, so null, the empty
        // string and the large picture are all accepted and the test can compare what was sent.
        service.script("POST", "/v1/me/avatar", 200, { { "ok", true } }, 1);
        auto answer = call("set_my_avatar", { { "avatar", avatar } });
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_TRUE(answer->is_null());
        EXPECT_EQ(only_body("POST", "/v1/me/avatar"), Json({ { "avatar", avatar } }));
    }
    service.reset();
    ASSERT_TRUE(call("set_my_avatar", Json::object()));
    EXPECT_EQ(only_body("POST", "/v1/me/avatar"), Json({ { "avatar", nullptr } })) << "a missing picture removes it";

    // The stand-in refuses what is not a picture, and one that is too large.
    for (auto const& [avatar, message] : std::vector<std::pair<std::string, std::string>> {
             { "hello", "not_an_image" }, { "data:image/png;base64," + std::string(600 * 1024, 'A'), "too_large" } }) {
        // Nothing is scripted for this path now, so the service judges the picture itself. Its
        // error code reaches the caller as it is, without being turned into a sentence.
        auto refused = call("set_my_avatar", { { "avatar", avatar } });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), message);
    }
    // A refusal without an error code falls back to the bare status.
    service.script("POST", "/v1/me/avatar", 400, Json::object(), 1);
    auto bare = call("set_my_avatar", { { "avatar", "data:image/png;base64,AA" } });
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error(), "HTTP 400");
    // Unlike the avatar, where an absent key is sent as null, the name is a required argument.
    ASSERT_FALSE(call("profile_update_name", Json::object())) << "a missing name is an argument error";
}

TEST_F(AccountServices, NoticesAreListedAndDismissedAndAnErrorStatusIsTheClientsText)
{
    signed_in();
    Json list { { "notices", Json::array({ { { "id", "n1" }, { "kind", "mail_bounce" }, { "body", "Bounced" }, { "createdAt", 1700000000000 } } }) } };
    // Each scripted reply in this test serves one request, so the next call meets the next script
    // or, further down, the service's own list.
    service.script("GET", "/v1/me/notices", 200, list, 1);
    auto listed = call("notices_list");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, list);
    auto token = *sync::current_token(session());
    EXPECT_EQ(service.requests_to("GET", "/v1/me/notices")[0]["headers"]["x-session-token"], token);

    service.script("GET", "/v1/me/notices", 200, { { "other", 1 } }, 1);
    EXPECT_EQ(*call("notices_list"), Json({ { "other", 1 } })) << "passed on as it came";

    service.script("GET", "/v1/me/notices", 401, { { "error", "custom server text" } }, 1);
    auto refused = call("notices_list");
    ASSERT_FALSE(refused);
    // Listing reports the HTTP client's text for the status and leaves the server's words out,
    // whereas notice_dismiss builds its message from the reply body.
    EXPECT_NE(refused.error().find("HTTP status client error (401"), std::string::npos) << refused.error();
    EXPECT_EQ(refused.error().find("custom server text"), std::string::npos);

    // Against the stand-in's own notices: none yet, then one after a password change, dismissed.
    EXPECT_EQ(*call("notices_list"), Json({ { "notices", Json::array() } }));
    ASSERT_TRUE(call("account_change_password", { { "email", EMAIL }, { "currentPassword", PASSWORD }, { "newPassword", "another horse 2" } }));
    // The session has to survive the password change, since this call and the dismissal still use
    // it.
    auto after = call("notices_list");
    ASSERT_TRUE(after && (*after)["notices"].size() == 1) << after->dump();
    auto id = (*after)["notices"][0]["id"].get<std::string>();
    auto dismissed = call("notice_dismiss", { { "id", id } });
    ASSERT_TRUE(dismissed) << dismissed.error();
    EXPECT_EQ(only_body("POST", "/v1/me/notices/dismiss"), Json({ { "id", id } }));
    EXPECT_EQ(*call("notices_list"), Json({ { "notices", Json::array() } }));
}

// A reply nested deeper than a command line may be is refused before it is parsed: a tree of
// megabytes of "[" would take gigabytes.
TEST_F(AccountServices, AReplyNestedTooDeepIsRefusedUnread)
{
    signed_in();
    // The object around the arrays is a level of its own. nested(127) therefore makes 128 levels
    // and is accepted, while nested(128) makes 129 and is refused.
    auto nested = [](std::size_t levels) { return R"({"notices":)" + std::string(levels, '[') + std::string(levels, ']') + "}"; };
    service.script_text("GET", "/v1/me/notices", 200, nested(127), 1);
    auto fits = call("notices_list");
    ASSERT_TRUE(fits) << fits.error();
    service.script_text("GET", "/v1/me/notices", 200, nested(128), 1);
    auto deep = call("notices_list");
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().find("nested deeper than 128 levels"), std::string::npos) << deep.error();
}

TEST_F(AccountServices, ConsentsAndFeedbackPassThroughUnchanged)
{
    signed_in();
    service.script_text("POST", "/v1/me/consents", 204, "", 1);
    auto set_null = call("consents_set", { { "payload", nullptr } });
    ASSERT_TRUE(set_null) << set_null.error();
    EXPECT_TRUE(set_null->is_null());
    // Compared as raw text: a null payload goes out as the four characters null, not as an empty
    // body. An absent payload key is a different case and is refused below.
    EXPECT_EQ(service.requests_to("POST", "/v1/me/consents")[0]["body"], "null");
    ASSERT_FALSE(call("consents_set", Json::object())) << "the payload key is required";

    service.reset();
    ASSERT_TRUE(call("consents_set", { { "payload", { { "marketing", true }, { "source", "settings" } } } }));
    auto read = call("consents_get");
    ASSERT_TRUE(read) << read.error();
    // The service stores the plain true sent above and reports it as an object with a granted
    // member, so this reads the consent back in the server's form.
    EXPECT_EQ((*read)["consents"]["marketing"]["granted"], true);

    service.script("POST", "/v1/me/consents", 400, { { "error", "server words" } }, 1);
    auto refused = call("consents_set", { { "payload", { { "marketing", false } } } });
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("HTTP status client error (400"), std::string::npos) << refused.error();

    service.reset();
    auto sent = call("send_feedback", { { "kind", "feature" }, { "message", "   " } });
    ASSERT_TRUE(sent) << sent.error();
    auto feedback = call("send_feedback", { { "kind", "feature" }, { "message", "Dark mode please" } });
    ASSERT_TRUE(feedback) << feedback.error();
    EXPECT_EQ(*feedback, Json({ { "ok", true } }));
    auto bodies = service.requests_to("POST", "/v1/feedback");
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(Json::parse(bodies[0]["body"].get<std::string>()),
              Json({ { "kind", "feature" }, { "message", "   " }, { "build", nullptr }, { "reference", nullptr } }))
        << "a blank message goes out unchanged, build and reference as null";
    // Parsing and dumping again sorts the keys, so the fixed string holds whatever order they were
    // sent in.
    EXPECT_EQ(Json::parse(bodies[1]["body"].get<std::string>()).dump(),
              R"({"build":null,"kind":"feature","message":"Dark mode please","reference":null})");

    // Feedback needs a JSON reply, so the empty 204 that consents_set accepts is a parse error
    // here.
    service.script_text("POST", "/v1/feedback", 204, "", 1);
    auto empty = call("send_feedback", { { "kind", "feedback" }, { "message", "x" }, { "build", "b" }, { "reference", "r" } });
    ASSERT_FALSE(empty);
    EXPECT_NE(empty.error().find("parse error"), std::string::npos) << empty.error();
    ASSERT_FALSE(call("send_feedback", { { "kind", "feature" }, { "message", "x" }, { "build", 3 } })) << "build must be text or null";
}

TEST_F(AccountServices, MigrationLinesFollowTheMembersTypes)
{
    struct StatusCase {
        Json status;
        char const* line;
    };
    // Eligible counts when it is the boolean true; the text "true" does not. Counts that are not
    // integers are left out, so 2.5 and "3" vanish while -4 is printed. An alreadyMigrated that is
    // absent or not a boolean shows as a question mark. With v1 false the line gives that reason
    // and drops alreadyMigrated.
    std::vector<StatusCase> const statuses {
        { { { "eligible", true }, { "alreadyMigrated", false }, { "workspaces", 3 }, { "workspacesActive", 2 }, { "workspacesArchived", 1 }, { "existingRecords", 0 } },
          "MIG status: eligible alreadyMigrated=false workspaces=3 workspacesActive=2 workspacesArchived=1 existingRecords=0" },
        { { { "eligible", true }, { "workspaces", 2.5 }, { "workspacesActive", "3" }, { "existingRecords", -4 } },
          "MIG status: eligible alreadyMigrated=? existingRecords=-4" },
        { { { "eligible", false }, { "v1", false }, { "alreadyMigrated", true } }, "MIG status: not eligible (no V1 configured on the server)" },
        { { { "eligible", false }, { "v1", true }, { "alreadyMigrated", true } }, "MIG status: not eligible alreadyMigrated=true" },
        { { { "eligible", "true" }, { "alreadyMigrated", "no" } }, "MIG status: not eligible alreadyMigrated=?" },
        { Json::array(), "MIG status: not eligible alreadyMigrated=?" },
    };
    for (auto const& c : statuses)
        EXPECT_EQ(sync::migration_status_line(c.status), c.line) << c.status.dump();
    // The first number is 2^64 - 1, above the signed 64-bit maximum of 2^63 - 1. The parser reads
    // 3.0 as floating point, so it is left out although its value is whole.
    EXPECT_EQ(sync::migration_status_line(Json::parse(R"({"eligible":true,"workspaces":18446744073709551615,"workspacesActive":3.0})")),
              "MIG status: eligible alreadyMigrated=?")
        << "too large for 64 bits, or written with a fraction: absent";

    using Lines = std::vector<std::string>;
    EXPECT_EQ(sync::migration_report_lines(Json::object()), Lines { "MIG self-run: (no counts in the response) warnings=0" });
    EXPECT_EQ(sync::migration_report_lines("text"), Lines { "MIG self-run: (no counts in the response) warnings=0" });
    // A mode that is not text is left out, and an empty counts object reads like an absent one.
    // The hours are printed as null because the key is present; the two cases above, without the
    // key, print nothing for it.
    EXPECT_EQ(sync::migration_report_lines({ { "mode", 3 }, { "counts", Json::object() }, { "timeLogTotalHours", nullptr } }),
              Lines { "MIG self-run: (no counts in the response) timeLogTotalHours=null warnings=0" });
    // The counts come out in key order, time_segments before workspaces. Both warnings are counted
    // on the first line and then get a line each: text without quotes, the number 7 as JSON.
    EXPECT_EQ(sync::migration_report_lines({ { "mode", "self" }, { "ownedIdentities", 1 }, { "counts", { { "workspaces", 3 }, { "time_segments", 120 } } },
                  { "timeLogTotalHours", 12.5 }, { "warnings", Json::array({ "w", 7 }) }, { "v1Locked", true }, { "v1Archived", false }, { "filesQueued", 0 } }),
              (Lines { "MIG self-run: mode=self ownedIdentities=1 time_segments=120 workspaces=3 timeLogTotalHours=12.5 warnings=2 v1Locked=true v1Archived=false filesQueued=0",
                  "MIG warning: w", "MIG warning: 7" }));
}

TEST_F(AccountServices, MigrationCommandsPassRepliesOnAndLog)
{
    signed_in();
    Json status { { "eligible", true }, { "alreadyMigrated", false }, { "v1", true }, { "workspaces", 3 } };
    service.script("GET", "/v1/migration/self/status", 200, status, 1);
    auto read = call("migration_self_status");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, status);
    EXPECT_TRUE(logged("MIG status: eligible alreadyMigrated=false workspaces=3"));

    Json report { { "counts", { { "workspaces", 3 } } }, { "warnings", Json::array({ "late" }) } };
    service.script("POST", "/v1/migration/self/run", 200, report, 1);
    auto ran = call("migration_self_run");
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(*ran, report);
    // The report has no mode, so the counts follow the prefix directly.
    EXPECT_TRUE(logged("MIG self-run: workspaces=3 warnings=1"));
    EXPECT_TRUE(logged("MIG warning: late"));

    service.script("POST", "/v1/migration/self/run", 500, { { "error", "boom" } }, 1);
    auto failed = call("migration_self_run");
    ASSERT_FALSE(failed);
    // The log line ends with the same error text that the caller receives.
    EXPECT_TRUE(logged("MIG self-run FAILED: " + failed.error()));
    // A web page under status 200 passes the status check and fails in the parser.
    service.script_text("GET", "/v1/migration/self/status", 200, "<html>", 1);
    auto unreadable = call("migration_self_status");
    ASSERT_FALSE(unreadable);
    EXPECT_NE(unreadable.error().find("parse error"), std::string::npos);

    // The stand-in without an earlier cloud for this account.
    auto plain = call("migration_self_status");
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ((*plain)["eligible"], false);
}

} // namespace
} // namespace tovelin::testing
