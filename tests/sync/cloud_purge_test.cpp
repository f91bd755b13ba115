/*
 * Checks how synced data is removed from this device's database without the removal being sent on
 * to the server. The row tests seed four workspaces, run a purge by workspace or by table list,
 * then compare the data tables with `sync_outbox`, where the seeding inserts queued their edits as
 * a side effect. Rows and queued edits have to go together, so most tests look at both, and at an
 * unrelated workspace that must keep its own. Two tests at the end cover the note about the first
 * pull and the repair of queued rows that get their workspace from a parent row.
 */
#include "sync/cloud_fixture.h"
#include "sync/cloud_purge.h"
#include "sync/cloud_tables.h"

#include <array>
#include <functional>
#include <vector>

namespace tovelin::testing {
namespace {

    using CloudPurge = CloudDbFixture;

    // The synced tables that carry `workspace_id`; every one gets a row in each workspace.
    constexpr std::array<char const*, 16> BY_WORKSPACE = { "tabs", "stickies", "bookmarks", "bookmark_folders", "categories",
        "billing_rates", "billing_settings", "expenses", "contacts", "workspace_profile", "deals", "contact_emails", "calendar_entries",
        "calendar_entry_log", "calendar_projects", "member_roles" };

    // Seeds W with its sub-workspaces S1 and S2, plus the unrelated X. Row ids are a table prefix
    // and the workspace id, such as 'co-S1' for the contact of S1, so a test can name a row
    // without looking it up.
    class CloudPurgeRows : public CloudDbFixture {
    protected:
        void SetUp() override
        {
            CloudDbFixture::SetUp();
            // The workspaces exist before `parent_id` is set on two of them. The settings connect
            // W to the same provider and calendar id that the seeded entries carry, so a purge has
            // externally linked entries to deal with.
            exec(R"(
INSERT INTO workspaces (id, name) VALUES ('W', 'Parent'), ('S1', 'Sub one'), ('S2', 'Sub two'), ('X', 'Other');
UPDATE workspaces SET parent_id = 'W' WHERE id IN ('S1', 'S2');
INSERT INTO app_settings (key, value) VALUES ('extcal.W.provider', 'google'), ('extcal.W.calendar_id', 'cal');
)");
            for (auto const* ws : { "W", "S1", "S2", "X" }) {
                std::string w = ws;
                // Each pass adds one row per table. The last three tables have no `workspace_id`:
                // overrides reach their workspace through `master_id`, statuses through
                // `project_id`, and invoices hold it in `ws_id`. Over four passes that makes four
                // rows in each of them.
                exec("INSERT INTO tabs (id, workspace_id, url) VALUES ('tab-" + w + "', '" + w
                    + "', 'https://a.test');"
                      "INSERT INTO stickies (id, workspace_id, name, url) VALUES ('st-"
                    + w + "', '" + w
                    + "', 'n', 'u');"
                      "INSERT INTO bookmarks (id, user_id, workspace_id, title, url, created_at) VALUES ('bm-"
                    + w + "', 'local', '" + w
                    + "', 't', 'u', 1);"
                      "INSERT INTO bookmark_folders (id, user_id, workspace_id, title, created_at) VALUES ('bf-"
                    + w + "', 'local', '" + w
                    + "', 'f', 1);"
                      "INSERT INTO categories (id, workspace_id, name) VALUES ('cat-"
                    + w + "', '" + w
                    + "', 'c');"
                      "INSERT INTO billing_rates (id, user_id, workspace_id, person_id) VALUES ('br-"
                    + w + "', 'local', '" + w
                    + "', 'local');"
                      "INSERT INTO billing_settings (workspace_id) VALUES ('"
                    + w
                    + "');"
                      "INSERT INTO expenses (id, workspace_id, date_unix) VALUES ('ex-"
                    + w + "', '" + w
                    + "', 1);"
                      "INSERT INTO contacts (id, workspace_id, name) VALUES ('co-"
                    + w + "', '" + w
                    + "', 'n');"
                      "INSERT INTO workspace_profile (workspace_id) VALUES ('"
                    + w
                    + "');"
                      "INSERT INTO deals (id, workspace_id, title) VALUES ('de-"
                    + w + "', '" + w
                    + "', 't');"
                      "INSERT INTO contact_emails (id, workspace_id) VALUES ('ce-"
                    + w + "', '" + w
                    + "');"
                      "INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, external_provider, external_id, "
                      "external_origin, "
                      "  external_calendar_id) VALUES ('ev-"
                    + w + "', 'local', '" + w + "', 'event', 't', 'google', 'g-" + w
                    + "', 'local', 'cal');"
                      "INSERT INTO calendar_entry_log (id, user_id, workspace_id, entry_id, at_unix, kind, text) VALUES ('lg-"
                    + w + "', 'local', '" + w + "', 'ev-" + w
                    + "', 1, 'note', 't');"
                      "INSERT INTO calendar_projects (id, user_id, workspace_id, name) VALUES ('pr-"
                    + w + "', 'local', '" + w
                    + "', 'p');"
                      "INSERT INTO member_roles (id, user_id, workspace_id, account_id, role) VALUES ('mr-"
                    + w + "', 'local', '" + w
                    + "', 'a', 'owner');"
                      "INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action) VALUES ('ov-"
                    + w + "', 'ev-" + w
                    + "', 1, 'cancelled');"
                      "INSERT INTO calendar_statuses (id, project_id, name) VALUES ('cs-"
                    + w + "', 'pr-" + w
                    + "', 's');"
                      "INSERT INTO invoices (id, ws_id) VALUES ('in-"
                    + w + "', '" + w + "');");
            }
            // Taken after the last insert, so it is the size of the full queue before a test
            // purges anything; a later difference is what the purge dropped.
            queued = count("SELECT count(*) FROM sync_outbox");
        }

