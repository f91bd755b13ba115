/*
 * Turns Outlook calendar items, as Graph JSON, into the program's own events and keeps the
 * matching rows of calendar_entries in step. classify_ms_item sorts a pulled item, ms_round_plan
 * uses that to pick the series masters to read, and ms_pulled_event fills an occurrence's gaps
 * from the master details it is handed. For deletions, the rows from ms_removed_rows and
 * sweep_candidates are put into one checking order by ms_confirm_order, and the two delete
 * functions look at each row again before removing it. The list of pending series lives in
 * app_settings, one entry per workspace. Database failures come back as empty results, zero counts
 * or skipped rows, not as errors.
 */
#include "extcal/extcal_ms_items.h"

#include "core/text_json.h"
#include "core/debug_log.h"
#include "extcal/extcal_links.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <chrono>

namespace tovelin::extcal {

namespace {

    using json = nlohmann::json;

    // Upper limit of the pending series list, applied when an id is added; ms_series_pending_set
    // stores whatever it is given.
    constexpr std::size_t MAX_PENDING = 50;

    // Guards the item[key] lookups below: on a const nlohmann object, operator[] with a missing
    // key is undefined behaviour, not a null result.
    bool has(json const& object, char const* key) { return object.is_object() && object.contains(key); }

    // "%Y-%m-%dT%H:%M:%S[.fraction]" read as UTC (Graph answers in UTC when asked to).
    std::optional<std::int64_t> utc_date_time(json const& item, char const* key)
    {
        if (!has(item, key))
            return std::nullopt;
        // 19 is the length of "2024-05-01T09:30:00"; anything shorter lacks the seconds and gives
        // no time.
        auto text = text::string_member(item[key], "dateTime");
        if (!text || text->size() < 19)
            return std::nullopt;
        auto base = text->substr(0, 19);
        auto rest = std::string_view(*text).substr(19);
        // Only a dot followed by digits may come after the seconds. "09:30:00.0000000" passes and
        // its fraction is dropped, while a trailing "." or an offset such as "+02:00" is refused,
        // so a local time is not misread as UTC.
        if (!rest.empty()) {
            if (rest[0] != '.' || rest.size() < 2 || !std::ranges::all_of(rest.substr(1), [](char c) { return c >= '0' && c <= '9'; }))
                return std::nullopt;
        }
        return parse_rfc3339(base + "Z");
    }

    // Reads a stored JSON array of strings, all or nothing: one element that is not a string
    // empties the whole result. Parsing runs with exceptions off, so damaged text fails the
    // is_array test and also reads as an empty list.
    std::vector<std::string> json_texts(std::optional<std::string> const& value)
    {
        std::vector<std::string> out;
        if (!value)
            return out;
        auto parsed = json::parse(*value, nullptr, false);
        if (!parsed.is_array())
            return {};
        for (auto const& element : parsed) {
            if (!element.is_string())
                return {};
            out.push_back(element.get<std::string>());
        }
        return out;
    }

} // namespace

// Splits the instant into a day and the time within it. Rounding down instead of towards zero
// keeps instants before 1970 right: -1 gives day -1 and 23:59:59, so "1969-12-31T23:59:59Z". Years
// outside 0 to 9999 do not fit the four-digit form and give an empty string.
std::string MsWindow::iso(std::int64_t instant)
{
    using namespace std::chrono;
    auto days = floor<std::chrono::days>(sys_seconds(seconds(instant)));
    year_month_day date(days);
    if (!date.ok() || int(date.year()) < 0 || int(date.year()) > 9999)
        return {};
    hh_mm_ss time(sys_seconds(seconds(instant)) - days);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", int(date.year()), unsigned(date.month()), unsigned(date.day()), time.hours().count(),
        time.minutes().count(), time.seconds().count());
}

