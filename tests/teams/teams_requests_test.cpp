/*
 * Drives the team commands through the client `me` against a scripted service, and checks the
 * answer, the requests that went out and what was left in the local database, events and debug
 * log. Most tests walk a table of cases in the same order: reset the service, script a reply, call
 * the command, compare. The reset belongs before the script and the call, because the request
 * counts are meant for one case alone. The client's database, events and debug log outlive a
 * service reset, so tests that loop over them clear rows themselves or compare with an earlier
 * count.
 */
#include "teams/teams_fixture.h"

#include "sync/cloud_runtime.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    // Compared as a prefix only, so an error may carry more detail after these words.
    constexpr char const* DECODING = "error decoding response body";

    // Keeps the requests whose path begins with one of the team, availability or sync prefixes, in
    // the order they were logged. Traffic on other paths, such as signing in, therefore does not
    // disturb a check that a command sent nothing.
    std::vector<Json> requests_not_for_sign_in(StandIn& service)
    {
        std::vector<Json> out;
        for (auto const& request : service.requests()) {
            auto path = request["path"].get<std::string>();
            if (path.starts_with("/v1/teams") || path.starts_with("/v1/me/availability") || path.starts_with("/v1/sync"))
                out.push_back(request);
        }
        return out;
    }

    // There is no sign_in() call here, unlike in the tests that expect requests. Each command has
    // to stop at the missing session, before it builds a request.
    TEST_F(TeamsFixture, SignedOutEveryTeamCommandAnswersNotSignedInAndSendsNothing)
    {
        struct Case {
            char const* command;
            Json args;
        };
        Json const ws { { "workspaceId", "w1" } };
        Json const member { { "workspaceId", "w1" }, { "accountId", "a2" } };
        // The arguments carry the workspace, account or invite the command asks about, so that the
        // expected answer is about the session and not about a missing argument.
        std::vector<Case> const cases = {
            { "team_memberships", Json::object() },
            { "team_list_members", ws },
            { "team_roster", ws },
            { "team_add_member", { { "workspaceId", "w1" }, { "email", "x@y.test" }, { "role", "member" } } },
            { "team_update_access", member },
            { "team_set_member_budget", member },
            { "team_remove_member", member },
            { "team_transfer", member },
            { "team_leave", ws },
            { "team_share_sub_cmd", { { "parentId", "w1" }, { "subId", "w2" } } },
            { "team_invite", { { "workspaceId", "w1" }, { "email", "x@y.test" }, { "role", "member" } } },
            { "team_my_invites", Json::object() },
            { "team_workspace_invites", ws },
            { "team_decline_invite", { { "id", "i1" } } },
            { "team_withdraw_invite", { { "id", "i1" } } },
            { "team_accept_invite", { { "id", "i1" } } },
            { "team_contacts", { { "q", "an" } } },
            { "team_freebusy", { { "workspaceId", "w1" }, { "accountIds", Json::array() }, { "fromUnix", 0 }, { "toUnix", 1 } } },
            { "get_my_availability", Json::object() },
            { "set_my_availability", { { "availability", Json::object() } } },
        };
        // Clears whatever the fixture caused before the loop. The log is compared once at the end,
        // unfiltered, so a single request from any of the commands fails the test.
        service.reset();
        for (auto const& c : cases) {
            auto answer = me->call(c.command, c.args);
            ASSERT_FALSE(answer) << c.command;
            EXPECT_EQ(answer.error(), "Not signed in.") << c.command;
        }
        EXPECT_EQ(service.requests(), Json::array());
    }

    // Known error codes in a refusal turn into fixed sentences, and anything else falls back to
    // the HTTP status followed by the body text.
    TEST_F(TeamsFixture, ARefusedTeamActionBecomesItsMessage)
    {
        sign_in();
        // 26 characters of JSON before the padding; the message keeps 300 characters, not bytes.
        std::string const prefix = R"({"error":"mystery","pad":")";
        std::string padding;
        // 1000 two-byte letters make the body far longer than the limit, and make a cut by bytes
        // give a different result from a cut by characters.
        for (int i = 0; i < 1000; ++i)
            padding += "é";
        std::string const long_body = prefix + padding + "\"}";
        std::string kept = prefix;
        // Starts at the prefix's 26 characters, so 274 letters are added: 26 + 274 = 300
        // characters, but 574 bytes in UTF-8. A cut at 300 bytes would keep only 137 of the
        // letters.
        for (std::size_t i = prefix.size(); i < 300; ++i)
            kept += "é";
        struct Case {
            int status;
            std::string body;
            std::string message;
        };
        // Codes match by exact case: "not_owner" has a sentence, while "NOT_OWNER" with the same
        // status falls through to the general form. An empty body is shown as "<empty body>" so
        // that the message does not end in nothing, and a body that is not JSON is quoted as it
        // came.
        std::vector<Case> const cases = {
            { 403, R"({"error":"not_owner"})", "Only the workspace owner can transfer ownership." },
            { 400, R"({"error":"use_leave"})", "To remove yourself, use Leave team." },
            { 404, R"({"error":"no_such_invite"})", "That invitation is no longer available." },
            { 403, R"({"error":"NOT_OWNER"})", R"(Something went wrong (HTTP 403): {"error":"NOT_OWNER"})" },
            { 500, "", "Something went wrong (HTTP 500): <empty body>" },
            { 400, "<html>oops</html>", "Something went wrong (HTTP 400): <html>oops</html>" },
            { 409, long_body, "Something went wrong (HTTP 409): " + kept },
        };
        for (auto const& c : cases) {
            service.reset();
            service.script_text("POST", "/v1/teams/w1/transfer", c.status, c.body);
            auto answer = me->call("team_transfer", { { "workspaceId", "w1" }, { "accountId", "a2" } });
            ASSERT_FALSE(answer) << c.status << " " << c.body;
            EXPECT_EQ(answer.error(), c.message);
        }
        // Accepted with a body that is not JSON: the reader's error, although the server took it.
        service.reset();
        service.script_text("POST", "/v1/teams/w1/transfer", 200, "");
        auto empty = me->call("team_transfer", { { "workspaceId", "w1" }, { "accountId", "a2" } });
        ASSERT_FALSE(empty);
        // The wording of the reader's error is left open. What matters is that a 200 is not
        // reported in the form used for refusals.
        EXPECT_EQ(empty.error().find("Something went wrong"), std::string::npos) << empty.error();
        service.reset();
        // Any JSON will do as an acceptance: the content is dropped and the command answers null.
        service.script("POST", "/v1/teams/w1/transfer", 200, Json { { "anything", 1 } });
        auto done = me->call("team_transfer", { { "workspaceId", "w1" }, { "accountId", "a2" } });
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(*done, nullptr);
        // The workspace travels in the path only, and the body holds just the account that is to
        // become owner.
        EXPECT_EQ(service.requests_to("POST", "/v1/teams/w1/transfer")[0]["body"], R"({"accountId":"a2"})");
    }

    // Adding a member has its own table of sentences, and its fallback hides the status and body,
    // unlike the general "Something went wrong" form.
    TEST_F(TeamsFixture, AddingAMemberHasItsOwnMessagesAndSendsTheAddressAsTyped)
    {
        sign_in();
        struct Case {
            int status;
            std::string body;
            std::optional<std::string> message; // none: answered null
        };
        // A 201 with an empty body counts as success here, whereas the transfer command fails on
        // an empty 200. The code "already_member" has no sentence of its own, so it ends in the
        // same fallback as the HTML error page.
        std::vector<Case> const cases = {
            { 201, "", std::nullopt },
            { 404, R"({"error":"no_such_account"})", "No Tovelin account has that email yet — they need to sign up first." },
            { 403, R"({"error":"not_authorized"})", "Only the Workspace owner or an admin can add members." },
            { 409, R"({"error":"already_owner"})", "That's you — you already own this Workspace." },
            { 409, R"({"error":"already_member"})", "Couldn't add that member." },
            { 500, "<html><body>Bad gateway</body></html>", "Couldn't add that member." },
        };
        for (auto const& c : cases) {
            service.reset();
            service.script_text("POST", "/v1/teams/w1/members", c.status, c.body);
            auto answer = me->call("team_add_member", { { "workspaceId", "w1" }, { "email", "  Mixed@Case.TEST " }, { "role", "admin" } });
            if (c.message) {
                ASSERT_FALSE(answer) << c.status;
                EXPECT_EQ(answer.error(), *c.message);
            } else {
                ASSERT_TRUE(answer) << answer.error();
                EXPECT_EQ(*answer, nullptr);
            }
            // Checked after refusals as well as successes: one call sends one request, with no
            // second attempt after the 500.
            auto sent = service.requests_to("POST", "/v1/teams/w1/members");
            ASSERT_EQ(sent.size(), 1u);
            // Parsed before comparing, so the order of keys does not matter here. The outer spaces
            // and the capitals of the address must survive; the client neither trims nor
            // lowercases it.
            EXPECT_EQ(Json::parse(sent[0]["body"].get<std::string>()), (Json { { "email", "  Mixed@Case.TEST " }, { "role", "admin" } }));
        }
    }

    // Optional keys that the caller left out are sent as null and not omitted, and the bodies are
    // compared as text, so spacing and key order count too.
    TEST_F(TeamsFixture, TeamActionsSendTheirBodiesWithEveryKey)
    {
        sign_in();
        struct Case {
            char const* command;
            Json args;
            char const* path;
            // The keys come out in alphabetical order, whatever order the arguments had.
            char const* body; // exactly as sent; "" for none
        };
        // Changing access and setting a budget post to the same path but send different pairs of
        // keys: a role change never mentions the budget, and a budget change never mentions role
        // or permissions. An empty workspaceIds list stays [] and is kept apart from null. Odd
        // values pass through unjudged: a budget of -250, and a free/busy range running from 20
        // back to 10.
        std::vector<Case> const cases = {
            { "team_update_access", { { "workspaceId", "w1" }, { "accountId", "a2" }, { "role", "admin" } }, "/v1/teams/w1/members/a2/access",
                R"({"permissions":null,"role":"admin"})" },
            { "team_update_access", { { "workspaceId", "w1" }, { "accountId", "a2" }, { "permissions", { { "funnel", "yes" } } } },
                "/v1/teams/w1/members/a2/access", R"({"permissions":{"funnel":"yes"},"role":null})" },
            { "team_set_member_budget", { { "workspaceId", "w1" }, { "accountId", "a2" }, { "budgetHours", 10 } }, "/v1/teams/w1/members/a2/access",
                R"({"budgetCostMinor":null,"budgetHours":10})" },
            { "team_set_member_budget", { { "workspaceId", "w1" }, { "accountId", "a2" }, { "budgetCostMinor", -250 } },
                "/v1/teams/w1/members/a2/access", R"({"budgetCostMinor":-250,"budgetHours":null})" },
            { "team_remove_member", { { "workspaceId", "w1" }, { "accountId", "a2" } }, "/v1/teams/w1/members/a2/remove", "" },
            { "team_decline_invite", { { "id", "i1" } }, "/v1/teams/invites/i1/decline", "" },
            { "team_withdraw_invite", { { "id", "i1" } }, "/v1/teams/invites/i1/withdraw", "" },
            { "team_share_sub_cmd", { { "parentId", "w1" }, { "subId", "w2" } }, "/v1/teams/w1/share-sub", R"({"subId":"w2"})" },
            { "team_invite", { { "workspaceId", "w1" }, { "email", " A@B.c " }, { "role", "reporting_only" } }, "/v1/teams/w1/invites",
                R"({"email":" A@B.c ","message":null,"permissions":null,"role":"reporting_only","workspaceIds":null,"workspaceName":null})" },
            { "team_invite", { { "workspaceId", "w1" }, { "email", "a@b.c" }, { "role", "member" }, { "workspaceIds", Json::array() } },
                "/v1/teams/w1/invites",
                R"({"email":"a@b.c","message":null,"permissions":null,"role":"member","workspaceIds":[],"workspaceName":null})" },
            { "team_freebusy", { { "workspaceId", "w1" }, { "accountIds", Json::array() }, { "fromUnix", 20 }, { "toUnix", 10 } },
                "/v1/teams/w1/freebusy", R"({"accountIds":[],"fromUnix":20,"toUnix":10})" },
            { "set_my_availability", { { "availability", { { "workDays", { 1 } }, { "tz", "Asia/Tōkyō" } } } }, "/v1/me/availability",
                R"({"tz":"Asia/Tōkyō","workDays":[1]})" },
        };
        for (auto const& c : cases) {
            service.reset();
            // The same small reply serves every command in the table, so this test says nothing
            // about how replies are read, only that the call succeeds and what it sent.
            service.script("POST", c.path, 200, Json { { "ok", true } });
            auto answer = me->call(c.command, c.args);
            ASSERT_TRUE(answer) << c.command << ": " << answer.error();
            auto sent = service.requests_to("POST", c.path);
            ASSERT_EQ(sent.size(), 1u) << c.command;
            EXPECT_EQ(sent[0]["body"], c.body) << c.command;
        }
        // The command frame refuses a budget that is not a whole number before anything is sent.
        service.reset();
        // 7.5 fails as an argument, whereas 10 and -250 in the table above were accepted: the
        // number must be whole, not positive.
        auto fraction = me->call("team_set_member_budget", { { "workspaceId", "w1" }, { "accountId", "a2" }, { "budgetHours", 7.5 } });
        ASSERT_FALSE(fraction);
        EXPECT_EQ(requests_not_for_sign_in(service).size(), 0u);
        // Letters beyond ASCII, spaces and "&" reach the server intact in the query.
        service.script("GET", "/v1/teams/contacts", 200, Json { { "contacts", Json::array() } });
        // Unescaped, the "&" would end the parameter and leave the server with q = "a b". The
        // service hands back the query already decoded, so it is compared with the text as typed.
        ASSERT_TRUE(me->call("team_contacts", { { "q", "a b&ü" } }));
        auto asked = service.requests_to("GET", "/v1/teams/contacts");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0]["query"]["q"], "a b&ü");
    }

    // The replies of the team reads are read strictly and handed on with every key of their
    // record, in its order, and no other.
    TEST_F(TeamsFixture, TeamRepliesAreReadStrictlyAndWrittenWhole)
    {
        sign_in();
        // Numbers must be written as whole numbers: 7.5, 1e3 and the string "12" are each refused
        // as a budget, although 1e3 equals 1000. A flag must be true or false, not 1 or "true". A
        // negative memberCount is refused, and so is a null list of memberships.
        struct Case {
            char const* command;
            char const* path;
            // Kept as text and not as a Json value, because some cases depend on the exact
            // spelling. A parsed value would lose the repeated canManage key, the 1e3 notation and
            // the characters after the closing brace.
            std::string reply;
            std::optional<std::string> answer; // none: refused as undecodable
        };
        // The smallest roster that is accepted. Leaving out "inactive", as the second case does,
        // is already an error, so the three lists are required even when empty.
        std::string const empty_roster = R"({"canManage":true,"myRole":"owner","activeMembers":[],"pending":[],"inactive":[]})";
        // Puts one member into an otherwise empty roster. It is used both for the reply and for
        // the expected answer, so the two differ only in the member's own text.
        auto roster_with = [](std::string const& member) {
            return R"({"canManage":false,"myRole":"member","activeMembers":[)" + member + R"(],"pending":[],"inactive":[]})";
        };
        // The member as it must be written out: fixed key order, null for a missing name or
        // budget, and no "picture", which the service may send but the record does not have.
        std::string const written_member
            = R"({"accountId":"a1","email":"a@x.test","name":null,"role":"member","permissions":{},"budgetHours":null,"budgetCostMinor":null})";
        // Missing optional text and budgets become null, while missing times and counts become 0:
        // a pending invite without invitedAt is written with 0. That default is for an absent key
        // only, since "invitedAt":null is refused. Unknown keys are dropped, at the top level and
        // inside records. Repeating a key is an error, and after the closing brace only white
        // space may follow. The list commands answer the bare array without its wrapper key, but
        // the members answer keeps members and canManage together.
        std::vector<Case> const cases = {
            { "team_roster", "/v1/teams/w1/roster", empty_roster, empty_roster },
            { "team_roster", "/v1/teams/w1/roster", R"({"canManage":true,"myRole":"owner","activeMembers":[],"pending":[]})", std::nullopt },
            { "team_roster", "/v1/teams/w1/roster",
                roster_with(R"({"picture":"p.png","role":"member","email":"a@x.test","accountId":"a1","permissions":{}})"), roster_with(written_member) },
            { "team_roster", "/v1/teams/w1/roster",
                roster_with(R"({"accountId":"a1","email":"a@x.test","name":null,"role":"member","permissions":{},"budgetHours":null})"),
                roster_with(written_member) },
            { "team_roster", "/v1/teams/w1/roster", roster_with(R"({"accountId":"a1","email":"a@x.test","role":"m","budgetHours":7.5})"), std::nullopt },
            { "team_roster", "/v1/teams/w1/roster", roster_with(R"({"accountId":"a1","email":"a@x.test","role":"m","budgetHours":1e3})"), std::nullopt },
            { "team_roster", "/v1/teams/w1/roster", roster_with(R"({"accountId":"a1","email":"a@x.test","role":"m","budgetHours":"12"})"), std::nullopt },
            { "team_roster", "/v1/teams/w1/roster",
                R"({"canManage":true,"myRole":"owner","activeMembers":[],"pending":[{"id":"i1","email":"b@x.test","role":"admin"}],"inactive":[{"email":"c@x.test","kind":"left"}]})",
                R"({"canManage":true,"myRole":"owner","activeMembers":[],"pending":[{"id":"i1","email":"b@x.test","role":"admin","permissions":null,"invitedAt":0}],"inactive":[{"email":"c@x.test","kind":"left","at":0}]})" },
            { "team_roster", "/v1/teams/w1/roster",
                R"({"canManage":true,"myRole":"owner","activeMembers":[],"pending":[{"id":"i1","email":"b@x.test","role":"admin","invitedAt":null}],"inactive":[]})",
                std::nullopt },
            { "team_roster", "/v1/teams/w1/roster", R"({"canManage":true,"canManage":false,"myRole":"owner","activeMembers":[],"pending":[],"inactive":[]})",
                std::nullopt },
            { "team_roster", "/v1/teams/w1/roster", empty_roster + " x", std::nullopt },
            { "team_roster", "/v1/teams/w1/roster", empty_roster + " \n\t", empty_roster },
            { "team_roster", "/v1/teams/w1/roster", R"({"canManage":1,"myRole":"owner","activeMembers":[],"pending":[],"inactive":[]})", std::nullopt },
            { "team_roster", "/v1/teams/w1/roster", R"({"canManage":"true","myRole":"owner","activeMembers":[],"pending":[],"inactive":[]})", std::nullopt },
            { "team_list_members", "/v1/teams/w1/members", R"({"members":[]})", std::nullopt },
            { "team_list_members", "/v1/teams/w1/members", R"({"members":[{"accountId":"a1","email":"a@x.test","role":"owner"}],"canManage":true})",
                std::nullopt },
            { "team_list_members", "/v1/teams/w1/members",
                R"({"canManage":true,"members":[{"status":"active","accountId":"a1","email":"a@x.test","role":"owner","name":"Zoë"}]})",
                R"({"members":[{"accountId":"a1","email":"a@x.test","name":"Zoë","role":"owner","status":"active"}],"canManage":true})" },
            { "team_my_invites", "/v1/teams/invites", R"({"invites":[]})", std::nullopt },
            { "team_my_invites", "/v1/teams/invites", R"({"invitations":[],"more":true})", "[]" },
            { "team_my_invites", "/v1/teams/invites", R"({"invitations":[{"id":"i1","workspaceId":"w1","role":"member"}]})",
                R"([{"id":"i1","workspaceId":"w1","workspaceName":null,"role":"member","message":null,"invitedByEmail":null,"createdAt":0}])" },
            { "team_my_invites", "/v1/teams/invites", R"({"invitations":[{"id":"i1","workspaceId":"w1","role":"member","createdAt":1.5}]})", std::nullopt },
            { "team_workspace_invites", "/v1/teams/w1/invites", R"({"invites":[{"id":"i1","email":"b@x.test","role":"admin","permissions":{"kpi":true}}]})",
                R"([{"id":"i1","email":"b@x.test","role":"admin"}])" },
            { "team_workspace_invites", "/v1/teams/w1/invites", R"({"invites":[]})", "[]" },
            { "team_contacts", "/v1/teams/contacts", R"({"contacts":[{"email":"a@x.test"}]})", R"([{"email":"a@x.test","name":null}])" },
            { "team_contacts", "/v1/teams/contacts", R"({"contacts":[{"name":"Ann"}]})", std::nullopt },
            { "team_contacts", "/v1/teams/contacts", R"({"people":[]})", std::nullopt },
            { "team_memberships", "/v1/teams/memberships", R"({"memberships":[{"role":"member","workspaceId":"w1","extra":[1]}]})",
                R"([{"workspaceId":"w1","role":"member","permissions":null,"budgetHours":null,"budgetCostMinor":null,"memberCount":0,"pendingCount":0,"parentId":null,"parentName":null}])" },
            { "team_memberships", "/v1/teams/memberships", R"({"memberships":[{"workspaceId":"w1","role":"member","memberCount":-1}]})", std::nullopt },
            { "team_memberships", "/v1/teams/memberships", R"({"memberships":null})", std::nullopt },
        };
        for (auto const& c : cases) {
            service.reset();
            service.script_text("GET", c.path, 200, c.reply);
            Json args = Json::object();
            // The arguments follow from the path: only paths under w1 belong to commands that take
            // a workspace. The invites, contacts and memberships paths name none.
            if (std::string(c.path).starts_with("/v1/teams/w1"))
                args["workspaceId"] = "w1";
            if (std::string(c.command) == "team_contacts")
                args["q"] = "a";
            // The raw answer is needed here. Parsing it into a Json object would sort the keys and
            // hide the order that this test is about.
            auto answer = me->call_raw(c.command, args);
            if (c.answer) {
                ASSERT_TRUE(answer) << c.command << " " << c.reply << ": " << answer.error();
                EXPECT_EQ(*answer, *c.answer) << c.reply;
            } else {
                ASSERT_FALSE(answer) << c.command << " " << c.reply << " read as " << *answer;
                // rfind with position 0 can only match at the very start, so this asks whether the
                // error begins with the decoding text.
                EXPECT_EQ(answer.error().rfind(DECODING, 0), 0u) << answer.error();
            }
        }
        // A refused read names the status; its body is not read.
        service.reset();
        service.script_text("GET", "/v1/teams/w1/roster", 403, R"({"error":"not_authorized"})");
        auto refused = me->call("team_roster", { { "workspaceId", "w1" } });
        ASSERT_FALSE(refused);
        // Unlike the actions, which translate the server's error code into a sentence, this read
        // reports the status and leaves the code out.
        EXPECT_NE(refused.error().find("403"), std::string::npos) << refused.error();
        EXPECT_EQ(refused.error().find("not_authorized"), std::string::npos) << refused.error();
    }

    // The free/busy and save commands put the status and its standard phrase into a sentence of
    // their own. Reading one's own availability has no such sentence, only an error that contains
    // the status.
    TEST_F(TeamsFixture, AvailabilityRefusalsNameTheirStatusWhereTheirCommandSaysSo)
    {
        sign_in();
        service.script_text("POST", "/v1/teams/w1/freebusy", 404, "{}");
        service.script_text("GET", "/v1/me/availability", 404, "{}");
        service.script_text("POST", "/v1/me/availability", 500, "");
        auto freebusy = me->call("team_freebusy", { { "workspaceId", "w1" }, { "accountIds", Json::array() }, { "fromUnix", 0 }, { "toUnix", 1 } });
        ASSERT_FALSE(freebusy);
        EXPECT_EQ(freebusy.error(), "Couldn't load availability (404 Not Found)");
        auto mine = me->call("get_my_availability");
        ASSERT_FALSE(mine);
        EXPECT_EQ(mine.error().find("Couldn't"), std::string::npos);
        EXPECT_NE(mine.error().find("404"), std::string::npos) << mine.error();
        // A null availability is passed on and not refused: it is sent as the four letters null,
        // not as an empty body.
        auto saved = me->call("set_my_availability", { { "availability", nullptr } });
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), "Couldn't save availability (500 Internal Server Error)");
        EXPECT_EQ(service.requests_to("POST", "/v1/me/availability")[0]["body"], "null");

        service.reset();
        // An empty body with status 200 is no availability at all, so the read must fail and not
        // answer with some default.
        service.script_text("GET", "/v1/me/availability", 200, "");
        auto empty = me->call("get_my_availability");
        ASSERT_FALSE(empty);
    }

    // The invitation is already accepted on the server by the time the reply is read, so an
    // unusable workspace id cannot turn the command into a failure. It answers an empty id and
    // leaves out the download.
    TEST_F(TeamsFixture, AnAcceptReplyWithoutAWorkspaceDownloadsNothing)
    {
        sign_in();
        // A missing key, a number, an empty string and null are treated alike.
        for (auto const* reply : { R"({})", R"({"workspaceId":7})", R"({"workspaceId":""})", R"({"workspaceId":null})" }) {
            service.reset();
            service.script_text("POST", "/v1/teams/invites/i1/accept", 200, reply);
            auto answer = me->call("team_accept_invite", { { "id", "i1" } });
            ASSERT_TRUE(answer) << reply << ": " << answer.error();
            EXPECT_EQ(*answer, "") << reply;
            EXPECT_EQ(service.requests_to("GET", "/v1/sync/pull").size(), 0u) << reply;
        }
        // The client's events are not cleared between the replies, so this one check covers all
        // four.
        EXPECT_EQ(me->events_named("sync-applied").size(), 0u);
    }

    // Accepting and downloading are separate steps: when the download fails, the error goes to the
    // debug log and the caller still gets the workspace id.
    TEST_F(TeamsFixture, AFailedDownloadAfterAcceptingStillAnswersTheWorkspace)
    {
        sign_in();
        service.script("POST", "/v1/teams/invites/i1/accept", 200, Json { { "workspaceId", "w9" } });
        service.script_text("GET", "/v1/sync/pull", 503, "down");
        auto answer = me->call("team_accept_invite", { { "id", "i1" } });
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, "w9");
        EXPECT_NE(debug::debug_dump().find("sync: accept backfill w9 failed — "), std::string::npos) << debug::debug_dump();
        EXPECT_EQ(me->events_named("sync-applied").size(), 0u);
        auto pulls = service.requests_to("GET", "/v1/sync/pull");
        // A single request means that the 503 is not tried again within the command.
        ASSERT_EQ(pulls.size(), 1u);
        EXPECT_EQ(pulls[0]["query"]["workspaceId"], "w9");
        // A newly joined workspace is fetched from the beginning of its history, whatever this
        // client has already pulled for others.
        EXPECT_EQ(pulls[0]["query"]["since"], "0");
        EXPECT_EQ(pulls[0]["query"]["limit"], "1000");
    }

    // Three pages of a workspace's history after accepting: all applied, or the first two kept
    // when the third cannot be fetched; the acceptance stands either way.
    TEST_F(TeamsFixture, AcceptingDownloadsEveryPageAndKeepsWhatArrivedBeforeAFailure)
    {
        sign_in();
        // Builds one change as a page carries it, with the id both on the change and inside its
        // payload.
        auto tag = [](char const* id, char const* name) {
            return Json { { "collection", "tags" }, { "id", id }, { "deleted", false }, { "updatedAt", 1000 },
                { "payload", { { "id", id }, { "user_id", "local" }, { "name", name } } } };
        };
        // The one change that is not a tag. It is what the "1 rate rows" in the log line counts.
        auto rate = Json { { "collection", "billing_rates" }, { "id", "r1" }, { "deleted", false }, { "updatedAt", 1000 },
            { "payload", { { "id", "r1" }, { "user_id", "local" }, { "workspace_id", "w9" }, { "person_id", "local" }, { "bill_rate", 80 } } } };
        for (bool third_fails : { false, true }) {
            SCOPED_TRACE(third_fails ? "third page fails" : "three pages");
            // Both runs use workspace w9, so without this the success line logged by the first run
            // would still be there when the second checks that none was written.
            debug::testing::reset();
            // Lets work already queued on the shell finish, so that a late event is not counted as
            // a result of this run.
            me->shell.run_until_idle();
            auto applied_before = me->events_named("sync-applied").size();
            // Removed quietly: a queued local deletion would be a newer edit than the pages bring.
            me->exec("UPDATE sync_ctl SET applying = 1 WHERE id = 1; DELETE FROM tags; DELETE FROM billing_rates; "
                     "UPDATE sync_ctl SET applying = 0 WHERE id = 1");
            // Taken after the quiet deletion. The count must be the same at the end, because rows
            // that came from the server must not be queued to be sent back to it.
            auto outbox_before = me->cell("SELECT count(*) FROM sync_outbox");
            service.reset();
            service.script("POST", "/v1/teams/invites/i1/accept", 200, Json { { "workspaceId", "w9" } });
            // The last argument limits a reply to one use. The three pulls therefore take the
            // pages in the order they were scripted, and hasMore decides whether another pull
            // follows.
            service.script("GET", "/v1/sync/pull", 200, Json { { "changes", { tag("t1", "Ünïcode"), rate } }, { "cursor", 1 }, { "hasMore", true } }, 1);
            service.script("GET", "/v1/sync/pull", 200, Json { { "changes", { tag("t2", "Two") } }, { "cursor", 2 }, { "hasMore", true } }, 1);
            if (third_fails)
                service.script_text("GET", "/v1/sync/pull", 503, "unavailable", 1);
            else
                service.script("GET", "/v1/sync/pull", 200, Json { { "changes", { tag("t3", "Three") } }, { "cursor", 3 }, { "hasMore", false } }, 1);
            auto answer = me->call("team_accept_invite", { { "id", "i1" } });
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(*answer, "w9");
            // The inner query fixes the order by id, since group_concat alone promises none. In
            // the failing run, t1 and t2 stay although t3 never came, so the earlier pages are not
            // undone.
            EXPECT_EQ(me->cell("SELECT group_concat(name, ',') FROM (SELECT name FROM tags ORDER BY id)"), third_fails ? "Ünïcode,Two" : "Ünïcode,Two,Three");
            // The payload held the whole number 80, and it reads back as a real number.
            EXPECT_EQ(me->cell("SELECT bill_rate FROM billing_rates WHERE id = 'r1'"), "80.0");
            EXPECT_EQ(me->cell("SELECT count(*) FROM sync_outbox"), outbox_before);
            auto sinces = std::vector<std::string>();
            for (auto const& request : service.requests_to("GET", "/v1/sync/pull"))
                sinces.push_back(request["query"]["since"].get<std::string>());
            // Each pull asks from the cursor of the page before: 0 to start, then 1, then 2. The
            // list is the same in both runs, because the third request goes out even when it is
            // answered with 503.
            EXPECT_EQ(sinces, (std::vector<std::string> { "0", "1", "2" }));
            auto applied = me->events_named("sync-applied");
            if (third_fails) {
                // No event is sent for a download that broke off, even though the rows of two
                // pages did change.
                EXPECT_EQ(applied.size(), applied_before);
                EXPECT_NE(debug::debug_dump().find("sync: accept backfill w9 failed — "), std::string::npos);
                EXPECT_EQ(debug::debug_dump().find("sync: workspace backfill w9 —"), std::string::npos);
            } else {
                // One event covers the whole download, not one per page.
                ASSERT_EQ(applied.size(), applied_before + 1);
                EXPECT_EQ(applied.back().payload, "4"); // 2 + 1 + 1 changes over the three pages
                EXPECT_NE(debug::debug_dump().find("sync: workspace backfill w9 — 4 records (1 rate rows)"), std::string::npos);
            }
        }
    }

    // The remembered memberships are a comma-separated text in sync_state. Leaving takes the
    // workspace out of that text, closes its windows and then deletes its rows.
    TEST_F(TeamsFixture, LeavingRewritesTheRememberedMemberships)
    {
        sign_in();
        struct Case {
            // None means that the key has no row at all, which is different from a row with an
            // empty value.
            std::optional<std::string> stored;
            std::string after;
        };
        // "A,,B,A" becomes "B": both entries for A go, and so does the empty one between the
        // commas. Entries are compared whole and by case, so leaving A keeps "AA" and "a". A list
        // without A is unchanged.
        std::vector<Case> const cases = {
            { "A,,B,A", "B" },
            { std::nullopt, "" },
            { "A", "" },
            { "B,C", "B,C" },
            { "AA,A,a", "AA,a" },
        };
        // Scripted without a limit, so this one reply serves all the calls that leave A, including
        // the one made after the loop.
        service.script("POST", "/v1/teams/A/leave", 200, Json { { "ok", true } });
        for (auto const& c : cases) {
            // Gives each case a known start. Otherwise the value written by the previous case
            // would still be there, and the case without a stored value would not test a missing
            // row.
            me->exec("DELETE FROM sync_state WHERE key = 'memberships'");
            if (c.stored)
                me->exec("INSERT INTO sync_state (key, value) VALUES ('memberships', '" + *c.stored + "')");
            auto answer = me->call("team_leave", { { "workspaceId", "A" } });
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(me->cell("SELECT value FROM sync_state WHERE key = 'memberships'"), c.after) << c.stored.value_or("<none>");
        }
        // The workspace's windows are closed before its rows go, and not under the database lock.
        me->exec("INSERT INTO workspaces (id, name) VALUES ('A', 'Leaving')");
        // The callback below fills these through references, and it stays installed for the rest
        // of the test, including the refused leave at the end.
        std::vector<std::string> closed;
        std::string rows_when_closed;
        bool lock_free = false;
        me->app->state<SyncUpwardDouble>().on_close_workspace_windows = [&](std::vector<std::string> const& ids) {
            closed.insert(closed.end(), ids.begin(), ids.end());
            // Only the success of the attempt is kept. The lock itself is a temporary and is given
            // back at the end of this statement, before the row count is read.
            lock_free = me->app->state<DbState>().db.try_lock().has_value();
            if (lock_free)
                rows_when_closed = me->cell("SELECT count(*) FROM workspaces WHERE id = 'A'");
        };
        ASSERT_TRUE(me->call("team_leave", { { "workspaceId", "A" } }));
        EXPECT_EQ(closed, std::vector<std::string> { "A" });
        EXPECT_TRUE(lock_free);
        // One row at the moment of closing and none after the call: together these two checks
        // prove the order.
        EXPECT_EQ(rows_when_closed, "1");
        EXPECT_EQ(me->cell("SELECT count(*) FROM workspaces WHERE id = 'A'"), "0");
        // The callback only appends, so without clearing, the id A would make the later check for
        // no closed windows fail.
        closed.clear();

        // Refused, nothing local changes and no window closes.
        me->exec("INSERT INTO workspaces (id, name) VALUES ('B', 'Kept')");
        // An update is enough because the earlier calls left a memberships row behind.
        me->exec("UPDATE sync_state SET value = 'B' WHERE key = 'memberships'");
        service.script_text("POST", "/v1/teams/B/leave", 409, R"({"error":"owner_cannot_leave"})");
        auto refused = me->call("team_leave", { { "workspaceId", "B" } });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "You own this workspace — transfer it before leaving.");
        EXPECT_EQ(me->cell("SELECT name FROM workspaces WHERE id = 'B'"), "Kept");
        EXPECT_EQ(me->cell("SELECT value FROM sync_state WHERE key = 'memberships'"), "B");
        EXPECT_TRUE(closed.empty());
    }

    TEST_F(TeamsFixture, MemberCountsAreStoredOnlyWhenTheyChange)
    {
        sign_in();
        // w2 comes without a memberCount, which is read as 0 and stored as such, giving "w1=2
        // w2=0".
        service.script("GET", "/v1/teams/memberships", 200,
            Json { { "memberships", { { { "workspaceId", "w1" }, { "role", "owner" }, { "memberCount", 2 } }, { { "workspaceId", "w2" }, { "role", "member" } } } } },
            1);
        ASSERT_TRUE(me->call("team_memberships"));
        EXPECT_EQ(me->cell("SELECT group_concat(workspace_id || '=' || member_count, ' ') FROM (SELECT * FROM ws_member_counts ORDER BY workspace_id)"),
            "w1=2 w2=0");
        // Unchanged counts keep their stamp; a changed one is written again.
        me->exec("UPDATE ws_member_counts SET updated_at = 1");
        // w1 repeats its 2, while w2 goes from the stored 0 to 3. With both stamps set to 1
        // beforehand, a stamp that is still 1 shows that the row was not written.
        service.script("GET", "/v1/teams/memberships", 200,
            Json { { "memberships", { { { "workspaceId", "w1" }, { "role", "owner" }, { "memberCount", 2 } }, { { "workspaceId", "w2" }, { "role", "member" }, { "memberCount", 3 } } } } },
            1);
        ASSERT_TRUE(me->call("team_memberships"));
        EXPECT_EQ(me->cell("SELECT updated_at FROM ws_member_counts WHERE workspace_id = 'w1'"), "1");
        EXPECT_EQ(me->cell("SELECT member_count FROM ws_member_counts WHERE workspace_id = 'w2'"), "3");
        EXPECT_NE(me->cell("SELECT updated_at FROM ws_member_counts WHERE workspace_id = 'w2'"), "1");

        // A workspace given twice counts once, the later count winning; others stay.
        auto guard = me->app->state<DbState>().db.lock_or_error();
        // The lock is held from here to the end of the test, so the remaining reads use the
        // guard's own connection and not the client's helper.
        ASSERT_TRUE(guard);
        // Called directly so that the list can hold w3 twice, with 77 as the time stamp. It
        // returns the number of workspaces written: two entries, but one row.
        auto written = teams::store_member_counts(guard->connection(), { { "w3", 4 }, { "w3", 5 } }, 77);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(*written, 1u);
        EXPECT_EQ(*guard->connection().query_i64("SELECT member_count FROM ws_member_counts WHERE workspace_id = 'w3'"), 5);
        // w1, w2 and w3: workspaces that are missing from the given list keep their rows.
        EXPECT_EQ(*guard->connection().query_i64("SELECT count(*) FROM ws_member_counts"), 3);
    }

    // Tells apart a role map that was never set from one that is set but has no entry: both answer
    // a null role, and only "loaded" differs.
    TEST_F(TeamsFixture, TheCachedRoleFollowsTheRoleMap)
    {
        auto cached = [&](char const* workspace) { return me->call_raw("member_role_cached", { { "workspaceId", workspace } }); };
        EXPECT_EQ(*cached("w1"), R"({"loaded":false,"role":null})");
        // Of two entries for the same workspace, the later one counts, so w1 ends as admin.
        sync::set_member_roles(*me->app, { { "w1", "member" }, { "w1", "admin" } });
        EXPECT_EQ(*cached("w1"), R"({"loaded":true,"role":"admin"})");
        // Workspace ids are matched by case.
        EXPECT_EQ(*cached("W1"), R"({"loaded":true,"role":null})");
        // Setting an empty map still counts as loaded, and it replaces the old entries, so w1
        // loses its role.
        sync::set_member_roles(*me->app, {});
        EXPECT_EQ(*cached("w1"), R"({"loaded":true,"role":null})");
    }

    // Works without signing in: the roles are written to and listed from the local member_roles
    // table.
    TEST_F(TeamsFixture, JobRolesAreTrimmedAndAnEmptyOneIsNotListed)
    {
        struct Case {
            std::string role;
            std::string stored;
            bool listed;
        };
        std::vector<Case> const cases = {
            { "  Designer ", "Designer", true },
            { "\u00a0Développeur\u2003", "Développeur", true },
            { "   ", "", false },
            { "", "", false },
        };
        for (auto const& c : cases) {
            auto set = me->call("member_role_set", { { "workspaceId", "w1" }, { "accountId", "a2" }, { "role", c.role } });
            ASSERT_TRUE(set) << set.error();
            EXPECT_EQ(me->cell("SELECT role FROM member_roles WHERE id = 'w1:a2'"), c.stored);
            // The row's id is made of workspace and account, so the four cases overwrite one row.
            // An empty role is stored as an empty text and the row stays; it is only left out of
            // the list.
            EXPECT_EQ(me->cell("SELECT count(*) FROM member_roles"), "1");
            auto list = me->call("member_roles_list", { { "workspaceId", "w1" } });
            ASSERT_TRUE(list);
            EXPECT_EQ(list->size(), c.listed ? 1u : 0u) << c.role;
        }
        // One event per call, even for the last case, which stores an empty role over an empty
        // one.
        EXPECT_EQ(me->events_named("member-roles-changed").size(), cases.size());
        ASSERT_TRUE(me->call("member_role_set", { { "workspaceId", "w2" }, { "accountId", "a2" }, { "role", "Writer" } }));
        // Empty for two different reasons: w1 still has its row, but with an empty role, and w3
        // has no row. The writer in w2 must appear in neither list.
        EXPECT_EQ(*me->call("member_roles_list", { { "workspaceId", "w1" } }), Json::array());
        EXPECT_EQ(*me->call("member_roles_list", { { "workspaceId", "w3" } }), Json::array());
    }

} // namespace
} // namespace tovelin::testing
