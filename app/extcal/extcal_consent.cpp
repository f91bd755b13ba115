/*
 * Queues the changes to imported entries that the user agreed to send to the calendar provider,
 * and takes them back or narrows them while they wait. Queueing checks the entry and its workspace
 * link, then stores a delete in `extcal_tombstones` or an update in `extcal_writeback`, merged
 * with a change already waiting for the same entry. A queued update carries the etag and the base
 * values it was agreed against, and a rebase moves both on to a newer version. Functions that
 * receive a `DbState` take the database guard themselves; those that receive a connection run
 * under the caller's.
 */
#include "extcal/extcal_consent.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "extcal/extcal_dates.h"
#include "extcal/extcal_links.h"
#include "extcal/extcal_push.h"
#include "sync/sync_session.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tovelin::extcal {

namespace {

    using json = nlohmann::json;

    // The entry as the consent reads it.
    struct Row {
        std::optional<std::string> workspace_id;
        std::optional<std::string> provider;
        std::string external_id;
        // The version of the provider's event that the entry currently stands on.
        std::optional<std::string> etag;
        std::optional<std::string> created_by;
        std::string type;
        std::string title;
        std::optional<std::int64_t> start;
        std::optional<std::int64_t> end;
        bool all_day { false };
        std::optional<std::string> tz;
        // The value 'local' ties the entry to the calendar in `calendar_id`; `queue_writeback`
        // refuses it when another calendar is bound.
        std::optional<std::string> origin;
        std::optional<std::string> calendar_id;
        // Just a stored 0 blocks a write-back; a missing value does not.
        std::optional<std::int64_t> is_organizer;
        WritebackBase snapshot; // the provider's values as the last pull saw them; no notes
        // The version the snapshot was taken from. The snapshot counts only while this equals the
        // etag a change is agreed against.
        std::optional<std::string> snapshot_etag;
    };

    // An integer column, or none when it holds something else.
    std::optional<std::int64_t> integer_or_none(sql::Statement const& statement, int column)
    {
        // SQLite lets a column hold any type, so a text found in an integer column becomes none
        // instead of being converted to a number.
        if (statement.column_type(column) != sql::ColumnType::Integer)
            return std::nullopt;
        return statement.column_i64(column);
    }

    // Empty stands for a failed query, an unknown id and a row that does not meet `IMPORTED_ROW`
    // alike; the caller refuses all three in the same way.
    std::optional<Row> read_row(sql::Connection& connection, std::string const& entry_id)
    {
        auto statement = connection.prepare(std::string("SELECT workspace_id, external_provider, external_id, etag, created_by, type, "
                                                        "title, start_unix, end_unix, all_day, tz, external_origin, "
                                                        "external_calendar_id, is_organizer, "
                                                        "prov_title, prov_start, prov_end, prov_all_day, prov_etag "
                                                        "FROM calendar_entries WHERE id = ?1 AND ")
            + IMPORTED_ROW);
        if (!statement || !statement->bind_all(entry_id))
            return std::nullopt;
        auto stepped = statement->step();
        if (!stepped || !*stepped)
            return std::nullopt;
        auto& s = *statement;
        // `external_id` and `all_day` are not optional in `Row`, so a row with another type in
        // either place is rejected as a whole rather than filled with a converted value.
        if (s.column_type(2) != sql::ColumnType::Text || s.column_type(9) != sql::ColumnType::Integer)
            return std::nullopt;
        auto prov_all_day = integer_or_none(s, 17);
        // The numbers follow the SELECT list above: a column inserted there shifts the ones after
        // it. Columns 14 to 18 hold the snapshot, whose last member, the notes, is left empty.
        return Row {
            .workspace_id = s.column_optional_text(0),
            .provider = s.column_optional_text(1),
            .external_id = s.column_text(2),
            .etag = s.column_optional_text(3),
            .created_by = s.column_optional_text(4),
            .type = s.column_text(5),
            .title = s.column_text(6),
            .start = integer_or_none(s, 7),
            .end = integer_or_none(s, 8),
            .all_day = s.column_i64(9) != 0,
            .tz = s.column_optional_text(10),
            .origin = s.column_optional_text(11),
            .calendar_id = s.column_optional_text(12),
            .is_organizer = integer_or_none(s, 13),
            .snapshot = WritebackBase { s.column_type(14) == sql::ColumnType::Text ? s.column_optional_text(14) : std::nullopt, integer_or_none(s, 15),
                integer_or_none(s, 16), prov_all_day.transform([](std::int64_t v) { return v != 0; }), std::nullopt },
            .snapshot_etag = s.column_type(18) == sql::ColumnType::Text ? s.column_optional_text(18) : std::nullopt,
        };
    }