// Decides in a fixed order: no usable id gives the default value, a removal mark comes next, then
// the item's type, and only without a type its recurrence. A master is returned without a series
// id, an event with the one it names.
MsItemClass classify_ms_item(json const& item)
{
    auto id = text::string_member(item, "id");
    if (!id || id->empty())
        return {};
    // Tested before the type and the recurrence, so a removed item is not taken for an event or a
    // master, whatever else it carries.
    if (has(item, "@removed"))
        return MsItemClass { MsItemClass::Kind::Removed, *id, std::nullopt };
    // An empty seriesMasterId counts as absent; otherwise it would keep an item without a type
    // from being recognised as a master below.
    auto series = text::string_member(item, "seriesMasterId");
    if (series && series->empty())
        series.reset();
    if (auto type = text::string_member(item, "type"))
        return *type == "seriesMaster" ? MsItemClass { MsItemClass::Kind::SeriesMaster, *id, std::nullopt } : MsItemClass { MsItemClass::Kind::Event, *id, series };
    // Without a type, a recurrence object marks a master only if the item names no series of its
    // own.
    if (!series && has(item, "recurrence") && item["recurrence"].is_object())
        return MsItemClass { MsItemClass::Kind::SeriesMaster, *id, std::nullopt };
    return MsItemClass { MsItemClass::Kind::Event, *id, series };
}

// Collects first and chooses afterwards, because an occurrence may come later in the list than its
// master. With master A, an occurrence of A and master B, a full round reads A and B, any other
// round only B; series_seen holds both either way.
MsRoundPlan ms_round_plan(std::vector<json> const& items, bool full)
{
    MsRoundPlan plan;
    std::vector<std::string> masters;
    std::set<std::string> named_by_events;
    for (auto const& item : items) {
        auto kind = classify_ms_item(item);
        if (kind.kind == MsItemClass::Kind::SeriesMaster) {
            // Drops repeated masters while keeping the order in which they first appeared.
            if (std::ranges::find(masters, kind.id) == masters.end())
                masters.push_back(kind.id);
            plan.series_seen.insert(kind.id);
        } else if (kind.kind == MsItemClass::Kind::Event && kind.series) {
            named_by_events.insert(*kind.series);
            plan.series_seen.insert(*kind.series);
        }
    }
    for (auto const& master : masters) {
        if (full || !named_by_events.contains(master))
            plan.masters_to_read.push_back(master);
    }
    return plan;
}

// Returns busy and away. A "free" event is neither, whatever the response; a missing showAs counts
// as busy. Declining clears only busy, so a declined "oof" event gives { false, true }.
std::pair<bool, bool> ms_busy(json const& event)
{
    auto show_as = text::string_member(event, "showAs");
    if (show_as == "free")
        return { false, false };
    bool declined = has(event, "responseStatus") && text::string_member(event["responseStatus"], "response") == "declined";
    return { !declined, show_as == "oof" };
}

// Builds the event from the item's own values first. The master, if the map has it, supplies only
// a missing subject, a missing or empty preview and absent guests; times, busy state and etag
// always come from the item.
PulledEvent ms_pulled_event(json const& item, std::string const& id, MasterMap const& masters)
{
    MasterDetails const* master = nullptr;
    if (auto series = text::string_member(item, "seriesMasterId"); series && !masters.empty()) {
        if (auto found = masters.find(*series); found != masters.end())
            master = &found->second;
    }
    PulledEvent event;
    event.id = id;
    // A subject that is present wins even when it is empty, unlike the preview below, where an
    // empty text falls back to the master's.
    if (auto subject = text::string_member(item, "subject"))
        event.title = *subject;
    else
        event.title = master ? master->subject : "(no title)";
    if (auto preview = text::string_member(item, "bodyPreview"); preview && !preview->empty())
        event.notes = preview;
    else if (master)
        event.notes = master->preview;
    event.start = utc_date_time(item, "start");
    event.end = utc_date_time(item, "end");
    event.all_day = has(item, "isAllDay") && item["isAllDay"].is_boolean() && item["isAllDay"].get<bool>();
    event.etag = text::string_member(item, "@odata.etag");
    // The key is accepted in either spelling; the second is looked at only if the first is absent.
    auto uid = has(item, "iCalUId") ? text::string_member(item, "iCalUId") : text::string_member(item, "iCalUID");
    if (uid && !uid->empty())
        event.ical_uid = uid;
    event.attendee_emails = attendee_emails_json(item, true);
    if (!event.attendee_emails && master)
        event.attendee_emails = master->guests;
    std::tie(event.busy, event.away) = ms_busy(item);
    // Set only from a real boolean; otherwise the field keeps the default PulledEvent gives it.
    if (has(item, "isOrganizer") && item["isOrganizer"].is_boolean())
        event.is_organizer = item["isOrganizer"].get<bool>();
    return event;
}

