/*
 * Turns stored recurring entries into the occurrences of a time range and edits the per-occurrence
 * overrides behind them. list_series loads the master entries with tags and overrides, builds a
 * rule text for each, and lets walk_rule call back with instants; the resulting SeriesListing
 * holds small records that place and write_json later expand. An override is keyed by its
 * occurrence's instant, but series made here may also have keys computed with the UTC offset of
 * the series start, so reads and writes consider both. set_until and drop_overrides_from end a
 * series at a cut.
 */
#include "calendar/calendar_series.h"

#include "calendar/calendar_recurrence.h"
#include "calendar/calendar_zone.h"
#include "workspaces/workspace_store_text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>

namespace tovelin::calendar {

namespace {

    // Counted from the start of the series, not of the range, and including cancelled occurrences:
    // a daily rule is looked at for 2000 days, about five and a half years. walk_rule keeps at
    // most CACHED_INSTANTS (2001) per rule, so a higher limit here needs a higher one there.
    constexpr int MAX_OCCURRENCES = 2000;

    // Reads exactly "YYYY-MM-DD" as 09:00 on that day. Only the shape is checked, so "2024-02-31"
    // still gives a WallTime, and the caller must handle a failed conversion to an instant.
    std::optional<WallTime> parse_day(std::string_view text)
    {
        if (text.size() != 10 || text[4] != '-' || text[7] != '-')
            return std::nullopt;
        int values[3] = {};
        std::size_t starts[3] = { 0, 5, 8 };
        std::size_t lengths[3] = { 4, 2, 2 };
        for (int part = 0; part < 3; ++part)
            for (std::size_t at = starts[part]; at < starts[part] + lengths[part]; ++at) {
                if (text[at] < '0' || text[at] > '9')
                    return std::nullopt;
                // Builds the number from the left: "2024" goes 2, 20, 202, 2024.
                values[part] = values[part] * 10 + (text[at] - '0');
            }
        return WallTime { values[0], unsigned(values[1]), unsigned(values[2]), 9, 0, 0 };
    }

    // Expects action at column `first` and the other seven fields right after it in this order, so
    // the SELECT lists of the callers have to match it. An action that is not text makes the row
    // fail, and the callers leave such an override out.
    Result<Override> read_override(sql::Statement& row, int first)
    {
        Override value;
        if (row.column_type(first) != sql::ColumnType::Text)
            return fail(row.column_type_error(first));
        value.action = row.column_text(first);
        value.title = row.column_optional_text(first + 1);
        value.notes = row.column_optional_text(first + 2);
        value.start_unix = row.column_optional_i64(first + 3);
        value.end_unix = row.column_optional_i64(first + 4);
        value.category_id = row.column_optional_text(first + 5);
        value.status_id = row.column_optional_text(first + 6);
        value.completed_at = row.column_optional_i64(first + 7);
        return value;
    }

    // A missing time stays missing, so a series without an end gives occurrences without one.
    OptInt shifted(OptInt const& value, std::int64_t delta) { return value ? OptInt(*value + delta) : OptInt {}; }