    // The waiting change of the same entry.
    struct Pending {
        // The names of the fields that will be sent. The row also stores values for fields not
        // named here.
        std::vector<std::string> fields;
        std::optional<std::string> title;
        std::optional<std::int64_t> start;
        std::optional<std::int64_t> end;
        bool all_day { false };
        std::optional<std::string> tz;
        // The version the change was first agreed against; later merges keep it.
        std::optional<std::string> etag;
        // The provider's values at that version, as far as they were known.
        WritebackBase base;
    };

    // A failed read looks the same as no waiting change, so the caller then treats the consent as
    // a first one.
    std::optional<Pending> read_pending(sql::Connection& connection, std::string const& entry_id)
    {
        auto statement = connection.prepare("SELECT fields, title, start_unix, end_unix, all_day, tz, etag, "
                                            "base_title, base_start, base_end, base_all_day, notes, base_notes "
                                            "FROM extcal_writeback WHERE entry_id = ?1");
        if (!statement || !statement->bind_all(entry_id))
            return std::nullopt;
        auto stepped = statement->step();
        if (!stepped || !*stepped)
            return std::nullopt;
        auto& s = *statement;
        // Pieces compared whole, empty pieces dropped; unknown names are kept out of the merge.
        auto base_all_day = s.column_optional_i64(10);
        return Pending {
            .fields = parse_fields(s.column_text(0)),
            .title = s.column_optional_text(1),
            .start = s.column_optional_i64(2),
            .end = s.column_optional_i64(3),
            .all_day = s.column_i64(4) != 0,
            .tz = s.column_optional_text(5),
            .etag = s.column_optional_text(6),
            .base = WritebackBase { s.column_optional_text(7), s.column_optional_i64(8), s.column_optional_i64(9),
                base_all_day.transform([](std::int64_t v) { return v != 0; }), s.column_optional_text(12) },
        };
    }

    // The pending change's notes, read apart so that Pending stays what the merge compares.
    std::optional<std::string> pending_notes(sql::Connection& connection, std::string const& entry_id)
    {
        auto notes = connection.query_text("SELECT notes FROM extcal_writeback WHERE entry_id = ?1", entry_id);
        return notes ? *notes : std::nullopt;
    }

    bool contains(std::vector<std::string> const& list, std::string_view name) { return std::ranges::find(list, name) != list.end(); }
    // One time field is enough, because start, end, all-day and time zone are stored and replaced
    // as one set.
    bool any_time(std::vector<std::string> const& list) { return std::ranges::any_of(list, [](auto const& n) { return is_time_field(n); }); }