// Oldest id first. A stored value that cannot be read gives an empty list, so the next add starts
// afresh with its one id.
std::vector<std::string> ms_series_pending(sql::Connection& connection, std::string const& workspace_id)
{
    return json_texts(kv_get(connection, k(workspace_id, "msseries")));
}

void ms_series_pending_set(sql::Connection& connection, std::string const& workspace_id, std::vector<std::string> const& ids)
{
    if (ids.empty()) {
        // Best effort, as kv_set below: a list left behind only makes the next pull read its series again.
        (void)connection.execute("DELETE FROM app_settings WHERE key = ?1", k(workspace_id, "msseries"));
        return;
    }
    kv_set(connection, k(workspace_id, "msseries"), json(ids).dump());
}

// Appends the id at the end. One that is already listed keeps its old place and causes no write.
void ms_series_pending_add(sql::Connection& connection, std::string const& workspace_id, std::string const& series_id)
{
    if (series_id.empty())
        return;
    auto ids = ms_series_pending(connection, workspace_id);
    if (std::ranges::find(ids, series_id) != ids.end())
        return;
    ids.push_back(series_id);
    // The oldest ids go first: with 51 in the list, 51 - 50 = 1 is erased from the front, and the
    // id just added stays.
    if (ids.size() > MAX_PENDING)
        ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(ids.size() - MAX_PENDING));
    ms_series_pending_set(connection, workspace_id, ids);
}

// Writes only if an id was really taken out. When the last one goes, ms_series_pending_set deletes
// the setting.
void ms_series_pending_remove(sql::Connection& connection, std::string const& workspace_id, std::vector<std::string> const& ids)
{
    auto stored = ms_series_pending(connection, workspace_id);
    auto before = stored.size();
    std::erase_if(stored, [&](std::string const& id) { return std::ranges::find(ids, id) != ids.end(); });
    if (stored.size() != before)
        ms_series_pending_set(connection, workspace_id, stored);
}

// Marks repeating entries that have no external id as 'dirty', provided they belong to no project
// and have a start or a planned date. Without an account, created_by = ?2 is never true in SQL, so
// only rows without a creator can match, and those only when mine is set.
std::uint64_t requeue_local_series(sql::Connection& connection, std::string const& workspace_id, std::optional<std::string> const& account, bool mine)
{
    return with_applying(connection, [&]() -> std::uint64_t {
        auto done = connection.execute("UPDATE calendar_entries SET sync_state = 'dirty' WHERE workspace_id = ?1 AND sync_state = 'local_only' "
                                       "AND external_id IS NULL AND recurrence_rule IS NOT NULL AND recurrence_rule <> '' AND project_id IS NULL "
                                       "AND type IN ('event', 'task') AND (start_unix IS NOT NULL OR planned_date IS NOT NULL) "
                                       "AND (created_by = ?2 OR (created_by IS NULL AND ?3 = 1))",
            workspace_id, account, mine ? 1 : 0);
        return done ? static_cast<std::uint64_t>(connection.changes()) : 0;
    });
}