        // Works only for tables that have a `workspace_id` column; for invoices the query would
        // name a column that does not exist.
        std::int64_t rows_of(std::string const& table, std::string const& ws)
        {
            return count("SELECT count(*) FROM \"" + table + "\" WHERE workspace_id = '" + ws + "'");
        }

        std::int64_t queued { 0 };
    };

    TEST_F(CloudPurgeRows, AWorkspaceGoesWithItsSubWorkspacesOnThisDeviceOnly)
    {
        // A workspace's own queued row is recognised by its id under the collection 'workspaces',
        // so the query needs both conditions to find all that belongs to X.
        constexpr char const* OTHERS_QUEUED = "SELECT count(*) FROM sync_outbox WHERE workspace_id = 'X' OR (collection = 'workspaces' AND id = 'X')";
        auto others_queued = count(OTHERS_QUEUED);
        // Without this, the comparison after the purge could pass as 0 equal to 0 and prove
        // nothing.
        ASSERT_GT(others_queued, 0);
        sync::purge_workspace_local(db, "W");
        for (auto const* table : BY_WORKSPACE) {
            for (auto const* ws : { "W", "S1", "S2" })
                EXPECT_EQ(rows_of(table, ws), 0) << table << " " << ws;
            // X keeps exactly its one seeded row, which catches a purge that deletes without
            // limiting itself to the workspace.
            EXPECT_EQ(rows_of(table, "X"), 1) << table;
        }
        EXPECT_EQ(text("SELECT group_concat(id) FROM workspaces"), "X");
        // Rows without a workspace column stay, nothing goes to the calendars. The queued edits of
        // the purged workspaces go with them: pushed after the purge, each would delete the owner's
        // record on the server; the other workspace's stay queued.
        EXPECT_EQ(count("SELECT count(*) FROM calendar_overrides"), 4);
        EXPECT_EQ(count("SELECT count(*) FROM calendar_statuses"), 4);
        // Invoices keep even the row whose `ws_id` is 'W', because the purge goes by the
        // `workspace_id` column.
        EXPECT_EQ(count("SELECT count(*) FROM invoices"), 4);
        EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE (workspace_id IN ('W', 'S1', 'S2') "
                        "AND collection NOT IN ('calendar_overrides', 'calendar_statuses')) " // their rows stay, so do their edits
                        "OR (collection = 'workspaces' AND id IN ('W', 'S1', 'S2'))"),
            0);
        EXPECT_EQ(count(OTHERS_QUEUED), others_queued);
        EXPECT_EQ(count("SELECT count(*) FROM extcal_tombstones"), 0);
        // Both flags have to be back at 0 after the purge. Joining them checks the two in one
        // cell, and a NULL in either would make the whole text NULL.
        EXPECT_EQ(text("SELECT (SELECT applying FROM sync_ctl) || ',' || (SELECT applying FROM extcal_ctl)"), "0,0");
        // SQLite refuses BEGIN inside an open transaction, so success here shows that the purge
        // closed whatever it opened.
        EXPECT_TRUE(db.exec("BEGIN; COMMIT;"));
    }

