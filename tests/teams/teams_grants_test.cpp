/*
 * Plays an owner and a member against each other to pin down what each role and grant lets
 * through. Ana invites Ben and sets his access, ben_member_round carries it to his device, and
 * then he acts either by raw HTTP, which tests the service alone, or by command, which tests the
 * refusal on the device. The outcome is read in three places: the answer, Ben's tables and outbox,
 * and what Ana holds after a pull. Tests with several cases reuse the same two people, so the
 * clean-up at the end of a case is part of its logic.
 */
#include "teams/teams_grants_fixture.h"

#include "calendar/calendar_due.h"
#include "calendar/calendar_zone.h"
#include "support/calendar_object.h"

#include "sync/cloud_members.h"
#include "sync/sync_session.h"

#include <httplib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

// A member reaches only what their role and grants allow: the commands refuse on the device, the
// stand-in filters pulls and refuses pushes for a member's own token, and financial settings that
// reached a member's device are scrubbed for every new plain membership.
namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;



    // Moves Ben through three levels of access and pulls after each: no grants, contacts only,
    // then the funnel only. The contact and the deal act as markers, the notes "secret" and the
    // amount 99990000, so that a leak shows whichever collection carries it.
    TEST_F(Grants, APullWithTheMembersTokenHoldsOnlyWhatItsGrantsAllow)
    {
        ASSERT_NO_FATAL_FAILURE(invite_and_accept("member"));
        auto pulled = ben_pull();
        EXPECT_EQ(pulled.count("contacts"), 0u);
        EXPECT_EQ(pulled.count("deals"), 0u);
        ASSERT_EQ(pulled["workspaces"].size(), 1u);
        EXPECT_EQ(pulled["workspaces"][0]["name"], "Client Ñandú");
        // Leaves out the workspace id, which is a different question to the service: everything
        // the account may see. The raw text is searched rather than the parsed collections, so the
        // values are caught even inside an unexpected field.
        auto raw = ben_http("GET", "/v1/sync/pull?since=0&limit=1000");
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->body.find("secret"), std::string::npos);
        EXPECT_EQ(raw->body.find("99990000"), std::string::npos);
        // Through the program too: the accept's download brought neither.
        EXPECT_EQ(ben->cell("SELECT count(*) FROM contacts") + "/" + ben->cell("SELECT count(*) FROM deals"), "0/0");

        // No member round is needed here, as ben_pull asks the service directly and the new grant
        // counts from the next request.
        set_access("member", { { "contacts", true } });
        pulled = ben_pull();
        ASSERT_EQ(pulled["contacts"].size(), 1u);
        EXPECT_EQ(pulled["contacts"][0]["notes"], "secret");
        EXPECT_EQ(pulled.count("deals"), 0u);

        // The grant is withdrawn and another given in one step: the contact has to vanish from a
        // pull that starts at zero, and the deal has to appear in it.
        set_access("reporting_only", { { "contacts", false }, { "funnel", true } });
        pulled = ben_pull();
        EXPECT_EQ(pulled.count("contacts"), 0u);
        ASSERT_EQ(pulled["deals"].size(), 1u);
        EXPECT_EQ(pulled["deals"][0]["value_minor"], 99990000);
        // The pulls above went past Ben's program, so his tables are still empty. This round sees
        // the funnel grant and fetches the deal that was pushed long before it, while the contact
        // stays out.
        ASSERT_NO_FATAL_FAILURE(ben_member_round());
        EXPECT_EQ(ben->cell("SELECT group_concat(title || ':' || value_minor) FROM deals"), "Rebrand:99990000");
        EXPECT_EQ(ben->cell("SELECT count(*) FROM contacts"), "0");
    }

    // Sends one batch of seven forbidden changes under two roles and expects each to be turned
    // down with its own reason. A final batch shows that the refusal is aimed at the change and
    // not at the member.
    TEST_F(Grants, TheStandInRefusesAMembersPushesBeyondItsRoleAndGrants)
    {
        ASSERT_NO_FATAL_FAILURE(invite_and_accept("member"));
        // The shared workspace row as Ben received it. The attempts below alter one field of this
        // copy, so the rest of the row cannot be the cause of a refusal.
        auto own_copy = ben_pull()["workspaces"].at(0);
        // Builds a change in the shape the push endpoint takes. A deletion carries a null payload
        // whatever was passed in, so the row is then named by collection and id alone.
        auto change = [&](std::string const& collection, std::string const& id, Json payload, bool deleted = false) {
            return Json { { "collection", collection }, { "id", id }, { "workspaceId", workspace }, { "deleted", deleted },
                { "payload", deleted ? Json(nullptr) : payload }, { "updatedAt", 1900000000 } };
        };
        auto renamed = own_copy;
        renamed["name"] = "Taken over";
        // Covers a new row, the deletion of an existing one, and edits of rows that belong to the
        // workspace as a whole. The order matters, because the expected reasons below are listed
        // in the same order.
        Json const refused_changes = Json::array({
            change("contacts", "c-new", { { "id", "c-new" }, { "workspace_id", workspace }, { "name", "Mallory" }, { "notes", "x" } }),
            change("contacts", contact_id, nullptr, true),
            change("deals", "d-new", { { "id", "d-new" }, { "workspace_id", workspace }, { "title", "Fake" }, { "value_minor", 1 }, { "stage", "won" } }),
            change("workspace_profile", workspace, { { "workspace_id", workspace }, { "address", nullptr }, { "phone", nullptr }, { "notes", "wiped" } }),
            change("workspaces", workspace, renamed),
            change("member_roles", workspace + ":" + ben_id,
                { { "id", workspace + ":" + ben_id }, { "workspace_id", workspace }, { "account_id", ben_id }, { "role", "Boss" } }),
            change("categories", "cat-x", { { "id", "cat-x" }, { "workspace_id", workspace }, { "name", "Mine" }, { "chargeable", 1 } }),
        });
        for (auto const* role : { "member", "reporting_only" }) {
            SCOPED_TRACE(role);
            // The kpi grant is real but covers none of the seven changes, so holding some grant
            // must not open the others.
            set_access(role, { { "kpi", true } });
            auto reply = ben_http("POST", "/v1/sync/push", { { "changes", refused_changes } });
            ASSERT_TRUE(reply && reply->status == 200);
            auto rejected = Json::parse(reply->body)["rejected"];
            // Stops the role here if the number differs, and prints the reply, since a change
            // missing from the list was accepted.
            ASSERT_EQ(rejected.size(), refused_changes.size()) << reply->body;
            std::vector<std::string> reasons;
            for (auto const& each : rejected)
                reasons.push_back(each["collection"].get<std::string>() + ":" + each["reason"].get<std::string>());
            // Two kinds of refusal are told apart: no_grant for contacts, deals and the client
            // profile, which a grant could open, and not_authorized for the workspace row, role
            // titles and categories, which stay with the owner and admins.
            EXPECT_EQ(reasons, (std::vector<std::string> { "contacts:no_grant", "contacts:no_grant", "deals:no_grant", "workspace_profile:no_grant",
                                   "workspaces:not_authorized", "member_roles:not_authorized", "categories:not_authorized" }));
            EXPECT_EQ(ana_after_pull(), ana_as_pushed());
        }

        // The device's own column of the shared row (its window place) still goes through, and
        // with the grant the contact does too and reaches the owner.
        set_access("member", { { "contacts", true } });
        // Only win_x differs from the pulled row. The same collection was refused above for a
        // changed name, so the service has to look at which columns changed and not just at the
        // collection.
        auto moved = own_copy;
        moved["win_x"] = 40;
        // The second change is the first entry of the refused list, sent again unaltered. Nothing
        // but the contacts grant has changed, so its acceptance now is due to the grant.
        auto reply = ben_http("POST", "/v1/sync/push", { { "changes", Json::array({ change("workspaces", workspace, moved), refused_changes[0] }) } });
        ASSERT_TRUE(reply && reply->status == 200);
        EXPECT_EQ(Json::parse(reply->body)["rejected"], Json::array()) << reply->body;
        EXPECT_EQ(ana_after_pull(), "Client Ñandú | Kay:secret,Mallory:x | Rebrand:99990000 | 1 Calle Mayor:+34 600:Ana's notes | 0 | 0");
    }

    // Here the device itself has to refuse, before anything is queued. Waiting for the service
    // would leave Ben with a local change that Ana never gets.
    TEST_F(Grants, TheProgramsCommandsRefuseAPlainMemberAndNothingReachesTheOwner)
    {
        ASSERT_NO_FATAL_FAILURE(invite_and_accept("member"));
        // The commands decide by the role and grants stored on Ben's device, so those are brought
        // up to date first.
        ASSERT_NO_FATAL_FAILURE(ben_member_round());
        struct Case {
            char const* command;
            Json args;
            char const* message;
        };
        auto const contacts = "You don't have access to this workspace's contacts. Ask its owner to grant it.";
        auto const manage = "Only the owner or an admin of this workspace can change it.";
        // Each row holds a command, complete arguments and the exact sentence shown to the user.
        // The arguments name real ids, so the answer is about access and not about a missing row.
        // Deleting the workspace has its own sentence because that right is the owner's alone, not
        // an admin's.
        std::vector<Case> const cases = {
            { "contact_save", { { "input", { { "workspaceId", workspace }, { "firstName", "Mallory" } } } }, contacts },
            { "deal_save", { { "input", { { "workspaceId", workspace }, { "title", "Fake" }, { "stage", "won" }, { "valueMinor", 1 } } } },
                "You don't have access to this workspace's pipeline. Ask its owner to grant it." },
            { "contacts_profile_set", { { "profile", { { "workspaceId", workspace }, { "notes", "wiped" } } } }, contacts },
            { "member_role_set", { { "workspaceId", workspace }, { "accountId", ana_id }, { "role", "Intern" } }, manage },
            { "rename_workspace", { { "id", workspace }, { "name", "Taken over" } }, manage },
            { "update_workspace_props", { { "id", workspace }, { "name", "Taken over" }, { "colour", "#000000" }, { "homepageUrl", "https://x.test/" } }, manage },
            { "set_workspace_password_sharing", { { "id", workspace }, { "mode", "approve" } }, manage },
            { "create_category", { { "workspaceId", workspace }, { "name", "Mine" }, { "chargeable", true }, { "global", false } }, manage },
            { "delete_workspace_permanently", { { "id", workspace } }, "Only the owner of this workspace can delete it." },
        };
        for (auto const& c : cases) {
            auto answer = ben->call(c.command, c.args);
            ASSERT_FALSE(answer) << c.command << " " << answer->dump();
            EXPECT_EQ(answer.error(), c.message) << c.command;
        }
        // Checked before the push, because a queued row that the service then refused would also
        // leave Ana's data unchanged and hide the fault in the command.
        EXPECT_EQ(ben->cell("SELECT count(*) FROM sync_outbox WHERE workspace_id = '" + workspace + "'"), "0");
        ASSERT_TRUE(ben->call("sync_push"));
        EXPECT_EQ(ana_after_pull(), ana_as_pushed());

        // A global category of Ben's own stays his to make.
        EXPECT_TRUE(ben->call("create_category", { { "workspaceId", workspace }, { "name", "Mine" }, { "chargeable", true }, { "global", true } }));

        // Given the contacts grant, the same save goes through and reaches Ana.
        set_access("member", { { "contacts", true } });
        // Ana's change is known to the service at once but to Ben's device only after this round;
        // without it the command below would still be refused.
        ASSERT_NO_FATAL_FAILURE(ben_member_round());
        auto saved = ben->call("contact_save", { { "input", { { "workspaceId", workspace }, { "firstName", "Mallory" }, { "notes", "ok" } } } });
        ASSERT_TRUE(saved) << saved.error();
        ASSERT_TRUE(ben->call("sync_push"));
        EXPECT_EQ(ana_after_pull(), "Client Ñandú | Kay:secret,Mallory:ok | Rebrand:99990000 | 1 Calle Mayor:+34 600:Ana's notes | 0 | 0");
    }

    // Guards the moment when the clean-up of money figures has already run once for the account
    // and a new plain membership comes later. Ben goes from no membership to admin to member, and
    // the figures must arrive in the second stage and be gone in the third.
    TEST_F(Grants, AMembershipGainedAfterTheFirstRoundIsScrubbedOfTheOwnersMoney)
    {
        // The figures are in minor units: a retainer of 2,500.00, and hourly rates of 120.00 and
        // 80.00.
        ana->exec("INSERT INTO billing_settings (workspace_id, retainer_minor, bill_rate_minor, cost_rate_minor) VALUES ('" + workspace + "', 250000, 12000, 8000)");
        ana->exec("INSERT INTO billing_rates (id, user_id, workspace_id, person_id, bill_rate, currency) VALUES ('rate-1', 'local', '" + workspace + "', 'local', 95.5, 'EUR')");
        ASSERT_TRUE(ana->call("sync_push"));
        // Ben's first round: no membership yet, and the scrub has run in his database.
        ASSERT_NO_FATAL_FAILURE(ben_member_round());
        // The mark is kept per account and is already 1 before Ben belongs to the workspace. If it
        // alone decided, the later membership would be skipped and the figures would stay on his
        // device.
        ASSERT_EQ(ben->cell("SELECT value FROM sync_state WHERE key = 'fin_scrub:" + ben_id + "'"), "1");

        // He joins as an admin, who sees the money, and is later made a plain member.
        ASSERT_NO_FATAL_FAILURE(invite_and_accept("admin"));
        ASSERT_NO_FATAL_FAILURE(ben_member_round());
        // Confirms that the admin really received the money; without this the check after the
        // demotion would pass on an empty table.
        ASSERT_EQ(ben->cell("SELECT retainer_minor FROM billing_settings WHERE workspace_id = '" + workspace + "'"), "250000");
        set_access("member", nullptr);
        ASSERT_NO_FATAL_FAILURE(ben_member_round());
        // The retainer is cleared to NULL and the two rates are set to 0, so 250000, 12000 and
        // 8000 turn into "none:0:0". The row itself stays, since a missing row would not give this
        // text.
        EXPECT_EQ(ben->cell("SELECT COALESCE(retainer_minor, 'none') || ':' || bill_rate_minor || ':' || cost_rate_minor FROM billing_settings WHERE workspace_id = '"
                      + workspace + "'"),
            "none:0:0");
        EXPECT_EQ(ben->cell("SELECT COALESCE(bill_rate, 'none') FROM billing_rates WHERE id = 'rate-1'"), "none");
        // The scrub must not be queued like an ordinary edit, or the next push would send the
        // blanked figures back to the owner.
        EXPECT_EQ(ben->cell("SELECT count(*) FROM sync_outbox"), "0");
        // Nothing of it went back: Ana still has her figures.
        ASSERT_TRUE(ana->call("sync_pull"));
        EXPECT_EQ(ana->cell("SELECT retainer_minor FROM billing_settings WHERE workspace_id = '" + workspace + "'"), "250000");
    }

    // Runs the same list of writes under three roles. Rates and expenses need an admin, while
    // bookmarks and Stickies are open to a plain member and closed to reporting_only. Refused
    // writes are tried first and compared with a snapshot, then the allowed ones are run on the
    // same rows.
    TEST_F(Grants, RatesExpensesBookmarksAndStickiesFollowTheMembersRoleOnTheDevice)
    {
        ASSERT_NO_FATAL_FAILURE(invite_and_accept("member"));
        // Ben owns this second workspace. It serves as a target and as a false label in the writes
        // below, to see whether naming it gets round his role in Ana's.
        auto own = ben->call("create_workspace", { { "input", { { "name", "Ben's own" } } } });
        ASSERT_TRUE(own) << own.error();
        std::string const mine = (*own)["id"].get<std::string>();
        // What Ben's device holds of Ana's workspace, as a pull brings it (nothing queued).
        auto seed = [&] {
            // Fixed ids with INSERT OR REPLACE put the same rows back for each role. The outbox is
            // emptied last, so whatever the inserts queued does not count as something Ben did.
            ben->exec("INSERT OR REPLACE INTO billing_rates (id, user_id, workspace_id, person_id, category_id, effective_from, bill_rate, currency) "
                      "VALUES ('band-1', 'local', '" + workspace + "', '" + ben_id + "', '', '1970-01-01', 70, 'EUR');"
                      "INSERT OR REPLACE INTO expenses (id, workspace_id, date_unix, description, amount_minor, currency) VALUES ('exp-1', '" + workspace
                + "', 1750000000, 'Taxi', 4200, 'EUR');"
                  "INSERT OR REPLACE INTO stickies (id, workspace_id, name, url, position) VALUES ('st-1', '" + workspace + "', 'Brief', 'https://brief.test/', 0);"
                  "INSERT OR REPLACE INTO bookmarks (id, user_id, workspace_id, url, title, position, created_at) VALUES ('bm-1', 'local', '" + workspace
                + "', 'https://docs.test/', 'Docs', 0, 0);"
                  "DELETE FROM sync_outbox;");
        };
        // With an id this edits that expense, without one it adds a new one. The workspace is a
        // separate argument so that an edit can name a different workspace from the one the row is
        // in.
        auto expense = [&](std::optional<std::string> id, std::string const& in) {
            Json record { { "workspaceId", in }, { "dateUnix", 1750000000 }, { "description", "Lunch" }, { "amountMinor", 1999 }, { "billable", true }, { "currency", "EUR" } };
            if (id)
                record["id"] = *id;
            return Json { { "expense", record } };
        };
        struct Write {
            char const* command;
            Json args;
            bool money; // else bookmarks and Stickies
        };
        // An allowed role runs this list from top to bottom on the same rows. reorder_stickies
        // therefore comes after st-1 was moved and deleted, and move_node after bm-1 was deleted,
        // and both still have to answer without an error.
        std::vector<Write> const writes = {
            { "set_rate", { { "workspaceId", workspace }, { "billRate", 500 }, { "currency", "EUR" } }, true },
            { "set_rate", { { "workspaceId", workspace }, { "personId", ben_id }, { "billRate", 500 }, { "currency", "EUR" } }, true },
            { "delete_rate", { { "id", "band-1" } }, true },
            { "save_expense", expense(std::nullopt, workspace), true },
            { "save_expense", expense("exp-1", mine), true }, // moving Ana's expense into his own workspace
            { "delete_expense", { { "id", "exp-1" } }, true },
            { "set_billing_settings", { { "workspaceId", workspace }, { "settings", { { "retainerMinor", 1 }, { "incrementMinutes", 6 }, { "billingMode", "hourly" },
                                                                                  { "currency", "EUR" }, { "periodStart", "1" } } } },
                true },
            { "set_retainer_burn_pct", { { "workspaceId", workspace }, { "pct", 80 } }, true },
            { "add_sticky", { { "workspaceId", workspace }, { "name", "Mine" }, { "url", "https://mine.test/" } }, false },
            { "update_sticky", { { "id", "st-1" }, { "name", "Changed" }, { "url", "https://evil.test/" } }, false },
            { "move_sticky", { { "id", "st-1" }, { "targetWorkspaceId", mine } }, false },
            { "delete_sticky", { { "id", "st-1" } }, false },
            { "reorder_stickies", { { "workspaceId", workspace }, { "orderedIds", { "st-1" } } }, false },
            { "toggle_bookmark", { { "workspaceId", workspace }, { "url", "https://mine.test/" }, { "title", "Mine" } }, false },
            // Naming his own workspace does not reach a row of Ana's.
            { "rename_bookmark", { { "workspaceId", mine }, { "id", "bm-1" }, { "title", "Changed" } }, false },
            { "delete_bookmark", { { "workspaceId", mine }, { "id", "bm-1" } }, false },
            { "create_bookmark_folder", { { "workspaceId", workspace }, { "parentId", "other" }, { "title", "Mine" } }, false },
            { "move_node", { { "workspaceId", mine }, { "id", "bm-1" }, { "kind", "bookmark" }, { "parentId", "other" }, { "index", 0 } }, false },
        };
        auto const money = "Only the owner or an admin of this workspace can change its rates and expenses.";
        auto const links = "Your role in this workspace lets you view it but not change its bookmarks or Stickies.";
        // Expenses, Stickies and bookmarks are read across all workspaces with their workspace id,
        // so a row moved into Ben's own workspace shows as a difference. The seeded rows keep each
        // group_concat from being NULL, which would turn the whole text into NULL and hide
        // changes.
        auto held = [&] {
            return ben->cell("SELECT (SELECT group_concat(id || ':' || workspace_id || ':' || COALESCE(bill_rate, '-')) FROM billing_rates WHERE workspace_id = '" + workspace
                + "') || ' | ' || (SELECT group_concat(id || ':' || workspace_id || ':' || amount_minor) FROM expenses) || ' | ' || "
                  "(SELECT group_concat(id || ':' || workspace_id || ':' || name || ':' || url) FROM stickies) || ' | ' || "
                  "(SELECT group_concat(id || ':' || workspace_id || ':' || title) FROM bookmarks) || ' | ' || "
                  "(SELECT count(*) FROM bookmark_folders) || ' | ' || (SELECT count(*) FROM billing_settings WHERE workspace_id = '" + workspace + "')");
        };

        struct Role {
            char const* role;
            bool money;
            bool links;
        };
        // The two flags are the expected rights over money and over links: member false and true,
        // reporting_only neither, admin both.
        for (auto const& who : { Role { "member", false, true }, Role { "reporting_only", false, false }, Role { "admin", true, true } }) {
            SCOPED_TRACE(who.role);
            // All three roles get the same grants, so the difference in what is allowed comes from
            // the role alone.
            set_access(who.role, { { "contacts", true }, { "funnel", true } });
            ASSERT_NO_FATAL_FAILURE(ben_member_round());
            seed();
            // Taken after the seed and before the first attempt; the loop that follows runs
            // refused writes only, so nothing may differ from it. For the admin no write is
            // refused and the two readings are simply equal.
            auto const before = held();
            for (auto const& write : writes) {
                bool allowed = write.money ? who.money : who.links;
                if (allowed)
                    continue;
                auto answer = ben->call(write.command, write.args);
                ASSERT_FALSE(answer) << write.command << " " << write.args.dump() << " answered " << answer->dump();
                EXPECT_EQ(answer.error(), write.money ? money : links) << write.command;
            }
            EXPECT_EQ(held(), before);
            EXPECT_EQ(ben->cell("SELECT count(*) FROM sync_outbox WHERE workspace_id = '" + workspace + "'"), "0");
            // A second pass, because an allowed write changes the very rows that the snapshot
            // comparison needs untouched.
            for (auto const& write : writes) {
                bool allowed = write.money ? who.money : who.links;
                if (!allowed)
                    continue;
                auto answer = ben->call(write.command, write.args);
                EXPECT_TRUE(answer) << write.command << ": " << (answer ? "" : answer.error());
            }
            // Empties the tables the writes touched, so nothing carries over into the next role.
            // The outbox comes last in the list, which drops both the allowed writes and these
            // deletions before any push is made.
            ben->exec("DELETE FROM stickies; DELETE FROM bookmarks; DELETE FROM bookmark_folders; DELETE FROM expenses; DELETE FROM billing_rates; "
                      "DELETE FROM billing_settings; DELETE FROM sync_outbox;");
        }

        // A plain member's Sticky reaches Ana through the stand-in; his own workspace's money is his.
        set_access("member", nullptr);
        ASSERT_NO_FATAL_FAILURE(ben_member_round());
        ASSERT_TRUE(ben->call("add_sticky", { { "workspaceId", workspace }, { "name", "Shared brief" }, { "url", "https://brief.test/" } }));
        // The same command that was refused for Ana's workspace. The rule looks at the role in the
        // workspace being written, and in this one Ben is the owner.
        EXPECT_TRUE(ben->call("save_expense", expense(std::nullopt, mine)));
        EXPECT_TRUE(ben->call("set_rate", { { "workspaceId", mine }, { "billRate", 90 }, { "currency", "EUR" } }));
        ASSERT_TRUE(ben->call("sync_push"));
        ASSERT_TRUE(ana->call("sync_pull"));
        // Compares the complete list of names, so a Sticky called "Mine" that had slipped out
        // during the loop above would show here.
        EXPECT_EQ(ana->cell("SELECT group_concat(name) FROM stickies WHERE workspace_id = '" + workspace + "'"), "Shared brief");
    }

    // Tests the service alone: rows are pushed and pulled with raw tokens, and neither program's
    // database is involved. Each case compares what Ben can read, what he is refused, and what Ana
    // can then find.
    TEST_F(Grants, TheStandInHoldsCalendarEntriesAndFiledEmailsToTheMembersLevels)
    {
        ASSERT_NO_FATAL_FAILURE(invite_and_accept("member", { { "contacts", true }, { "calendar", "none" } }));
        // An e-mail has its text in "subject" and the calendar collections in "title". An override
        // also names its master entry, which ties it to cal-ana.
        auto change = [&](std::string const& collection, std::string const& id, std::string const& title) {
            Json payload { { "id", id }, { "workspace_id", workspace } };
            payload[collection == "contact_emails" ? "subject" : "title"] = title;
            if (collection == "calendar_overrides")
                payload["master_id"] = "cal-ana";
            return Json { { "collection", collection }, { "id", id }, { "workspaceId", workspace }, { "deleted", false }, { "payload", payload },
                { "updatedAt", 1900000000 } };
        };
        // Ana's own entry, its moved occurrence and an e-mail filed against her contact.
        {
            // Sent with Ana's token straight to the service, and the empty rejected list proves
            // that the three rows are there to be withheld or shown later.
            httplib::Client client(service.base());
            httplib::Headers headers { { "X-Session-Token", *sync::current_token(*ana->app) } };
            auto mail = change("contact_emails", "mail-ana", "Offer for Ñandú");
            mail["payload"]["contact_id"] = contact_id;
            Json body { { "changes", Json::array({ change("calendar_entries", "cal-ana", "Board meeting"), change("calendar_overrides", "ov-ana", "Board meeting moved"), mail }) } };
            auto reply = client.Post("/v1/sync/push", headers, body.dump(), "application/json");
            ASSERT_TRUE(reply && reply->status == 200);
            ASSERT_EQ(Json::parse(reply->body)["rejected"], Json::array()) << reply->body;
        }
        // The id is searched together with its quotation marks, so "cal-ben-1" would not be found
        // inside "cal-ben-10". The question goes to the service, as Ana's program has not pulled
        // any of these rows.
        auto ana_holds = [&](std::string const& id) {
            httplib::Client client(service.base());
            auto reply = client.Get("/v1/sync/pull?since=0&limit=1000&workspaceId=" + workspace, httplib::Headers { { "X-Session-Token", *sync::current_token(*ana->app) } });
            return reply && reply->status == 200 && reply->body.find("\"" + id + "\"") != std::string::npos;
        };

        struct Case {
            char const* name;
            Json permissions;
            bool sees_calendar;
            bool writes_calendar;
            bool sees_mail; // and files e-mails
        };
        // The defaults run in opposite directions: without a calendar level the member may read
        // and write entries, while e-mails stay closed until granted. "read" shows entries but
        // refuses changes, and "create" is enough here even to change Ana's entry.
        Case const cases[] = {
            { "calendar none, no e-mails grant", { { "contacts", true }, { "calendar", "none" } }, false, false, false },
            { "calendar read, e-mails grant", { { "contacts", true }, { "calendar", "read" }, { "emails", true } }, true, false, true },
            { "calendar rw", { { "contacts", true }, { "calendar", "rw" } }, true, true, false },
            { "no calendar level given", { { "contacts", true }, { "emails", true } }, true, true, true },
            { "reporting only, calendar create", { { "contacts", true }, { "calendar", "create" }, { "emails", true } }, true, true, true },
        };
        int round = 0;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // The role is taken from the start of the case's name, so a case whose label is
            // reworded may silently run under another role.
            set_access(std::string_view(c.name).starts_with("reporting") ? "reporting_only" : "member", c.permissions);
            auto pulled = ben_pull();
            // A collection missing from the pull is inserted as an empty list by [], which gives
            // the wanted answer "not found".
            auto has = [&](char const* collection, char const* id) {
                return std::ranges::any_of(pulled[collection], [&](Json const& payload) { return payload.value("id", "") == id; });
            };
            EXPECT_EQ(has("calendar_entries", "cal-ana"), c.sees_calendar);
            EXPECT_EQ(has("calendar_overrides", "ov-ana"), c.sees_calendar);
            EXPECT_EQ(has("contact_emails", "mail-ana"), c.sees_mail);
            auto raw = ben_http("GET", "/v1/sync/pull?since=0&limit=1000");
            ASSERT_TRUE(raw);
            // Cases with write access push a new title for cal-ana, but the override ov-ana is
            // left alone. Its "Board meeting moved" keeps this search meaningful in the cases that
            // follow.
            EXPECT_EQ(raw->body.find("Board meeting") != std::string::npos, c.sees_calendar);
            EXPECT_EQ(raw->body.find("Offer for") != std::string::npos, c.sees_mail);

            // Ben's own pushes: new rows and a change to Ana's entry.
            auto suffix = std::to_string(++round);
            auto mail = change("contact_emails", "mail-ben-" + suffix, "Ben's");
            mail["payload"]["contact_id"] = contact_id;
            // The e-mail stands last on purpose of the comparison below, where the calendar
            // refusals are listed first and its own is added behind them.
            Json const pushes = Json::array({ change("calendar_entries", "cal-ben-" + suffix, "Ben's"), change("calendar_overrides", "ov-ben-" + suffix, "Ben's"),
                change("calendar_entries", "cal-ana", "Taken over " + suffix), mail });
            auto reply = ben_http("POST", "/v1/sync/push", { { "changes", pushes } });
            ASSERT_TRUE(reply && reply->status == 200);
            std::vector<std::string> refused;
            auto const answered = Json::parse(reply->body);
            for (auto const& each : answered["rejected"])
                refused.push_back(each["id"].get<std::string>() + ":" + each["reason"].get<std::string>());
            std::vector<std::string> expected;
            // In the "calendar read, e-mails grant" case, round 2, this gives cal-ben-2, ov-ben-2
            // and cal-ana, each with no_grant, and nothing for the e-mail. With full access the
            // list stays empty.
            if (!c.writes_calendar)
                expected = { "cal-ben-" + suffix + ":no_grant", "ov-ben-" + suffix + ":no_grant", "cal-ana:no_grant" };
            if (!c.sees_mail)
                expected.push_back("mail-ben-" + suffix + ":no_grant");
            EXPECT_EQ(refused, expected) << reply->body;
            // Looks at the result from the owner's side too: a change left out of the rejected
            // list must really be stored, and a refused one must not be.
            EXPECT_EQ(ana_holds("cal-ben-" + suffix), c.writes_calendar);
            EXPECT_EQ(ana_holds("ov-ben-" + suffix), c.writes_calendar);
            EXPECT_EQ(ana_holds("mail-ben-" + suffix), c.sees_mail);
        }
    }

    // The calendar level and the e-mails grant bound what the program's own commands write: below
    // them a command is refused with its sentence and nothing reaches Ana; with them it goes
    // through and reaches her.
    TEST_F(Grants, TheProgramsCommandsFollowTheMembersCalendarLevelAndEmailsGrant)
    {
        auto board = ana->call("create_entry", { { "input", { { "workspaceId", workspace }, { "type", "event" }, { "title", "Board meeting" },
                                                              { "startUnix", 1900000000 }, { "endUnix", 1900003600 } } } });
        // Created and pushed before the invitation, so the entry is already part of the workspace
        // when Ben joins.
        ASSERT_TRUE(board) << board.error();
        std::string const board_id = (*board)["id"].get<std::string>();
        ASSERT_TRUE(ana->call("sync_push"));
        ASSERT_NO_FATAL_FAILURE(invite_and_accept("member", { { "contacts", true } }));
        // Pulls first, then puts three things in one text: entries as title, completion and
        // planned day, the number of overrides, and the filed subjects. Entries are sorted by
        // title to make the text independent of arrival order.
        auto ana_holds = [&] {
            EXPECT_TRUE(ana->call("sync_pull"));
            return ana->cell("SELECT (SELECT group_concat(title || ':' || COALESCE(completed_at, '-') || ':' || COALESCE(planned_date, '-'), ',') FROM "
                             "(SELECT * FROM calendar_entries WHERE workspace_id = '" + workspace + "' ORDER BY title)) || ' | ' || "
                             "(SELECT count(*) FROM calendar_overrides) || ' | ' || "
                             "COALESCE((SELECT group_concat(subject) FROM contact_emails WHERE workspace_id = '" + workspace + "'), '')");
        };
        auto const untouched = ana_holds();
        ASSERT_EQ(untouched, "Board meeting:-:- | 0 | ");
        // What Ben's device holds, as a pull brings it: Ana's entry and contact, and an e-mail in his tray.
        auto seed = [&] {
            // The entry is given what the commands need to have something to act on: a weekly rule
            // for changes to one occurrence, Ben among the attendees for respond_invite, and a
            // project and status for the board commands. The e-mail has neither workspace nor
            // contact, which is what places it in the tray. Clearing the outbox at the end drops
            // whatever these inserts queued.
            ben->exec("INSERT OR REPLACE INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, recurrence_rule, attendees, "
                      "project_id, status_id) VALUES ('" + board_id + "', 'local', '" + workspace + "', 'event', 'Board meeting', 1900000000, 1900003600, "
                      "'FREQ=WEEKLY', '[\"" + ben_id + "\"]', 'pr-1', 'st-1');"
                      "INSERT OR REPLACE INTO calendar_projects (id, user_id, workspace_id, name) VALUES ('pr-1', 'local', '" + workspace + "', 'Launch');"
                      "INSERT OR REPLACE INTO calendar_statuses (id, project_id, name) VALUES ('st-1', 'pr-1', 'Doing');"
                             "INSERT OR REPLACE INTO contacts (id, user_id, workspace_id, name, email) VALUES ('" + contact_id + "', 'local', '" + workspace
                + "', 'Kay', 'kay@client.test');"
                  "INSERT OR REPLACE INTO contact_emails (id, workspace_id, contact_id, from_addr, subject) VALUES ('tray-1', NULL, NULL, 'kay@client.test', 'Offer for Ñandú');"
                  "DELETE FROM sync_outbox;");
        };
        auto entry = [&](char const* title) {
            return Json { { "workspaceId", workspace }, { "type", "task" }, { "title", title }, { "plannedDate", "2030-03-04" } };
        };

        auto const none = "You don't have access to this workspace's calendar. Ask its owner to grant it.";
        auto const view_only = "Your access to this workspace's calendar is view only. Ask its owner for edit access.";
        auto const no_mail = "You don't have access to the e-mails filed in this workspace. Ask its owner to grant it.";
        struct Case {
            char const* name;
            char const* role;
            Json permissions;
            char const* calendar_refusal; // none when the calendar is written
            bool files_mail;
        };
        // Two rows hold odd values. The unknown calendar level "write" counts as view only and not
        // as full access, and an e-mails grant given as the text "rw" instead of true counts as no
        // grant.
        Case const cases[] = {
            { "calendar none", "member", { { "contacts", true }, { "calendar", "none" }, { "emails", true } }, none, true },
            { "calendar read", "member", { { "contacts", true }, { "calendar", "read" } }, view_only, false },
            { "unknown level", "member", { { "contacts", true }, { "calendar", "write" } }, view_only, false },
            { "e-mails grant as text", "reporting_only", { { "contacts", true }, { "calendar", "rw" }, { "emails", "rw" } }, nullptr, false },
            { "no level given", "member", { { "contacts", true }, { "emails", true } }, nullptr, true },
            { "reporting only with create", "reporting_only", { { "contacts", true }, { "calendar", "create" }, { "emails", true } }, nullptr, true },
        };
        // These two carry over from case to case, because what Ana has received stays with her
        // while Ben's tables are emptied.
        std::string expected_entries = "Board meeting:-:-";
        std::string expected_mail;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            set_access(c.role, c.permissions);
            ASSERT_NO_FATAL_FAILURE(ben_member_round());
            seed();
            struct Write {
                char const* command;
                Json args;
            };
            // The list goes through each way of touching the shared calendar, including the
            // indirect ones: deleting a project or a status would alter the entries assigned to
            // it. 1900604800 is 1900000000 plus 604800 seconds, the occurrence one week after the
            // first.
            std::vector<Write> const writes = {
                { "create_entry", { { "input", entry("Ben's task") } } },
                { "update_entry", { { "id", board_id }, { "input", entry("Taken over") } } },
                { "update_entry", { { "id", board_id }, { "input", entry("One moved") }, { "editScope", "this" }, { "occurrenceUnix", 1900000000 } } },
                { "complete_entry", { { "id", board_id }, { "done", true } } },
                { "move_entry", { { "id", board_id }, { "plannedDate", "2030-01-01" } } },
                { "defer_entry", { { "id", board_id }, { "toDate", "2030-01-02" } } },
                { "move_card", { { "entryId", board_id }, { "statusId", "st-done" } } },
                { "delete_status", { { "id", "st-1" } } },
                { "delete_project", { { "id", "pr-1" } } },
                { "respond_invite", { { "id", board_id }, { "accept", false } } },
                { "delete_entry", { { "id", board_id }, { "editScope", "this" }, { "occurrenceUnix", 1900604800 } } },
                { "delete_entry", { { "id", board_id } } },
            };
            if (c.calendar_refusal) {
                for (auto const& write : writes) {
                    auto answer = ben->call(write.command, write.args);
                    ASSERT_FALSE(answer) << write.command << " " << write.args.dump() << " answered " << answer->dump();
                    EXPECT_EQ(answer.error(), c.calendar_refusal) << write.command;
                }
                // Reads the fields the refused commands aimed at: title, completion, attendees,
                // project and status. An answer that refuses but has already changed the row would
                // be caught here.
                EXPECT_EQ(ben->cell("SELECT title || ':' || COALESCE(completed_at, '-') || ':' || attendees || ':' || project_id || ':' || status_id "
                                    "FROM calendar_entries WHERE workspace_id = '" + workspace + "'"),
                          "Board meeting:-:[\"" + ben_id + "\"]:pr-1:st-1");
                // The two counts are joined as text, so "11" means one project and one status.
                EXPECT_EQ(ben->cell("SELECT (SELECT count(*) FROM calendar_projects) || (SELECT count(*) FROM calendar_statuses)"), "11");
                EXPECT_EQ(ben->cell("SELECT count(*) FROM calendar_overrides"), "0");
            } else {
                // Ben's own task goes through each command; Ana's entry is left for the next case.
                auto made = ben->call("create_entry", { { "input", entry(c.name) } });
                // The case's name becomes the title, which ties the entry in Ana's list to its
                // case. It must not contain a comma, because the expected list is split at commas
                // further down.
                ASSERT_TRUE(made) << made.error();
                auto const id = (*made)["id"].get<std::string>();
                // The order counts: update_entry sets the planned day back to 2030-03-04, so
                // move_entry has to follow it for 2030-05-06 to be the final value.
                for (auto const& [command, args] : std::vector<std::pair<char const*, Json>> {
                         { "update_entry", { { "id", id }, { "input", entry(c.name) } } },
                         { "move_entry", { { "id", id }, { "plannedDate", "2030-05-06" } } },
                         { "complete_entry", { { "id", id }, { "done", true } } },
                     }) {
                    auto answer = ben->call(command, args);
                    EXPECT_TRUE(answer) << command << ": " << (answer ? "" : answer.error());
                }
                // Created and deleted before the push, so its title must not turn up in Ana's
                // list.
                auto doomed = ben->call("create_entry", { { "input", entry("Doomed") } });
                ASSERT_TRUE(doomed);
                EXPECT_TRUE(ben->call("delete_entry", { { "id", (*doomed)["id"] } }));
                // The completion time depends on the clock, so it is read from Ben's row. Ana must
                // then hold the same value, which also shows that it travelled unchanged.
                expected_entries += std::string(",") + c.name + ":" + ben->cell("SELECT completed_at FROM calendar_entries WHERE id = '" + id + "'") + ":2030-05-06";
            }

            auto filed = ben->call("mail_tray_file", { { "id", "tray-1" }, { "contactId", contact_id } });
            if (c.files_mail) {
                EXPECT_TRUE(filed) << filed.error();
                // Assigned and not appended: the tray e-mail has the same id in each case, so
                // filing it again replaces Ana's row and the subject is still listed once.
                expected_mail = "Offer for Ñandú";
            } else {
                ASSERT_FALSE(filed);
                EXPECT_EQ(filed.error(), no_mail);
                // Refusing is not enough; the e-mail must still lie in the tray without a contact.
                EXPECT_EQ(ben->cell("SELECT COALESCE(contact_id, 'tray') FROM contact_emails WHERE id = 'tray-1'"), "tray");
            }
            // Checked only when both kinds of write are closed, since an allowed one rightly
            // leaves a row waiting here.
            if (c.calendar_refusal && !c.files_mail) {
                EXPECT_EQ(ben->cell("SELECT count(*) FROM sync_outbox WHERE workspace_id = '" + workspace + "'"), "0");
            }
            ASSERT_TRUE(ben->call("sync_push"));
            // Sorted as Ana's query reads them: by title.
            std::vector<std::string> parts;
            // Splits at commas and takes the last piece too. With "a,b" the pieces start at 0 and
            // 2; the missing comma after "b" becomes the length 3, and the next start, 4, ends the
            // loop.
            for (std::size_t start = 0, comma; start <= expected_entries.size(); start = comma + 1) {
                comma = std::min(expected_entries.find(',', start), expected_entries.size());
                parts.push_back(expected_entries.substr(start, comma - start));
            }
            std::ranges::sort(parts);
            std::string sorted;
            for (auto const& part : parts)
                sorted += (sorted.empty() ? "" : ",") + part;
            EXPECT_EQ(ana_holds(), sorted + " | 0 | " + expected_mail);
            // Ben's device is emptied for the next case, and the outbox last, so these deletions
            // are not sent and Ana keeps what she received.
            ben->exec("DELETE FROM calendar_entries; DELETE FROM calendar_overrides; DELETE FROM calendar_projects; DELETE FROM calendar_statuses; "
                      "DELETE FROM contact_emails; DELETE FROM sync_outbox;");
        }
    }

    // The due scanner's "reminded" mark on the owner's entry is a write to her calendar like any
    // other: below the level that allows it the mark stays on the member's device (the reminder is
    // not shown twice) and nothing is queued that the service would refuse; with the level it is
    // queued as before.
    TEST_F(Grants, TheDueScannersMarkOnASharedEntryFollowsTheMembersCalendarLevel)
    {
        // The due pass needs the calendar subsystem, which Person does not add. Only Ben gets it,
        // as only his device runs the scanner here.
        add_calendar(*ben->app);
        auto const now = ben->app->clock().wall_seconds();
        // The start is 120 seconds ahead and the reminder comes 300 seconds before it, that is 180
        // seconds ago, so the first pass already finds it due.
        auto made = ana->call("create_entry", { { "input", { { "workspaceId", workspace }, { "type", "reminder" }, { "title", "Call Ñandú" },
                                                             { "startUnix", now + 120 }, { "remindOffsetMinutes", 5 } } } });
        ASSERT_TRUE(made) << made.error();
        auto const id = (*made)["id"].get<std::string>();
        ASSERT_TRUE(ana->call("sync_push"));
        ASSERT_NO_FATAL_FAILURE(invite_and_accept("member"));
        struct Case {
            char const* level;
            char const* queued; // what Ben's outbox holds of the workspace after the pass
        };
        Case const cases[] = { { "read", "" }, { "rw", "calendar_entries" } };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.level);
            set_access("member", { { "contacts", true }, { "calendar", c.level } });
            ASSERT_NO_FATAL_FAILURE(ben_member_round());
            ASSERT_TRUE(ben->call("sync_pull"));
            // Takes away a mark left by the previous case, so the entry is due again, and then
            // drops what this update queued. Only the scanner's own write can be in the outbox
            // afterwards.
            ben->exec("UPDATE calendar_entries SET notified_at = NULL WHERE id = '" + id + "'; DELETE FROM sync_outbox;");
            // The shell's list of notifications keeps growing over both cases, so each case counts
            // from here.
            auto const shown = ben->shell.notifications().size();
            ASSERT_TRUE(calendar::run_due_pass(*ben->app));
            ASSERT_EQ(ben->shell.notifications().size(), shown + 1);
            // The title is read from Ben's table because it changes: in the second case it is
            // already "Call Ñandú read", from the renaming at the end of the first.
            EXPECT_EQ(ben->shell.notifications().back().body,
                ben->cell("SELECT title FROM calendar_entries WHERE id = '" + id + "'") + " \u00b7 " + calendar::fmt_clock(now + 120));
            EXPECT_EQ(ben->cell("SELECT notified_at IS NOT NULL FROM calendar_entries WHERE id = '" + id + "'"), "1");
            // The mark is set on the device at both levels; the queue is where they differ. "read"
            // leaves it empty, and "rw" holds exactly one calendar_entries row.
            EXPECT_EQ(ben->cell("SELECT COALESCE(group_concat(collection), '') FROM sync_outbox WHERE workspace_id = '" + workspace + "'"), c.queued);
            // The next pass finds the mark and reminds no more, also after Ana changed the entry
            // and Ben's device took in her copy.
            ASSERT_TRUE(calendar::run_due_pass(*ben->app));
            // With "rw" this sends the mark and empties the queue, which the last check of the
            // case relies on.
            ASSERT_TRUE(ben->call("sync_push"));
            // The time and the offset stay the same and only the title changes, so the reminder is
            // no newer than the one already shown and must not be repeated.
            auto renamed = ana->call("update_entry", { { "id", id }, { "input", { { "workspaceId", workspace }, { "type", "reminder" },
                                                                               { "title", std::string("Call Ñandú ") + c.level }, { "startUnix", now + 120 },
                                                                               { "remindOffsetMinutes", 5 } } } });
            ASSERT_TRUE(renamed) << renamed.error();
            ASSERT_TRUE(ana->call("sync_push"));
            ASSERT_TRUE(ben->call("sync_pull"));
            // Proves that Ana's copy really replaced the row. If it had not arrived, the silence
            // of the next pass would say nothing about the mark surviving a pull.
            ASSERT_EQ(ben->cell("SELECT title FROM calendar_entries WHERE id = '" + id + "'"), std::string("Call Ñandú ") + c.level);
            ASSERT_TRUE(calendar::run_due_pass(*ben->app));
            EXPECT_EQ(ben->shell.notifications().size(), shown + 1);
            // After the third pass the queue is still empty, so the scanner did not write its mark
            // a second time.
            EXPECT_EQ(ben->cell("SELECT count(*) FROM sync_outbox WHERE workspace_id = '" + workspace + "'"), "0");
        }
    }

    // What a save writes beside its own row follows the same levels: a deal's follow-up task is a
    // calendar entry, and a contact's save files the tray's e-mails from its address. Without the
    // level or grant the deal or contact is saved and the rest is left as it was.
    TEST_F(Grants, ADealsTaskAndAContactsFiledEmailsFollowTheCalendarLevelAndEmailsGrant)
    {
        // Joins without any grants; each case below sets its own before it saves anything.
        ASSERT_NO_FATAL_FAILURE(invite_and_accept("member"));
        struct Case {
            char const* name;
            Json permissions;
            bool task;
            bool files;
        };
        // Both cases grant contacts and the funnel, so the two saves go through each time. Only
        // what they do on the side is expected to change, which the two flags state.
        Case const cases[] = {
            { "calendar read, no e-mails grant", { { "contacts", true }, { "funnel", true }, { "calendar", "read" } }, false, false },
            { "calendar rw and the e-mails grant", { { "contacts", true }, { "funnel", true }, { "calendar", "rw" }, { "emails", true } }, true, true },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            set_access("member", c.permissions);
            ASSERT_NO_FATAL_FAILURE(ben_member_round());
            // The sender's address is the one the new contact gets below, which is what links the
            // two. A plain INSERT is enough, because the e-mail table is emptied at the end of
            // each case.
            ben->exec("INSERT INTO contact_emails (id, workspace_id, contact_id, from_addr, subject) VALUES ('tray-2', NULL, NULL, 'lee@client.test', 'Hello');"
                      "DELETE FROM sync_outbox;");
            // The next step and its date are what turn into a calendar entry titled "Call Lee";
            // the answer is a success in both cases, even when no task may be written.
            auto deal = ben->call("deal_save", { { "input", { { "workspaceId", workspace }, { "title", "Renewal" }, { "stage", "lead" }, { "valueMinor", 500 },
                                                              { "currency", "EUR" }, { "nextStep", "Call Lee" }, { "nextStepDate", "2030-02-03" } } } });
            ASSERT_TRUE(deal) << deal.error();
            EXPECT_EQ(ben->cell("SELECT count(*) FROM calendar_entries WHERE deal_id = '" + (*deal)["id"].get<std::string>() + "'"), c.task ? "1" : "0");
            auto contact = ben->call("contact_save", { { "input", { { "workspaceId", workspace }, { "firstName", "Lee" }, { "email", "lee@client.test" } } } });
            ASSERT_TRUE(contact) << contact.error();
            // The comparison gives 1 when the e-mail is filed under the contact just saved, 0
            // under any other, and NULL, shown as "tray", while it has no contact. A wrong contact
            // is therefore told apart from none.
            EXPECT_EQ(ben->cell("SELECT COALESCE(contact_id = '" + (*contact)["id"].get<std::string>() + "', 'tray') FROM contact_emails WHERE id = 'tray-2'"),
                      c.files ? "1" : "tray");
            // The push also carries the deal and the contact, so Ana's counts below look for the
            // task's title and the e-mail's subject only.
            ASSERT_TRUE(ben->call("sync_push"));
            ASSERT_TRUE(ana->call("sync_pull"));
            EXPECT_EQ(ana->cell("SELECT count(*) FROM calendar_entries WHERE title = 'Call Lee'"), c.task ? "1" : "0");
            EXPECT_EQ(ana->cell("SELECT count(*) FROM contact_emails WHERE subject = 'Hello'"), c.files ? "1" : "0");
            // Contacts are not in this list, so the first Lee may still be there in the second
            // case; the check above goes by the id of the latest save and is not misled by it.
            ben->exec("DELETE FROM calendar_entries; DELETE FROM contact_emails; DELETE FROM deals; DELETE FROM sync_outbox;");
            // Ana's copies go as well, so her counts in the next case speak of that case alone,
            // and her cleared outbox keeps the deletions from reaching the service.
            ana->exec("DELETE FROM calendar_entries; DELETE FROM contact_emails; DELETE FROM sync_outbox;");
        }
    }

} // namespace
} // namespace tovelin::testing
