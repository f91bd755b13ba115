/*
 * Runs the `sync_push` command against a test service and checks what is sent and what remains in
 * `sync_outbox`. Changing a row queues it, the command sends the queue in batches, and the reply
 * decides for each record whether it leaves the queue or waits. Scripted replies bring about
 * refusals, failures and delays, and the recorded requests show what went out. Tests that change
 * rows during a push start it without waiting and drive the shell's loop themselves; the others
 * use the waiting `call`. The last tests cover pulling pushed records back, the first-round state
 * and pushing while signed out.
 */
#include "support/db_queries.h"
#include "support/db_steps.h"
#include "sync/cloud_fixture.h"
#include "sync/cloud_replies.h"
#include "sync/sync_fixture.h"

#include <thread>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    constexpr char const* EMAIL = "pusher@x.test";
    constexpr char const* PASSWORD = "a long enough password";

    // Signed in to an account of the stand-in, on the account's own database with the full schema.
    class CloudPush : public SyncFixture {
    protected:
        void SetUp() override
        {
            SyncFixture::SetUp();
            // The account has to exist and be verified before the sign-in, and the sign-in has to
            // succeed before `db()` is used on the account's own database.
            service.create_verified_account(EMAIL, PASSWORD);
            auto signed_in = sign_in(EMAIL, PASSWORD, false);
            ASSERT_TRUE(signed_in) << signed_in.error();
            // Emptying the queue and the service's record of requests last means that a test
            // counts only the changes and pushes it makes itself.
            exec("DELETE FROM sync_outbox");
            service.reset();
        }

        void exec(std::string const& sql) { exec_sql(db(), sql); }
        std::string text(std::string const& sql) { return cell_text(db(), sql); }

        // Ids are the prefix and a five-digit number, such as 't00001', so sorting them as text
        // gives numeric order. Calls within one test need different prefixes, because pushed tags
        // stay in their table and the ids would collide. The recursion starts with row 1
        // unconditionally, so `n` has to be at least 1.
        void add_tags(int n, std::string const& prefix = "t")
        {
            std::string sql = "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + std::to_string(n)
                + ") INSERT INTO tags (id, user_id, name) SELECT '" + prefix + "' || printf('%05d', i), 'local', 'Tag ' || i FROM k";
            exec(sql);
        }

        // Bodies come in the order of the requests and reach back to the last `service.reset()`.
        std::vector<Json> pushed_bodies()
        {
            std::vector<Json> bodies;
            for (auto const& request : service.requests_to("POST", "/v1/sync/push"))
                bodies.push_back(Json::parse(request["body"].get<std::string>()));
            return bodies;
        }

        // A push started without waiting for it; the answer lands in the returned slot.
        std::shared_ptr<std::optional<Result<Json>>> start_push()
        {
            // The slot is shared by the caller and the callback, so it still exists if the answer
            // comes after the test has stopped waiting. An empty optional means no answer yet;
            // once filled, the Result inside tells success from failure.
            auto done = std::make_shared<std::optional<Result<Json>>>();
            shell::Invocation invocation;
            invocation.command = "sync_push";
            invocation.args_json = "{}";
            invocation.from = "main";
            invocation.respond = [done](bool ok, std::string text) { *done = ok ? Result<Json>(Json::parse(text)) : Result<Json>(fail(text)); };
            commands::dispatch(*app, std::move(invocation));
            return done;
        }

        // Returns copies, so the list does not grow with events emitted later; tests call it again
        // after running the loop.
        std::vector<headless::EmittedEvent> events_named(std::string const& name)
        {
            std::vector<headless::EmittedEvent> found;
            for (auto const& event : shell.events()) {
                if (event.name == name)
                    found.push_back(event);
            }
            return found;
        }
    };

    TEST_F(CloudPush, AQueueIsSentInBatchesOf500AndLeavesTheOutbox)
    {
        add_tags(1200);
        auto pushed = call("sync_push");
        ASSERT_TRUE(pushed) << pushed.error();
        // The answer is the total over all batches: 500 + 500 + 200.
        EXPECT_EQ(*pushed, 1200);
        auto bodies = pushed_bodies();
        ASSERT_EQ(bodies.size(), 3u);
        EXPECT_EQ(bodies[0]["changes"].size(), 500u);
        EXPECT_EQ(bodies[1]["changes"].size(), 500u);
        EXPECT_EQ(bodies[2]["changes"].size(), 200u);
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox"), "0");
        EXPECT_TRUE(logged("sync: pushing 500 records in one batch (tags 500)"));
        auto token = service.requests_to("POST", "/v1/sync/push")[0]["headers"];
        EXPECT_TRUE(token.contains("x-session-token"));

        // Exactly 500: a second batch query finds nothing and sends nothing.
        service.reset();
        // The first 1200 tags are still in the table, hence the other prefix.
        add_tags(500, "u");
        EXPECT_EQ(*call("sync_push"), 500);
        EXPECT_EQ(pushed_bodies().size(), 1u);
        EXPECT_EQ(*call("sync_push"), 0);
        EXPECT_EQ(pushed_bodies().size(), 1u);
    }

    TEST_F(CloudPush, ChangesCarryTheWholeRowOrADeletion)
    {
        // Covers the ways a change can be queued: live rows, a row inserted and then deleted, a
        // queued id whose row does not exist, and a collection the client does not know. The last
        // two are put into the outbox by hand because no row change would produce them.
        exec(R"(
INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, prov_title) VALUES ('e1', 'local', 'w1', 'event', 'Meet', 'Provider');
INSERT INTO contacts (id, workspace_id, name, notes) VALUES ('c1', 'w1', 'Ann', x'00ff');
INSERT INTO contacts (id, workspace_id, name) VALUES ('c2', 'w2', 'Bob');
DELETE FROM contacts WHERE id = 'c2';
INSERT INTO workspace_profile (workspace_id, address) VALUES ('w3', 'Street');
INSERT INTO sync_outbox (collection, id, updated_at, deleted, workspace_id) VALUES ('tags', 'vanished', '2024-05-01 10:00:00', 0, NULL);
INSERT INTO sync_outbox (collection, id, updated_at, deleted) VALUES ('future_things', 'f1', '2024-05-01 09:00:00', 0);
)");
        // The five are e1, c1, c2, w3 and vanished. c2 was inserted and deleted but counts once,
        // as a deletion.
        EXPECT_EQ(*call("sync_push"), 5);
        auto bodies = pushed_bodies();
        ASSERT_EQ(bodies.size(), 1u);
        std::map<std::string, Json> by_id;
        for (auto const& change : bodies[0]["changes"]) {
            by_id[change["id"].get<std::string>()] = change;
            std::vector<std::string> keys;
            for (auto const& [key, value] : change.items())
                keys.push_back(key);
            // The JSON object keeps its keys sorted, so one comparison checks both that each field
            // is there and that nothing else is sent.
            EXPECT_EQ(keys, (std::vector<std::string> { "collection", "deleted", "id", "payload", "updatedAt", "workspaceId" }));
            // Outbox times have whole seconds and travel as milliseconds, so the last three digits
            // are zero.
            EXPECT_EQ(change["updatedAt"].get<std::int64_t>() % 1000, 0);
        }
        auto const& entry = by_id["e1"];
        // `prov_title` was filled in above, so its absence shows that the column is held back and
        // not merely empty.
        EXPECT_FALSE(entry["payload"].contains("prov_title"));
        EXPECT_EQ(entry["payload"]["title"], "Meet");
        EXPECT_EQ(entry["payload"]["sync_state"], "dirty");
        EXPECT_EQ(entry["workspaceId"], "w1");
        EXPECT_TRUE(by_id["c1"]["payload"]["notes"].is_null()); // a blob travels as null
        EXPECT_EQ(by_id["c2"]["deleted"], true);
        EXPECT_TRUE(by_id["c2"]["payload"].is_null());
        EXPECT_EQ(by_id["c2"]["workspaceId"], "w2");
        // `workspace_profile` has no id of its own here; its `workspace_id` serves as the record
        // id.
        EXPECT_EQ(by_id["w3"]["payload"]["address"], "Street");
        // It was queued as a live change, but with no row left to read it goes out as a deletion.
        EXPECT_EQ(by_id["vanished"]["deleted"], true);
        // 2024-05-01 10:00:00 read as UTC is 1714557600 seconds; times 1000 gives this value.
        // Reading it as local time would shift it by the zone's offset.
        EXPECT_EQ(by_id["vanished"]["updatedAt"], 1714557600000);
        EXPECT_FALSE(by_id.contains("f1"));
        // The unknown collection stays queued; everything sent left the queue.
        EXPECT_EQ(text("SELECT group_concat(id) FROM sync_outbox"), "f1");
    }

    TEST_F(CloudPush, RefusedRequestsLeaveTheQueueAsItWas)
    {
        add_tags(3);
        struct Case {
            int status;
            char const* message;
        };
        // 401 and 426 have their own message prefixes, while other statuses share the general
        // wording with the number.
        Case const cases[]
            = { { 401, "auth401: push rejected (session expired)" }, { 426, "upgrade426: push rejected (version below server minimum)" },
                  { 500, "push failed: HTTP 500" }, { 503, "push failed: HTTP 503" } };
        for (auto const& c : cases) {
            // The reply is scripted for one request. Since each case gets its own status, the push
            // after a failed one did send again: a refusal of the whole request does not make its
            // rows wait.
            service.script("POST", "/v1/sync/push", c.status, Json { { "error", "no" } }, 1);
            auto pushed = call("sync_push");
            ASSERT_FALSE(pushed) << c.status;
            EXPECT_EQ(pushed.error(), c.message);
            EXPECT_EQ(text("SELECT count(*) FROM sync_outbox"), "3");
        }
        ::setenv(sync::API_BASE_ENV, "http://127.0.0.1:9", 1);
        // A request that gets no reply at all has to leave the queue as untouched as one refused
        // with a status.
        auto unreachable = call("sync_push");
        ASSERT_FALSE(unreachable);
        EXPECT_EQ(unreachable.error(), "error sending request for url (http://127.0.0.1:9/v1/sync/push)");
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox"), "3");
    }

    TEST_F(CloudPush, RefusalsAreLoggedEveryTimeAndReportedOnce)
    {
        exec("INSERT INTO contacts (id, workspace_id, name) VALUES ('c1', 'w1', 'Ann');"
             "INSERT INTO billing_rates (id, user_id, workspace_id, person_id, effective_from) VALUES ('b1', 'local', 'w1', 'local', "
             "'2024-02-01');");
        // The reply names c9, which was not sent, and gives no reason for it. The client has to
        // cope with both, showing the missing reason as '?'.
        Json reply { { "rejected",
            Json::array({ Json { { "collection", "contacts" }, { "id", "c1" }, { "reason", "x" } },
                Json { { "collection", "billing_rates" }, { "id", "b1" }, { "reason", "no_write_permission" } },
                Json { { "collection", "contacts" }, { "id", "c9" } } }) } };
        // Given without a count, the reply also answers the second push below, which needs the
        // same refusals again.
        service.script("POST", "/v1/sync/push", 200, reply);
        // The result counts records sent, refused or not: two rows went out although the reply
        // lists three refusals.
        EXPECT_EQ(*call("sync_push"), 2);
        ASSERT_TRUE(shell.run_until([&] { return events_named("sync-rejected").size() == 1; }, std::chrono::seconds(5)));
        EXPECT_TRUE(logged("sync: REJECTED contacts c1 — x"));
        EXPECT_TRUE(logged("sync: REJECTED contacts c9 — ?"));
        auto telemetry = events_named("sync-rejected-telemetry");
        ASSERT_EQ(telemetry.size(), 1u);
        // Items are grouped by collection and reason, so the two contacts stay apart. The billing
        // rate's id is extended with its workspace, person and start date, read from the local
        // row.
        EXPECT_EQ(Json::parse(telemetry[0].payload),
            Json::parse(
                R"({"items":[{"collection":"billing_rates","count":1,"ids":["b1 ws=w1 person=local from=2024-02-01"],"reason":"no_write_permission"},
                                      {"collection":"contacts","count":1,"ids":["c9"],"reason":"?"},
                                      {"collection":"contacts","count":1,"ids":["c1"],"reason":"x"}]})"));
        ASSERT_EQ(events_named("sync-rejected").size(), 1u);
        EXPECT_EQ(events_named("sync-rejected")[0].payload, "3");

        // The same rows again: logged, counted in "sync-rejected", but no new telemetry.
        exec("UPDATE contacts SET name = 'Ann B'; UPDATE billing_rates SET bill_rate = 1;");
        // The edits make both rows due for sending, including the billing rate, whose reason would
        // otherwise keep it waiting.
        EXPECT_EQ(*call("sync_push"), 2);
        ASSERT_TRUE(shell.run_until([&] { return events_named("sync-rejected").size() == 2; }, std::chrono::seconds(5)));
        // Running the loop until idle gives a second telemetry event the chance to arrive; without
        // it the count of 1 could be read too early.
        shell.run_until_idle();
        EXPECT_EQ(events_named("sync-rejected-telemetry").size(), 1u);
    }

    TEST_F(CloudPush, ARowRefusedForAReasonThatMayClearStaysQueuedAndWaits)
    {
        exec("INSERT INTO contacts (id, workspace_id, name) VALUES ('c1', 'w-new', 'Ann'), ('c2', 'w-new', 'Bob')");
        // Both rows are refused in one reply, but only 'not_a_member' is a reason that may clear;
        // 'invalid' is final.
        service.script("POST", "/v1/sync/push", 200,
            Json { { "rejected",
                Json::array({ Json { { "collection", "contacts" }, { "id", "c1" }, { "reason", "not_a_member" } },
                    Json { { "collection", "contacts" }, { "id", "c2" }, { "reason", "invalid" } } }) } },
            1);
        EXPECT_EQ(*call("sync_push"), 2);
        // c1 is left with one attempt and the time of that attempt noted, while c2 has left the
        // queue for good.
        EXPECT_EQ(
            text("SELECT group_concat(id || ':' || push_attempts || ':' || (push_last_unix IS NOT NULL)) FROM sync_outbox"), "c1:1:1");
        EXPECT_TRUE(logged("sync: contacts c1 refused by the cloud - kept for another try"));
        // Not due yet: the next push sends nothing; an edit makes it due at once.
        EXPECT_EQ(*call("sync_push"), 0);
        exec("UPDATE contacts SET name = 'Ann B' WHERE id = 'c1'");
        // The script covered one request only, so this push is accepted and empties the queue.
        EXPECT_EQ(*call("sync_push"), 1);
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox"), "0");
    }

    TEST_F(CloudPush, AnEditMadeWhileItsBatchIsInFlightStaysQueued)
    {
        exec("INSERT INTO tags (id, user_id, name) VALUES ('t1', 'local', 'First')");
        // The delay keeps the reply back long enough for the edit below to fall between sending
        // and settling.
        service.script("POST", "/v1/sync/push", 200, Json::object(), 1, Json { { "delayMs", 1500 } });
        auto done = start_push();
        // Once the request is at the server, the record changes (within the same second, most likely).
        ASSERT_TRUE(shell.run_until([&] { return !service.requests_to("POST", "/v1/sync/push").empty(); }, std::chrono::seconds(10)));
        // Outbox times have whole seconds, so this edit may carry the same time as the version in
        // flight. Telling the two apart by time alone would drop the edit from the queue.
        exec("UPDATE tags SET name = 'Second' WHERE id = 't1'");
        ASSERT_TRUE(shell.run_until([&] { return done->has_value(); }, std::chrono::seconds(30)));
        // The first star reaches the optional, the second the Result, which is true if the push
        // succeeded.
        ASSERT_TRUE(**done);
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox WHERE id = 't1'"), "1");
        EXPECT_EQ(*call("sync_push"), 1);
        auto bodies = pushed_bodies();
        ASSERT_EQ(bodies.size(), 2u);
        EXPECT_EQ(bodies[1]["changes"][0]["payload"]["name"], "Second");
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox"), "0");
    }

    // One batch settled as a whole: what changed while it was in flight (edited, deleted) stays
    // queued, rows refused for a reason that may clear stay with their attempt counted, and the
    // rest (accepted, or refused for good) leave the queue.
    TEST_F(CloudPush, ABatchSettlesEachRowByWhatHappenedToItMeanwhile)
    {
        add_tags(7);
        auto refusal = [](char const* id, char const* reason) { return Json { { "collection", "tags" }, { "id", id }, { "reason", reason } }; };
        // Of the seven tags, three are refused, two are changed below during the delay, and t00001
        // and t00007 are simply accepted.
        service.script("POST", "/v1/sync/push", 200,
            Json { { "rejected",
                Json::array({ refusal("t00003", "not_a_member"), refusal("t00005", "no_write_permission"), refusal("t00006", "invalid") }) } },
            1, Json { { "delayMs", 1500 } });
        auto done = start_push();
        ASSERT_TRUE(shell.run_until([&] { return !service.requests_to("POST", "/v1/sync/push").empty(); }, std::chrono::seconds(10)));
        // Waiting for the request first matters: a change made before the batch was read would
        // just be part of it.
        exec("UPDATE tags SET name = 'Edited' WHERE id = 't00002'; DELETE FROM tags WHERE id = 't00004'");
        ASSERT_TRUE(shell.run_until([&] { return done->has_value(); }, std::chrono::seconds(30)));
        ASSERT_TRUE(**done) << (*done)->error();
        // All seven were sent, so all seven count, whatever became of them afterwards.
        EXPECT_EQ(***done, 7);
        // Each entry reads id, deleted, attempts, and whether an attempt time is set. t00002 and
        // t00004 start afresh with no attempt, t00004 now as a deletion; t00003 and t00005 wait
        // after one attempt. t00001, t00006 and t00007 are gone.
        EXPECT_EQ(text("SELECT group_concat(id || ':' || deleted || ':' || push_attempts || ':' || (push_last_unix IS NOT NULL), ' ') "
                       "FROM (SELECT * FROM sync_outbox ORDER BY id)"),
            "t00002:0:0:0 t00003:0:1:1 t00004:1:0:0 t00005:0:1:1");
    }

    // The database's work counted from before the account database opens.
    class CloudPushCost : public CloudPush {
    protected:
        // As a member it is constructed with the fixture, before SetUp signs in and opens the
        // database.
        CountedSteps counted;
    };

    // A round reads its batch from the oldest queued changes on, not the whole queue: the steps of
    // one batch (refused by the server, so only one) with ten times the queue stay about the same.
    TEST_F(CloudPushCost, ARoundReadsItsBatchNotTheWholeQueue)
    {
        std::vector<std::int64_t> steps;
        // Both sizes exceed the batch of 500, so the two rounds send the same amount and differ
        // only in what stays queued behind it.
        for (auto const& [queued, prefix] : { std::pair { 600, "a" }, std::pair { 6000, "b" } }) {
            exec("DELETE FROM sync_outbox");
            add_tags(queued, prefix);
            service.script("POST", "/v1/sync/push", 503, Json { { "error", "busy" } }, 1);
            // Reset after the tags are added, so that only the push is measured and not the
            // inserts.
            CountedSteps::reset();
            auto pushed = call("sync_push");
            steps.push_back(CountedSteps::read());
            ASSERT_FALSE(pushed);
            ASSERT_EQ(pushed_bodies().back()["changes"].size(), 500u);
        }
        // If the small queue took 10000 steps, the large one would have to stay below 22000; work
        // growing with the queue would come near 100000. The fixed 2000 allows for small
        // variations.
        EXPECT_LT(steps[1], 2 * steps[0] + 2000) << steps[0] << " -> " << steps[1];
    }

    // The stand-in keeps the latest copy of each record per account, numbered by arrival.
    TEST_F(CloudPush, TheStandInServesPushedChangesPageByPage)
    {
        exec("INSERT INTO contacts (id, workspace_id, name) VALUES ('c1', 'w1', 'Ann'), ('c2', 'w2', 'Bob'), ('c3', 'w1', 'Cy')");
        EXPECT_EQ(*call("sync_push"), 3);
        // Pushing c1 again gives it a new number at the end, so the order becomes c2, c3, c1.
        exec("UPDATE contacts SET name = 'Ann 2' WHERE id = 'c1'");
        EXPECT_EQ(*call("sync_push"), 1);
        auto token = sync::current_token(session());
        ASSERT_TRUE(token);
        auto client = service.admin();
        httplib::Headers headers { { "X-Session-Token", *token } };
        // A failed request is reported by the expectations and yields an empty page, so the lambda
        // can still return a value.
        auto page = [&](std::string const& query) {
            auto answer = client.Get(("/v1/sync/pull?" + query).c_str(), headers);
            EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
            auto read = sync::read_pull_reply(answer ? answer->body : "");
            EXPECT_TRUE(read) << read.error();
            return read ? *read : sync::PullResp {};
        };
        auto first = page("since=0&limit=2");
        ASSERT_EQ(first.changes.size(), 2u);
        EXPECT_TRUE(first.has_more);
        EXPECT_EQ(first.changes[0].id, "c2"); // c1 moved behind its newer copy
        // `since` excludes the cursor itself: the first page ended with c3, and this one holds
        // only c1.
        auto rest = page("since=" + std::to_string(first.cursor) + "&limit=2");
        ASSERT_EQ(rest.changes.size(), 1u);
        EXPECT_FALSE(rest.has_more);
        EXPECT_EQ(rest.changes[0].payload["name"], "Ann 2");
        // On the last page the cursor has caught up with the highest number on the server.
        EXPECT_EQ(rest.server_max_seq, rest.cursor);
        // c1 and c3 are in w1; c1 counts once although it was pushed twice.
        auto w1 = page("since=0&workspaceId=w1");
        EXPECT_EQ(w1.changes.size(), 2u);
        EXPECT_TRUE(page("since=" + std::to_string(rest.cursor)).changes.empty());
        // The same path without the token header has to be turned away.
        auto anonymous = client.Get("/v1/sync/pull?since=0");
        ASSERT_TRUE(anonymous);
        EXPECT_EQ(anonymous->status, 401);
    }

    TEST_F(CloudPush, TheFirstRoundIsPendingUntilThisAccountsRoundCompletes)
    {
        auto account = sync::current_account(session());
        ASSERT_TRUE(account);
        EXPECT_TRUE(sync::first_round_pending(*app));
        EXPECT_EQ(*call("sync_first_round_done"), false);
        // The round is recorded per account, so one completed by another account does not count
        // for the one signed in.
        sync::note_first_round(*app, "someone-else");
        EXPECT_TRUE(sync::first_round_pending(*app));
        sync::note_first_round(*app, *account);
        EXPECT_FALSE(sync::first_round_pending(*app));
        EXPECT_EQ(*call("sync_first_round_done"), true);
        ASSERT_TRUE(call("sync_sign_out"));
        // Signed out, the round is neither pending nor done. The two answers are therefore not
        // opposites, and one cannot be derived from the other.
        EXPECT_FALSE(sync::first_round_pending(*app));
        EXPECT_EQ(*call("sync_first_round_done"), false);
    }

    TEST_F(CloudPush, SignedOutItSendsNothing)
    {
        // The tags are queued while still signed in, so the account has changes waiting when it is
        // left.
        add_tags(2);
        ASSERT_TRUE(call("sync_sign_out"));
        service.reset();
        auto pushed = call("sync_push");
        // Pushing while signed out is a success with nothing sent, not an error.
        ASSERT_TRUE(pushed) << pushed.error();
        EXPECT_EQ(*pushed, 0);
        EXPECT_TRUE(service.requests_to("POST", "/v1/sync/push").empty());
        EXPECT_EQ(*call("sync_first_round_done"), false);
    }

} // namespace
} // namespace tovelin::testing