// Stores which series an occurrence belongs to. An empty series id, or one equal to the item's own
// id, is stored as NULL. IS NOT compares NULLs as values, so a link can be set or cleared while an
// unchanged row is not written again.
void ms_record_series(sql::Connection& connection, std::string const& workspace_id, std::string const& id, json const& item)
{
    std::optional<std::string> series = text::string_member(item, "seriesMasterId");
    if (series && (series->empty() || *series == id))
        series.reset();
    without_cloud_journal(connection, [&] {
        // Every pull that brings the occurrence records its series again.
        (void)connection.execute("UPDATE calendar_entries SET prov_series = ?3 WHERE workspace_id = ?1 AND external_provider = 'ms' AND external_id = ?2 "
                                 "AND prov_series IS NOT ?3",
            workspace_id, id, series);
    });
}

// Splits the ids that have a row here: first holds those of rows from the provider, second those
// of rows made here. IS 'local' yields 0 for a NULL origin, so such rows count as the provider's.
// An id with rows of both kinds lands in both sets.
std::pair<std::set<std::string>, std::set<std::string>> ms_stored_masters(
    sql::Connection& connection, std::string const& workspace_id, std::set<std::string> const& series_ids)
{
    std::pair<std::set<std::string>, std::set<std::string>> out;
    auto statement = connection.prepare("SELECT external_origin IS 'local' FROM calendar_entries WHERE workspace_id = ?1 AND external_provider = 'ms' AND external_id = ?2");
    if (!statement)
        return out;
    for (auto const& id : series_ids) {
        // The statement is prepared once and reused, so it must be reset before each new id is
        // bound.
        statement->reset();
        if (!statement->bind_all(workspace_id, id))
            continue;
        while (true) {
            auto row = statement->step();
            if (!row || !*row)
                break;
            (statement->column_i64(0) != 0 ? out.second : out.first).insert(id);
        }
    }
    return out;
}

// Finds the rows stored under one external id and notes for each whether it was made here, which
// later decides its branch in ms_delete_removed.
std::vector<RemovedRow> ms_removed_rows(sql::Connection& connection, std::string const& workspace_id, std::string const& external_id)
{
    std::vector<RemovedRow> rows;
    auto statement = connection.prepare("SELECT id, external_origin IS 'local' FROM calendar_entries WHERE external_provider = 'ms' AND external_id = ?1 AND workspace_id = ?2");
    if (!statement || !statement->bind_all(external_id, workspace_id))
        return rows;
    while (true) {
        auto row = statement->step();
        // A failed step throws away the rows read so far; the caller gets the complete list or an
        // empty one.
        if (!row)
            return {};
        if (!*row)
            break;
        if (statement->column_is_null(0))
            continue;
        rows.push_back(RemovedRow { statement->column_text(0), external_id, statement->column_i64(1) != 0 });
    }
    return rows;
}

// Gives the account ownership of provider rows without a creator, limited to ids in seen. This
// matters to sweep_candidates, which takes a provider row only if created_by equals the account;
// rows with a creator are left as they are.
std::uint64_t claim_unattributed(sql::Connection& connection, std::string const& workspace_id, std::string const& account, std::set<std::string> const& seen)
{
    auto statement = connection.prepare("UPDATE calendar_entries SET created_by = ?3 WHERE workspace_id = ?1 AND external_provider = 'ms' "
                                        "AND COALESCE(external_origin, 'provider') = 'provider' AND created_by IS NULL AND external_id = ?2");
    if (!statement)
        return 0;
    std::uint64_t claimed = 0;
    for (auto const& id : seen) {
        statement->reset();
        if (!statement->bind_all(workspace_id, id, account))
            continue;
        // An UPDATE yields no row, so this asks only whether the step succeeded. After a failure
        // changes() could still hold an earlier statement's count.
        if (statement->step())
            claimed += static_cast<std::uint64_t>(connection.changes());
    }
    return claimed;
}