    // Merges the newly agreed fields into the waiting change, if there is one, and writes the
    // result back as a whole. The entry supplies the values of what was agreed now, and the
    // waiting row those of a title or times agreed earlier. The caller must have checked that
    // `row.workspace_id` is set, as it is dereferenced here. False means that no known field was
    // left to queue.
    Result<bool> update_consent(sql::Connection& connection, std::string const& entry_id, Row const& row, std::string const& provider,
        std::optional<std::string> const& calendar_id, std::vector<std::string> const& asked, std::optional<WritebackBase> const& given,
        std::int64_t now)
    {
        // Walking the known names instead of `asked` drops unknown and repeated ones and gives a
        // fixed order.
        std::vector<std::string> fresh;
        for (auto name : WRITEBACK_FIELDS) {
            if (contains(asked, name))
                fresh.emplace_back(name);
        }
        auto pending = read_pending(connection, entry_id);
        auto merged = fresh;
        // Fields already waiting stay agreed. With "title" waiting and "notes" asked now, the
        // merged list is "notes", "title".
        if (pending) {
            for (auto name : WRITEBACK_FIELDS) {
                if (contains(pending->fields, name) && !contains(merged, name))
                    merged.emplace_back(name);
            }
        }
        if (merged.empty())
            return false;

        bool fresh_title = contains(fresh, "title");
        bool fresh_times = any_time(fresh);
        // A waiting title not asked for again keeps its agreed value. If "B" waits and the entry
        // has since become "C" without a new consent to the title, "B" is still what goes out.
        auto title = pending && !fresh_title && pending->title ? *pending->title : row.title;
        // The waiting times are taken over only when both ends are stored, and then together with
        // all-day and time zone, so the parts of two different edits are not mixed.
        bool waiting_times = pending && !fresh_times && pending->start && pending->end;
        auto start = waiting_times ? pending->start : row.start;
        auto end = waiting_times ? pending->end : row.end;
        bool all_day = waiting_times ? pending->all_day : row.all_day;
        auto tz = waiting_times ? pending->tz : row.tz;
        // The first agreed version stays, even when the entry has since moved to a newer etag; the
        // waiting base values belong to that older version.
        auto etag = pending ? pending->etag : row.etag;

        // The pull's snapshot belongs to the very version agreed against: it is preferred to what the caller remembers.
        bool same_version = row.snapshot_etag == etag;
        WritebackBase from_caller = given.value_or(WritebackBase {});
        // A base already waiting wins, since it was recorded before the first edit. With the
        // provider at "A", an edit to "B" is queued with base "A"; a second edit to "C" stores
        // title "C" and still base "A". Taking a new base at that point could record the user's
        // own "B" as the provider's value.
        std::optional<std::string> base_title;
        if (pending && contains(pending->fields, "title"))
            base_title = pending->base.title;
        else if (same_version && row.snapshot.title)
            base_title = row.snapshot.title;
        else
            base_title = from_caller.title;
        // The same order as for the title. The snapshot is used only with start, end and all-day
        // all present, so one base never combines two sources. Of this struct just the time
        // members are stored; its title and notes are ignored.
        WritebackBase base_times;
        if (pending && any_time(pending->fields))
            base_times = pending->base;
        else if (same_version && row.snapshot.start && row.snapshot.end && row.snapshot.all_day)
            base_times = row.snapshot;
        else
            base_times = from_caller;

        std::optional<std::string> notes;
        // Notes in the merged list are read from the entry as it stands now, also when they were
        // agreed earlier. When they are not in the list, the stored text is just carried along.
        if (contains(merged, "notes")) {
            auto read = connection.query_text("SELECT notes FROM calendar_entries WHERE id = ?1", entry_id);
            notes = read ? *read : std::nullopt;
        } else if (pending) {
            notes = pending_notes(connection, entry_id);
        }
        // The snapshot holds no notes, so for a first consent the caller's memory is the one
        // source of this base.
        auto base_notes = pending && contains(pending->fields, "notes") ? pending->base.notes : from_caller.notes;

        auto fields_text = join_fields(merged);
        // REPLACE discards the old row, so whatever has to survive from the waiting change must be
        // among these values. `queued_at` starts anew with each consent.
        auto written = connection.execute("INSERT OR REPLACE INTO extcal_writeback "
                                          "(entry_id, workspace_id, provider, external_id, calendar_id, etag, fields, "
                                          "title, start_unix, end_unix, all_day, tz, queued_at, "
                                          "base_title, base_start, base_end, base_all_day, notes, base_notes) "
                                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)",
            entry_id, *row.workspace_id, provider, row.external_id, calendar_id, etag, fields_text, title, start, end, all_day ? 1 : 0, tz, now,
            base_title, base_times.start, base_times.end, base_times.all_day.transform([](bool v) { return std::int64_t { v ? 1 : 0 }; }), notes,
            base_notes);
        if (!written)
            return fail(written.error());
        debug::logf("CAL-WB: consented update queued for {} ({}: {})", entry_id, provider, fields_text);
        return true;
    }

    // A failed read, an unknown id and a NULL or empty rule all count as no series.
    bool is_series(sql::Connection& connection, std::string const& entry_id)
    {
        auto rule = connection.query_text("SELECT recurrence_rule FROM calendar_entries WHERE id = ?1", entry_id);
        return rule && *rule && !(*rule)->empty();
    }

    // Whether one of the consented fields holds something else than the provider's version: the
    // pull's snapshot when it belongs to the entry's version, else what the caller remembers.
    bool changes_anything(sql::Connection& connection, std::string const& entry_id, Row const& row, std::vector<std::string> const& fields,
        std::optional<WritebackBase> const& given)
    {
        // This compares with the entry's own etag. `update_consent` uses the waiting change's etag
        // instead, but this function is reached only when no change is waiting.
        bool same_version = row.snapshot_etag == row.etag;
        auto caller = given.value_or(WritebackBase {});
        auto title = same_version && row.snapshot.title ? row.snapshot.title : caller.title;
        // The times come from one source as a set: the snapshot if it is complete, else the
        // caller's values.
        WritebackBase times = same_version && row.snapshot.start && row.snapshot.end && row.snapshot.all_day ? row.snapshot : caller;
        // An unknown title on the provider's side is empty and therefore differs from the entry's,
        // so doubt counts as a change.
        if (contains(fields, "title") && title != row.title)
            return true;
        // A missing base value differs from a present one here too. The time zone is not compared.
        if (any_time(fields) && (times.start != row.start || times.end != row.end || times.all_day != std::optional<bool>(row.all_day)))
            return true;
        // Without a remembered text, or when the entry's notes cannot be read, the notes count as
        // changed.
        if (contains(fields, "notes")) {
            auto notes = connection.query_text("SELECT notes FROM calendar_entries WHERE id = ?1", entry_id);
            if (!caller.notes || !notes || *notes != caller.notes)
                return true;
        }
        return false;
    }

    // Checks the shape of the arguments and leaves the decisions to `queue_writeback`. `base` may
    // be missing or null, which both mean that the caller remembers nothing.
    Result<nlohmann::ordered_json> queue_command(commands::Call& call)
    {
        auto entry_id = TV_TRY(call.required<std::string>("entryId"));
        auto action = TV_TRY(call.required<std::string>("action"));
        auto fields = TV_TRY(call.required<std::vector<std::string>>("fields"));
        std::optional<WritebackBase> base;
        auto const& args = call.args();
        if (auto found = args.find("base"); found != args.end() && !found->is_null()) {
            if (!found->is_object())
                return fail(call.shape_message("base", commands::describe_mismatch(*found, "struct WritebackBase")));
            // Repeated keys have to be looked for in the raw text, because the parsed object holds
            // a key just once.
            if (!call.args_text().empty()) {
                if (auto keys = commands::object_keys(call.args_text(), "base"); keys && keys->duplicate)
                    return fail(call.shape_message("base", "duplicate field `" + *keys->duplicate + "`"));
            }
            WritebackBase read;
            // A missing key and a null both leave the member empty; only a value of the wrong type
            // is an error.
            auto text = [&](char const* key, std::optional<std::string>& out) -> Result<void> {
                auto value = found->find(key);
                if (value == found->end() || value->is_null())
                    return {};
                if (!value->is_string())
                    return fail(call.shape_message("base", commands::describe_mismatch(*value, "a string")));
                out = value->get<std::string>();
                return {};
            };
            auto number = [&](char const* key, std::optional<std::int64_t>& out) -> Result<void> {
                auto value = found->find(key);
                if (value == found->end() || value->is_null())
                    return {};
                // A number with a fraction such as 1.5 is refused, not rounded.
                if (!value->is_number_integer())
                    return fail(call.shape_message("base", commands::describe_mismatch(*value, "i64")));
                // The parser stores 9223372036854775808 as an unsigned integer, which passes the
                // check above; converted to a signed 64-bit value without this test it would turn
                // negative.
                if (auto range = commands::integer_out_of_range<std::int64_t>(*value); !range.empty())
                    return fail(call.shape_message("base", range));
                out = value->get<std::int64_t>();
                return {};
            };
            TV_TRY_VOID(text("title", read.title));
            TV_TRY_VOID(number("startUnix", read.start));
            TV_TRY_VOID(number("endUnix", read.end));
            if (auto value = found->find("allDay"); value != found->end() && !value->is_null()) {
                if (!value->is_boolean())
                    return fail(call.shape_message("base", commands::describe_mismatch(*value, "a boolean")));
                read.all_day = value->get<bool>();
            }
            TV_TRY_VOID(text("notes", read.notes));
            base = std::move(read);
        }
        auto occurrence = TV_TRY(call.optional<std::int64_t>("occurrenceUnix"));
        auto* state = TV_TRY(call.state<DbState>("db"));
        // The boolean becomes the command's answer: true when something was queued, false when the
        // consent was refused.
        return TV_TRY(queue_writeback(call.app(), *state, entry_id, action, fields, base, occurrence));
    }

    Result<nlohmann::ordered_json> cancel_command(commands::Call& call)
    {
        auto entry_id = TV_TRY(call.required<std::string>("entryId"));
        auto* state = TV_TRY(call.state<DbState>("db"));
        return TV_TRY(cancel_writeback(*state, entry_id));
    }

    Result<nlohmann::ordered_json> withdraw_command(commands::Call& call)
    {
        auto entry_id = TV_TRY(call.required<std::string>("entryId"));
        auto fields = TV_TRY(call.required<std::vector<std::string>>("fields"));
        auto* state = TV_TRY(call.state<DbState>("db"));
        return TV_TRY(withdraw_writeback(*state, entry_id, fields));
    }

    // Runs as a task: both rounds block on the providers.
    Result<nlohmann::ordered_json> sync_now_command(commands::Call& call)
    {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        return TV_TRY(sync_now(call.app(), workspace_id));
    }

    // The statement has already run when this is entered, as its result is an argument, so the
    // counter belongs to it. A failed one must give 0, because the counter would still show an
    // earlier statement.
    std::uint64_t rows_changed(sql::Connection& connection, Result<void> const& ran)
    {
        return ran ? static_cast<std::uint64_t>(connection.changes()) : 0;
    }

} // namespace

