#include "teams/teams_fixture.h"

#include "core/sync_state.h"
#include "windows/windows_module.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    // Accounts are created and signed in to with this same constant, so changing it here keeps
    // both sides matching.
    constexpr char const* PASSWORD = "a long enough password";

    // Two people on one stand-in: Ana owns a workspace with tabs, a calendar entry and a rate;
    // Ben is a second account. Each test starts with Ana's workspace pushed and nobody invited.
    class TwoAccounts : public ::testing::Test {
    protected:
        // The order matters: accounts exist before anyone signs in, the workspace id is known
        // before the SQL uses it, and the push comes last. A failed ASSERT here makes GoogleTest
        // skip the test body, while TearDown still runs.
        void SetUp() override
        {
            debug::testing::reset();
            service.create_verified_account("ana@teams.test", PASSWORD);
            service.create_verified_account("ben@teams.test", PASSWORD);
            ana = std::make_unique<Person>(service);
            ben = std::make_unique<Person>(service);
            ana->sign_in("ana@teams.test", PASSWORD);
            ben->sign_in("ben@teams.test", PASSWORD);
            auto created = ana->call("create_workspace", { { "input", { { "name", "Studio Ñandú" } } } });
            ASSERT_TRUE(created) << created.error();
            workspace = (*created)["id"].get<std::string>();
            // The row ids are fixed so that tests can name them directly, while the workspace id
            // is made at run time and has to be spliced in. Positions 0 and 1 give the order in
            // which the tabs are compared later.
            ana->exec("INSERT INTO tabs (id, workspace_id, url, position) VALUES ('tab-1', '" + workspace + "', 'https://one.example/', 0), "
                      "('tab-2', '" + workspace + "', 'https://two.example/', 1)");
            // The entry lasts 1800003600 - 1800000000 = 3600 seconds, one hour. The free/busy test
            // expects exactly this pair of times, so change both together.
            ana->exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix) VALUES ('cal-1', 'local', '"
                + workspace + "', 'event', 'Kick-off', 1800000000, 1800003600)");
            // A bill rate is set on purpose: Ana holds 95.5, and the accept test checks that a
            // plain member receives the row without it.
            ana->exec("INSERT INTO billing_rates (id, user_id, workspace_id, person_id, bill_rate, currency) VALUES ('rate-1', 'local', '"
                + workspace + "', 'local', 95.5, 'GBP')");
            auto pushed = ana->call("sync_push");
            ASSERT_TRUE(pushed) << pushed.error();
            // Tests count outbox rows to see what a step queued or failed to clear, so the
            // starting point has to be zero.
            ASSERT_EQ(ana->cell("SELECT count(*) FROM sync_outbox"), "0");
            auto account = sync::current_account(ben->app->state<sync::SyncSession>());
            ASSERT_TRUE(account);
            // Commands such as team_update_access and team_remove_member name people by account
            // id, not by email, so both ids are kept for the tests.
            ben_id = *account;
            ana_id = *sync::current_account(ana->app->state<sync::SyncSession>());
        }
        void TearDown() override
        {
            // Both people go before the environment variables are unset, so neither app is still
            // running when the service addresses disappear.
            ana.reset();
            ben.reset();
            ::unsetenv(sync::API_BASE_ENV);
            ::unsetenv(sync::IDENTITY_BASE_ENV);
        }

        // Ana invites Ben as a member and Ben accepts: Ben's answer, the workspace's id.
        std::string invite_and_accept(std::string const& role = "member")
        {
            // EXPECT is used throughout this helper because the fatal ASSERT macros work only in
            // functions returning void. A failure gives back an empty string instead, and callers
            // stop the test by asserting that the result equals workspace.
            auto invited = ana->call("team_invite", { { "workspaceId", workspace }, { "email", "ben@teams.test" }, { "role", role } });
            EXPECT_TRUE(invited) << invited.error();
            auto mine = ben->call("team_my_invites");
            EXPECT_TRUE(mine && mine->size() == 1) << (mine ? mine->dump() : mine.error());
            // Without this exit the next statement would read element 0 of a missing or empty
            // list.
            if (!mine || mine->empty())
                return "";
            // The invitation id is taken from Ben's own list, so the helper also relies on the
            // invitation having reached him.
            auto accepted = ben->call("team_accept_invite", { { "id", (*mine)[0]["id"] } });
            EXPECT_TRUE(accepted) << accepted.error();
            return accepted ? accepted->get<std::string>() : "";
        }

        // Counts one person's local rows, not the service's. The workspaces table is matched on id
        // and the others on workspace_id; the count comes back as text, so Ana's two tabs give
        // "2".
        std::string of_workspace(Person& person, std::string const& table)
        {
            return person.cell("SELECT count(*) FROM " + table + " WHERE " + (table == "workspaces" ? "id" : "workspace_id") + " = '" + workspace + "'");
        }

        // Declared before the people who use it: members are destroyed in reverse order, so the
        // service outlives them even if TearDown has not reset them.
        StandIn service;
        // Held by pointer because a Person is built in SetUp after the accounts exist, and has to
        // be destroyed early in TearDown.
        std::unique_ptr<Person> ana;
        std::unique_ptr<Person> ben;
        std::string workspace;
        std::string ana_id;
        std::string ben_id;
    };

    TEST_F(TwoAccounts, AnInvitedMemberAcceptsAndHasTheWorkspaceAtOnce)
    {
        // The optional name and message carry accents, a dash and an inverted exclamation mark, so
        // the comparisons below also prove that non-ASCII text survives the trip through the
        // service.
        auto invited = ana->call("team_invite", { { "workspaceId", workspace }, { "email", "ben@teams.test" }, { "role", "member" },
                                                    { "workspaceName", "Studio Ñandú" }, { "message", "Welcome — ¡hola!" } });
        ASSERT_TRUE(invited) << invited.error();
        EXPECT_EQ((*invited)["hasAccount"], true);

        // The raw text is needed because parsing into nlohmann::json sorts object keys and would
        // hide their order. In text starting with [{"id" the first quote is at index 2, which is
        // the position checked below.
        auto mine = ben->call_raw("team_my_invites");
        ASSERT_TRUE(mine) << mine.error();
        auto list = Json::parse(*mine);
        ASSERT_EQ(list.size(), 1u) << *mine;
        EXPECT_EQ(list[0]["workspaceId"], workspace);
        EXPECT_EQ(list[0]["workspaceName"], "Studio Ñandú");
        EXPECT_EQ(list[0]["message"], "Welcome — ¡hola!");
        EXPECT_EQ(list[0]["invitedByEmail"], "ana@teams.test");
        // Every key of the record, in its order, and nothing else.
        EXPECT_EQ(mine->find("\"id\""), 2u) << *mine;
        EXPECT_LT(mine->find("\"invitedByEmail\""), mine->find("\"createdAt\"")) << *mine;

        auto sent = ana->call("team_workspace_invites", { { "workspaceId", workspace } });
        ASSERT_TRUE(sent) << sent.error();
        ASSERT_EQ(sent->size(), 1u);
        // The whole object is compared, so an extra key would fail: the inviter's list holds the
        // email, id and role, but not the message.
        EXPECT_EQ((*sent)[0], (Json { { "email", "ben@teams.test" }, { "id", list[0]["id"] }, { "role", "member" } }));

        // Shows that Ben had no tabs beforehand. As no sync_pull is called in this test, whatever
        // he has afterwards came with the acceptance.
        ASSERT_EQ(of_workspace(*ben, "tabs"), "0");
        auto accepted = ben->call("team_accept_invite", { { "id", list[0]["id"] } });
        ASSERT_TRUE(accepted) << accepted.error();
        EXPECT_EQ(*accepted, workspace);

        // The workspace, its tabs, its calendar entry and its rate are here when the call returns.
        EXPECT_EQ(ben->cell("SELECT name FROM workspaces WHERE id = '" + workspace + "'"), "Studio Ñandú");
        // The subquery sorts first because group_concat by itself promises no order. The two
        // addresses must come out as position 0, then position 1.
        EXPECT_EQ(ben->cell("SELECT group_concat(url, ' ') FROM (SELECT url FROM tabs WHERE workspace_id = '" + workspace + "' ORDER BY position)"),
            "https://one.example/ https://two.example/");
        EXPECT_EQ(ben->cell("SELECT title FROM calendar_entries WHERE id = 'cal-1'"), "Kick-off");
        // A plain member gets the general rate band without its bill rate.
        EXPECT_EQ(ben->cell("SELECT currency || ':' || COALESCE(bill_rate, 'none') FROM billing_rates WHERE id = 'rate-1'"), "GBP:none");
        // What arrived is not queued to go back.
        EXPECT_EQ(ben->cell("SELECT count(*) FROM sync_outbox"), "0");
        // Everything received is announced in one event whose payload is the number of rows. The
        // lower bound of 5 leaves room for other rows to arrive with them.
        auto applied = ben->events_named("sync-applied");
        ASSERT_EQ(applied.size(), 1u);
        EXPECT_GE(Json::parse(applied[0].payload).get<int>(), 5); // workspace, two tabs, entry, rate
        EXPECT_EQ(ben->events_named("calendar-changed").size(), 1u);
        // The backfill also leaves a line in the debug log; the rate rows are counted there
        // separately, and here there is one.
        EXPECT_NE(debug::debug_dump().find("sync: workspace backfill " + workspace + " — "), std::string::npos);
        EXPECT_NE(debug::debug_dump().find("(1 rate rows)"), std::string::npos);

        // The invitation is used up on both sides.
        EXPECT_EQ(*ben->call("team_my_invites"), Json::array());
        EXPECT_EQ(*ana->call("team_workspace_invites", { { "workspaceId", workspace } }), Json::array());
        // The same id is tried a second time: a used invitation must give an error, not a second
        // membership.
        auto again = ben->call("team_accept_invite", { { "id", list[0]["id"] } });
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "That invitation is no longer available.");
    }

    TEST_F(TwoAccounts, TheRosterAndMembershipsShowBothSidesAndTheOwnerChangesTheMembersRole)
    {
        ASSERT_EQ(invite_and_accept(), workspace);

        auto roster = ana->call("team_roster", { { "workspaceId", workspace } });
        ASSERT_TRUE(roster) << roster.error();
        EXPECT_EQ((*roster)["canManage"], true);
        EXPECT_EQ((*roster)["myRole"], "owner");
        // The order is relied on here and in a later test: the owner at index 0, the member who
        // joined at index 1.
        ASSERT_EQ((*roster)["activeMembers"].size(), 2u) << *roster;
        EXPECT_EQ((*roster)["activeMembers"][1]["email"], "ben@teams.test");
        EXPECT_EQ((*roster)["activeMembers"][1]["role"], "member");

        // The same command for the same workspace, asked by Ben: canManage and myRole describe the
        // caller, not the workspace.
        auto theirs = ben->call("team_roster", { { "workspaceId", workspace } });
        ASSERT_TRUE(theirs) << theirs.error();
        EXPECT_EQ((*theirs)["canManage"], false);
        EXPECT_EQ((*theirs)["myRole"], "member");

        auto memberships = ben->call("team_memberships");
        ASSERT_TRUE(memberships) << memberships.error();
        ASSERT_EQ(memberships->size(), 1u);
        EXPECT_EQ((*memberships)[0]["role"], "member");
        EXPECT_EQ((*memberships)[0]["memberCount"], 2);
        // Ben's local table holds the count as well, and it has to agree with the memberCount in
        // the answer.
        EXPECT_EQ(ben->cell("SELECT member_count FROM ws_member_counts WHERE workspace_id = '" + workspace + "'"), "2");

        // The role and the permissions travel in one call. The false value for shareCreds is sent
        // explicitly and is expected back as false, not dropped.
        auto promoted = ana->call("team_update_access", { { "workspaceId", workspace }, { "accountId", ben_id }, { "role", "admin" },
                                                            { "permissions", { { "contacts", true }, { "shareCreds", false } } } });
        ASSERT_TRUE(promoted) << promoted.error();
        auto budget = ana->call("team_set_member_budget", { { "workspaceId", workspace }, { "accountId", ben_id }, { "budgetHours", 12 } });
        ASSERT_TRUE(budget) << budget.error();
        // There is no sync_pull between Ana's changes and this call, so team_memberships itself
        // has to bring the new role, permissions and budget.
        auto after = ben->call("team_memberships");
        ASSERT_TRUE(after) << after.error();
        EXPECT_EQ((*after)[0]["role"], "admin");
        EXPECT_EQ((*after)[0]["permissions"], (Json { { "contacts", true }, { "shareCreds", false } }));
        EXPECT_EQ((*after)[0]["budgetHours"], 12);
        // Ana sent hours and no cost, so the cost stays null instead of turning into 0.
        EXPECT_EQ((*after)[0]["budgetCostMinor"], nullptr);
        // This was false for Ben a moment ago as a member; the admin role alone turns it to true.
        EXPECT_EQ((*ben->call("team_roster", { { "workspaceId", workspace } }))["canManage"], true);
    }

    // The stand-in checks roles too: a member calling an owner's endpoint directly is refused,
    // and the program shows the matching sentence.
    TEST_F(TwoAccounts, AMemberCannotDoAnOwnersActions)
    {
        ASSERT_EQ(invite_and_accept(), workspace);
        struct Case {
            char const* command;
            Json args;
            char const* message;
        };
        // In the first four rows Ben's role is what stops him. The last names a workspace he does
        // not belong to, so the sentence is about membership instead. Transfer has its own
        // sentence because an admin may not do it either.
        std::vector<Case> const cases = {
            { "team_update_access", { { "workspaceId", workspace }, { "accountId", ana_id }, { "role", "member" } },
                "Only the workspace owner or an admin can do that." },
            { "team_remove_member", { { "workspaceId", workspace }, { "accountId", ana_id } }, "Only the workspace owner or an admin can do that." },
            { "team_transfer", { { "workspaceId", workspace }, { "accountId", ben_id } }, "Only the workspace owner can transfer ownership." },
            { "team_invite", { { "workspaceId", workspace }, { "email", "carl@teams.test" }, { "role", "admin" } },
                "Only the workspace owner or an admin can do that." },
            { "team_leave", { { "workspaceId", "someone-elses" } }, "They're not a member of this workspace." },
        };
        for (auto const& c : cases) {
            auto answer = ben->call(c.command, c.args);
            // Fatal, because a call that went through would change the team that later rows depend
            // on, and error() needs a failed answer. The dump is evaluated just when the assertion
            // fails, when there is a value to print.
            ASSERT_FALSE(answer) << c.command << " " << answer->dump();
            EXPECT_EQ(answer.error(), c.message) << c.command;
        }
        // Read from Ana's side to show that the refused calls changed nothing: she is still the
        // owner, and the invitation to carl left no pending entry.
        auto roster = ana->call("team_roster", { { "workspaceId", workspace } });
        ASSERT_TRUE(roster);
        EXPECT_EQ((*roster)["activeMembers"][0]["role"], "owner");
        EXPECT_EQ((*roster)["pending"], Json::array());

        // The owner's own mistakes have their sentences as well.
        struct OwnerCase {
            char const* command;
            Json args;
            char const* message;
        };
        std::vector<OwnerCase> const owner_cases = {
            { "team_leave", { { "workspaceId", workspace } }, "You own this workspace — transfer it before leaving." },
            { "team_remove_member", { { "workspaceId", workspace }, { "accountId", ana_id } }, "To remove yourself, use Leave team." },
            { "team_transfer", { { "workspaceId", workspace }, { "accountId", ana_id } }, "That's you — you already own this workspace." },
            { "team_transfer", { { "workspaceId", workspace }, { "accountId", "no-such-account" } }, "They're not a member of this workspace." },
            { "team_invite", { { "workspaceId", workspace }, { "email", " BEN@teams.test " }, { "role", "member" } },
                "They're already a member of this workspace." },
            { "team_add_member", { { "workspaceId", workspace }, { "email", "nobody@teams.test" }, { "role", "member" } },
                "No Tovelin account has that email yet — they need to sign up first." },
            { "team_add_member", { { "workspaceId", workspace }, { "email", "ben@teams.test" }, { "role", "member" } }, "Couldn't add that member." },
        };
        for (auto const& c : owner_cases) {
            auto answer = ana->call(c.command, c.args);
            ASSERT_FALSE(answer) << c.command << " " << answer->dump();
            EXPECT_EQ(answer.error(), c.message) << c.command << " " << c.args.dump();
        }
        // Refused, the owner kept every row of the workspace.
        EXPECT_EQ(of_workspace(*ana, "tabs"), "2");
        EXPECT_EQ(of_workspace(*ana, "workspaces"), "1");
    }

    TEST_F(TwoAccounts, AMemberWhoLeavesHasNothingOfTheWorkspaceLeft)
    {
        ASSERT_EQ(invite_and_accept(), workspace);
        // A pull round remembers the membership, as the sync loop would.
        ASSERT_TRUE(ben->call("sync_pull"));
        ASSERT_EQ(ben->cell("SELECT value FROM sync_state WHERE key = 'memberships'"), workspace);
        // Ben edits a tab of the shared workspace and pushes it.
        ben->exec("INSERT INTO tabs (id, workspace_id, url, position) VALUES ('tab-ben', '" + workspace + "', 'https://ben.example/', 2)");
        // This push puts a row written by Ben on the service. It is needed twice below: it must
        // not come back to him, and it must reach Ana.
        ASSERT_TRUE(ben->call("sync_push"));
        // Edits still queued when Ben leaves: with their rows gone they would go out as deletions.
        ben->exec("UPDATE tabs SET url = 'https://edited.example/' WHERE id = 'tab-1'");
        // This queues a change to the workspace row itself beside the tab edit, so leaving has to
        // clear both kinds from the outbox.
        ben->exec("UPDATE workspaces SET last_opened = datetime('now') WHERE id = '" + workspace + "'");
        // Without something queued here, the zero expected after leaving would prove nothing.
        ASSERT_NE(ben->cell("SELECT count(*) FROM sync_outbox"), "0");

        auto left = ben->call("team_leave", { { "workspaceId", workspace } });
        ASSERT_TRUE(left) << left.error();
        EXPECT_EQ(*left, nullptr);
        for (auto const* table : { "workspaces", "tabs", "calendar_entries", "billing_rates" })
            EXPECT_EQ(of_workspace(*ben, table), "0") << table;
        EXPECT_EQ(ben->cell("SELECT value FROM sync_state WHERE key = 'memberships'"), "");
        // On failure the message lists the leftovers as collection:id:workspace, with a dash where
        // the workspace is null.
        EXPECT_EQ(ben->cell("SELECT count(*) FROM sync_outbox"), "0") << ben->cell("SELECT group_concat(collection || ':' || id || ':' || ifnull(workspace_id, '-')) FROM sync_outbox");

        // A full pull from the start brings nothing of it back, not even Ben's own edit.
        ben->exec("UPDATE sync_state SET value = '0' WHERE key = 'cursor'");
        // With the cursor back at 0, old changes are asked for again, so Ben's missing membership
        // is what has to keep these rows away.
        ASSERT_TRUE(ben->call("sync_pull"));
        for (auto const* table : { "workspaces", "tabs", "calendar_entries", "billing_rates" })
            EXPECT_EQ(of_workspace(*ben, table), "0") << table;

        auto roster = ana->call("team_roster", { { "workspaceId", workspace } });
        ASSERT_TRUE(roster);
        EXPECT_EQ((*roster)["activeMembers"].size(), 1u);
        // Someone who left is kept in the roster as inactive, and kind tells the cases apart: left
        // here, removed and declined in later tests.
        ASSERT_EQ((*roster)["inactive"].size(), 1u);
        EXPECT_EQ((*roster)["inactive"][0]["email"], "ben@teams.test");
        EXPECT_EQ((*roster)["inactive"][0]["kind"], "left");
        // The owner keeps the workspace whole, Ben's edit included.
        ASSERT_TRUE(ben->call("sync_push"));
        // Ben pushes just before this, so a deletion still queued on his side would reach the
        // service and show up in Ana's pull.
        ASSERT_TRUE(ana->call("sync_pull"));
        EXPECT_EQ(ana->cell("SELECT group_concat(url, ' ') FROM (SELECT url FROM tabs WHERE workspace_id = '" + workspace + "' ORDER BY id)"),
            "https://one.example/ https://two.example/ https://ben.example/");
        EXPECT_EQ(of_workspace(*ana, "workspaces"), "1");
    }

    // The stand-in checks access as the service does: a member may not delete the workspace
    // itself, and someone outside a workspace changes nothing in it.
    TEST_F(TwoAccounts, OnlyTheOwnerDeletesTheWorkspaceAndOutsidersChangeNothing)
    {
        // Writes a deletion straight into the outbox and leaves the local tables alone, so the
        // service is what has to judge it. The push is expected to succeed even when the service
        // turns the row down, so the outcome is read from Ana's database.
        auto queue_deletion = [&](Person& person, std::string const& collection, std::string const& id) {
            person.exec("INSERT OR REPLACE INTO sync_outbox (collection, id, updated_at, deleted, workspace_id) VALUES ('" + collection + "', '" + id
                + "', datetime('now'), 1, '" + workspace + "')");
            ASSERT_TRUE(person.call("sync_push"));
        };
        // Both of these must run before the invitation, while Ben is still an outsider.
        queue_deletion(*ben, "workspaces", workspace); // not a member yet
        queue_deletion(*ben, "tabs", "tab-1");
        ASSERT_EQ(invite_and_accept(), workspace);
        queue_deletion(*ben, "workspaces", workspace); // a member, not the owner
        // Ana has to pull before counting, because a deletion the service had accepted would
        // otherwise not have reached her rows yet.
        ASSERT_TRUE(ana->call("sync_pull"));
        EXPECT_EQ(of_workspace(*ana, "workspaces"), "1");
        EXPECT_EQ(of_workspace(*ana, "tabs"), "2");

        // A member's own change in the workspace still goes through.
        queue_deletion(*ben, "tabs", "tab-2");
        // The counterpart to the refusals: the same kind of queued deletion now has to take
        // effect, leaving tab-1 out of the two tabs.
        ASSERT_TRUE(ana->call("sync_pull"));
        EXPECT_EQ(ana->cell("SELECT group_concat(id) FROM tabs WHERE workspace_id = '" + workspace + "'"), "tab-1");
    }

    TEST_F(TwoAccounts, AMemberRemovedWhileOfflineLosesTheWorkspaceAtTheNextPull)
    {
        ASSERT_EQ(invite_and_accept(), workspace);
        // Records the membership on Ben's device first, so that the next pull has something to
        // compare with and can notice that it is gone.
        ASSERT_TRUE(ben->call("sync_pull"));
        ASSERT_EQ(of_workspace(*ben, "tabs"), "2");

        auto removed = ana->call("team_remove_member", { { "workspaceId", workspace }, { "accountId", ben_id } });
        ASSERT_TRUE(removed) << removed.error();
        // Ben has made no call since the removal, so this pull is his first chance to learn of it,
        // and it has to clear his rows.
        ASSERT_TRUE(ben->call("sync_pull"));
        for (auto const* table : { "workspaces", "tabs", "calendar_entries", "billing_rates" })
            EXPECT_EQ(of_workspace(*ben, table), "0") << table;
        auto roster = ben->call("team_roster", { { "workspaceId", workspace } });
        ASSERT_FALSE(roster);
        // Copied by value: the answer is a temporary that ends with this statement, and a
        // reference into it would dangle.
        auto inactive = (*ana->call("team_roster", { { "workspaceId", workspace } }))["inactive"];
        ASSERT_EQ(inactive.size(), 1u);
        EXPECT_EQ(inactive[0]["kind"], "removed");
    }

    TEST_F(TwoAccounts, TwoAdminsRemovingOneMemberAtOnceSucceedOnce)
    {
        service.create_verified_account("cleo@teams.test", PASSWORD);
        // A local object, so it is destroyed when the test body ends, before TearDown unsets the
        // environment variables.
        Person cleo(service);
        cleo.sign_in("cleo@teams.test", PASSWORD);
        // Ben must be an admin here. As a member he would be refused for his role, and the two
        // removals would never compete.
        ASSERT_EQ(invite_and_accept("admin"), workspace);
        ASSERT_TRUE(ana->call("team_add_member", { { "workspaceId", workspace }, { "email", "cleo@teams.test" }, { "role", "member" } }));
        auto cleo_id = *sync::current_account(cleo.app->state<sync::SyncSession>());

        Json args { { "workspaceId", workspace }, { "accountId", cleo_id } };
        // Both commands are started before either answer is awaited; using call would finish the
        // first before the second began.
        auto first = start_command(*ana->app, "team_remove_member", args);
        auto second = start_command(*ben->app, "team_remove_member", args);
        auto a = wait_answer(ana->shell, first, "team_remove_member", std::chrono::seconds(30));
        auto b = wait_answer(ben->shell, second, "team_remove_member", std::chrono::seconds(30));
        // Exactly one must succeed, and which one is left open. The error is then taken from
        // whichever lost, because reading error() on the winner would be wrong.
        ASSERT_NE(a.has_value(), b.has_value()) << "both answered alike";
        EXPECT_EQ(a ? b.error() : a.error(), "They're not a member of this workspace.");
        auto roster = ana->call("team_roster", { { "workspaceId", workspace } });
        ASSERT_TRUE(roster);
        // Ana and Ben remain active, and Cleo is listed as inactive once although two removals
        // were sent.
        EXPECT_EQ((*roster)["activeMembers"].size(), 2u);
        EXPECT_EQ((*roster)["inactive"].size(), 1u);
    }

    TEST_F(TwoAccounts, AnInvitationToAnAddressWithoutAccountWaitsAndCanBeWithdrawnOrDeclined)
    {
        auto invited = ana->call("team_invite", { { "workspaceId", workspace }, { "email", "new.person@teams.test" }, { "role", "member" } });
        ASSERT_TRUE(invited) << invited.error();
        // The invitation is stored although nobody has signed up with that address; hasAccount is
        // how the inviter learns the difference.
        EXPECT_EQ((*invited)["hasAccount"], false);
        auto pending = ana->call("team_workspace_invites", { { "workspaceId", workspace } });
        ASSERT_TRUE(pending && pending->size() == 1);
        // Someone else cannot take or throw away another person's invitation.
        auto stolen = ben->call("team_accept_invite", { { "id", (*pending)[0]["id"] } });
        ASSERT_FALSE(stolen);
        EXPECT_EQ(stolen.error(), "That invitation isn't addressed to you.");
        auto declined = ben->call("team_decline_invite", { { "id", (*pending)[0]["id"] } });
        ASSERT_FALSE(declined);
        EXPECT_EQ(declined.error(), "That invitation isn't addressed to you.");
        // Withdrawing is a manager's action, so Ben is refused for his role here, not because the
        // invitation is addressed to someone else.
        auto withdrawn_by_stranger = ben->call("team_withdraw_invite", { { "id", (*pending)[0]["id"] } });
        ASSERT_FALSE(withdrawn_by_stranger);
        EXPECT_EQ(withdrawn_by_stranger.error(), "Only the workspace owner or an admin can do that.");

        // That this succeeds also shows that Ben's three refused attempts left the invitation in
        // place.
        ASSERT_TRUE(ana->call("team_withdraw_invite", { { "id", (*pending)[0]["id"] } }));
        EXPECT_EQ(*ana->call("team_workspace_invites", { { "workspaceId", workspace } }), Json::array());

        // Ben declines his own: no membership, and the owner sees the answer.
        ASSERT_TRUE(ana->call("team_invite", { { "workspaceId", workspace }, { "email", "ben@teams.test" }, { "role", "member" } }));
        auto mine = ben->call("team_my_invites");
        ASSERT_TRUE(mine && mine->size() == 1);
        ASSERT_TRUE(ben->call("team_decline_invite", { { "id", (*mine)[0]["id"] } }));
        EXPECT_EQ(*ben->call("team_memberships"), Json::array());
        auto inactive = (*ana->call("team_roster", { { "workspaceId", workspace } }))["inactive"];
        // There is one entry, for Ben: the invitation withdrawn earlier leaves no trace among the
        // inactive.
        ASSERT_EQ(inactive.size(), 1u);
        EXPECT_EQ(inactive[0]["kind"], "declined");
    }

    TEST_F(TwoAccounts, JobRolesContactsAndFreeBusyBetweenMembers)
    {
        ASSERT_EQ(invite_and_accept(), workspace);
        // The query is in capitals and the address in lower case, so the search has to ignore
        // case. Ben has no name set, which comes back as null and not as an empty string.
        auto contacts = ana->call("team_contacts", { { "q", "BEN" } });
        ASSERT_TRUE(contacts) << contacts.error();
        EXPECT_EQ(*contacts, (Json::array({ { { "email", "ben@teams.test" }, { "name", nullptr } } })));
        EXPECT_EQ(*ana->call("team_contacts", { { "q", "zz" } }), Json::array());

        // Kept in a variable because the same object must come back unchanged twice: from Ben's
        // own settings and from the free/busy answer.
        Json hours { { "tz", "Europe/Madrid" }, { "workStart", "08:30" }, { "workEnd", "16:00" }, { "workDays", { 1, 2, 3, 4 } } };
        auto before = ben->call("get_my_availability");
        ASSERT_TRUE(before) << before.error();
        EXPECT_EQ((*before)["isDefault"], true);
        ASSERT_TRUE(ben->call("set_my_availability", { { "availability", hours } }));
        auto after = ben->call("get_my_availability");
        EXPECT_EQ((*after)["availability"], hours);
        EXPECT_EQ((*after)["isDefault"], false);
        auto refused = ben->call("set_my_availability", { { "availability", { { "tz", "Europe/Madrid" } } } });
        ASSERT_FALSE(refused);
        // rfind with position 0 tests how the text begins, so the wording after the 400 is left
        // open. The refused save must not replace the stored hours, which the free/busy answer
        // still shows below.
        EXPECT_EQ(refused.error().rfind("Couldn't save availability (400", 0), 0u) << refused.error();

        // Ana's pushed calendar entry is her busy time; Ben sees only times, in his window.
        auto freebusy = ben->call("team_freebusy",
            { { "workspaceId", workspace }, { "accountIds", { ana_id, ben_id, "stranger" } }, { "fromUnix", 1799990000 }, { "toUnix", 1800100000 } });
        ASSERT_TRUE(freebusy) << freebusy.error();
        // Three ids were asked for and "stranger" is dropped without an error. The others keep the
        // order of the request: Ana at 0, Ben at 1.
        ASSERT_EQ((*freebusy)["people"].size(), 2u) << *freebusy;
        // Json::array makes the outer list a list of intervals. The entry lies well inside the
        // window, starting 10000 seconds after fromUnix, so it is returned uncut.
        EXPECT_EQ((*freebusy)["people"][0]["busy"], (Json::array({ { 1800000000, 1800003600 } })));
        EXPECT_EQ((*freebusy)["people"][1]["availability"], hours);
        EXPECT_EQ(freebusy->dump().find("Kick-off"), std::string::npos);
        // An unknown workspace is refused even with no ids to look up, so an empty list does not
        // skip the membership check.
        auto outsider = ana->call("team_freebusy", { { "workspaceId", "not-a-team" }, { "accountIds", Json::array() }, { "fromUnix", 0 }, { "toUnix", 1 } });
        ASSERT_FALSE(outsider);
        EXPECT_EQ(outsider.error(), "Couldn't load availability (403 Forbidden)");

        // The spaces around the role are trimmed before it is stored, so "  Designer " is listed
        // as "Designer".
        ASSERT_TRUE(ana->call("member_role_set", { { "workspaceId", workspace }, { "accountId", ben_id }, { "role", "  Designer " } }));
        EXPECT_EQ(*ana->call("member_roles_list", { { "workspaceId", workspace } }),
            (Json::array({ { { "accountId", ben_id }, { "role", "Designer" } } })));
        auto changed = ana->events_named("member-roles-changed");
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_EQ(Json::parse(changed[0].payload), workspace);
        // The job role travels like every synced row.
        EXPECT_EQ(ana->cell("SELECT count(*) FROM sync_outbox WHERE collection = 'member_roles'"), "1");
    }

    TEST_F(TwoAccounts, SharingASubWorkspaceGivesTheParentsTeamAccess)
    {
        ASSERT_EQ(invite_and_accept(), workspace);
        auto sub = ana->call("create_workspace", { { "input", { { "name", "Sub" }, { "parentId", workspace } } } });
        ASSERT_TRUE(sub) << sub.error();
        auto sub_id = (*sub)["id"].get<std::string>();
        // The service has to know the new sub-workspace before it can be shared, so the push comes
        // first.
        ASSERT_TRUE(ana->call("sync_push"));
        auto refused = ben->call("team_share_sub_cmd", { { "parentId", workspace }, { "subId", sub_id } });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Only the workspace owner or an admin can do that.");
        ASSERT_TRUE(ana->call("team_share_sub_cmd", { { "parentId", workspace }, { "subId", sub_id } }));
        auto memberships = ben->call("team_memberships");
        ASSERT_TRUE(memberships);
        // Ben accepted no second invitation: sharing alone adds the sub-workspace, listed after
        // its parent.
        ASSERT_EQ(memberships->size(), 2u) << *memberships;
        EXPECT_EQ((*memberships)[1]["workspaceId"], sub_id);
        EXPECT_EQ((*memberships)[1]["parentId"], workspace);
    }

    // The window layer's workspace services are what create_workspace calls, in the background,
    // for a sub-workspace under a parent that shares its sub-workspaces.
    TEST_F(TwoAccounts, TheWorkspaceServicesShareANewSubWorkspaceWithTheParentsTeam)
    {
        ASSERT_EQ(invite_and_accept(), workspace);
        auto sub = ana->call("create_workspace", { { "input", { { "name", "Auto" }, { "parentId", workspace } } } });
        ASSERT_TRUE(sub) << sub.error();
        auto sub_id = (*sub)["id"].get<std::string>();
        ASSERT_TRUE(ana->call("sync_push"));
        // Calls the service object directly instead of going through a command, with Ana's app
        // deciding whose account is used.
        windows::WindowLayerCalls calls(*ana->app);
        auto shared = calls.team_share_sub(workspace, sub_id);
        ASSERT_TRUE(shared) << shared.error();
        auto memberships = ben->call("team_memberships");
        ASSERT_TRUE(memberships);
        ASSERT_EQ(memberships->size(), 2u) << *memberships;
        EXPECT_EQ((*memberships)[1]["workspaceId"], sub_id);

        // The same call on Ben's app must be refused by his role, with the same sentence that
        // team_share_sub_cmd gives.
        windows::WindowLayerCalls theirs(*ben->app);
        auto refused = theirs.team_share_sub(workspace, sub_id);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Only the workspace owner or an admin can do that.");
    }

} // namespace
} // namespace tovelin::testing
