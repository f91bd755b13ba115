/*
 * Checks which imported calendar entries disappear when a workspace is archived, and that two
 * one-time clean-ups do their work once. The fixture gives three workspaces the same four entries,
 * differing in author and origin, so a single string from left() shows which kinds survived. The
 * archive command reaches the purge through a callback on the services double, which passes the
 * connection, workspace and account on to start-up's services. The clean-ups are called directly
 * on the app, and a row in sync_state under a key of their own records that they ran.
 */
#include "core/sync_state.h"
#include "extcal/extcal_cleanups.h"
#include "extcal_fixture.h"
#include "startup/upward.h"
#include "support/log_lines.h"

#include <gmock/gmock.h>

namespace tovelin::testing {
namespace {

    using nlohmann::json;

    // Workspace W (with a sub-workspace S) and X hold imports of several authors; the account
    // "acct-1" is signed in. The workspace commands reach the external calendars through
    // start-up's services, around the window layer's answers (which know no account).
    class ExtcalArchive : public ExtcalFixture {
    protected:
        // Inserted with W as its parent, so a purge that stopped at the archived workspace itself
        // would leave these rows behind.
        static constexpr char const* S = "5a5a5a5a-0000-4000-8000-000000000005";

        void SetUp() override
        {
            // The base comes first because it provides the app that the services are built on. The
            // callback looks services up only when it is called, so the object has to stay alive
            // as long as an archive command can run.
            ExtcalFixture::SetUp();
            with_cloud_journal(*this);
            sign_in("acct-1");
            services = std::make_unique<startup::WorkspaceServicesOfApp>(*app, workspace_services_double(*app));
            workspace_services_double(*app).on_purge_for_archive
                = [this](sql::Connection& connection, std::string const& workspace, std::optional<std::string> const& account) {
                      return services->purge_for_archive(connection, workspace, account);
                  };
            exec("INSERT INTO workspaces (id, name, parent_id) VALUES ('" + std::string(S) + "', 'Sub', '" + W + "')");
            for (auto const* workspace : { W, S, X }) {
                std::string ws(workspace);
                entry(ws + "-mine", ws, "'acct-1'", "'provider'");
                entry(ws + "-nobody", ws, "NULL", "NULL");
                entry(ws + "-member", ws, "'acct-2'", "'provider'");
                entry(ws + "-made-here", ws, "'acct-1'", "'local'");
                set(ws, "sync_cursor", "c1");
                set(ws, "dupfix", "1");
                set(ws, "provider", "google");
                exec("INSERT INTO extcal_tombstones (provider, external_id, workspace_id, origin) VALUES ('google', 'gone-" + ws + "', '" + ws + "', 'local')");
            }
            // Hangs on an entry that archiving W deletes, so the override has to go with it rather
            // than point at a missing master.
            exec("INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action) VALUES ('o1', '" + std::string(W) + "-mine', 0, 'skip')");
        }
        void TearDown() override
        {
            // The callback still goes through services, so the pointer is released only after the
            // base has finished.
            ExtcalFixture::TearDown();
            services.reset();
        }

        // Author and origin are pasted in as raw SQL, so a caller passes either a quoted literal
        // such as 'acct-2' or the bare word NULL. The workspace id starts the entry id, which
        // keeps ids unique across workspaces and lets left() cut it off again.
        void entry(std::string const& id, std::string const& workspace, std::string const& author, std::string const& origin)
        {
            exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, external_provider, external_id, external_origin, created_by) "
                 "VALUES ('"
                + id + "', 'u', '" + workspace + "', 'event', 'E', 'google', 'ext-" + id + "', " + origin + ", " + author + ")");
        }
        std::string left(std::string const& workspace)
        {
            // SQLite's substr counts from 1: a 36-character workspace id plus its hyphen fills
            // positions 1 to 37, so the suffix starts at 36 + 2 = 38. The ordered inner query
            // makes the joined text comparable.
            return text("SELECT group_concat(substr(id, length('" + workspace + "') + 2), ' ') FROM (SELECT id FROM calendar_entries WHERE workspace_id = '"
                + workspace + "' ORDER BY id)");
        }

