/*
 * Brings a database of whatever age to the calendar tables the rest of the program expects, and is
 * built to be run again at each open. A base script creates what is missing, triggers on
 * calendar_entries feed the external-calendar queues, and ALTER TABLE lists add columns that an
 * older table lacks. The one-row table extcal_ctl is the state they share: while its applying
 * value is 1, the triggers stay silent, which lets a bulk change pass without being queued. Order
 * matters, since the backfill of external_origin and the one-time write-back migration both read
 * columns added just before them.
 */
#include "calendar/calendar_schema.h"

#include "core/debug_log.h"

#include <fmt/format.h>

#include <optional>
#include <string>

namespace tovelin::calendar {

namespace {

    // Base tables and indexes. Column names of the synced tables
    // are what other devices receive, so they never change.
    constexpr char const* BASE_SCRIPT = R"(
CREATE TABLE IF NOT EXISTS calendar_entries (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT, type TEXT NOT NULL, title TEXT NOT NULL, notes TEXT,
  category_id TEXT, project_id TEXT, status_id TEXT, assignee_user_id TEXT, start_unix INTEGER, end_unix INTEGER,
  all_day INTEGER NOT NULL DEFAULT 0, away INTEGER NOT NULL DEFAULT 0, buffer_before_minutes INTEGER, buffer_after_minutes INTEGER,
  colour TEXT, estimate_minutes INTEGER, planned_date TEXT, priority INTEGER NOT NULL DEFAULT 1, first_planned_date TEXT,
  defer_count INTEGER NOT NULL DEFAULT 0, is_milestone INTEGER NOT NULL DEFAULT 0, confirmed INTEGER NOT NULL DEFAULT 1,
  due_unix INTEGER, remind_offset_minutes INTEGER, completed_at INTEGER, sort_order REAL NOT NULL DEFAULT 0, tz TEXT,
  recurrence_rule TEXT, notified_at INTEGER, external_provider TEXT, external_id TEXT, etag TEXT, sync_state TEXT,
  updated_at INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT (datetime('now')));
CREATE INDEX IF NOT EXISTS idx_cal_entries_scope ON calendar_entries (user_id, workspace_id);
CREATE INDEX IF NOT EXISTS idx_cal_entries_series ON calendar_entries (user_id, workspace_id) WHERE recurrence_rule IS NOT NULL;
CREATE TABLE IF NOT EXISTS calendar_overrides (
  id TEXT PRIMARY KEY, master_id TEXT NOT NULL, occurrence_unix INTEGER NOT NULL, action TEXT NOT NULL, title TEXT, notes TEXT,
  start_unix INTEGER, end_unix INTEGER, category_id TEXT, status_id TEXT, completed_at INTEGER,
  created_at TEXT NOT NULL DEFAULT (datetime('now')));
CREATE INDEX IF NOT EXISTS idx_cal_overrides_master ON calendar_overrides (master_id, occurrence_unix);
DROP INDEX IF EXISTS idx_cal_ext;
CREATE UNIQUE INDEX IF NOT EXISTS idx_cal_ext_ws ON calendar_entries (workspace_id, external_provider, external_id) WHERE external_id IS NOT NULL;
CREATE TABLE IF NOT EXISTS extcal_ctl (id INTEGER PRIMARY KEY CHECK (id = 1), applying INTEGER NOT NULL DEFAULT 0);
INSERT OR IGNORE INTO extcal_ctl (id, applying) VALUES (1, 0);
CREATE TABLE IF NOT EXISTS extcal_tombstones (
  provider TEXT NOT NULL, external_id TEXT NOT NULL, workspace_id TEXT, origin TEXT, calendar_id TEXT,
  PRIMARY KEY (provider, external_id));
CREATE TABLE IF NOT EXISTS extcal_writeback (
  entry_id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, provider TEXT NOT NULL, external_id TEXT NOT NULL, calendar_id TEXT,
  etag TEXT, fields TEXT NOT NULL, title TEXT, start_unix INTEGER, end_unix INTEGER, all_day INTEGER NOT NULL DEFAULT 0, tz TEXT,
  queued_at INTEGER NOT NULL, base_title TEXT, base_start INTEGER, base_end INTEGER, base_all_day INTEGER);
CREATE TABLE IF NOT EXISTS calendar_projects (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT, name TEXT NOT NULL, description TEXT,
  colour TEXT NOT NULL DEFAULT '#534AB7', lead_user_id TEXT, start_date TEXT, due_date TEXT, status TEXT NOT NULL DEFAULT 'active',
  priority INTEGER NOT NULL DEFAULT 1, billing_type TEXT NOT NULL DEFAULT 'hourly', fee_amount REAL, budget_amount REAL,
  currency TEXT, sort_order REAL NOT NULL DEFAULT 0, archived_at TEXT, created_at TEXT NOT NULL DEFAULT (datetime('now')));
CREATE TABLE IF NOT EXISTS calendar_statuses (
  id TEXT PRIMARY KEY, project_id TEXT NOT NULL, name TEXT NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0,
  is_done INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS tags (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL, name TEXT NOT NULL, colour TEXT NOT NULL DEFAULT '#534AB7',
  created_at TEXT NOT NULL DEFAULT (datetime('now')));
CREATE TABLE IF NOT EXISTS entry_tags (entry_id TEXT NOT NULL, tag_id TEXT NOT NULL, PRIMARY KEY (entry_id, tag_id));
)";