    // "YYYY-MM-DD" of a wall time of the representable years.
    std::string day_text(WallTime const& wall)
    {
        char text[10];
        // Fills the field from its last digit backwards and pads with zeros: 7 in width 2 writes
        // '7', then '0', giving "07".
        auto put = [&](int at, int width, unsigned value) {
            for (int digit = width - 1; digit >= 0; --digit, value /= 10)
                text[at + digit] = char('0' + value % 10);
        };
        put(0, 4, unsigned(wall.year));
        text[4] = '-';
        put(5, 2, wall.month);
        text[7] = '-';
        put(8, 2, wall.day);
        // The buffer has no terminating zero, so the length must be passed.
        return std::string(text, sizeof text);
    }

} // namespace

// True without a provider, and also for an entry that has one but originated here. Callers use it
// to choose the fallback zone and to decide whether a legacy override key can exist.
bool made_here(CalendarEntry const& entry) { return !entry.external_provider || entry.external_origin == std::optional<std::string>("local"); }

// An imported series without a usable zone falls back to UTC, so its times don't shift with the
// machine it is viewed on; one made here follows the machine's zone.
std::string series_zone(CalendarEntry const& entry)
{
    if (entry.tz && known_zone(*entry.tz))
        return *entry.tz;
    return made_here(entry) ? machine_zone_or_utc() : std::string("UTC");
}

// The instant the rule starts from and against which occurrences are shifted: the start, else the
// due time, else 09:00 on the planned day. Without one of these the series can't be expanded.
OptInt master_anchor(CalendarEntry const& entry)
{
    if (entry.start_unix)
        return entry.start_unix;
    if (entry.due_unix)
        return entry.due_unix;
    if (!entry.planned_date)
        return std::nullopt;
    auto day = parse_day(*entry.planned_date);
    if (!day)
        return std::nullopt;
    // Uses the machine's zone even when the entry names another one, so for date-only entries the
    // anchor depends on where the program runs.
    auto instant = from_wall(machine_zone_or_utc(), *day);
    // A wall time that a clock change skips or repeats does not name one instant, so it gives no
    // anchor.
    if (!instant || instant->kind != LocalKind::Unique)
        return std::nullopt;
    return instant->secs;
}

// Best effort: a failure returns what was read so far, possibly nothing, and rows with an
// unreadable key or action are passed over. If two rows share an instant, the later one read
// replaces the earlier.
std::map<std::int64_t, Override> overrides_for(sql::Connection& db, std::string_view master_id)
{
    std::map<std::int64_t, Override> out;
    auto statement = db.prepare("SELECT occurrence_unix, action, title, notes, start_unix, end_unix, category_id, status_id, completed_at "
                                "FROM calendar_overrides WHERE master_id = ?1");
    if (!statement || !statement->bind(1, master_id))
        return out;
    for (;;) {
        auto more = statement->step();
        if (!more || !*more)
            return out;
        if (statement->column_type(0) != sql::ColumnType::Integer)
            continue;
        if (auto value = read_override(*statement, 1))
            out[statement->column_i64(0)] = std::move(*value);
    }
}

namespace {

    // Gives each entry the tags `statement` (entry_id, tag_id, ordered by both) reads for it; false
    // when the statement fails, so that the caller can read each entry's on its own.
    bool assign_tag_ids(sql::Statement& statement, std::vector<CalendarEntry>& entries)
    {
        // Most entries have no tags: the index of ids is built only once a row arrives.
        std::unordered_map<std::string_view, std::size_t> at;
        // Runs parallel to `entries` by index, as does `unreadable`. Results are gathered here
        // first, so a failure halfway leaves the entries untouched for the fallback.
        std::vector<std::vector<std::string>> found;
        std::vector<bool> unreadable;
        for (;;) {
            auto more = statement.step();
            if (!more)
                return false;
            if (!*more)
                break;
            if (found.empty()) {
                at.reserve(entries.size());
                // The keys are views into the entries' own ids, so `entries` must not grow or be
                // reordered while rows are read.
                for (std::size_t index = 0; index < entries.size(); ++index)
                    at.emplace(entries[index].id, index);
                found.resize(entries.size());
                unreadable.assign(entries.size(), false);
            }
            auto index = at.find(statement.column_text(0));
            // The query given to the second fill_tag_ids may select ids that are not in the list;
            // their rows are ignored.
            if (index == at.end())
                continue;
            // A tag that is not text spoils the entry's whole list, as it does for the single lookup.
            if (statement.column_type(1) != sql::ColumnType::Text)
                unreadable[index->second] = true;
            else
                found[index->second].push_back(statement.column_text(1));
        }
        for (std::size_t index = 0; index < found.size(); ++index)
            entries[index].tag_ids = unreadable[index] ? std::vector<std::string> {} : std::move(found[index]);
        // No row arrived, so `found` was never sized and the loop above did nothing; old tags
        // still have to be cleared.
        if (found.empty())
            for (auto& entry : entries)
                entry.tag_ids.clear();
        return true;
    }