// Runs through the conditions for a write-back and then queues the delete or the update. An unmet
// condition is no error: it is logged and answered with false. Errors are left for an unknown
// action, a lock that cannot be taken and a failed write to the queue.
Result<bool> queue_writeback(App& app, DbState& state, std::string const& entry_id, std::string const& action, std::vector<std::string> const& fields,
    std::optional<WritebackBase> const& base, std::optional<std::int64_t> occurrence)
{
    if (action != "update" && action != "delete")
        return fail("Unknown calendar write-back action.");
    auto refuse = [&](std::string_view why) {
        debug::logf("CAL-WB: {} of {} {}", action, entry_id, why);
        return false;
    };
    // Read before the database guard is taken, because the session has its own lock, which must
    // not be taken under the database lock.
    auto account = sync::current_account(app);
    if (!account)
        return refuse("not queued - no signed-in account");
    auto guard = TV_TRY(state.db.lock_or_error());
    auto& connection = guard.connection();

    auto row = read_row(connection, entry_id);
    if (!row)
        return refuse("not queued - row not found or not an import");
    // An empty optional does not equal 0, so an entry whose organiser is unknown passes.
    if (row->is_organizer == 0)
        return refuse("kept in Tovelin - not the organiser");
    if (!row->workspace_id)
        return refuse("not queued - no Workspace");
    auto const& workspace_id = *row->workspace_id;
    auto provider = field(connection, workspace_id, "provider");
    auto status = field(connection, workspace_id, "status");
    // A missing status is refused too, since an empty optional differs from any text.
    if (status != "connected")
        return refuse("not queued - calendar not connected");
    if (!provider || !row->provider || *provider != *row->provider)
        return refuse("not queued - the row's provider is not this Workspace's");
    // An import without an author is refused as well: the change would go out through this
    // account's link.
    if (!row->created_by || *row->created_by != *account)
        return refuse("not queued - not this account's row");
    if (writeback_pref(connection, workspace_id) == "never")
        return refuse("not queued - write-back is set to never");
    auto calendar_id = field(connection, workspace_id, "calendar_id");
    // A local entry without a recorded calendar passes; one with a calendar must name the one
    // bound now.
    if (row->origin == "local" && row->calendar_id && calendar_id != row->calendar_id)
        return refuse("not queued - exported to another calendar");
    // The provider event of a series row is the whole series: what was done to one of its dates
    // cannot be sent through it.
    if (occurrence)
        return refuse("not queued - one date of a series; it stays in Tovelin");

    // Nothing is deleted from `calendar_entries` here; this just records what is to be sent. The
    // type and time checks further down do not apply to a delete.
    if (action == "delete") {
        (void)connection.execute("DELETE FROM extcal_writeback WHERE entry_id = ?1", entry_id); // the delete supersedes the change
        // The origin 'provider' is what `cancel_writeback` looks for when it takes a delete back,
        // and `drop_unconsented_backlog` discards tombstones that have no origin. The calendar
        // bound now is stored, so that a delete can be told apart after the link moves to another
        // one.
        auto written = connection.execute("INSERT OR REPLACE INTO extcal_tombstones (provider, external_id, workspace_id, origin, calendar_id) "
                                          "VALUES (?1, ?2, ?3, 'provider', ?4)",
            *provider, row->external_id, workspace_id, calendar_id);
        if (!written)
            return fail(written.error());
        debug::logf("CAL-WB: consented delete queued for {} ({} {})", entry_id, *provider, ext_tag(row->external_id));
        return true;
    }
    // An update needs both ends and one of these two types.
    if ((row->type != "task" && row->type != "event") || !row->start || !row->end)
        return refuse("not queued - not a timed event or task");
    // A series with a waiting change goes on even when it equals the provider's version again. If
    // "B" is queued and the title returns to "A", the queued row must be rewritten, or "B" would
    // still be sent.
    if (is_series(connection, entry_id) && !read_pending(connection, entry_id) && !changes_anything(connection, entry_id, *row, fields, base))
        return refuse("not queued - nothing of the series changed here (a change of one date stays in Tovelin)");
    return update_consent(connection, entry_id, *row, *provider, calendar_id, fields, base, app.clock().wall_seconds());
}