    // The external-calendar triggers, each made only when the database does not hold it as written.
    struct NamedTrigger {
        // Has to equal the name inside `sql`, because init_calendar hands the two to
        // ensure_trigger as separate values.
        char const* name;
        // The full statement without IF NOT EXISTS, so running it while a trigger of that name
        // exists is an error in SQLite.
        char const* sql;
    };
    // The delete trigger leaves a tombstone only for an entry made locally, without attendees, and
    // tied to the provider and calendar the workspace is linked to now. The other two set
    // sync_state to 'dirty', and their test for 'dirty' keeps them from firing again on their own
    // update. IS NOT compares NULL as a value, so a field going from NULL to 5 counts as changed.
    // Completion counts only when it flips: completed_at going from NULL to 100 marks the entry,
    // from 100 to 200 does not. Notes count only while the entry has no external_id.
    constexpr NamedTrigger EXTCAL_TRIGGERS[] = {
        { "trg_extcal_tomb_ad", R"(CREATE TRIGGER trg_extcal_tomb_ad AFTER DELETE ON calendar_entries
WHEN OLD.external_id IS NOT NULL
 AND OLD.external_origin IS 'local'
 AND (OLD.attendee_emails IS NULL OR OLD.attendee_emails = '[]')
 AND OLD.external_provider IS (SELECT value FROM app_settings WHERE key = 'extcal.' || OLD.workspace_id || '.provider')
 AND OLD.external_calendar_id IS (SELECT value FROM app_settings WHERE key = 'extcal.' || OLD.workspace_id || '.calendar_id')
 AND (SELECT applying FROM extcal_ctl WHERE id = 1) = 0
BEGIN
  INSERT OR IGNORE INTO extcal_tombstones (provider, external_id, workspace_id, origin, calendar_id)
  VALUES (OLD.external_provider, OLD.external_id, OLD.workspace_id, 'local',
          (SELECT value FROM app_settings WHERE key = 'extcal.' || OLD.workspace_id || '.calendar_id'));
END)" },
        { "trg_extcal_dirty_ai", R"(CREATE TRIGGER trg_extcal_dirty_ai AFTER INSERT ON calendar_entries
WHEN (SELECT applying FROM extcal_ctl WHERE id = 1) = 0
 AND (SELECT applying FROM sync_ctl WHERE id = 1) = 0
 AND (NEW.sync_state IS NULL OR NEW.sync_state <> 'dirty')
 AND (NEW.external_id IS NULL OR (NEW.external_origin IS 'local' AND (NEW.attendee_emails IS NULL OR NEW.attendee_emails = '[]')))
BEGIN
  UPDATE calendar_entries SET sync_state = 'dirty' WHERE id = NEW.id;
END)" },
        { "trg_extcal_dirty_au", R"(CREATE TRIGGER trg_extcal_dirty_au AFTER UPDATE ON calendar_entries
WHEN (SELECT applying FROM extcal_ctl WHERE id = 1) = 0
 AND (SELECT applying FROM sync_ctl WHERE id = 1) = 0
 AND (NEW.sync_state IS NULL OR NEW.sync_state <> 'dirty')
 AND (NEW.external_id IS NULL OR (NEW.external_origin IS 'local' AND (NEW.attendee_emails IS NULL OR NEW.attendee_emails = '[]')))
 AND (NEW.title IS NOT OLD.title
   OR (NEW.external_id IS NULL AND NEW.notes IS NOT OLD.notes)
   OR NEW.start_unix IS NOT OLD.start_unix OR NEW.end_unix IS NOT OLD.end_unix OR NEW.all_day IS NOT OLD.all_day
   OR NEW.tz IS NOT OLD.tz OR NEW.recurrence_rule IS NOT OLD.recurrence_rule OR NEW.planned_date IS NOT OLD.planned_date
   OR NEW.away IS NOT OLD.away OR NEW.type IS NOT OLD.type
   OR ((OLD.completed_at IS NULL) <> (NEW.completed_at IS NULL)))
BEGIN
  UPDATE calendar_entries SET sync_state = 'dirty' WHERE id = NEW.id;
END)" },
    };

    // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so columns such as priority
    // and away stand both in the base script and here. SQLite accepts a NOT NULL column in ADD
    // COLUMN only with a non-null default, so a new entry of that kind needs one. external_origin
    // has to stay in this first list: the backfill and the migration read it before the second
    // list is added.
    constexpr char const* ENTRY_COLUMNS_1[] = {
        "priority INTEGER NOT NULL DEFAULT 1",
        "first_planned_date TEXT",
        "defer_count INTEGER NOT NULL DEFAULT 0",
        "is_milestone INTEGER NOT NULL DEFAULT 0",
        "confirmed INTEGER NOT NULL DEFAULT 1",
        "started_at_unix INTEGER",
        "away INTEGER NOT NULL DEFAULT 0",
        "buffer_before_minutes INTEGER",
        "buffer_after_minutes INTEGER",
        "today_bite_minutes INTEGER",
        "done_minutes INTEGER",
        "attachments TEXT",
        "external_origin TEXT",
        "attendee_emails TEXT",
        "external_calendar_id TEXT",
        "ical_uid TEXT",
    };
    // Both are in the base script too and are repeated for older tables; the delete trigger fills
    // them, so its insert fails on a table without them.
    constexpr char const* TOMBSTONE_COLUMNS[] = { "origin TEXT", "calendar_id TEXT" };
    // The four base_ columns for title, start, end and all-day repeat the base script, while notes
    // and base_notes are added only here, on new databases as well.
    constexpr char const* WRITEBACK_COLUMNS[] = {
        "base_title TEXT",
        "base_start INTEGER",
        "base_end INTEGER",
        "base_all_day INTEGER",
        "notes TEXT",
        "base_notes TEXT",
    };
    // Nullable and without defaults, so rows that exist when these are added read as NULL. The
    // origin backfill and the migration don't use them, which is why they can come later.
    constexpr char const* ENTRY_COLUMNS_2[] = {
        "is_organizer INTEGER",
        "prov_title TEXT",
        "prov_start INTEGER",
        "prov_end INTEGER",
        "prov_all_day INTEGER",
        "prov_etag TEXT",
        "prov_notes TEXT",
        "prov_series TEXT",
    };
    // These repeat columns of the base script with the same defaults, so on a new database each
    // ALTER fails as a duplicate. Change a default in both places, or old and new databases will
    // fill new rows differently.
    constexpr char const* PROJECT_COLUMNS[] = {
        "description TEXT",
        "lead_user_id TEXT",
        "start_date TEXT",
        "due_date TEXT",
        "status TEXT NOT NULL DEFAULT 'active'",
        "priority INTEGER NOT NULL DEFAULT 1",
        "sort_order REAL NOT NULL DEFAULT 0",
        "billing_type TEXT NOT NULL DEFAULT 'hourly'",
        "fee_amount REAL",
        "budget_amount REAL",
        "currency TEXT",
    };

