#include "contacts/contacts_schema.h"

#include "contacts/deal_totals.h"
#include "contacts/tray_index.h"
#include "core/db_open.h"

#include <fmt/format.h>


namespace tovelin::contacts {

namespace {

    // The guest addresses of the entry in NEW or OLD, one row each, lower-cased: a text that is not
    // a JSON array of strings gives none, so no write of an entry ever fails for its guest list.
    std::string guests_of(char const* row)
    {
        return fmt::format("SELECT {0}.id, lower(value), {0}.start_unix FROM json_each(CASE WHEN json_valid({0}.attendee_emails) "
                           "THEN CASE WHEN json_type({0}.attendee_emails) = 'array' THEN {0}.attendee_emails END END) "
                           "WHERE {0}.start_unix IS NOT NULL AND type = 'text' AND value <> ''",
            row);
    }

    // How many contacts each workspace holds, and how many of them are not archived, kept by
    // triggers as contacts are written, so a page's counts are one row read whatever the list's
    // length (counting the index read every contact's entry of the workspace at each page).
    Result<void> init_contact_counts(sql::Connection& connection)
    {
        auto had = TV_TRY(connection.query_i64("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'contact_counts'"));
        auto add = [](char const* row, char const* sign) {
            return fmt::format("INSERT INTO contact_counts (workspace_id, total, unarchived) VALUES ({0}.workspace_id, {1}1, {1}({0}.archived_at IS NULL)) "
                               "ON CONFLICT (workspace_id) DO UPDATE SET total = total + excluded.total, unarchived = unarchived + excluded.unarchived;",
                row, sign);
        };
        TV_TRY_VOID(connection.exec("CREATE TABLE IF NOT EXISTS contact_counts (workspace_id TEXT PRIMARY KEY, total INTEGER NOT NULL, "
                                    "unarchived INTEGER NOT NULL) WITHOUT ROWID"));
        TV_TRY_VOID(connection.ensure_trigger("trg_contact_counts_ai",
            fmt::format("CREATE TRIGGER trg_contact_counts_ai AFTER INSERT ON contacts BEGIN {} END", add("NEW", "+"))));
        TV_TRY_VOID(connection.ensure_trigger("trg_contact_counts_ad",
            fmt::format("CREATE TRIGGER trg_contact_counts_ad AFTER DELETE ON contacts BEGIN {} END", add("OLD", "-"))));
        TV_TRY_VOID(connection.ensure_trigger("trg_contact_counts_au",
            fmt::format("CREATE TRIGGER trg_contact_counts_au AFTER UPDATE OF workspace_id, archived_at ON contacts "
                        "WHEN NEW.workspace_id IS NOT OLD.workspace_id OR (NEW.archived_at IS NULL) <> (OLD.archived_at IS NULL) BEGIN {} {} END",
                add("OLD", "-"), add("NEW", "+"))));
        if (had.value_or(0) > 0)
            return {};
        // A database made before the table: its contacts are counted once, in the schema's transaction.
        return connection.exec("INSERT INTO contact_counts (workspace_id, total, unarchived) "
                               "SELECT workspace_id, count(*), count(*) - count(archived_at) FROM contacts GROUP BY workspace_id");
    }