// Takes back whatever was queued for the entry, update or delete, without being told which. The
// answer is true if at least one row went; a failed delete counts as none.
Result<bool> cancel_writeback(DbState& state, std::string const& entry_id)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    auto& connection = guard.connection();
    struct Linked {
        std::optional<std::string> workspace_id;
        std::optional<std::string> provider;
        std::string external_id;
    };
    std::optional<Linked> linked;
    // Tombstones are stored by provider and external id, not by entry id, so the link has to be
    // read from the entry. If the entry is gone, just a waiting update can be removed.
    if (auto statement = connection.prepare("SELECT workspace_id, external_provider, external_id FROM calendar_entries "
                                            "WHERE id = ?1 AND external_id IS NOT NULL");
        statement && statement->bind_all(entry_id)) {
        if (auto stepped = statement->step(); stepped && *stepped)
            linked = Linked { statement->column_optional_text(0), statement->column_optional_text(1), statement->column_text(2) };
    }
    auto removed = rows_changed(connection, connection.execute("DELETE FROM extcal_writeback WHERE entry_id = ?1", entry_id));
    if (linked && linked->provider) {
        // `IS` also matches a workspace that is NULL on both sides, where `=` would find nothing.
        // Tombstones with another origin stay.
        removed += rows_changed(connection,
            connection.execute("DELETE FROM extcal_tombstones WHERE provider = ?1 AND external_id = ?2 AND workspace_id IS ?3 AND origin IS 'provider'",
                *linked->provider, linked->external_id, linked->workspace_id));
    }
    if (removed > 0)
        debug::logf("CAL-WB: consented write-back for {} taken back (the local change failed)", entry_id);
    return removed > 0;
}

