/*
 * Runs two Apps in one process against the same scripted service and checks that first-round
 * state, sync kicks and refused-row reports stay with the App they belong to. The second install
 * acts before or next to the first, and the checks then look at both, so state shared by accident
 * shows up as a missing event, an early round or a report left out.
 */
#include "sync/cloud_round_fixture.h"
#include "sync/sync_kick.h"

// Two installations in one process, as a test run or a second account has them: what one App's
// sync learns or asks for never stands in for the other's.
namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class CloudPerApp : public CloudRoundFixture {
    protected:
        void SetUp() override
        {
            CloudRoundFixture::SetUp();
            // Same account id but another token: state kept per process, or by account id alone,
            // would be shared by the two.
            other = std::make_unique<Install>(sync::SessionData { "token-2", "acct-1", "me@x.test" });
        }
        void TearDown() override
        {
            other.reset();
            CloudRoundFixture::TearDown();
        }

        std::unique_ptr<Install> other;
    };

    TEST_F(CloudPerApp, AnotherAppsFirstRoundLeavesThisOnesPendingAndAnnounced)
    {
        quiet_service();
        EXPECT_TRUE(sync::note_first_round(*other->app, "acct-1"));
        EXPECT_FALSE(sync::first_round_pending(*other->app));
        EXPECT_TRUE(sync::first_round_pending(app()));
        EXPECT_FALSE(sync::sync_first_round_done(app(), app().state<sync::SyncSession>()));

        sync::spawn_sync_loop(app());
        ASSERT_TRUE(install->next_wakeup());
        EXPECT_EQ(install->events("sync-first-round"), 1u);
        EXPECT_FALSE(sync::first_round_pending(app()));
        EXPECT_EQ(other->events("sync-first-round"), 0u);
    }

    TEST_F(CloudPerApp, AnotherAppsKickDoesNotHurryThisLoop)
    {
        quiet_service();
        sync::spawn_sync_loop(app());
        ASSERT_TRUE(install->next_wakeup());
        auto before = sync::testing::wakeups(app());
        sync::sync_kick(*other->app).kick();
        // Too short for the loop's ordinary wait, so a round within these three seconds could only
        // come from the other App's kick.
        install->clock.advance(3s);
        ASSERT_TRUE(app().scheduler().wait_idle());
        EXPECT_EQ(sync::testing::wakeups(app()), before) << "no round three seconds in";
        ASSERT_TRUE(install->next_wakeup(5s));
        EXPECT_TRUE(sync::sync_kick(*other->app).pending.load()) << "the other App's loop still has its kick to take";
    }

    TEST_F(CloudPerApp, EachAppReportsARefusedRowOnce)
    {
        Json reply { { "rejected", Json::array({ Json { { "collection", "contacts" }, { "id", "c1" }, { "reason", "x" } } }) } };
        service.script("POST", "/v1/sync/push", 200, reply);
        for (auto* each : { install.get(), other.get() }) {
            // The insert and the update each queue c1, and both pushes are refused; a single event
            // shows that the second refusal was known as already reported.
            for (int push = 0; push < 2; ++push) {
                each->exec(push == 0 ? "INSERT INTO contacts (id, workspace_id, name) VALUES ('c1', 'w1', 'Ann');"
                                     : "UPDATE contacts SET name = 'Ann B';");
                auto pushed = sync::sync_push(*each->app, each->db(), each->app->state<sync::SyncSession>());
                ASSERT_TRUE(pushed) << pushed.error();
            }
            EXPECT_EQ(each->events("sync-rejected-telemetry"), 1u);
        }
    }

} // namespace
} // namespace tovelin::testing