    // The names' indexes are written once at a batch's end (a batch of saves, an import, a
    // pulled page): at each row, their writes were most of what a contact cost under the lock.
    text_index::BatchedTable const& batched_names()
    {
        static text_index::BatchedTable const batched { "contacts", "name", name_indexes() };
        return batched;
    }
    Result<void> begin_name_batch(sql::Connection& connection) { return text_index::begin_batched_writes(connection, batched_names()); }
    Result<void> finish_name_batch(sql::Connection& connection) { return text_index::finish_batched_writes(connection, batched_names()); }

} // namespace

text_index::Indexes const& name_indexes()
{
    static text_index::Indexes const indexes { "contact_name_search", "contact_name_pieces" };
    return indexes;
}

Result<void> init_contact_touch(sql::Connection& connection)
{
    auto entries = TV_TRY(connection.query_i64("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'calendar_entries'"));
    if (entries.value_or(0) == 0)
        return {};
    auto had = TV_TRY(connection.query_i64("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'contact_touch'"));
    // One row per guest of an entry with a start, so a contact's last meeting is one look-up of its
    // address instead of a scan of every guest list. The triggers keep it whichever code writes an
    // entry (the calendar, a pull, a linked calendar); an entry replaced in place (INSERT OR
    // REPLACE fires no delete trigger) loses its old guests in the insert trigger.
    TV_TRY_VOID(connection.exec("CREATE TABLE IF NOT EXISTS contact_touch (entry_id TEXT NOT NULL, email TEXT NOT NULL, start_unix INTEGER NOT NULL, "
                                "PRIMARY KEY (entry_id, email)) WITHOUT ROWID;"
                                "CREATE INDEX IF NOT EXISTS idx_contact_touch_email ON contact_touch (email, start_unix);"));
    TV_TRY_VOID(connection.ensure_trigger("trg_contact_touch_ai",
        fmt::format("CREATE TRIGGER trg_contact_touch_ai AFTER INSERT ON calendar_entries BEGIN "
                    "DELETE FROM contact_touch WHERE entry_id = NEW.id; INSERT OR IGNORE INTO contact_touch (entry_id, email, start_unix) {0}; END",
            guests_of("NEW"))));
    TV_TRY_VOID(connection.ensure_trigger("trg_contact_touch_au",
        fmt::format("CREATE TRIGGER trg_contact_touch_au AFTER UPDATE OF id, attendee_emails, start_unix ON calendar_entries "
                    "WHEN NEW.id IS NOT OLD.id OR NEW.attendee_emails IS NOT OLD.attendee_emails OR NEW.start_unix IS NOT OLD.start_unix BEGIN "
                    "DELETE FROM contact_touch WHERE entry_id = OLD.id; INSERT OR IGNORE INTO contact_touch (entry_id, email, start_unix) {0}; END",
            guests_of("NEW"))));
    TV_TRY_VOID(connection.ensure_trigger("trg_contact_touch_ad",
        "CREATE TRIGGER trg_contact_touch_ad AFTER DELETE ON calendar_entries BEGIN DELETE FROM contact_touch WHERE entry_id = OLD.id; END"));
    if (had.value_or(0) > 0)
        return {};
    // A database made before the table: its entries are read once, in the schema's transaction.
    return connection.exec("INSERT OR IGNORE INTO contact_touch (entry_id, email, start_unix) SELECT e.id, lower(g.value), e.start_unix "
                           "FROM calendar_entries e, json_each(CASE WHEN json_valid(e.attendee_emails) THEN CASE WHEN "
                           "json_type(e.attendee_emails) = 'array' THEN e.attendee_emails END END) g "
                           "WHERE e.start_unix IS NOT NULL AND g.type = 'text' AND g.value <> ''");
}

Result<void> init_contacts(sql::Connection& connection)
{
    TV_TRY_VOID(
        connection.exec("CREATE TABLE IF NOT EXISTS contacts ("
                        "id TEXT PRIMARY KEY, user_id TEXT NOT NULL DEFAULT 'local', workspace_id TEXT NOT NULL, name TEXT NOT NULL, "
                        "role TEXT, company TEXT, email TEXT, phone TEXT, links TEXT, notes TEXT, created_by TEXT, "
                        "created_at INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL DEFAULT 0);"
                        "CREATE INDEX IF NOT EXISTS idx_contacts_ws ON contacts (workspace_id);"
                        // The lists' order: a page of a list walks the index instead of sorting
                        // every contact again, under the database lock, for each page.
                        "CREATE INDEX IF NOT EXISTS idx_contacts_ws_name ON contacts (workspace_id, name COLLATE NOCASE, id);"
                        "CREATE INDEX IF NOT EXISTS idx_contacts_name ON contacts (name COLLATE NOCASE, id);"));
    // Later columns; each fails harmlessly once present.
    for (auto const* column : { "tags TEXT", "dnd INTEGER NOT NULL DEFAULT 0", "first_name TEXT", "last_name TEXT", "archived_at INTEGER" })
        (void)connection.exec(std::string("ALTER TABLE contacts ADD COLUMN ") + column); // fails with "duplicate column" once present
    // A workspace's counts (all contacts, unarchived ones) read from the index alone, without
    // reading a row, so a count costs the same whether the list is long or not.
    TV_TRY_VOID(connection.exec("CREATE INDEX IF NOT EXISTS idx_contacts_ws_archived ON contacts (workspace_id, archived_at)"));
    // An e-mail polled from the inbox is filed under the contacts its addresses name, found
    // through this index instead of a read of every contact's address.
    TV_TRY_VOID(connection.exec("CREATE INDEX IF NOT EXISTS idx_contacts_email_folded ON contacts (lower(trim(email)))"));
    // A picker's search of the names reads the contacts the indexes name, not every contact of
    // the workspace: trigrams for three letters or more, pairs of letters for one or two.
    auto const& names = name_indexes();
    // The letter pairs were first kept in a table keyed by pair, whose writes cost every save.
    TV_TRY_VOID(connection.exec("DROP TRIGGER IF EXISTS contact_name_pairs_insert; DROP TRIGGER IF EXISTS contact_name_pairs_delete; "
                                "DROP TRIGGER IF EXISTS contact_name_pairs_update; DROP TABLE IF EXISTS contact_name_pairs; "
                                "DROP TABLE IF EXISTS contact_name_pairs_at;"));
    TV_TRY_VOID(text_index::ensure_batched_writes(connection, batched_names()));
    connection.add_batch_step({ "contacts_names", &begin_name_batch, &finish_name_batch });
    auto rebuilt = TV_TRY(
        text_index::ensure_trigram_index(connection, names.trigrams, "contacts", { "name" }, text_index::Merges::AsWritten, text_index::Writes::Batched));
    // Its words made in the program, not by SQL in the triggers: the SQL was four fifths of a
    // contact's write (a batch's and a pulled page's time under the lock).
    TV_TRY_VOID(text_index::ensure_pair_index(connection, names.pairs, "contacts", "name", rebuilt, text_index::Writes::Batched));
    TV_TRY_VOID(init_contact_counts(connection));
    // The rows without a first name alone, so that the open below finds them without reading
    // every contact.
    TV_TRY_VOID(connection.exec("CREATE INDEX IF NOT EXISTS idx_contacts_unsplit ON contacts (first_name) WHERE first_name IS NULL"));
    // Rows without a first name (older rows, or rows from a device that never set one) get the
    // name split at its first space. A failure leaves them for the next open.
    (void)connection.exec("UPDATE contacts SET "
                          "first_name = CASE WHEN instr(name, ' ') > 0 THEN substr(name, 1, instr(name, ' ') - 1) ELSE name END, "
                          "last_name = CASE WHEN instr(name, ' ') > 0 THEN substr(name, instr(name, ' ') + 1) ELSE '' END "
                          "WHERE first_name IS NULL");
    TV_TRY_VOID(connection.exec("CREATE TABLE IF NOT EXISTS workspace_profile ("
                                "workspace_id TEXT PRIMARY KEY, user_id TEXT NOT NULL DEFAULT 'local', address TEXT, phone TEXT, notes TEXT, "
                                "updated_at INTEGER NOT NULL DEFAULT 0)"));
    return init_contact_touch(connection);
}

Result<void> init_deals(sql::Connection& connection)
{
    TV_TRY_VOID(
        connection.exec("CREATE TABLE IF NOT EXISTS deals ("
                        "id TEXT PRIMARY KEY, user_id TEXT NOT NULL DEFAULT 'local', workspace_id TEXT NOT NULL, title TEXT NOT NULL, "
                        "contact_id TEXT, company TEXT, value_minor INTEGER, currency TEXT, stage TEXT NOT NULL DEFAULT 'lead', "
                        "stage_changed_at INTEGER NOT NULL DEFAULT 0, next_step TEXT, next_step_date TEXT, source TEXT, notes TEXT, "
                        "lost_reason TEXT, client_workspace_id TEXT, created_by TEXT, created_at INTEGER NOT NULL DEFAULT 0, "
                        "updated_at INTEGER NOT NULL DEFAULT 0);"
                        "CREATE INDEX IF NOT EXISTS idx_deals_ws ON deals (workspace_id);"
                        // A board column's order: its page walks the index instead of sorting the
                        // column's every deal again, under the database lock, for each page.
                        "CREATE INDEX IF NOT EXISTS idx_deals_column ON deals (workspace_id, stage, stage_changed_at DESC, id);"));
    (void)connection.exec("ALTER TABLE deals ADD COLUMN assignee TEXT"); // each fails with "duplicate column" once present
    (void)connection.exec("ALTER TABLE deals ADD COLUMN value_cadence TEXT");
    // The board's next action is the first entry here, not the earliest of every open deal read
    // and sorted at each page; the condition is the board's query's, so the planner takes it.
    TV_TRY_VOID(connection.exec("CREATE INDEX IF NOT EXISTS idx_deals_next ON deals (workspace_id, next_step_date, stage_changed_at DESC, id) "
                                "WHERE stage IN ('lead', 'contacted', 'proposal') AND next_step IS NOT NULL AND next_step <> '' "
                                "AND next_step_date IS NOT NULL AND next_step_date <> ''"));
    return init_deal_totals(connection);
}

void add_schema_steps(Schema& schema)
{
    schema.add_step(SchemaSlot::Contacts, &init_contacts);
    schema.add_step(SchemaSlot::Deals, &init_deals);
    schema.add_step(SchemaSlot::ContactEmails, &tray::init_tray_index);
}

} // namespace tovelin::contacts
