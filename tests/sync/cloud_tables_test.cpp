/*
 * Exercises the tables and triggers that record local edits in an account database so that they
 * can be sent later. Writes to synced tables pass through triggers into sync_outbox, which holds
 * one row for each collection and id, while calendar entries have further triggers that mark them
 * for write-back or leave tombstones. The applying flags in sync_ctl and extcal_ctl silence
 * triggers while the program itself stores data. Around this the tests cover opening a fresh and
 * an older database, the registry that supplies keys and workspace expressions, and the backfill
 * that queues rows already on the device.
 */
#include "support/db_steps.h"
#include "sync/cloud_fixture.h"
#include "sync/cloud_backfill.h"
#include "sync/cloud_tables.h"

#include <fmt/format.h>

namespace tovelin::testing {
namespace {

    using CloudSchema = CloudDbFixture;

    TEST_F(CloudSchema, AFreshDatabaseHasEveryTriggerGuardAndIndexAndASecondOpenChangesNothing)
    {
        // The same expectations run on the fresh database and again after it is closed and
        // reopened, so a setup step that is not repeatable shows up in the second run.
        auto check = [&] {
            // Each synced table has three triggers, so 75 stands for 25 tables. A new entry in
            // SYNCED_TABLES needs its own three and raises this total by three.
            EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'trg_sync_%'"), 75);
            EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                            "('trg_extcal_tomb_ad', 'trg_extcal_dirty_ai', 'trg_extcal_dirty_au')"),
                3);
            // The control table holds a single row with id 1, and applying must rest at 0, or
            // local edits would go unqueued.
            EXPECT_EQ(text("SELECT id || ',' || applying FROM sync_ctl"), "1,0");
            EXPECT_EQ(text("SELECT id || ',' || applying FROM extcal_ctl"), "1,0");
            // A fresh database already carries the mark of the write-back migration, so the
            // migration has no reason to run on a later open. The log checks below confirm that it
            // reports nothing either time.
            EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'extcalmigr.writeback_v1'"), "1");
            EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name = 'idx_cal_ext_ws'"), 1);
            EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name = 'idx_cal_ext'"), 0);
            // Every synced table has its three triggers, and the outbox has its retry columns.
            for (auto const& entry : sync::SYNCED_TABLES)
                EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = '" + std::string(entry.table)
                              + "' AND name LIKE 'trg_sync_%'"),
                    3)
                    << entry.table;
            EXPECT_EQ(text("SELECT group_concat(name, ',') FROM pragma_table_info('sync_outbox')"),
                "collection,id,updated_at,deleted,workspace_id,push_attempts,push_last_unix,revision");
            EXPECT_EQ(count("SELECT count(*) FROM pragma_table_info('calendar_entries')"), 56);
        };
        check();
        EXPECT_FALSE(logged("CAL-WB migration"));
        // The first connection is closed before the same account's file is opened again, so the
        // second open reads what was really stored.
        db.close();
        auto again = open_account_db(program_schema(), dir.path(), "acct-1", std::string(CLOUD_TEST_KEY));
        ASSERT_TRUE(again) << again.error();
        db = std::move(*again);
        check();
        EXPECT_FALSE(logged("CAL-WB migration"));
    }

    // A database written by an earlier version: an outbox without the retry columns, a calendar table
    // without the later columns, an imported event still marked for write-back and a queued tombstone.
    TEST(CloudSchemaUpgrade, AnOlderDatabaseGainsTheNewColumnsAndTheWriteBackMigrationRunsOnce)
    {
        // There is no fixture here, so the test resets the debug state itself before the log is
        // searched further down.
        debug::testing::reset();
        TempDir dir;
        {
            // The inner block closes this connection before the upgrade opens the same file. The
            // file name and key have to agree with the account id acct-2 and the key passed to
            // open_account_db, or a new database would be tested or the open would fail.
            auto old = sql::Connection::open(dir / "tovelin-acct-2.db");
            ASSERT_TRUE(old);
            ASSERT_TRUE(apply_key(*old, CLOUD_TEST_KEY));
            // The old layout has no extcal_ctl table and no external_origin column. The imported
            // event is therefore dirty with nothing to say that it came from the provider, which
            // is the state the migration has to settle.
            auto made = old->exec(R"(
CREATE TABLE sync_state (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE sync_ctl (id INTEGER PRIMARY KEY CHECK (id = 1), applying INTEGER NOT NULL DEFAULT 0);
INSERT INTO sync_ctl VALUES (1, 0);
CREATE TABLE sync_outbox (collection TEXT NOT NULL, id TEXT NOT NULL, updated_at TEXT NOT NULL, deleted INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (collection, id));
INSERT INTO sync_outbox VALUES ('tags', 't-old', '2024-05-01 10:00:00', 0);
CREATE TABLE calendar_entries (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT, type TEXT NOT NULL, title TEXT NOT NULL,
  notes TEXT, category_id TEXT, project_id TEXT, status_id TEXT, assignee_user_id TEXT, start_unix INTEGER, end_unix INTEGER,
  all_day INTEGER NOT NULL DEFAULT 0, colour TEXT, estimate_minutes INTEGER, planned_date TEXT, due_unix INTEGER,
  remind_offset_minutes INTEGER, completed_at INTEGER, sort_order REAL NOT NULL DEFAULT 0, tz TEXT, recurrence_rule TEXT,
  notified_at INTEGER, external_provider TEXT, external_id TEXT, etag TEXT, sync_state TEXT, updated_at INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')));
INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, external_provider, external_id, sync_state)
  VALUES ('imp', 'local', 'w1', 'event', 'Imported', 'google', 'g-1', 'dirty');
CREATE TABLE extcal_tombstones (provider TEXT NOT NULL, external_id TEXT NOT NULL, workspace_id TEXT, PRIMARY KEY (provider, external_id));
INSERT INTO extcal_tombstones VALUES ('google', 'g-9', 'w1');
)");
            ASSERT_TRUE(made) << made.error();
        }
        auto opened = open_account_db(program_schema(), dir.path(), "acct-2", std::string(CLOUD_TEST_KEY));
        ASSERT_TRUE(opened) << opened.error();
        auto& db = *opened;
        // A failed query and a NULL value both come back as `<null>`, so an unexpected `<null>`
        // can also mean that the SQL did not run.
        auto text = [&](std::string const& sql) {
            auto value = db.query_text(sql);
            return value && *value ? **value : std::string("<null>");
        };
        // Joining with NULL makes the whole SQL string NULL, so columns that may be NULL go
        // through quote(), which turns them into the word NULL. The row from the old outbox
        // survives with no workspace and zero attempts.
        EXPECT_EQ(
            text("SELECT quote(workspace_id) || ',' || push_attempts || ',' || quote(push_last_unix) FROM sync_outbox WHERE id = 't-old'"),
            "NULL,0,NULL");
        for (auto const* column : { "prov_series", "deal_id", "created_by", "attendees", "external_origin", "priority" })
            EXPECT_TRUE(db.column_exists("calendar_entries", column)) << column;
        // The imported event gets the origin provider and loses its dirty mark, so it is no longer
        // waiting to be written back to where it came from. The new priority column gives the
        // existing row 1.
        EXPECT_EQ(text("SELECT external_origin || ',' || sync_state || ',' || priority FROM calendar_entries WHERE id = 'imp'"),
            "provider,synced,1");
        EXPECT_EQ(text("SELECT count(*) FROM extcal_tombstones"), "0");
        EXPECT_EQ(text("SELECT applying FROM extcal_ctl"), "0");
        EXPECT_NE(debug::debug_dump().find("CAL-WB migration: 1 imported event(s) un-dirtied, 1 tombstone(s) cleared"), std::string::npos);

        // Running the sync step again changes nothing.
        ASSERT_TRUE(sync::init_sync(db));
        // The count of 1 is the old t-old row alone: neither the migration's update of the
        // imported event nor the second init_sync put anything into the outbox.
        EXPECT_EQ(text("SELECT count(*) || ',' || quote(workspace_id) || ',' || push_attempts FROM sync_outbox"), "1,NULL,0");
    }

    using CloudTriggers = CloudDbFixture;

    // The outbox is keyed by collection and id, so later edits rewrite the existing row instead of
    // adding one. Each rewrite clears the retry columns, giving the new content a fresh start
    // whatever happened to earlier pushes.
    TEST_F(CloudTriggers, EditsOfOneRecordLeaveOneQueueRowAndResetItsRetryState)
    {
        exec("INSERT INTO tags (id, user_id, name) VALUES ('t1', 'local', 'x')");
        EXPECT_EQ(text("SELECT collection || ',' || id || ',' || deleted || ',' || quote(workspace_id) || ',' || push_attempts || ',' || "
                       "quote(push_last_unix) FROM sync_outbox"),
            "tags,t1,0,NULL,0,NULL");
        // Sets by hand the state of a row whose pushes have failed several times, with an old date
        // so that the new time stamp can be told from it.
        exec("UPDATE sync_outbox SET push_attempts = 7, push_last_unix = 123, updated_at = '2000-01-01 00:00:00'");
        exec("UPDATE tags SET name = 'y' WHERE id = 't1'");
        exec("UPDATE tags SET name = 'y' WHERE id = 't1'"); // unchanged values still count as a change
        EXPECT_EQ(count("SELECT count(*) FROM sync_outbox"), 1);
        // The time stamps are text with the largest unit first, so comparing them as strings
        // orders them by time.
        EXPECT_EQ(
            text("SELECT push_attempts || ',' || quote(push_last_unix) || ',' || (updated_at > '2000-01-01 00:00:00') FROM sync_outbox"),
            "0,NULL,1");

        // Deleting turns the queued row into a deletion, and inserting the same id again turns it
        // back. Only the latest state is kept, which is why the count stays at 1 with deleted at
        // 0.
        exec("DELETE FROM tags WHERE id = 't1'");
        EXPECT_EQ(text("SELECT deleted FROM sync_outbox WHERE id = 't1'"), "1");
        exec("INSERT INTO tags (id, user_id, name) VALUES ('t1', 'local', 'back')");
        EXPECT_EQ(text("SELECT count(*) || ',' || max(deleted) FROM sync_outbox"), "1,0");

        // The outbox is emptied first so that only the change of key shows. The update trigger
        // files the row under its new id, t2, and adds nothing for t1.
        exec("DELETE FROM sync_outbox");
        exec("UPDATE tags SET id = 't2' WHERE id = 't1'");
        EXPECT_EQ(text("SELECT group_concat(id) FROM sync_outbox"), "t2");
    }

    TEST_F(CloudTriggers, WritesWhileApplyingQueueNothingAndWritesAfterwardsQueueAgain)
    {
        {
            // The scope object raises the applying flag while it lives and lowers it when the
            // block ends, which the check on sync_ctl confirms. Without the inner block the later
            // edit would be silenced too.
            sync::ApplyingScope quiet(db);
            exec("INSERT INTO tags (id, user_id, name) VALUES ('quiet', 'local', 'x')");
            exec("INSERT INTO contacts (id, workspace_id, name) VALUES ('c-quiet', 'w1', 'Q')");
        }
        EXPECT_EQ(count("SELECT count(*) FROM sync_outbox"), 0);
        EXPECT_EQ(text("SELECT applying FROM sync_ctl"), "0");
        // A row stored silently is not exempt for good: its next ordinary edit queues it like any
        // other.
        exec("UPDATE tags SET name = 'loud' WHERE id = 'quiet'");
        EXPECT_EQ(text("SELECT group_concat(id) FROM sync_outbox"), "quiet");
    }

    TEST_F(CloudTriggers, EachTableQueuesUnderItsKeyAndItsWorkspace)
    {
        // Deleting an override is the hard case, as its workspace has to be looked up through the
        // series it belongs to. ov1 finds w1 through `series`; ov2 names a series that does not
        // exist, so its workspace is NULL but the deletion is still queued. The outbox is cleared
        // of overrides in between, so the rows checked come from the deletes alone.
        exec(R"(
INSERT INTO calendar_entries (id, user_id, workspace_id, type, title) VALUES ('series', 'local', 'w1', 'event', 'Weekly');
INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action) VALUES ('ov1', 'series', 100, 'cancelled');
INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action) VALUES ('ov2', 'gone', 100, 'cancelled');
INSERT INTO calendar_projects (id, user_id, workspace_id, name) VALUES ('p1', 'local', 'w2', 'Launch');
INSERT INTO calendar_statuses (id, project_id, name) VALUES ('st1', 'p1', 'To do');
INSERT INTO billing_settings (workspace_id) VALUES ('w3');
INSERT INTO account_prefs (key, value) VALUES ('set.theme', 'dark');
INSERT INTO calendar_invite_answers (entry_id, status, at) VALUES ('e9', 'accepted', 1);
INSERT INTO workspaces (id, name) VALUES ('w4', 'Four');
DELETE FROM sync_outbox WHERE collection = 'calendar_overrides';
DELETE FROM calendar_overrides WHERE id = 'ov1';
DELETE FROM calendar_overrides WHERE id = 'ov2';
)");
        auto queued = [&](std::string const& collection, std::string const& id) {
            return text("SELECT deleted || ',' || quote(workspace_id) FROM sync_outbox WHERE collection = '" + collection + "' AND id = '"
                + id + "'");
        };
        EXPECT_EQ(queued("calendar_overrides", "ov1"), "1,'w1'");
        EXPECT_EQ(queued("calendar_overrides", "ov2"), "1,NULL");
        // A status has no workspace of its own and takes w2 from its project p1.
        EXPECT_EQ(queued("calendar_statuses", "st1"), "0,'w2'");
        // billing_settings is keyed by its workspace, so w3 is both the id and the workspace of
        // the queued row.
        EXPECT_EQ(queued("billing_settings", "w3"), "0,'w3'");
        EXPECT_EQ(queued("account_prefs", "set.theme"), "0,NULL");
        EXPECT_EQ(queued("calendar_invite_answers", "e9"), "0,NULL");
        EXPECT_EQ(queued("workspaces", "w4"), "0,'w4'");
        EXPECT_EQ(queued("calendar_entries", "series"), "0,'w1'");
    }

    TEST(CloudRegistry, CollectionLookupAndWorkspaceExpressions)
    {
        // The key column differs between tables, so code that builds SQL for a collection has to
        // take it from the registry rather than assume `id`.
        EXPECT_EQ(sync::table_for("pending_workspaces")->key, "id");
        EXPECT_EQ(sync::table_for("billing_settings")->key, "workspace_id");
        EXPECT_EQ(sync::table_for("calendar_invite_answers")->key, "entry_id");
        // The lookup finds nothing for a capitalised name, an empty one or one with further SQL
        // attached. time_segments is also unknown here, so it does not go through this registry.
        for (auto const* unknown : { "Tabs", "time_segments", "", "tabs; DROP TABLE tabs" })
            EXPECT_FALSE(sync::table_for(unknown)) << unknown;
        // The second argument names the trigger's row: NEW after an insert or update, OLD for a
        // delete, when NEW does not exist. The workspace comes from a parent row, the row's own
        // column or its own id, or is NULL for tables such as tags that belong to no workspace.
        EXPECT_EQ(sync::ws_expr_for("calendar_overrides", "NEW"), "(SELECT workspace_id FROM calendar_entries WHERE id = NEW.master_id)");
        EXPECT_EQ(sync::ws_expr_for("calendar_statuses", "OLD"), "(SELECT workspace_id FROM calendar_projects WHERE id = OLD.project_id)");
        EXPECT_EQ(sync::ws_expr_for("bookmarks", "OLD"), "OLD.workspace_id");
        EXPECT_EQ(sync::ws_expr_for("workspaces", "NEW"), "NEW.id");
        EXPECT_EQ(sync::ws_expr_for("tags", "NEW"), "NULL");
        EXPECT_EQ(sync::ws_expr_for("tags", "OLD"), "NULL");
    }

    using CalendarTriggers = CloudDbFixture;

    TEST_F(CalendarTriggers, OwnEntriesAreMarkedForWriteBackOnlyWhenAPushedFieldChanges)
    {
        exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title) VALUES ('own', 'local', 'w1', 'task', 'Write')");
        EXPECT_EQ(text("SELECT sync_state FROM calendar_entries WHERE id = 'own'"), "dirty");
        // Resets the entry to synced, then applies one change and reports the state. The reset
        // runs with extcal_ctl raised so that it does not set off the calendar triggers itself.
        // Other columns keep their values from call to call, so the order of the checks below
        // matters.
        auto after = [&](std::string const& change) {
            exec("UPDATE extcal_ctl SET applying = 1; UPDATE calendar_entries SET sync_state = 'synced'; UPDATE extcal_ctl SET applying = "
                 "0;");
            exec("UPDATE calendar_entries SET " + change + " WHERE id = 'own'");
            return text("SELECT sync_state FROM calendar_entries WHERE id = 'own'");
        };
        // The time of a notification and the sort order matter only on this device, so changing
        // them does not call for a write-back.
        EXPECT_EQ(after("notified_at = 5"), "synced");
        EXPECT_EQ(after("sort_order = 3"), "synced");
        EXPECT_EQ(after("title = 'Rewrite'"), "dirty");
        EXPECT_EQ(after("notes = 'n'"), "dirty");
        // What counts is whether the entry is completed, not when: NULL to 10 marks it, 10 to 20
        // does not, and going back to NULL marks it again.
        EXPECT_EQ(after("completed_at = 10"), "dirty");
        EXPECT_EQ(after("completed_at = 20"), "synced");
        EXPECT_EQ(after("completed_at = NULL"), "dirty");
        // Recording the link after an export must not mark the entry, or each export would ask for
        // another. With the link columns set, a change of notes leaves it synced as well, although
        // the same field marked it before.
        EXPECT_EQ(after("external_id = 'g-1', external_origin = 'local', external_provider = 'google'"), "synced");
        EXPECT_EQ(after("notes = 'after export'"), "synced");

        // A pulled entry keeps the state it arrived with.
        exec("UPDATE sync_ctl SET applying = 1");
        // The calendar trigger respects the flag in sync_ctl too. With the flag down this insert
        // would be marked dirty, as `own` was at the start.
        exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, sync_state) VALUES ('pulled', 'local', 'w1', 'task', "
             "'P', 'synced')");
        exec("UPDATE sync_ctl SET applying = 0");
        EXPECT_EQ(text("SELECT sync_state FROM calendar_entries WHERE id = 'pulled'"), "synced");
    }

    TEST_F(CalendarTriggers, DeletingAnExportedEntryQueuesOneTombstoneOnlyWhileTheLinkStillMatches)
    {
        // Five entries go in one statement, and SQLite runs the delete trigger for each row. Only
        // `a` fits: `b` sits in calendar cal-B while the workspace is linked to cal-A, `c` came
        // from the provider, `d` has no workspace and `e` has attendee emails.
        exec(R"(
INSERT INTO app_settings (key, value) VALUES ('extcal.w1.provider', 'google'), ('extcal.w1.calendar_id', 'cal-A');
INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, external_provider, external_id, external_origin, external_calendar_id)
  VALUES ('a', 'local', 'w1', 'event', 'A', 'google', 'g-a', 'local', 'cal-A'),
         ('b', 'local', 'w1', 'event', 'B', 'google', 'g-b', 'local', 'cal-B'),
         ('c', 'local', 'w1', 'event', 'C', 'google', 'g-c', 'provider', 'cal-A'),
         ('d', 'local', NULL, 'event', 'D', 'google', 'g-d', 'local', 'cal-A');
INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, external_provider, external_id, external_origin, external_calendar_id,
  attendee_emails) VALUES ('e', 'local', 'w1', 'event', 'E', 'google', 'g-e', 'local', 'cal-A', '["x@y.test"]');
