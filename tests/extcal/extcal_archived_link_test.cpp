#include "extcal/extcal_links.h"
#include "extcal_google_fixture.h"
#include "startup/upward.h"
#include "support/workspaces_object.h"

namespace tovelin::testing {
namespace {

    using nlohmann::json;

    // The Google link of the pull tests, with the cloud journal, the workspace commands' archive
    // clean-up and the sync loop's external-calendar steps as start-up wires them.
    class ExtcalArchivedLink : public GoogleLinkFixture {
    public:
        void SetUp() override
        {
            GoogleLinkFixture::SetUp();
            with_cloud_journal(*this);
            services = std::make_unique<startup::WorkspaceServicesOfApp>(*app, workspace_services_double(*app));
            workspace_services_double(*app).on_purge_for_archive
                = [this](sql::Connection& connection, std::string const& workspace, std::optional<std::string> const& account) {
                      return services->purge_for_archive(connection, workspace, account);
                  };
            steps = std::make_unique<startup::RoundStepsOfApp>(*app);
        }
        void TearDown() override
        {
            GoogleLinkFixture::TearDown();
            steps.reset();
            services.reset();
        }

        // The external-calendar part of one sync-loop cycle: the push, then the pull, of every
        // workspace the links store answers.
        std::vector<std::string> loop_cycle()
        {
            std::vector<std::string> connected;
            {
                auto guard = state().db.lock_or_error();
                EXPECT_TRUE(guard);
                if (!guard)
                    return connected;
                connected = steps->connected_workspaces(guard->connection());
            }
            for (auto const& workspace : connected) {
                EXPECT_TRUE(steps->push_workspace(workspace)) << workspace;
                EXPECT_TRUE(steps->sync_workspace(workspace)) << workspace;
            }
            return connected;
        }

        std::unique_ptr<startup::WorkspaceServicesOfApp> services;
        std::unique_ptr<startup::RoundStepsOfApp> steps;
    };

    TEST_F(ExtcalArchivedLink, AnArchivedWorkspaceLeavesTheLoopAndNothingComesBackOrGoesOut)
    {
        put_events(json::array({ timed("e1", "Standup", "2026-03-02T09:00:00Z", "2026-03-02T09:15:00Z"),
            timed("e2", "Review", "2026-03-03T14:00:00Z", "2026-03-03T15:00:00Z"),
            timed("e3", "Retro", "2026-03-04T16:00:00Z", "2026-03-04T17:00:00Z") }));
        EXPECT_EQ(loop_cycle(), (std::vector<std::string> { W }));
        std::string const imported = "workspace_id = '" + std::string(W) + "' AND external_origin = 'provider'";
        ASSERT_EQ(count(imported), 3);
        // An entry made here, which a push would export to the calendar.
        exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, created_by) VALUES ('mine', 'acct-1', '" + std::string(W)
            + "', 'event', 'Made here', 'acct-1')");

        ok("archive_workspace", json { { "id", W } });
        ASSERT_EQ(count(imported), 0);
        EXPECT_EQ(setting(W, "status"), "connected") << "the link stays for the day the workspace comes back";
        exec("DELETE FROM sync_outbox");
        service.reset();
        put_events(json::array({ timed("e4", "New at the provider", "2026-03-05T10:00:00Z", "2026-03-05T11:00:00Z") }));

        for (int cycle = 0; cycle < 2; ++cycle) {
            SCOPED_TRACE(cycle);
            EXPECT_TRUE(loop_cycle().empty());
        }
        EXPECT_EQ(count(imported), 0) << "nothing re-imported into the archived workspace";
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox WHERE collection = 'calendar_entries'"), "0") << "nothing sent to the cloud";
        EXPECT_TRUE(event_requests().empty()) << "the provider was not read";
        EXPECT_TRUE(service.requests_to("POST", std::string("/calendar/v3/calendars/") + CALENDAR + "/events").empty()) << "nothing exported";

        // Brought back, the workspace's link is worked again: the control that the cycle above was live.
        ok("unarchive_workspace", json { { "id", W } });
        EXPECT_EQ(loop_cycle(), (std::vector<std::string> { W }));
        EXPECT_EQ(count(imported), 4);
    }

} // namespace
} // namespace tovelin::testing