// Removes the title, the times or both from a waiting update. Other names in `fields` have no
// effect, and false means that the row was left as it was.
Result<bool> withdraw_writeback(DbState& state, std::string const& entry_id, std::vector<std::string> const& fields)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    auto& connection = guard.connection();
    auto stored = connection.query_text("SELECT fields FROM extcal_writeback WHERE entry_id = ?1", entry_id);
    if (!stored || !*stored)
        return false;
    bool drop_title = contains(fields, "title");
    // Naming one time field withdraws the whole group, since the times are sent as one set.
    bool drop_times = any_time(fields);
    std::vector<std::string> kept;
    bool removed_any = false;
    std::string_view text = **stored;
    std::size_t from = 0;
    // Splits at the commas and skips empty pieces: "title,,notes" gives "title" and "notes". Names
    // that are not known here are kept as they are. The last piece has no comma after it and ends
    // the loop.
    while (from <= text.size()) {
        auto at = text.find(',', from);
        auto piece = std::string(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (!piece.empty()) {
            if ((drop_title && piece == "title") || (drop_times && is_time_field(piece)))
                removed_any = true;
            else
                kept.push_back(piece);
        }
        if (at == std::string_view::npos)
            break;
        from = at + 1;
    }
    if (!removed_any)
        return false;
    // Just the list of names shrinks; the stored values and bases of the withdrawn fields stay in
    // the row but are no longer named for sending.
    if (!kept.empty()) {
        auto joined = join_fields(kept);
        if (rows_changed(connection, connection.execute("UPDATE extcal_writeback SET fields = ?2 WHERE entry_id = ?1", entry_id, joined)) == 0)
            return false;
        debug::logf("CAL-WB: waiting change for {} withdrawn ({} still goes) - kept in Tovelin", entry_id, joined);
        return true;
    }
    // With no field left the row itself goes, so that no empty change stays in the queue.
    if (rows_changed(connection, connection.execute("DELETE FROM extcal_writeback WHERE entry_id = ?1", entry_id)) == 0)
        return false;
    debug::logf("CAL-WB: waiting change for {} withdrawn (all of it) - kept in Tovelin", entry_id);
    return true;
}