    TEST_F(CloudPurgeRows, ASubWorkspaceGoesAloneAndAnUnknownIdChangesNothing)
    {
        sync::purge_workspace_local(db, "S1");
        // The parent W and the sibling S2 stay: a purge goes down to sub-workspaces, not up or
        // sideways. The ordered subquery fixes the sequence of ids, which would otherwise depend
        // on how the table is read.
        EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM workspaces ORDER BY id)"), "S2,W,X");
        EXPECT_EQ(rows_of("contacts", "S1"), 0);
        EXPECT_EQ(rows_of("contacts", "W"), 1);
        auto before = count("SELECT count(*) FROM contacts");
        sync::purge_workspace_local(db, "nobody");
        EXPECT_EQ(count("SELECT count(*) FROM contacts"), before);
    }

    TEST_F(CloudPurgeRows, InsideTheCallersTransactionItNeitherBeginsNorCommits)
    {
        exec("BEGIN");
        // Starting from 1 shows that the purge leaves the flag at 0 whatever it held before,
        // rather than restoring the earlier value.
        exec("UPDATE sync_ctl SET applying = 1");
        sync::purge_workspace_local(db, "X");
        EXPECT_EQ(text("SELECT applying FROM sync_ctl"), "0");
        EXPECT_FALSE(db.exec("BEGIN")); // still inside the caller's transaction
        exec("ROLLBACK");
        // The contact is back after the rollback, so the purge had committed nothing by itself.
        EXPECT_EQ(rows_of("contacts", "X"), 1);
    }

    TEST_F(CloudPurgeRows, AResourcePurgeCountsTheRowsOfItsTables)
    {
        constexpr std::array<std::string_view, 3> TABLES { "contacts", "invoices", "deals" }; // invoices has no workspace_id
        // One contact and one deal make 2. Invoices are in the list but add nothing, and do not
        // stop the deals after them from being purged.
        EXPECT_EQ(sync::purge_resource_local(db, "W", TABLES), 2u);
        EXPECT_EQ(rows_of("contacts", "W"), 0);
        EXPECT_EQ(rows_of("deals", "W"), 0);
        // An empty list means no tables, not every table of the workspace.
        EXPECT_EQ(sync::purge_resource_local(db, "W", std::span<std::string_view const> {}), 0u);
        // Only the purged tables' queued edits in that workspace go.
        EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE collection IN ('contacts', 'deals') AND workspace_id = 'W'"), 0);
        EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE collection IN ('contacts', 'deals') AND workspace_id = 'X'"), 2);
        // The queue shrinks by exactly the two edits of W's contact and deal; edits of its other
        // tables are still to be pushed.
        EXPECT_EQ(count("SELECT count(*) FROM sync_outbox"), queued - 2);
        EXPECT_EQ(text("SELECT (SELECT applying FROM sync_ctl) || ',' || (SELECT applying FROM extcal_ctl)"), "0,0");
    }

    // When the queued edits of a table cannot be dropped its rows stay: gone while their edits
    // wait, they would be pushed as deletions of the owner's records.
    TEST_F(CloudPurgeRows, RowsWhoseQueuedEditsCannotBeDroppedStay)
    {
        constexpr std::array<std::string_view, 2> TABLES { "contacts", "deals" };
        struct Case {
            char const* name;
            std::function<void()> purge;
        };
        // Both ways into the purge run against the same obstacle. The resource purge reports 1
        // because the contact that stays is not counted.
        for (auto const& c : std::vector<Case> {
                 { "workspace", [&] { sync::purge_workspace_local(db, "W"); } },
                 { "resource", [&] { EXPECT_EQ(sync::purge_resource_local(db, "W", TABLES), 1u) << "the deal only"; } },
             }) {
            // The savepoint undoes the purge and also the trigger, since SQLite rolls back schema
            // changes too. The second case therefore finds its rows again and can create the
            // trigger under the same name.
            exec("SAVEPOINT each_case");
            auto contacts_queued = count("SELECT count(*) FROM sync_outbox WHERE collection = 'contacts' AND workspace_id = 'W'");
            ASSERT_GT(contacts_queued, 0) << c.name;
            // Only deletes of queued contacts fail. Queued deals can still be dropped, which
            // separates one table's failure from the others.
            exec("CREATE TRIGGER outbox_busy BEFORE DELETE ON sync_outbox WHEN OLD.collection = 'contacts' BEGIN SELECT RAISE(ABORT, "
                 "'busy'); END");
            c.purge();
            EXPECT_EQ(rows_of("contacts", "W"), 1) << c.name;
            EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE collection = 'contacts' AND workspace_id = 'W'"), contacts_queued)
                << c.name;
            EXPECT_EQ(rows_of("deals", "W"), 0) << c.name << ": the other tables are purged all the same";
            exec("ROLLBACK TO each_case; RELEASE each_case");
        }
    }

    // Records of a lost workspace or a closed resource that wait for a later try go with them, so a
    // later try cannot bring the rows back.
    TEST_F(CloudPurgeRows, SkippedRecordsOfWhatIsPurgedAreForgotten)
    {
        // The payload's `workspace_id` ties a contact or deal to its workspace, while the
        // 'workspaces' record is matched by its own id. The tag names no workspace and so outlasts
        // both purges.
        exec(R"(INSERT INTO sync_skipped (collection, id, deleted, payload) VALUES
            ('contacts', 'c-W', 0, '{"id":"c-W","workspace_id":"W"}'), ('contacts', 'c-S1', 0, '{"id":"c-S1","workspace_id":"S1"}'),
            ('deals', 'd-X', 0, '{"id":"d-X","workspace_id":"X"}'), ('contacts', 'c-X', 0, '{"id":"c-X","workspace_id":"X"}'),
            ('workspaces', 'W', 0, '{"id":"W"}'), ('tags', 't', 0, '{"id":"t"}'))");
        sync::purge_workspace_local(db, "W");
        // Purging W forgets c-W, the sub-workspace's c-S1 and the record of W itself.
        EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM sync_skipped ORDER BY id)"), "c-X,d-X,t");
        constexpr std::array<std::string_view, 1> TABLES { "deals" };
        (void)sync::purge_resource_local(db, "X", TABLES);
        // Only d-X goes now: c-X is in the same workspace, but contacts are not in the list.
        EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM sync_skipped ORDER BY id)"), "c-X,t");
    }

    using CloudFirstRound = CloudDbFixture;

    TEST_F(CloudFirstRound, TheFirstPullIsRecordedOnce)
    {
        sync::note_first_pull(db, true);
        // The second call reports the opposite and must change neither the stored value nor the
        // log.
        sync::note_first_pull(db, false);
        EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'first_pull'"), "had-data");
        auto dump = debug::debug_dump();
        EXPECT_NE(dump.find("sync: first pull on this computer - the cloud already holds this account"), std::string::npos);
        EXPECT_EQ(dump.find("is empty (a brand-new account)"), std::string::npos);
    }

    TEST_F(CloudFirstRound, DerivedRowsAreQueuedWithTheirParentsWorkspace)
    {
        // Seeding queues rows as well, so the outbox is emptied before the one prepared entry goes
        // in: 'sw', marked as deleted, without a workspace and with five attempts.
        exec(R"(
INSERT INTO calendar_entries (id, user_id, workspace_id, type, title) VALUES ('series', 'local', 'w1', 'event', 'S');
INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action) VALUES ('o1', 'series', 1, 'cancelled'), ('o2', 'series', 2, 'cancelled'),
  ('o3', 'gone', 3, 'cancelled');
INSERT INTO calendar_projects (id, user_id, workspace_id, name) VALUES ('pw', 'local', 'w2', 'P'), ('pn', 'local', NULL, 'Personal');
INSERT INTO calendar_statuses (id, project_id, name) VALUES ('sw', 'pw', 'A'), ('sn', 'pn', 'B');
DELETE FROM sync_outbox;
INSERT INTO sync_outbox (collection, id, updated_at, deleted, workspace_id, push_attempts) VALUES ('calendar_statuses', 'sw', '2000-01-01 00:00:00', 1, NULL, 5);
)");
        // The three are o1 and o2, which take w1 from 'series', and sw, which takes w2 from 'pw'.
        // o3 has no master row and sn belongs to a project without a workspace, so neither is
        // queued.
        EXPECT_EQ(sync::repair_derived_workspace_rows(db), 3u);
        // For sw the existing entry is rewritten: it gets its workspace and is no longer a
        // deletion, but its five attempts are kept.
        EXPECT_EQ(text("SELECT group_concat(collection || ':' || id || ':' || workspace_id || ':' || deleted || ':' || push_attempts) FROM "
                       "(SELECT * FROM sync_outbox ORDER BY collection, id)"),
            "calendar_overrides:o1:w1:0:0,calendar_overrides:o2:w1:0:0,calendar_statuses:sw:w2:0:5");
        // The comparison is strict, so sw counts only if its old time was renewed.
        EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE updated_at > '2000-01-01 00:00:00'"), 3);
    }

} // namespace
} // namespace tovelin::testing