    // The index starts with entry_id and goes on with at_unix, so one entry's log can be read in
    // time order without a sort. No foreign key ties a row to its entry, so the schema itself does
    // not remove the log when an entry is deleted.
    constexpr char const* ENTRY_LOG_SCRIPT = R"(
CREATE TABLE IF NOT EXISTS calendar_entry_log (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT, entry_id TEXT NOT NULL, at_unix INTEGER NOT NULL, author TEXT,
  kind TEXT NOT NULL, text TEXT NOT NULL, updated_at INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS idx_cal_entry_log_entry ON calendar_entry_log (entry_id, at_unix);
)";

    // A key in app_settings. Renaming it makes the migration run once more on databases that have
    // already done it.
    constexpr char const* MIGRATION_FLAG = "extcalmigr.writeback_v1";

    // Runs at every open on databases of every age: a column that is already there fails with
    // "duplicate column", which is the expected outcome.
    template<std::size_t N> void add_columns(sql::Connection& connection, char const* table, char const* const (&columns)[N])
    {
        // Fails with "duplicate column" once the column exists, the usual case.
        for (auto const* column : columns)
            (void)connection.exec(fmt::format("ALTER TABLE {} ADD COLUMN {}", table, column));
    }

    // Renders an optional error for the log: None for a statement that succeeded, otherwise the
    // text in Some("...") with quotes and backslashes escaped. The error `no "x"` becomes Some("no
    // \"x\"").
    std::string debug_form(std::optional<std::string> const& error)
    {
        if (!error)
            return "None";
        std::string quoted = "Some(\"";
        for (char c : *error) {
            if (c == '"' || c == '\\')
                quoted.push_back('\\');
            quoted.push_back(c);
        }
        return quoted + "\")";
    }

