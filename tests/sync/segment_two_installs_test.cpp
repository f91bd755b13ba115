/*
 * Runs two timer installations on one account against a local service and checks what passes
 * between their journals. Nothing syncs by itself: a test moves a clock, then calls cycle on one
 * installation, so the order of cycles decides who has uploaded and who has fetched. Finished
 * entries are read back from time_segments, while an entry running elsewhere is looked up in the
 * live inbox, and the debug log shows uploads that were refused.
 */
#include "sync/cloud_cycle.h"
#include "sync/cloud_round_fixture.h"
#include "sync/segment_fixture.h"
#include "time/live_records.h"

namespace tovelin::testing {
namespace {

    constexpr char const* EMAIL = "two.timers@x.test";
    constexpr char const* PASSWORD = "a long enough password";

    // One account, two installations, the real stand-in between them.
    class SegmentTwoInstalls : public ::testing::Test {
    protected:
        void SetUp() override
        {
            // Tests here search the debug log, so lines from an earlier test must not be left in
            // it.
            debug::testing::reset();
            ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
            ::setenv(sync::IDENTITY_BASE_ENV, service.base().c_str(), 1);
            service.create_verified_account(EMAIL, PASSWORD);
            // The session is requested once per installation: two sign-ins, one account.
            for (auto* slot : { &laptop, &desktop }) {
                auto session = stand_in_session(service, EMAIL, PASSWORD);
                *slot = std::make_unique<TimerInstall>(session.token, session.account_id, TimerInstall::TimeSteps::Yes);
            }
        }
        void TearDown() override
        {
            // Both installations go before the variables that point them at the local service are
            // unset.
            laptop.reset();
            desktop.reset();
            ::unsetenv(sync::API_BASE_ENV);
            ::unsetenv(sync::IDENTITY_BASE_ENV);
        }

        // One cycle of the sync loop, with the steps start-up puts into it.
        static void cycle(TimerInstall& install)
        {
            // The ASSERT macros need a void function, and a failed one leaves this helper, not the
            // calling test.
            auto outcome = sync::run_cycle(*install.app, install.token, install.account);
            EXPECT_FALSE(outcome.saw_auth401 || outcome.saw_upgrade426 || outcome.saw_transport_error);
            ASSERT_EQ(debug::debug_dump().find("segment sync failed"), std::string::npos) << debug::debug_dump();
        }
        static std::string entries(TimerInstall& install)
        {
            // Sorting by workspace and duration makes the text independent of arrival order; a
            // closed 60-second entry in ws-laptop reads "ws-laptop 60 1".
            return install.journal("SELECT group_concat(workspace_id || ' ' || duration_seconds || ' ' || closed, ', ') FROM "
                                   "(SELECT * FROM time_segments ORDER BY workspace_id, duration_seconds)");
        }
        // Maps a device id to the JSON text of that device's live record.
        static std::map<std::string, std::string> inbox(TimerInstall& install)
        {
            auto inner = time::timer::guard(install.manager());
            auto rows = inner->journal.live_inbox_all().value();
            return { rows.begin(), rows.end() };
        }

        // Declared first, so destroyed last: the service outlives both installations.
        StandIn service;
        std::unique_ptr<TimerInstall> laptop;
        std::unique_ptr<TimerInstall> desktop;
    };

    TEST_F(SegmentTwoInstalls, EachSeesTheOthersEntriesAndTheRunningOneAsLive)
    {
        laptop->closed_entries(1, "ws-laptop");
        laptop->start_running("ws-shared", "cat-1");
        laptop->run_for(40s);
        cycle(*laptop);

        cycle(*desktop);
        // The entry still running on the laptop is no row here yet; it shows up in the inbox
        // below.
        EXPECT_EQ(entries(*desktop), "ws-laptop 60 1");
        std::string running;
        std::string laptop_device;
        {
            // The inner scope ends the guard before the laptop is used again.
            auto inner = time::timer::guard(laptop->manager());
            running = inner->active->segment_id();
            laptop_device = inner->journal.device_id().value();
        }
        auto live = inbox(*desktop);
        ASSERT_EQ(live.size(), 1u);
        auto record = nlohmann::json::parse(live[laptop_device]);
        EXPECT_EQ(record["segment_id"], running);
        EXPECT_EQ(record["workspace_id"], "ws-shared");
        EXPECT_EQ(record["duration_seconds"], 40);

        desktop->closed_entries(1, "ws-desktop");
        // The desktop must go first, or its new entry would not be there for the laptop to fetch.
        cycle(*desktop);
        cycle(*laptop);
        // The laptop's own journal does hold its running entry, with closed at 0.
        EXPECT_EQ(entries(*laptop), "ws-desktop 60 1, ws-laptop 60 1, ws-shared 40 0");

        // The laptop stops: its entry arrives closed and its live record goes idle.
        laptop->run_for(5s);
        time::timer::stop_active(*time::timer::guard(laptop->manager()), time::timer::CloseReason::User);
        cycle(*laptop);
        cycle(*desktop);
        EXPECT_TRUE(inbox(*desktop).empty());
        // 40 seconds before the first upload plus 5 after it give 45.
        EXPECT_EQ(entries(*desktop), "ws-desktop 60 1, ws-laptop 60 1, ws-shared 45 1");
    }