DELETE FROM calendar_entries;
)");
        // The tombstone keeps origin and calendar beside the external id, because the entry they
        // were read from is gone. A second tombstone would appear after a comma and fail the
        // comparison.
        EXPECT_EQ(text("SELECT group_concat(provider || ':' || external_id || ':' || origin || ':' || calendar_id) FROM extcal_tombstones"),
            "google:g-a:local:cal-A");
    }


    class CloudBackfill : public CloudDbFixture {
    protected:
        // Made before the fixture opens the database, so its connection is counted.
        CountedCompiles counted;
    };

    // After a first pull found the account empty, every synced row on the device is queued once,
    // by statements compiled once a slice, not once a row: with ten times the rows the backfill compiles
    // about the same.
    TEST_F(CloudBackfill, QueuesEveryRowWithStatementsCompiledOnce)
    {
        // Runs one complete backfill over the given number of tags and returns how many statement
        // compilations it took, so that two sizes can be compared.
        auto backfill = [&](int rows) {
            // The `backfilled` mark from the previous run has to go, or the second call would find
            // the work already done.
            exec("DELETE FROM tags; DELETE FROM sync_outbox; DELETE FROM sync_state WHERE key = 'backfilled'");
            std::string sql = "BEGIN;";
            for (int i = 0; i < rows; ++i)
                sql += fmt::format("INSERT INTO tags (id, user_id, name) VALUES ('t{0}', 'local', 'Tag {0}');", i);
            // The inserts above have queued their tags through the triggers, so the outbox is
            // emptied again; otherwise the rows would not prove that the backfill queued them.
            // first_pull set to `empty` supplies the condition under which the backfill applies.
            exec(sql + "COMMIT; DELETE FROM sync_outbox; INSERT OR REPLACE INTO sync_state (key, value) VALUES ('first_pull', 'empty');");
            // The counter is reset only after the rows are in place, as the inserts compile
            // statements of their own.
            CountedCompiles::reset();
            // Slice after slice on the one connection, as the backfill runs them with the lock.
            ManualClock clock;
            // The progress object carries the position and the running count from slice to slice,
            // so it must outlive the loop.
            sync::BackfillProgress progress;
            Result<std::uint64_t> queued = 0;
            // A slice returns true while more rows remain and false when it is done. A failure is
            // stored in `queued`, which ends the loop and keeps the count from overwriting the
            // error.
            for (bool more = true; more && queued;) {
                if (auto sliced = sync::backfill_slice(db, clock, progress))
                    more = *sliced;
                else
                    queued = fail(sliced.error());
            }
            if (queued)
                queued = progress.queued;
            // Read before the checks below, whose own queries would otherwise be counted.
            auto compiled = CountedCompiles::read();
            EXPECT_TRUE(queued) << queued.error();
            // The fresh database's own rows (its settings and defaults) are queued too.
            EXPECT_EQ(static_cast<std::int64_t>(queued.value_or(0)), count("SELECT count(*) FROM sync_outbox"));
            EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE collection = 'tags' AND deleted = 0"), rows);
            // The backfill writes this mark itself, since the row was deleted at the start of the
            // run.
            EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'backfilled'"), "3");
            return compiled;
        };
        auto few = backfill(40);
        auto many = backfill(400);
        // If 40 rows took 100 compilations, 400 rows may take at most 149. Compiling once a row
        // would add at least 360 for the extra tags. The margin of half leaves room for the
        // additional slices that more rows may need.
        EXPECT_LT(many, few + few / 2) << few << " asked compiling with 40 rows, " << many << " with 400";
    }

} // namespace
} // namespace tovelin::testing