    // Imported events queued for write-back and the old tombstone queue were made by a version
    // that wrote back too eagerly; this clears both once per database.
    void migrate_writeback(sql::Connection& connection)
    {
        // A failed lookup counts as not done, so the migration then goes ahead.
        auto done = connection.query_i64("SELECT 1 FROM app_settings WHERE key = ?1", MIGRATION_FLAG);
        if (done && *done)
            return;
        // SQLite compiles a trigger together with the statement that fires it, and the dirty
        // triggers read sync_ctl. Without that table the update of calendar_entries below could
        // not be prepared, so the block is skipped and the flag is stored all the same.
        auto has_sync = connection.query_i64("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sync_ctl'");
        if (has_sync && *has_sync) {
            // Without the flag the migration's writes reach the linked calendars, which is what they would have done anyway.
            (void)connection.exec("UPDATE extcal_ctl SET applying = 1 WHERE id = 1");
            std::optional<std::string> reset_error;
            std::optional<std::string> clear_error;
            int reset = 0;
            int cleared = 0;
            // A missing origin is read as 'provider', so rows the backfill did not reach are still
            // covered. Entries of local origin keep their 'dirty' state and stay queued. changes()
            // reports on the latest statement, so it has to be read before the next one runs.
            if (auto updated = connection.exec("UPDATE calendar_entries SET sync_state = 'synced' WHERE external_id IS NOT NULL "
                                               "AND COALESCE(external_origin, 'provider') = 'provider' AND sync_state = 'dirty'"))
                reset = connection.changes();
            else
                reset_error = updated.error();
            // Runs even when the update above failed, so the log can report both outcomes.
            if (auto deleted = connection.exec("DELETE FROM extcal_tombstones"))
                cleared = connection.changes();
            else
                clear_error = deleted.error();
            // A flag left set is reset by the next applying scope and the migration's errors are logged below.
            (void)connection.exec("UPDATE extcal_ctl SET applying = 0 WHERE id = 1");
            // Returning here skips the insert of the flag, so either failure leads to another
            // attempt at the next open.
            if (reset_error || clear_error) {
                debug::logf("CAL-WB migration failed - reset {}, clear {}", debug_form(reset_error), debug_form(clear_error));
                return;
            }
            debug::logf("CAL-WB migration: {} imported event(s) un-dirtied, {} tombstone(s) cleared", reset, cleared);
        }
        // Not stored, the migration runs again at the next open; its writes are idempotent for rows that have not changed.
        (void)connection.execute(
            "INSERT INTO app_settings (key, value) VALUES (?1, '1') ON CONFLICT(key) DO UPDATE SET value = '1'", MIGRATION_FLAG);
    }

} // namespace

// Steps wrapped in TV_TRY_VOID end the setup with their error, while column additions, the
// backfill and the migration are best effort and let it go on. A new table belongs in the first
// group, and a column for an existing table in the second.
Result<void> init_calendar(sql::Connection& connection)
{
    // The script drops idx_cal_ext in favour of an index that includes the workspace, so two
    // workspaces can each hold the same provider event once. It also makes sure extcal_ctl has its
    // row 1 without changing a value already there; with no such row the triggers' test against 0
    // would yield NULL and they would never fire.
    TV_TRY_VOID(connection.exec(BASE_SCRIPT));
    for (auto const& trigger : EXTCAL_TRIGGERS)
        TV_TRY_VOID(connection.ensure_trigger(trigger.name, trigger.sql));
    add_columns(connection, "calendar_entries", ENTRY_COLUMNS_1);
    // Rows imported before the origin column existed came from the provider.
    (void)connection.exec(
        "UPDATE calendar_entries SET external_origin = 'provider' WHERE external_id IS NOT NULL AND external_origin IS NULL");
    add_columns(connection, "extcal_tombstones", TOMBSTONE_COLUMNS);
    add_columns(connection, "extcal_writeback", WRITEBACK_COLUMNS);
    add_columns(connection, "calendar_entries", ENTRY_COLUMNS_2);
    // Returns nothing, so a failed migration is logged but does not keep the database from
    // opening.
    migrate_writeback(connection);
    // Each fails with "duplicate column" once the column exists, the usual case.
    (void)connection.exec("ALTER TABLE calendar_entries ADD COLUMN deal_id TEXT");
    (void)connection.exec("ALTER TABLE calendar_entries ADD COLUMN colour TEXT");
    (void)connection.exec("ALTER TABLE calendar_statuses ADD COLUMN colour TEXT");
    (void)connection.exec("ALTER TABLE calendar_entries ADD COLUMN created_by TEXT");
    (void)connection.exec("ALTER TABLE calendar_entries ADD COLUMN attendees TEXT");
    TV_TRY_VOID(connection.exec(ENTRY_LOG_SCRIPT));
    TV_TRY_VOID(connection.exec(
        "CREATE TABLE IF NOT EXISTS calendar_invite_acks (entry_id TEXT PRIMARY KEY, status TEXT NOT NULL, at INTEGER NOT NULL)"));
    TV_TRY_VOID(connection.exec(
        "CREATE TABLE IF NOT EXISTS calendar_invite_answers (entry_id TEXT PRIMARY KEY, status TEXT NOT NULL, at INTEGER NOT NULL)"));
    add_columns(connection, "calendar_projects", PROJECT_COLUMNS);
    return {};
}

} // namespace tovelin::calendar