// Lists stored rows in the window whose external id is not in seen. A provider row must belong to
// the account and may lack a calendar id; a row made here must carry exactly this calendar. Rows
// with a queued write are left out. The window is half open: from 100 to 200 takes a start of 100
// but not 200, and a row without a start never matches.
std::vector<Candidate> sweep_candidates(sql::Connection& connection, std::string const& workspace_id, std::string const& provider, std::int64_t from,
    std::int64_t to, std::string const& account, std::string const& calendar_id, std::set<std::string> const& seen)
{
    auto statement = connection.prepare("SELECT id, external_id FROM calendar_entries c\n"
                                         "WHERE workspace_id = ?1 AND external_provider = ?2\n"
                                         "AND external_id IS NOT NULL\n"
                                         "AND ((COALESCE(external_origin, 'provider') = 'provider' AND created_by = ?5\n"
                                         "AND (external_calendar_id IS NULL OR external_calendar_id IS ?6))\n"
                                         "OR (external_origin IS 'local' AND external_calendar_id IS ?6))\n"
                                         "AND start_unix >= ?3 AND start_unix < ?4\n"
                                         "AND NOT EXISTS (SELECT 1 FROM extcal_writeback w WHERE w.entry_id = c.id)");
    if (!statement) {
        debug::logf("extcal: sweep query failed for {} - {}", workspace_id, statement.error());
        return {};
    }
    if (!statement->bind_all(workspace_id, provider, from, to, account, calendar_id))
        return {};
    std::vector<Candidate> out;
    while (true) {
        auto row = statement->step();
        if (!row || !*row)
            break;
        if (statement->column_is_null(0) || statement->column_is_null(1))
            continue;
        auto external_id = statement->column_text(1);
        if (!seen.contains(external_id))
            out.emplace_back(statement->column_text(0), std::move(external_id));
    }
    return out;
}

std::set<std::string> ms_confirm_present_get(sql::Connection& connection, std::string const& workspace_id)
{
    auto texts = json_texts(kv_get(connection, k(workspace_id, "msconfirm_present")));
    return { texts.begin(), texts.end() };
}

// Lists each external id once: removed rows made here, other removed rows, candidates not known to
// be present, then those that are. With removed P (provider) and L (local), candidates A, B and L,
// and A known present, the order is L, P, B, A. Whoever works through only the front of the list
// leaves the least likely deletions for later.
std::vector<std::string> ms_confirm_order(std::vector<RemovedRow> const& removed, std::vector<Candidate> const& candidates, std::set<std::string> const& stored_present)
{
    std::vector<std::string> order;
    std::set<std::string> listed;
    auto take = [&](std::string const& id) {
        if (listed.insert(id).second)
            order.push_back(id);
    };
    for (bool local : { true, false }) {
        for (auto const& row : removed) {
            if (row.is_local == local)
                take(row.external_id);
        }
    }
    for (bool known_present : { false, true }) {
        for (auto const& [row_id, external_id] : candidates) {
            if (stored_present.contains(external_id) == known_present)
                take(external_id);
        }
    }
    return order;
}

// Deletes the confirmed rows and returns how many went.
std::uint64_t sweep_delete(sql::Connection& connection, std::string const& workspace_id, std::vector<Candidate> const& confirmed)
{
    std::uint64_t deleted = 0;
    for (auto const& [row_id, external_id] : confirmed) {
        // The candidates were read earlier. A row that has since gone, changed its external id or
        // gained a queued write is skipped.
        auto still = connection.query_i64("SELECT 1 FROM calendar_entries c WHERE id = ?1 AND workspace_id = ?2 AND external_id = ?3 "
                                          "AND NOT EXISTS (SELECT 1 FROM extcal_writeback w WHERE w.entry_id = c.id)",
            row_id, workspace_id, external_id);
        if (!still || !*still)
            continue;
        // Overrides left under a deleted row's id belong to no entry any more.
        (void)connection.execute("DELETE FROM calendar_overrides WHERE master_id = ?1", row_id);
        if (connection.execute("DELETE FROM calendar_entries WHERE id = ?1", row_id))
            deleted += static_cast<std::uint64_t>(connection.changes());
    }
    return deleted;
}

