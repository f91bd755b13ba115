/*
 * Runs the membership step, the upload backfill, the refused-row heal and the mail poll against an
 * install's own database and a test HTTP service, then reads the outcome back as SQL text, log
 * lines, events and recorded requests. Besides the rows, the tests check the stored markers that
 * decide whether work is done again. Seeding by SQL wakes the change triggers, so where a test
 * checks the queue its seed ends by clearing sync_outbox; what is queued later then comes from the
 * sync code. The mail tests that wait move the install's clock by hand.
 */
#include "sync/cloud_backfill.h"
#include "sync/cloud_mail.h"
#include "sync/cloud_members.h"
#include "sync/cloud_round_fixture.h"
#include "support/db_steps.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class CloudMembers : public CloudRoundFixture { };

    TEST_F(CloudMembers, AMemberWorkspaceLosesItsFinancialsOnceWithNothingQueued)
    {
        // The amount, the deal and the expense must exist first, or the checks below would pass
        // with no scrub at all. The outbox is emptied last because these inserts queue changes
        // themselves.
        exec("INSERT INTO workspaces (id, name) VALUES ('w9', 'Theirs');"
             "INSERT INTO billing_settings (workspace_id, retainer_minor) VALUES ('w9', 5000);"
             "INSERT INTO deals (id, workspace_id, title) VALUES ('d1', 'w9', 'Big');"
             "INSERT INTO expenses (id, workspace_id, date_unix) VALUES ('e1', 'w9', 1);"
             "DELETE FROM sync_outbox;");
        service.script("GET", "/v1/teams/memberships", 200, { { "memberships", Json::array({ { { "workspaceId", "w9" }, { "role", "member" } } }) } });
        quiet_service();
        ASSERT_TRUE(sync::run_member_block(app(), "token-1", "acct-1"));
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'fin_scrub:acct-1'"), "1");
        // The settings row stays and only its amount becomes NULL, which text() gives as <null>;
        // deals and expenses lose whole rows.
        EXPECT_EQ(text("SELECT retainer_minor FROM billing_settings WHERE workspace_id = 'w9'"), "<null>");
        EXPECT_EQ(text("SELECT count(*) FROM deals"), "0");
        EXPECT_EQ(text("SELECT count(*) FROM expenses"), "0");
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox"), "0");
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'member_backfill'"), "4");
        EXPECT_EQ(sync::member_role_of(app(), "w9"), "member");
        EXPECT_EQ(sync::member_role_of(app(), "mine"), std::nullopt);
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'owner_band_purge:acct-1'"), "1");
    }

    TEST_F(CloudMembers, EachNewPlainMembershipIsScrubbedEvenAfterTheFirstRound)
    {
        // Starts with the member backfill already marked done, so the scrubs seen below come from
        // the memberships and not from that one-time work.
        exec("INSERT INTO sync_state (key, value) VALUES ('member_backfill', '4');"
             "INSERT INTO workspaces (id, name) VALUES ('w9', 'Theirs');"
             "DELETE FROM sync_outbox;");
        // A fatal assertion in a lambda leaves only the lambda, so callers wrap each round in
        // ASSERT_NO_FATAL_FAILURE to stop the test. The reset drops the scripts of the round
        // before, so each round gets its own memberships.
        auto round = [&](Json memberships) {
            service.reset();
            service.script("GET", "/v1/teams/memberships", 200, { { "memberships", std::move(memberships) } });
            quiet_service();
            ASSERT_TRUE(sync::run_member_block(app(), "token-1", "acct-1"));
        };
        // Puts the figures back whether or not the last round scrubbed them, hence REPLACE. It
        // clears the outbox too, so its own writes don't count in the last check.
        auto money = [&] {
            exec("INSERT OR REPLACE INTO billing_settings (workspace_id, retainer_minor, bill_rate_minor) VALUES ('w9', 5000, 900);"
                 "INSERT OR REPLACE INTO expenses (id, workspace_id, date_unix) VALUES ('e1', 'w9', 1);"
                 "DELETE FROM sync_outbox;");
        };
        // Packs retainer, bill rate and number of expenses into one string: untouched figures read
        // 5000:900:1, scrubbed ones none:0:0, as the retainer becomes NULL but the rate 0. Without
        // COALESCE, joining a NULL with || would make the whole string NULL.
        auto scrubbed = [&] { return text("SELECT COALESCE(retainer_minor, 'none') || ':' || bill_rate_minor || ':' || (SELECT count(*) FROM expenses) FROM billing_settings"); };
        Json const member = Json::array({ { { "workspaceId", "w9" }, { "role", "member" } } });
        Json const admin = Json::array({ { { "workspaceId", "w9" }, { "role", "admin" } } });

        ASSERT_NO_FATAL_FAILURE(round(Json::array())); // the first round: no membership, the account's marker is stored
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'fin_scrub:acct-1'"), "1");
        money();
        ASSERT_NO_FATAL_FAILURE(round(member)); // joined later as a plain member
        EXPECT_EQ(scrubbed(), "none:0:0");
        money();
        ASSERT_NO_FATAL_FAILURE(round(member)); // once per membership, not every round
        EXPECT_EQ(scrubbed(), "5000:900:1");
        // An admin keeps the figures, but this round must also forget the earlier scrub, or the
        // return to plain member below would leave them in place.
        ASSERT_NO_FATAL_FAILURE(round(admin));
        EXPECT_EQ(scrubbed(), "5000:900:1");
        ASSERT_NO_FATAL_FAILURE(round(member)); // made a plain member again
        EXPECT_EQ(scrubbed(), "none:0:0");
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox"), "0");
    }

    TEST_F(CloudMembers, CrmGrantsDecideWhichRowsAMemberKeepsAndARegrantFetchesThemAgain)
    {
        // w1 is the workspace with limited grants, w2 the one run as admin: d1 and d2 should go,
        // while d3 and c2 show that w2 is not touched.
        exec("INSERT INTO sync_state (key, value) VALUES ('member_backfill', '4');"
             "INSERT INTO workspaces (id, name) VALUES ('w1', 'Theirs'), ('w2', 'Run by me');"
             "INSERT INTO contacts (id, workspace_id, name) VALUES ('c1', 'w1', 'Kay'), ('c2', 'w2', 'Lou');"
             "INSERT INTO deals (id, workspace_id, title) VALUES ('d1', 'w1', 'A'), ('d2', 'w1', 'B'), ('d3', 'w2', 'Mine');"
             "DELETE FROM sync_outbox;");
        // The contacts grant stays on and only funnel changes, the grant that decides about deals.
        // The null permissions of w2 must not be read as having no grants.
        auto memberships = [](bool funnel) {
            return Json { { "memberships", Json::array({ { { "workspaceId", "w1" }, { "role", "reporting_only" },
                                                             { "permissions", { { "contacts", true }, { "funnel", funnel } } } },
                                               { { "workspaceId", "w2" }, { "role", "admin" }, { "permissions", nullptr } } }) } };
        };
        struct Step {
            std::string name;
            bool funnel;
            int pull_status;
            std::string deals;     // ids left, in order
            std::string contacts;  // marker of w1
            std::string funnel_marker;
            std::size_t pulls;     // backfill pulls of w1 so far
        };
        std::vector<Step> steps {
            // The first sight of the contacts grant fetches them once; the deals go at once.
            { "no funnel grant", false, 200, "d3", "1", "0", 1 },
            { "nothing new", false, 200, "d3", "1", "0", 1 },
            // The funnel grant comes back: a failed fetch leaves the marker for the next round.
            { "regrant, pull fails", true, 500, "d3", "1", "0", 2 },
            { "regrant, pull works", true, 200, "d3", "1", "1", 3 },
            { "granted and fetched", true, 200, "d3", "1", "1", 3 },
        };
        // Summed over the steps because service.reset() drops the recorded requests. The steps add
        // 1, 0, 1, 1 and 0 pulls, hence 1, 1, 2, 3, 3 in the table: a failed fetch is tried again,
        // a finished one is not.
        std::size_t pulls = 0;
        for (auto const& step : steps) {
            SCOPED_TRACE(step.name);
            service.reset();
            service.script("GET", "/v1/teams/memberships", 200, memberships(step.funnel));
            // A pull that works returns an empty page, so deals stay at d3 even after the regrant.
            // The marker and the request count prove the fetch, not restored rows.
            service.script("GET", "/v1/sync/pull", step.pull_status, step.pull_status == 200 ? page(Json::array(), 0) : Json { { "error", "x" } });
            // True even in the step whose pull answers 500: a failed backfill leaves its marker at
            // 0 but does not fail the block.
            ASSERT_TRUE(sync::run_member_block(app(), "token-1", "acct-1"));
            EXPECT_EQ(text("SELECT group_concat(id, ',') FROM (SELECT id FROM deals ORDER BY id)"), step.deals);
            EXPECT_EQ(text("SELECT group_concat(id, ',') FROM (SELECT id FROM contacts ORDER BY id)"), "c1,c2");
            EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'crm_bf:contacts:w1'"), step.contacts);
            EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'crm_bf:funnel:w1'"), step.funnel_marker);
            EXPECT_EQ(text("SELECT count(*) FROM sync_state WHERE key LIKE 'crm_bf:%:w2'"), "0"); // an admin's workspace is left alone
            for (auto const& request : service.requests_to("GET", "/v1/sync/pull"))
                pulls += request["query"].value("workspaceId", "") == "w1" && request["query"].value("since", "") == "0" ? 1 : 0;
            EXPECT_EQ(pulls, step.pulls);
        }
        EXPECT_TRUE(logged("sync: CRM enforce w1: 2 deals row(s) removed (no grant)"));
        EXPECT_TRUE(logged("sync: CRM grant on w1 - backfilling"));
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox WHERE collection IN ('deals', 'contacts')"), "0");
        // At 0 the change triggers are awake again; left set by the removals, the flag would keep
        // later edits out of the queue.
        EXPECT_EQ(text("SELECT applying FROM sync_ctl"), "0");
    }

    TEST_F(CloudMembers, AFailedRoleMapFetchSkipsTheRestAndKeepsTheMap)
    {
        sync::set_member_roles(app(), { { "w1", "admin" } });
        service.script("GET", "/v1/teams/memberships", 500, { { "error", "x" } });
        EXPECT_FALSE(sync::run_member_block(app(), "token-1", "acct-1"));
        EXPECT_EQ(sync::member_role_of(app(), "w1"), "admin");
        // Neither marker is written, so the skipped work stays due for a later round that does get
        // the memberships.
        EXPECT_EQ(text("SELECT count(*) FROM sync_state WHERE key LIKE 'fin_scrub:%' OR key = 'member_backfill'"), "0");
        EXPECT_TRUE(logged("sync: memberships fetch failed — memberships fetch failed: HTTP 500"));
    }

    TEST_F(CloudMembers, ANewMembershipWithoutALocalWorkspaceIsBackfilledOncePerRun)
    {
        exec("INSERT INTO sync_state (key, value) VALUES ('member_backfill', '4')");
        service.script("GET", "/v1/teams/memberships", 200,
            { { "memberships", Json::array({ { { "workspaceId", "w5" }, { "role", "admin" } } }) } });
        // The last argument limits this answer to one use. The failed attempt still counts as this
        // run's only one, which the request count at the end shows.
        service.script("GET", "/v1/sync/pull", 500, { { "error", "x" } }, 1);
        quiet_service();
        ASSERT_TRUE(sync::run_member_block(app(), "token-1", "acct-1"));
        EXPECT_TRUE(logged("sync: new membership w5 has no local workspaces row (member sweep this run: skipped) - backfilling"));
        EXPECT_TRUE(logged("sync: grant backfill w5 failed — pull failed: HTTP 500"));
        ASSERT_TRUE(sync::run_member_block(app(), "token-1", "acct-1"));
        EXPECT_EQ(service.requests_to("GET", "/v1/sync/pull").size(), 1u); // not tried again in this run
    }

    TEST_F(CloudMembers, TheUploadBackfillFollowsTheFirstPull)
    {
        exec("INSERT INTO tags (id, user_id, name) VALUES ('t1', 'local', 'a'), ('t2', 'local', 'b'); DELETE FROM sync_outbox;");
        auto run = [&] { return sync::sync_backfill(app(), db()); };
        // Until first_pull is recorded, the backfill can't tell whether the account already has
        // data in the cloud. It queues nothing and must not mark itself done, or the run below
        // would return 0 as well.
        EXPECT_EQ(run(), 0u); // the first pull has not happened
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox"), "0");
        exec("INSERT INTO sync_state (key, value) VALUES ('first_pull', 'empty')");
        // Counts four tables the backfill must cover. Other tables may add rows, so this is only a
        // lower bound, while the returned number must match the outbox exactly.
        auto total = std::stoull(text("SELECT (SELECT count(*) FROM workspaces) + (SELECT count(*) FROM tags) + "
                                      "(SELECT count(*) FROM categories) + (SELECT count(*) FROM account_prefs)"));
        auto queued = run();
        ASSERT_TRUE(queued) << queued.error();
        EXPECT_GE(*queued, 2u);
        EXPECT_EQ(*queued, std::stoull(text("SELECT count(*) FROM sync_outbox")));
        EXPECT_GE(*queued, total);
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'backfilled'"), "3");
        EXPECT_EQ(run(), 0u);

        // The same database, now as an account whose first pull brought data. The done marker has
        // to go as well, or the run would return 0 for being finished and prove nothing about
        // had-data.
        exec("DELETE FROM sync_outbox; UPDATE sync_state SET value = 'had-data' WHERE key = 'first_pull'; DELETE FROM sync_state WHERE key = 'backfilled'");
        EXPECT_EQ(run(), 0u);
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'backfilled'"), "3");
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'derived_ws_repair'"), "1");
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox"), "0");
        EXPECT_TRUE(logged("sync: backfill not needed - this account already lives in the cloud, nothing on this computer pre-dates it"));
    }

    TEST_F(CloudMembers, TheRefusedRowHealWaitsForTheRoleMapAndQueuesYoungOwnedWorkspacesAtBirth)
    {
        // 44 and 46 days put two owned workspaces on either side of the heal's age limit. The
        // third is young enough, so only its role in the map can keep c3 out.
        exec("INSERT INTO workspaces (id, name, created_at) VALUES ('young', 'Y', datetime('now', '-44 days')),"
             "('old', 'O', datetime('now', '-46 days')), ('theirs', 'T', datetime('now', '-1 days'));"
             "INSERT INTO contacts (id, workspace_id, name) VALUES ('c1', 'young', 'A'), ('c2', 'old', 'B'), ('c3', 'theirs', 'C');"
             "DELETE FROM sync_outbox;");
        // With no role map, an owned workspace can't be told from a joined one. The heal must do
        // nothing and store no marker either, or this early call would use up its single run.
        sync::heal_refused_rows(app());
        EXPECT_EQ(text("SELECT count(*) FROM app_settings WHERE key = 'refused_rows_heal_v1'"), "0");
        sync::set_member_roles(app(), { { "theirs", "member" } });
        sync::heal_refused_rows(app());
        EXPECT_EQ(text("SELECT group_concat(collection || ':' || id) FROM sync_outbox"), "contacts:c1");
        // The queued row carries the creation time of its workspace, not the time of the heal.
        EXPECT_EQ(text("SELECT updated_at = (SELECT datetime(created_at) FROM workspaces WHERE id = 'young') FROM sync_outbox"), "1");
        EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'refused_rows_heal_v1'"), "1");
        exec("DELETE FROM sync_outbox");
        sync::heal_refused_rows(app());
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox"), "0");
    }

    class CloudMail : public CloudRoundFixture { };

    TEST_F(CloudMail, TheInboxIsFiledAcknowledgedAndPolledAtMostOnceAMinute)
    {
        // The stored address has capitals and outer spaces while the sender is written plainly, so
        // filing e1 under k1 depends on folding the stored one.
        exec("INSERT INTO contacts (id, workspace_id, name, email) VALUES ('k1', 'w1', 'Kay', ' Kay@Client.test ')");
        Json emails = Json::array({
            { { "id", "e1" }, { "from", "kay@client.test" }, { "to", { "in-x@in.tovelin.test" } }, { "subject", "Hi" }, { "text", "Body" },
                { "sentAt", "2024-05-01T10:00:00Z" }, { "attachments", Json::array({ { { "name", "a.pdf" } } }) } },
            { { "id", "e2" }, { "from", "stranger@else.test" }, { "to", { "in-x@in.tovelin.test" } } },
        });
        service.script("GET", "/v1/mail/inbox", 200, { { "emails", emails } });
        service.script("GET", "/v1/mail/address", 200, { { "address", "in-x@In.Tovelin.test" }, { "senders", Json::array() } });
        service.script("POST", "/v1/mail/ack", 200, Json::object());
        sync::mail::mail_tick(app(), "token-1");
        // Each entry reads id/workspace/direction. A known sender's e-mail is named after e-mail
        // and contact; an unknown sender's goes to the tray with no workspace, shown as a dash.
        EXPECT_EQ(text("SELECT group_concat(id || '/' || COALESCE(workspace_id, '-') || '/' || direction, ' ') FROM contact_emails ORDER BY id"),
            "cem-e1-k1/w1/in cem-e2-tray/-/in");
        // 10:00 UTC on 1 May 2024 in Unix seconds: 1714521600 at midnight plus 36000.
        EXPECT_EQ(text("SELECT sent_at FROM contact_emails WHERE id = 'cem-e1-k1'"), "1714557600");
        auto acks = service.requests_to("POST", "/v1/mail/ack");
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_EQ(acks[0]["body"], R"({"ids":["e1","e2"]})");
        EXPECT_EQ(install->payloads("contact-emails-changed"), std::vector<std::string> { R"({"filed":1,"trayed":1})" });
        EXPECT_TRUE(logged("mail: filed 1, trayed 1"));
        EXPECT_EQ(acks[0]["headers"].count("x-tovelin-version"), 0u);

        install->clock.advance(59s);
        sync::mail::mail_tick(app(), "token-1");
        EXPECT_EQ(service.requests_to("GET", "/v1/mail/inbox").size(), 1u);
        install->clock.advance(1s);
        sync::mail::mail_tick(app(), "token-1"); // the same mail again adds nothing and says nothing
        EXPECT_EQ(service.requests_to("GET", "/v1/mail/inbox").size(), 2u);
        EXPECT_EQ(install->events("contact-emails-changed"), 1u);
        // E-mails already stored are acknowledged again, so a lost acknowledgement can't leave
        // them waiting on the service for good.
        EXPECT_EQ(service.requests_to("POST", "/v1/mail/ack").size(), 2u);
    }

    TEST_F(CloudMail, ADisabledInboxWaitsTenMinutesAndOtherFailuresAMinute)
    {
        // Each answer serves one poll, in this order: 503 at 0 s, 404 at 600 s, 200 at 660 s. The
        // 503 means a disabled inbox, so it is not logged as a failure and sets the longer wait.
        service.script("GET", "/v1/mail/inbox", 503, nullptr, 1);
        service.script("GET", "/v1/mail/inbox", 404, nullptr, 1);
        service.script_text("GET", "/v1/mail/inbox", 200, R"({"emails":[{"id":"e1"}]})", 1);
        sync::mail::mail_tick(app(), "token-1");
        EXPECT_FALSE(logged("mail: poll failed"));
        install->clock.advance(599s);
        sync::mail::mail_tick(app(), "token-1");
        EXPECT_EQ(service.requests_to("GET", "/v1/mail/inbox").size(), 1u);
        install->clock.advance(1s);
        sync::mail::mail_tick(app(), "token-1");
        EXPECT_TRUE(logged("mail: poll failed - inbox HTTP 404"));
        install->clock.advance(60s);
        sync::mail::mail_tick(app(), "token-1");
        EXPECT_FALSE(logged("mail: poll failed - error"));
        EXPECT_TRUE(logged("mail: e-mail e1 skipped - missing field `from`"));
        EXPECT_EQ(text("SELECT count(*) FROM contact_emails"), "0");
        EXPECT_TRUE(service.requests_to("POST", "/v1/mail/ack").empty());
    }

    // The database's work is counted on every connection the install opens after it.
    class CloudMailCost : public CloudRoundFixture {
    protected:
        CountedSteps counted;
    };

    // An e-mail is filed by its addresses, not by a read of every contact's address: a poll files
    // its whole page under one hold of the lock, so with twenty times the contacts an e-mail costs
    // about the same. The addresses still match as the scan matched them (case and spaces folded,
    // every contact holding one, only those).
    TEST_F(CloudMailCost, AnEMailCostsItsAddressesNotTheContacts)
    {
        auto add_contacts = [&](int from, int count) {
            exec(fmt::format("WITH RECURSIVE n(i) AS (SELECT {0} UNION ALL SELECT i + 1 FROM n WHERE i < {1}) "
                             "INSERT INTO contacts (id, workspace_id, name, email) SELECT 'f' || i, 'w1', 'Filler ' || i, 'filler' || i || '@else.test' FROM n",
                from, from + count - 1));
        };
        // k1 and k2 hold one address in two workspaces and must both match; k3 is only a near
        // miss, and k4 has no address.
        exec("INSERT INTO contacts (id, workspace_id, name, email) VALUES ('k1', 'w1', 'Kay', ' Kay@Client.test '), "
             "('k2', 'w2', 'Kay again', 'kay@client.test'), ('k3', 'w1', 'Kayla', 'kayla@client.test'), ('k4', 'w1', 'No address', NULL)");
        int sent = 0;
        auto file = [&] {
            sync::mail::InboxEmail email;
            email.id = fmt::format("e{}", ++sent);
            email.from = "KAY@client.test";
            email.to = { "in-x@in.tovelin.test", "nobody@else.test" };
            auto guard = db().db.lock_or_error();
            EXPECT_TRUE(guard);
            // Reset once the lock is held and read right after the ingest, so the checks' own
            // queries are not counted.
            CountedSteps::reset();
            auto counts = sync::mail::ingest_one(guard->connection(), email, {}, "in.tovelin.test", 1'700'000'000, [](std::string const&) { return true; });
            auto steps = CountedSteps::read();
            EXPECT_TRUE(counts) << (counts ? "" : counts.error());
            if (counts) {
                EXPECT_EQ(counts->first, 2u);
            }
            return steps;
        };
        add_contacts(0, 200);
        auto few = file();
        add_contacts(200, 4'000);
        auto many = file();
        EXPECT_EQ(text("SELECT group_concat(id, ' ') FROM (SELECT id FROM contact_emails ORDER BY id)"), "cem-e1-k1 cem-e1-k2 cem-e2-k1 cem-e2-k2");
        // A scan would break this limit: at one step a contact, fixed costs aside, it takes 204
        // steps and then 4,204, against 2 * 204 + 2,000 = 2,408. The added 2,000 leaves room for
        // small differences.
        EXPECT_LT(many, 2 * few + 2'000) << few << " steps among 204 contacts, " << many << " among 4,204";
    }

    // Mail waiting in the stand-in's own inbox of a real account, some of it broken.
    TEST_F(CloudMail, ABrokenEMailIsSkippedAndReportedAndTheRestIsFiled)
    {
        service.create_verified_account("me@x.test", "long password 1");
        auto session = stand_in_session(service, "me@x.test", "long password 1");
        exec("INSERT INTO contacts (id, workspace_id, name, email) VALUES ('k1', 'w1', 'Kay', 'kay@client.test')");
        auto deliver = [&](Json message) {
            auto answer = service.admin().Post("/__test/mail", Json { { "email", "me@x.test" }, { "message", std::move(message) } }.dump(), "application/json");
            ASSERT_TRUE(answer && answer->status == 200);
        };
        deliver({ { "id", "m1" }, { "from", "kay@client.test" }, { "subject", "First" } });
        deliver({ { "id", "m2" }, { "subject", "No sender" } });
        // A number as subject fails while the e-mail is parsed. m5 parses, but its 2001 characters
        // are one over the limit, so it fails later, at ingest, with another log line.
        deliver({ { "id", "m3" }, { "from", "kay@client.test" }, { "to", { "me@x.test" } }, { "subject", 42 } });
        deliver({ { "id", "m4" }, { "from", "stranger@else.test" }, { "subject", "Last" } });
        deliver({ { "id", "m5" }, { "from", "kay@client.test" }, { "subject", std::string(2001, 's') } });

        sync::mail::mail_tick(app(), session.token);
        EXPECT_EQ(text("SELECT group_concat(id, ' ') FROM (SELECT id FROM contact_emails ORDER BY id)"), "cem-m1-k1 cem-m4-tray");
        EXPECT_TRUE(logged("mail: e-mail m2 skipped - missing field `from`"));
        EXPECT_TRUE(logged("mail: e-mail m3 skipped - invalid type for `subject`, expected a string"));
        EXPECT_TRUE(logged("mail: ingest of m5 failed - Subject is longer than 2000 characters"));
        EXPECT_TRUE(logged("mail: filed 1, trayed 1"));
        EXPECT_FALSE(logged("mail: poll failed"));
        // The broken ones stay on the server, unacknowledged; the filed ones are gone from it.
        httplib::Headers headers { { "X-Session-Token", session.token } };
        auto left = service.admin().Get("/v1/mail/inbox", headers);
        ASSERT_TRUE(left && left->status == 200);
        auto waiting = Json::parse(left->body);
        std::vector<std::string> ids;
        for (auto const& email : waiting["emails"])
            ids.push_back(email.value("id", ""));
        EXPECT_EQ(ids, (std::vector<std::string> { "m2", "m3", "m5" }));
    }

} // namespace
} // namespace tovelin::testing