// Moves a waiting change on to `new_etag` and makes the values of `change` its new base, for the
// title and the times only where `change` carries them. With etag "e1", base title "A" and a
// change carrying "B", the row gets `new_etag` and base "B". A row on neither of the two expected
// etags is left alone. `IS` lets an empty etag match a row that has none. The result is 0 when
// nothing matched or the update failed.
std::uint64_t rebase_writeback(sql::Connection& connection, QueuedChange const& change, std::string const& new_etag,
    std::optional<std::string> const& second_etag)
{
    return rows_changed(connection,
        connection.execute("UPDATE extcal_writeback SET etag = ?2, "
                           "base_title = CASE WHEN ?5 THEN ?6 ELSE base_title END, "
                           "base_start = CASE WHEN ?7 THEN ?8 ELSE base_start END, "
                           "base_end = CASE WHEN ?7 THEN ?9 ELSE base_end END, "
                           "base_all_day = CASE WHEN ?7 THEN ?10 ELSE base_all_day END "
                           "WHERE entry_id = ?1 AND (etag IS ?3 OR etag IS ?4)",
            change.entry_id, new_etag, change.etag, second_etag, change.has("title") ? 1 : 0, change.title, change.has_times() ? 1 : 0,
            change.start_unix, change.end_unix, change.all_day ? 1 : 0));
}

// After this, the workspace's remaining tombstones have an origin and name the calendar bound now,
// and its waiting updates name that calendar too, provided the deletes succeeded. With "c2" bound,
// an update queued for "c1" is dropped. The guard on the connection is the caller's.
void drop_unconsented_backlog(sql::Connection& connection, std::string const& workspace_id)
{
    auto calendar_id = field(connection, workspace_id, "calendar_id");
    (void)connection.exec("UPDATE extcal_ctl SET applying = 1 WHERE id = 1"); // the settle must not mark rows again
    (void)settle_guarded(connection, workspace_id);
    // IS NOT compares NULL as a value: with no calendar bound, every row naming one goes.
    (void)connection.execute("DELETE FROM extcal_tombstones WHERE workspace_id = ?1 AND (origin IS NULL OR calendar_id IS NOT ?2)", workspace_id,
        calendar_id); // best effort, as the other clean-ups
    (void)connection.execute("DELETE FROM extcal_writeback WHERE workspace_id = ?1 AND calendar_id IS NOT ?2", workspace_id, calendar_id); // best effort
    (void)connection.exec("UPDATE extcal_ctl SET applying = 0 WHERE id = 1"); // reset whatever happened above
}

void register_consent_commands(commands::Registry& registry)
{
    registry.add("extcal_writeback_queue", queue_command);
    registry.add("extcal_writeback_cancel", cancel_command);
    registry.add("extcal_writeback_withdraw", withdraw_command);
    registry.add("extcal_sync_now", sync_now_command);
}

} // namespace tovelin::extcal