        std::unique_ptr<startup::WorkspaceServicesOfApp> services;
    };

    TEST_F(ExtcalArchive, ArchivingRemovesTheAccountsImportsOfTheWorkspaceAndItsSubWorkspaces)
    {
        // Seeding ran with the cloud journal in place; emptying the outbox makes the count below
        // the work of the archive command alone.
        exec("DELETE FROM sync_outbox");
        ok("archive_workspace", json { { "id", W } });
        for (auto const* workspace : { W, S }) {
            SCOPED_TRACE(workspace);
            // The account's own import goes, and so does the entry with neither author nor origin.
            // Another member's import and an entry made here stay, even though the latter has the
            // same author and an external id.
            EXPECT_EQ(left(workspace), "made-here member");
            EXPECT_EQ(setting(workspace, "sync_cursor"), "<absent>");
            EXPECT_EQ(setting(workspace, "dupfix"), "<absent>");
            EXPECT_EQ(setting(workspace, "provider"), "google") << "the link itself stays";
            EXPECT_EQ(text("SELECT count(*) FROM extcal_tombstones WHERE workspace_id = '" + std::string(workspace) + "'"), "0");
        }
        // X is the control: it was not archived and is no child of W, so it keeps its four entries
        // and its cursor.
        EXPECT_EQ(left(X), "made-here member mine nobody");
        EXPECT_EQ(setting(X, "sync_cursor"), "c1");
        EXPECT_EQ(text("SELECT count(*) FROM calendar_overrides"), "0");
        EXPECT_EQ(text("SELECT applying FROM extcal_ctl"), "0");
        // The deletions reach the cloud (and so the other devices); no provider delete is queued.
        EXPECT_EQ(text("SELECT count(*) FROM sync_outbox WHERE collection = 'calendar_entries' AND deleted = 1"), "4");
        // Three tombstones were seeded, one per workspace. Those of W and S are gone and the four
        // deletions added none, which leaves the one of X.
        EXPECT_EQ(text("SELECT count(*) FROM extcal_tombstones"), "1");
        EXPECT_EQ(log_lines("CAL-ARCHIVED-GHOST: archived ").size(), 2u);
    }

    TEST_F(ExtcalArchive, TheHealPurgesWorkspacesArchivedEarlierOnceAndOnlyOnceThereIsOne)
    {
        auto marker = [&] { return text("SELECT count(*) FROM sync_state WHERE key = 'cal_archived_ghost_heal_v1'"); };
        extcal::heal_archived_imports(*app);
        EXPECT_EQ(marker(), "0") << "nothing archived yet: the next trigger looks again";
        EXPECT_TRUE(log_lines("CAL-ARCHIVED-GHOST").empty());

        // Archived by an earlier build, which purged nothing.
        exec("UPDATE workspaces SET archived_at = datetime('now') WHERE id IN ('" + std::string(W) + "', '" + S + "')");
        // The update above bypassed the archive command, so the imports were still there; the heal
        // has to find the workspaces by archived_at.
        extcal::heal_archived_imports(*app);
        EXPECT_EQ(left(W), "made-here member");
        EXPECT_EQ(left(S), "made-here member");
        EXPECT_EQ(left(X), "made-here member mine nobody");
        EXPECT_EQ(marker(), "1");
        // Exactly these three lines, in either order of workspaces: 2 from W and 2 from S make the
        // 4 of the closing total.
        EXPECT_THAT(log_lines("CAL-ARCHIVED-GHOST"),
            ::testing::UnorderedElementsAre("CAL-ARCHIVED-GHOST: 2 imported entries of the archived Workspace Mine removed from this device and the cloud",
                "CAL-ARCHIVED-GHOST: 2 imported entries of the archived Workspace Sub removed from this device and the cloud",
                "CAL-ARCHIVED-GHOST: heal done - 4 imported entries across 2 archived Workspace(s)"));

        // Done for good: a workspace archived later by hand is not looked at again.
        exec("UPDATE workspaces SET archived_at = datetime('now') WHERE id = '" + std::string(X) + "'");
        // The marker stored by the previous call ends this one early, so X keeps even the two
        // entries a purge would take.
        extcal::heal_archived_imports(*app);
        EXPECT_EQ(left(X), "made-here member mine nobody");
    }

    TEST_F(ExtcalArchive, TheUidBackfillDropsTheCursorsOfConnectedLinksOnce)
    {
        auto marker = [&] { return text("SELECT count(*) FROM sync_state WHERE key = 'cal_icaluid_backfill_v1'"); };
        extcal::backfill_ical_uid(*app);
        EXPECT_EQ(marker(), "0") << "no connected link: nothing stored";
        EXPECT_EQ(setting(W, "sync_cursor"), "c1");

        set(W, "status", "connected");
        set(X, "status", "needs_reauth");
        // Only W qualifies: X has a cursor too, but its status is not connected, and S has no
        // status set here. Hence the 1 in the log line.
        extcal::backfill_ical_uid(*app);
        EXPECT_EQ(setting(W, "sync_cursor"), "<absent>");
        EXPECT_EQ(setting(X, "sync_cursor"), "c1");
        EXPECT_EQ(marker(), "1");
        EXPECT_THAT(log_lines("CAL-ICALUID-MERGE"),
            ::testing::ElementsAre("CAL-ICALUID-MERGE: pull cursor dropped on 1 connected Workspace(s) - the next round pulls in full to stamp "
                                   "cross-calendar ids"));

        set(W, "sync_cursor", "c2");
        // A fresh cursor shows whether the marker holds: a second drop would force another full
        // pull.
        extcal::backfill_ical_uid(*app);
        EXPECT_EQ(setting(W, "sync_cursor"), "c2");
    }

} // namespace
} // namespace tovelin::testing