    // The slow path with one lookup per entry, taken when the joint query fails.
    void read_each_entrys_tags(sql::Connection& db, std::vector<CalendarEntry>& entries)
    {
        for (auto& entry : entries)
            entry.tag_ids = tag_ids_for(db, entry.id);
    }

} // namespace

void fill_tag_ids(sql::Connection& db, std::vector<CalendarEntry>& entries)
{
    if (entries.empty())
        return;
    // One query for all of them, in the order the per-entry lookup reads its key's rows.
    auto ids = nlohmann::json::array();
    // The ids travel as one JSON array in a single parameter, so the statement stays the same for
    // any number of entries and does not meet SQLite's limit on bound variables.
    for (auto const& entry : entries)
        ids.push_back(entry.id);
    auto statement = db.prepare("SELECT entry_id, tag_id FROM entry_tags WHERE entry_id IN (SELECT value FROM json_each(?1)) "
                                "ORDER BY entry_id, tag_id");
    if (!statement || !statement->bind(1, ids.dump()) || !assign_tag_ids(*statement, entries))
        read_each_entrys_tags(db, entries);
}

// For callers that can describe the entries by a query instead of a list of ids. `id_query` is
// pasted into the SQL and must select a single column; its values belong in `bind`, never in the
// text.
void fill_tag_ids(sql::Connection& db, std::vector<CalendarEntry>& entries, std::string_view id_query,
    std::function<Result<void>(sql::Statement&)> const& bind)
{
    if (entries.empty())
        return;
    auto statement = db.prepare(fmt::format("SELECT entry_id, tag_id FROM entry_tags WHERE entry_id IN ({}) ORDER BY entry_id, tag_id", id_query));
    if (!statement || !bind(*statement) || !assign_tag_ids(*statement, entries))
        read_each_entrys_tags(db, entries);
}

// Masters without overrides have no key in the result, so callers must use find and treat a miss
// as none.
std::map<std::string, std::map<std::int64_t, Override>, std::less<>> overrides_of(sql::Connection& db, std::vector<CalendarEntry> const& masters)
{
    std::map<std::string, std::map<std::int64_t, Override>, std::less<>> out;
    if (masters.empty())
        return out;
    // Drops whatever a broken read collected before asking per master, so partial and complete
    // results don't mix.
    auto fall_back = [&] {
        out.clear();
        for (auto const& master : masters)
            if (auto found = overrides_for(db, master.id); !found.empty())
                out[master.id] = std::move(found);
        return out;
    };
    auto ids = nlohmann::json::array();
    for (auto const& master : masters)
        ids.push_back(master.id);
    // Rows of one key in the order of the per-master lookup (its index), so the same one is kept.
    auto statement = db.prepare("SELECT master_id, occurrence_unix, action, title, notes, start_unix, end_unix, category_id, status_id, "
                                "completed_at FROM calendar_overrides WHERE master_id IN (SELECT value FROM json_each(?1)) "
                                "ORDER BY master_id, occurrence_unix, rowid");
    if (!statement || !statement->bind(1, ids.dump()))
        return fall_back();
    for (;;) {
        auto more = statement->step();
        if (!more)
            return fall_back();
        if (!*more)
            return out;
        if (statement->column_type(1) != sql::ColumnType::Integer)
            continue;
        if (auto value = read_override(*statement, 2))
            out[statement->column_text(0)][statement->column_i64(1)] = std::move(*value);
    }
}

// Returns the occurrences that touch the range from `start` up to but not including `end`. A
// series that can't be expanded, for lack of an anchor or a known zone or because its rule is
// refused, is left out without failing the others.
Result<SeriesListing> list_series(sql::Connection& db, OptText const& workspace_id, std::int64_t start, std::int64_t end)
{
    // Without a workspace the listing spans entries that belong to none and those of workspaces
    // not archived.
    auto where = fmt::format("WHERE user_id = ?1 AND recurrence_rule IS NOT NULL AND {}",
        workspace_id ? "workspace_id = ?2" : "(workspace_id IS NULL OR workspace_id IN (SELECT id FROM workspaces WHERE archived_at IS NULL))");
    // Shared by the count and the listing; parameter 2 exists in the SQL only when a workspace is
    // given.
    auto bind = [&](sql::Statement& statement) -> Result<void> {
        TV_TRY_VOID(statement.bind(1, "local"));
        if (workspace_id)
            TV_TRY_VOID(statement.bind(2, *workspace_id));
        return {};
    };
    // Counted first, as the range listing counts its one-off entries.
    std::vector<CalendarEntry> masters;
    // The count only sizes the vector, so its failure is ignored, and the clamp keeps an odd value
    // from reserving an extreme amount.
    if (auto counting = db.prepare(fmt::format("SELECT COUNT(*) FROM calendar_entries {}", where)); counting && bind(*counting)) {
        if (counting->step().value_or(false) && counting->column_type(0) == sql::ColumnType::Integer)
            masters.reserve(std::size_t(std::clamp<std::int64_t>(counting->column_i64(0), 0, 1'000'000)));
    }
    auto statement = TV_TRY(db.prepare(fmt::format("SELECT {} FROM calendar_entries {}", ENTRY_COLS, where)));
    TV_TRY_VOID(bind(statement));
    collect_rows_into(statement, masters);
    fill_tag_ids(db, masters);
    auto overrides = overrides_of(db, masters);

    SeriesListing listing;
    listing.m_entries = std::move(masters);
    // Reserved whole: occurrences point at their master's overrides.
    listing.m_masters.reserve(listing.m_entries.size());
    for (std::size_t at = 0; at < listing.m_entries.size(); ++at) {
        auto const& master = listing.m_entries[at];
        if (!master.recurrence_rule || master.recurrence_rule->empty())
            continue;
        auto anchor = master_anchor(master);
        if (!anchor)
            continue;
        auto zone_name = series_zone(master);
        auto zone = ZoneRef::find(zone_name);
        if (!zone)
            continue;
        auto wall = zone->wall(*anchor);
        if (!wall)
            continue;
        bool here = made_here(master);
        // The start is written as wall time in the series zone, as in
        // "DTSTART;TZID=Europe/Berlin:20240305T090000", so a 09:00 series stays at 09:00 local
        // time across clock changes.
        auto text = fmt::format("DTSTART;TZID={}:{:04}{:02}{:02}T{:02}{:02}{:02}\nRRULE:{}", zone_name, wall->year, wall->month, wall->day,
            wall->hour, wall->minute, wall->second, *master.recurrence_rule);
        // Taken before the append, so it is the new master's own index. It can differ from `at`,
        // because skipped entries get no master.
        auto index = std::uint32_t(listing.m_masters.size());
        auto& kept = listing.m_masters.emplace_back();
        kept.entry = at;
        kept.anchor = *anchor;
        kept.zone = zone;
        if (auto found = overrides.find(master.id); found != overrides.end())
            kept.overrides = std::move(found->second);
        auto const& kept_overrides = kept.overrides;
        // Zero when start or end is missing, so such an occurrence is matched by its instant
        // alone.
        std::int64_t duration = master.start_unix && master.end_unix ? *master.end_unix - *master.start_unix : 0;
        auto anchor_offset = zone->offset(*anchor);
        int looked_at = 0;
        auto walked = walk_rule(text, end, [&](std::int64_t t) {
            if (looked_at == MAX_OCCURRENCES)
                return false;
            ++looked_at;
            if (t >= end)
                return false;
            // An occurrence that began before the range is kept while it still reaches it; one
            // ending exactly at `start` is kept too.
            if (t + duration < start)
                return true;
            Override const* found = nullptr;
            if (auto exact = kept_overrides.find(t); exact != kept_overrides.end()) {
                found = &exact->second;
            } else if (here && !kept_overrides.empty()) {
                // The key the occurrence gets when its wall time is read with the anchor's offset.
                // For a winter anchor at offset 3600 and a summer `t` at 7200, it is t + 3600. The
                // exact key is tried first and wins.
                auto legacy = t + zone->offset(t) - anchor_offset;
                if (legacy != t)
                    if (auto old = kept_overrides.find(legacy); old != kept_overrides.end())
                        found = &old->second;
            }
            if (found && found->action == "cancelled")
                return true;
            // `found` points into the overrides kept in m_masters, so those maps must stay
            // unchanged as long as the occurrences are used.
            listing.m_occurrences.push_back(SeriesListing::Occurrence { index, t, found });
            return true;
        });
        (void)walked; // a refused rule adds nothing and is not an error
    }
    return listing;
}

// Copies the master and moves its times by the distance from the anchor. With anchor and start at
// 1000 and end at 4600, an occurrence at 605800 has delta 604800 and runs from 605800 to 609400.
// write_json applies the same rules without the copy, so change both together.
void SeriesListing::place(Occurrence const& at, std::vector<CalendarEntry>& out) const
{
    auto const& master = m_masters[at.master];
    auto const& entry = m_entries[master.entry];
    auto& occurrence = out.emplace_back(entry);
    auto delta = at.instant - master.anchor;
    occurrence.master_id = entry.id;
    occurrence.occurrence_unix = at.instant;
    occurrence.start_unix = shifted(entry.start_unix, delta);
    occurrence.end_unix = shifted(entry.end_unix, delta);
    occurrence.due_unix = shifted(entry.due_unix, delta);
    // The day is taken in the series zone and is set even if the master has no planned date; if
    // the conversion fails, the master's value stays.
    if (auto day = master.zone->wall(at.instant))
        occurrence.planned_date = day_text(*day);
    // Completion belongs to a single occurrence, so the master's own value must not show on the
    // others.
    occurrence.completed_at = std::nullopt;
    if (auto const* found = at.found) {
        // An empty override field means "as in the series", so an override cannot blank a title or
        // a category this way.
        if (found->title)
            occurrence.title = *found->title;
        if (found->notes)
            occurrence.notes = found->notes;
        if (found->start_unix)
            occurrence.start_unix = found->start_unix;
        if (found->end_unix)
            occurrence.end_unix = found->end_unix;
        if (found->category_id)
            occurrence.category_id = found->category_id;
        if (found->status_id)
            occurrence.status_id = found->status_id;
        // Copied even when empty, unlike the fields above.
        occurrence.completed_at = found->completed_at;
    }
}

// Refers into the listing, so the result must not outlive it. This and the following getters let a
// caller sort or filter without building whole entries.
std::string const& SeriesListing::title_of(Occurrence const& at) const
{
    return at.found && at.found->title ? *at.found->title : master_of(at).title;
}

OptInt SeriesListing::start_of(Occurrence const& at) const
{
    if (at.found && at.found->start_unix)
        return at.found->start_unix;
    return shifted(master_of(at).start_unix, at.instant - m_masters[at.master].anchor);
}

// Overrides carry no due time, so this depends on the shift alone.
OptInt SeriesListing::due_of(Occurrence const& at) const { return shifted(master_of(at).due_unix, at.instant - m_masters[at.master].anchor); }

OptText const& SeriesListing::category_of(Occurrence const& at) const
{
    return at.found && at.found->category_id ? at.found->category_id : master_of(at).category_id;
}

// Not derived from an overridden start: an override that moves only the start leaves the end at
// its place in the series.
OptInt SeriesListing::end_of(Occurrence const& at) const
{
    if (at.found && at.found->end_unix)
        return at.found->end_unix;
    return shifted(master_of(at).end_unix, at.instant - m_masters[at.master].anchor);
}

// Fills `fields` with pointers into the entry, the override and the local `day`, so they are good
// only until this call returns.
void SeriesListing::write_json(text::JsonWriter& out, Occurrence const& at, EntryKeys keys) const
{
    auto const& master = m_masters[at.master];
    auto const& entry = m_entries[master.entry];
    auto delta = at.instant - master.anchor;
    auto text_of = [](OptText const& value) { return value ? &*value : nullptr; };
    OccurrenceFields fields;
    fields.occurrence_unix = at.instant;
    fields.start_unix = shifted(entry.start_unix, delta);
    fields.end_unix = shifted(entry.end_unix, delta);
    fields.due_unix = shifted(entry.due_unix, delta);
    fields.title = &entry.title;
    fields.notes = text_of(entry.notes);
    fields.category_id = text_of(entry.category_id);
    fields.status_id = text_of(entry.status_id);
    fields.planned_date = text_of(entry.planned_date);
    std::string day; // short enough to stay in the string itself
    if (auto wall = master.zone->wall(at.instant)) {
        day = day_text(*wall);
        fields.planned_date = &day;
    }
    if (auto const* found = at.found) {
        if (found->title)
            fields.title = &*found->title;
        if (found->notes)
            fields.notes = &*found->notes;
        if (found->start_unix)
            fields.start_unix = found->start_unix;
        if (found->end_unix)
            fields.end_unix = found->end_unix;
        if (found->category_id)
            fields.category_id = &*found->category_id;
        if (found->status_id)
            fields.status_id = &*found->status_id;
        fields.completed_at = found->completed_at;
    }
    // The qualification is needed because the member of the same name hides the namespace's
    // function.
    calendar::write_json(out, entry, &fields, keys);
}

Result<std::vector<CalendarEntry>> recurring_in_range(sql::Connection& db, OptText const& workspace_id, std::int64_t start, std::int64_t end)
{
    std::vector<CalendarEntry> result;
    TV_TRY_VOID(append_recurring_in_range(db, workspace_id, start, end, result));
    return result;
}

// Adds after what `result` already holds, and a listing that fails leaves it unchanged.
Result<void> append_recurring_in_range(sql::Connection& db, OptText const& workspace_id, std::int64_t start, std::int64_t end,
    std::vector<CalendarEntry>& result)
{
    auto listing = TV_TRY(list_series(db, workspace_id, start, end));
    result.reserve(result.size() + listing.occurrences().size());
    for (auto const& occurrence : listing.occurrences())
        listing.place(occurrence, result);
    return {};
}

// No row, a failed query and an unreadable row all give the same empty answer.
std::optional<Override> override_at(sql::Connection& db, std::string_view master_id, std::int64_t key)
{
    auto statement = db.prepare("SELECT action, title, notes, start_unix, end_unix, category_id, status_id, completed_at FROM calendar_overrides "
                                "WHERE master_id = ?1 AND occurrence_unix = ?2");
    if (!statement || !statement->bind_all(master_id, key))
        return std::nullopt;
    if (!statement->step().value_or(false))
        return std::nullopt;
    auto value = read_override(*statement, 0);
    return value ? std::optional<Override>(std::move(*value)) : std::nullopt;
}

// Gives the second key under which an override of this instant may be stored, or nothing when the
// entry can't be read, was not made here, has no anchor, or the key equals the instant. With
// offsets of 7200 at the instant and 3600 at the anchor, 1000000 gives 1003600.
OptInt legacy_key_in(sql::Connection& db, std::string_view master_id, std::int64_t instant, std::string_view fallback_zone)
{
    auto master = fetch_entry(db, master_id);
    if (!master || !made_here(*master))
        return std::nullopt;
    auto anchor = master_anchor(*master);
    if (!anchor)
        return std::nullopt;
    auto zone = master->tz && known_zone(*master->tz) ? *master->tz : std::string(fallback_zone);
    auto legacy = instant + zone_offset(zone, instant) - zone_offset(zone, *anchor);
    return legacy != instant ? OptInt(legacy) : std::nullopt;
}

std::optional<Override> find_override(sql::Connection& db, std::string_view master_id, std::int64_t instant)
{
    if (auto exact = override_at(db, master_id, instant))
        return exact;
    if (auto legacy = legacy_key_in(db, master_id, instant, machine_zone_or_utc()))
        return override_at(db, master_id, *legacy);
    return std::nullopt;
}

// Removes the override under both keys and stores the new one under the exact instant, so a legacy
// key is replaced at the first edit. The row gets a new id each time.
Result<void> put_override(sql::Connection& db, std::string_view master_id, std::int64_t instant, Override const& value)
{
    auto legacy = legacy_key_in(db, master_id, instant, machine_zone_or_utc());
    // Without a legacy key, ?3 is NULL; comparing with NULL is never true, so just the exact key
    // matches.
    TV_TRY_VOID(db.execute("DELETE FROM calendar_overrides WHERE master_id=?1 AND (occurrence_unix=?2 OR occurrence_unix=?3)", master_id, instant,
        legacy));
    return db.execute("INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action, title, notes, start_unix, end_unix, category_id, "
                      "status_id, completed_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
        workspaces::new_uuid(), master_id, instant, value.action, value.title, value.notes, value.start_unix, value.end_unix, value.category_id,
        value.status_id, value.completed_at);
}

// Ends the series before `cut`: "FREQ=WEEKLY;COUNT=10;BYDAY=TU" becomes
// "FREQ=WEEKLY;BYDAY=TU;UNTIL=...".
Result<void> set_until(sql::Connection& db, std::string_view id, std::int64_t cut, std::int64_t now)
{
    auto statement = TV_TRY(db.prepare("SELECT recurrence_rule FROM calendar_entries WHERE id=?1"));
    TV_TRY_VOID(statement.bind(1, id));
    if (!TV_TRY(statement.step()))
        return fail("Query returned no rows");
    if (statement.column_type(0) != sql::ColumnType::Text)
        return fail(statement.column_type_error(0));
    auto rule = statement.column_text(0);
    std::string kept;
    bool first = true;
    std::string_view rest(rule);
    for (;;) {
        auto at = rest.find(';');
        auto part = rest.substr(0, at);
        std::string head(part.substr(0, 6));
        for (auto& c : head)
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        // COUNT has to go along with the old UNTIL, because walk_rule refuses a rule that holds
        // both. Other parts keep their order and spelling.
        if (head != "UNTIL=" && head != "COUNT=") {
            kept += (first ? "" : ";") + std::string(part);
            first = false;
        }
        if (at == std::string_view::npos)
            break;
        rest.remove_prefix(at + 1);
    }
    std::string stamp;
    // UNTIL includes its own instant, so one second is taken off to leave out an occurrence
    // exactly at the cut: 08:00:00 gives T075959Z.
    if (auto wall = to_wall("UTC", cut - 1))
        stamp = fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", wall->year, wall->month, wall->day, wall->hour, wall->minute, wall->second);
    return db.execute("UPDATE calendar_entries SET recurrence_rule=?2, updated_at=?3 WHERE id=?1", id, kept + ";UNTIL=" + stamp, now);
}

// Needs the master still in the table, since the legacy key is worked out from its anchor and
// zone.
void drop_overrides_from(sql::Connection& db, std::string_view master_id, std::int64_t cut)
{
    auto legacy = legacy_key_in(db, master_id, cut, machine_zone_or_utc());
    // The legacy key can lie before the cut: offsets of 3600 at the cut and 7200 at the anchor put
    // it 3600 seconds earlier. The lower bound then covers the override of the cut occurrence too.
    auto bound = legacy ? std::min(cut, *legacy) : cut;
    // Overrides left past the cut name occurrences the rule no longer makes, so none is shown.
    (void)db.execute("DELETE FROM calendar_overrides WHERE master_id=?1 AND occurrence_unix>=?2", master_id, bound);
}

} // namespace tovelin::calendar