// Deletes the removed rows whose external id is also in gone; a row in removed alone is not
// enough. The first count is of rows made here, the second of provider rows.
std::pair<std::uint64_t, std::uint64_t> ms_delete_removed(sql::Connection& connection, std::vector<RemovedRow> const& removed, std::set<std::string> const& gone)
{
    std::pair<std::uint64_t, std::uint64_t> counts { 0, 0 };
    if (removed.empty() || gone.empty())
        return counts;
    for (auto const& row : removed) {
        if (!gone.contains(row.external_id))
            continue;
        if (row.is_local) {
            // The conditions sit in the DELETE itself, so a row whose external id or origin has
            // changed stays, and its overrides are touched only once the row is really gone.
            if (connection.execute("DELETE FROM calendar_entries WHERE id = ?1 AND external_id = ?2 AND external_origin IS 'local'", row.id, row.external_id)) {
                auto deleted = static_cast<std::uint64_t>(connection.changes());
                // Its changed or cancelled dates belong to no row any more.
                if (deleted > 0)
                    (void)connection.execute("DELETE FROM calendar_overrides WHERE master_id = ?1", row.id);
                counts.first += deleted;
            }
            continue;
        }
        // Checked beforehand because the overrides go first here; without this, a row that no
        // longer matches would stay but lose them.
        auto still = connection.query_i64(
            "SELECT 1 FROM calendar_entries WHERE id = ?1 AND external_id = ?2 AND COALESCE(external_origin, 'provider') = 'provider'", row.id, row.external_id);
        if (!still || !*still)
            continue;
        // Overrides left under a deleted row's id belong to no entry any more.
        (void)connection.execute("DELETE FROM calendar_overrides WHERE master_id = ?1", row.id);
        if (!connection.execute("DELETE FROM calendar_entries WHERE id = ?1", row.id))
            continue;
        auto changed = static_cast<std::uint64_t>(connection.changes());
        // A queued change left behind is swept by the next push, which drops those of entries that are gone.
        if (changed > 0)
            (void)connection.execute("DELETE FROM extcal_writeback WHERE entry_id = ?1", row.id);
        counts.second += changed;
    }
    return counts;
}

// Works out the next healing state from the stored one; no value means nothing is left to
// remember. Full rounds that are not clean go from empty to "try1", "try2" and then "1". A clean
// full round gives "1", or no value if "1" was already stored. Other rounds give no value when
// clean and "try0" when not, so the count starts over.
std::optional<std::string> ms_heal_next(std::optional<std::string> const& current, bool full, bool clean)
{
    std::uint64_t attempts = 1;
    if (current && current->starts_with("try")) {
        std::string_view digits = std::string_view(*current).substr(3);
        // std::from_chars does not accept a leading plus sign, so it is removed first.
        if (digits.starts_with('+'))
            digits.remove_prefix(1);
        std::uint32_t value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The count is used only if all the text after "try" is a number that fits 32 bits;
        // otherwise attempts stays 1. Adding in 64 bits keeps the largest value from wrapping to
        // 0.
        if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size())
            attempts = std::uint64_t { value } + 1;
    }
    if (full && clean)
        return current == "1" ? std::nullopt : std::optional<std::string>("1");
    // With "try2" stored, attempts is 3 and the state becomes "1", which ends the run of tries.
    if (full)
        return attempts < 3 ? "try" + std::to_string(attempts) : std::string("1");
    if (clean)
        return std::nullopt;
    return std::string("try0");
}

} // namespace tovelin::extcal