    TEST_F(SegmentTwoInstalls, AnEntryLeftRunningOnASilentInstallationIsRebuiltOnTheOther)
    {
        laptop->start_running("ws-shared", "cat-1");
        laptop->run_for(60s);
        cycle(*laptop);
        // The laptop is gone for good; three minutes later the desktop rebuilds the entry and
        // uploads it, and a deletion made there reaches the laptop's journal later.
        cycle(*desktop);
        // Just the desktop's clock moves, and the laptop never cycles in between, so its live
        // record grows old.
        desktop->clock.advance(240s);
        cycle(*desktop);
        // The rebuilt entry keeps the 60 seconds last reported; the 240 silent ones are not added.
        EXPECT_EQ(entries(*desktop), "ws-shared 60 1");
        EXPECT_TRUE(inbox(*desktop).empty());
        cycle(*desktop);
        EXPECT_EQ(desktop->journal("SELECT synced FROM time_segments"), "1");
        // Deleted there, the entry the laptop still records goes on here in a fresh entry.
        std::string id = desktop->journal("SELECT id FROM time_segments");
        {
            auto inner = time::timer::guard(desktop->manager());
            ASSERT_TRUE(inner->journal.delete_segments({ id }));
        }
        cycle(*desktop);
        // The deletion has to be uploaded by the desktop before this cycle can bring it to the
        // laptop.
        cycle(*laptop);
        auto inner = time::timer::guard(laptop->manager());
        ASSERT_TRUE(inner->active.has_value());
        // The laptop's timer keeps running in the same workspace but under a new id, so the
        // deleted entry does not come back.
        EXPECT_NE(inner->active->segment_id(), id);
        EXPECT_EQ(inner->workspace, "ws-shared");
        EXPECT_FALSE(inner->journal.has_segment(id).value());
    }

    TEST_F(SegmentTwoInstalls, AnEditFromAnInstallationWhoseClockIsBehindWaitsUntilItIsNewer)
    {
        auto id = laptop->closed_entries(1, "ws-shared")[0];
        // Puts the laptop 30 seconds ahead, so its upload carries a later time than the desktop's
        // clock shows.
        laptop->clock.advance(30s);
        cycle(*laptop);
        cycle(*desktop);
        ASSERT_EQ(entries(*desktop), "ws-shared 60 1");
        {
            auto inner = time::timer::guard(desktop->manager());
            auto row = inner->journal.segment(id).value().value();
            // Duration goes from 60 to 90 and a note is added; category and start are passed back
            // unchanged.
            ASSERT_TRUE(inner->journal.update_segment(id, row.category_id, row.started_at_unix, 90, std::string("edited"), std::nullopt));
        }
        // The cloud holds a copy stamped after the desktop's clock: the edit is stale there.
        cycle(*desktop);
        EXPECT_NE(debug::debug_dump().find("sync: time entry " + id + " stale by the server"), std::string::npos);
        // A stale edit is kept locally and stays marked unsynced, so a later cycle can send it
        // again.
        EXPECT_EQ(desktop->journal("SELECT synced FROM time_segments"), "0");
        // 31 seconds is one more than the laptop's lead, and the same edit now goes up without
        // being made again.
        desktop->clock.advance(31s);
        cycle(*desktop);
        EXPECT_EQ(desktop->journal("SELECT synced FROM time_segments"), "1");
        cycle(*laptop);
        EXPECT_EQ(laptop->journal("SELECT duration_seconds || ' ' || note FROM time_segments"), "90 edited");
    }

} // namespace
} // namespace tovelin::testing
