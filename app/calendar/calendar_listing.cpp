/*
 * Lists the calendar entries of a time window, one-off rows and occurrences of repeating series
 * together, and writes such a list as JSON. The one-off records are read first, then the series;
 * both are merged by a sort on small keys, which yields a list of row numbers. A row number below
 * the count of one-offs points into them, and a higher one points into the occurrences. Hiding and
 * filtering shorten only the row numbers, so the records must keep their places from the moment
 * the numbers are made until the JSON is written.
 */
#include "calendar/calendar_listing.h"

#include "calendar/calendar_series.h"
#include "core/db_handle.h"
#include "core/debug_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace tovelin::calendar {

namespace {

    // Converting a double outside the 64-bit range is undefined in C++, so NaN becomes 0 and
    // values beyond the range stop at its ends. The fraction is cut off: 2.1 and 2.9 both give 2
    // and tie in the sort, which then keeps them in the order they were added.
    std::int64_t truncated_order(double value)
    {
        if (std::isnan(value))
            return 0;
        // This is 2 to the 63rd, one more than the largest signed value, which a double cannot
        // hold exactly; hence the comparison includes equality.
        if (value >= 9.2233720368547758e18)
            return std::numeric_limits<std::int64_t>::max();
        if (value <= -9.2233720368547758e18)
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(value);
    }

    // A listed row's place: by time, then by its position number. The numbers are
    // stored with the sign bit flipped, so that unsigned order is the signed order.
    struct SortKey {
        std::uint64_t time;
        std::uint64_t order;
        std::uint32_t row;
    };

    // Flipping the top bit moves the negative numbers below the others: -1 becomes
    // 0x7FFFFFFFFFFFFFFF and 0 becomes 0x8000000000000000, so they compare correctly as unsigned.
    constexpr std::uint64_t biased(std::int64_t value) { return std::uint64_t(value) ^ (std::uint64_t(1) << 63); }

    // A stable least-significant-byte-first radix sort on (time, order); keys that tie keep the
    // order they came in. Tens of thousands of keys sort several times
    // faster than by comparison, and bytes that every key shares (most of them) cost no pass.
    void sort_keys(std::vector<SortKey>& keys)
    {
        std::vector<SortKey> spare(keys.size());
        // The counts for all eight bytes are taken in one walk. They stay right through the later
        // passes, because a pass moves keys around without changing them.
        auto by_field = [&](std::uint64_t SortKey::* field) {
            std::array<std::array<std::uint32_t, 256>, 8> counts {};
            for (auto const& key : keys)
                for (int byte = 0; byte < 8; ++byte)
                    ++counts[byte][(key.*field >> (8 * byte)) & 0xFF];
            for (int byte = 0; byte < 8; ++byte) {
                auto& count = counts[byte];
                // A slot equal to the number of keys means they all share that byte. With no keys
                // the zero counts match as well, so every pass is skipped.
                if (std::ranges::find(count, std::uint32_t(keys.size())) != count.end())
                    continue; // every key has the same byte here
                std::uint32_t next = 0;
                // Turns the counts into starting places: 2, 0, 3 becomes 0, 2, 2. The loop below
                // then moves each start forward as it places a key.
                for (auto& slot : count)
                    next += std::exchange(slot, next);
                // Keys are placed in the order they stand, which keeps ties stable. Each later
                // byte relies on this to preserve the order made by the earlier ones.
                for (auto const& key : keys)
                    spare[count[(key.*field >> (8 * byte)) & 0xFF]++] = key;
                keys.swap(spare);
            }
        };
        // The field sorted last decides, so time comes second and the position only orders keys of
        // equal time. Swapping these two calls would sort by position first.
        by_field(&SortKey::order);
        by_field(&SortKey::time);
    }

    // Must follow the same rule as the COALESCE in the ranking query: start, then due, then 0. An
    // entry that has only a planned date therefore sorts as time 0.
    std::int64_t time_of(CalendarEntry const& e) { return e.start_unix ? *e.start_unix : e.due_unix ? *e.due_unix : 0; }

    // An absent list and an empty one are treated alike, so an empty filter lets every row
    // through.
    bool has_any(std::optional<std::vector<std::string>> const& list) { return list && !list->empty(); }

    bool contains(std::vector<std::string> const& list, std::string const& value) { return std::ranges::find(list, value) != list.end(); }

    // A query that fails reads as a setting that is not there.
    OptText setting(sql::Connection& db, std::string const& key)
    {
        auto value = db.query_text("SELECT value FROM app_settings WHERE key = ?1", key);
        return value ? *value : OptText {};
    }


    // One listed row's fields as its record holds them.
    struct ListedRow {
        CalendarEntry const& base; // the one-off entry, or the occurrence's master
        // Null marks a one-off entry, and the accessors below then read from base. Otherwise they
        // ask the series, which may answer differently from the master.
        SeriesListing::Occurrence const* occurrence { nullptr };
        SeriesListing const& series;

        [[nodiscard]] std::string const& title() const { return occurrence ? series.title_of(*occurrence) : base.title; }
        [[nodiscard]] OptText const& category_id() const { return occurrence ? series.category_of(*occurrence) : base.category_id; }
        [[nodiscard]] OptInt start_unix() const { return occurrence ? series.start_of(*occurrence) : base.start_unix; }
        [[nodiscard]] OptInt end_unix() const { return occurrence ? series.end_of(*occurrence) : base.end_unix; }
    };

    // Resolves a row number to its fields. With 3 one-offs, row 1 is the second one-off and row 5
    // is the occurrence at index 2. It holds references, so the records and the series must
    // outlive it.
    struct Rows {
        std::vector<CalendarEntry> const& one_offs;
        SeriesListing const& series;

        [[nodiscard]] ListedRow operator[](std::uint32_t row) const
        {
            if (row < one_offs.size())
                return ListedRow { one_offs[row], nullptr, series };
            auto const& occurrence = series.occurrences()[row - one_offs.size()];
            return ListedRow { series.master_of(occurrence), &occurrence, series };
        }
    };

    // Leaves out the copies other calendar tools made of an event ("Title (Calendar)" at the same
    // times) where the workspace hides them.
    void hide_mirror_copies(sql::Connection& db, Rows const& rows, std::vector<std::uint32_t>& listed)
    {
        // Remembers the switch for each workspace, so the setting is read once per workspace in a
        // call and not once per row.
        std::map<std::string, bool> switches;
        auto switch_on = [&](std::string const& workspace) {
            auto found = switches.find(workspace);
            if (found != switches.end())
                return found->second;
            // Only the text 1 turns hiding on; a missing setting or any other text leaves it off.
            bool on = setting(db, fmt::format("extcal.{}.hide_mirrors", workspace)) == OptText("1");
            switches.emplace(workspace, on);
            return on;
        };
        // A first look for an external row in a workspace that hides copies. Without one the
        // function ends here and spares building the set of titles.
        bool any = false;
        for (auto at : listed) {
            auto row = rows[at];
            if (row.base.external_provider && row.base.workspace_id && switch_on(*row.base.workspace_id)) {
                any = true;
                break;
            }
        }
        if (!any)
            return;
        using Key = std::tuple<std::string, std::string, std::int64_t, std::int64_t>;
        // The possible originals, keyed by workspace, trimmed title, start and end, where a
        // missing end counts as the start. The set is complete before anything is removed, so the
        // result does not depend on the order of removal.
        std::set<Key> sources;
        for (auto at : listed) {
            auto row = rows[at];
            auto start = row.start_unix();
            if (row.base.external_provider && row.base.workspace_id && start)
                sources.emplace(*row.base.workspace_id, trimmed(row.title()), *start, row.end_unix().value_or(*start));
        }
        auto before = listed.size();
        std::erase_if(listed, [&](std::uint32_t at) {
            auto row = rows[at];
            auto const& entry = row.base;
            auto start = row.start_unix();
            // A row that has attendee e-mails is kept even if its title looks like a copy, and so
            // is a row that is not external or lacks a workspace or start.
            if (!entry.external_provider || (entry.attendee_emails && !entry.attendee_emails->empty()) || !entry.workspace_id || !start)
                return false;
            if (!switch_on(*entry.workspace_id))
                return false;
            auto title = trimmed(row.title());
            if (!title.ends_with(")"))
                return false;
            // Searching from the end strips just the last bracket: "Lunch (team) (Work)" is
            // compared as "Lunch (team)", and "Standup (Work)" as "Standup".
            auto cut = title.rfind(" (");
            if (cut == std::string::npos)
                return false;
            auto base = trimmed(std::string_view(title).substr(0, cut));
            // The row goes only if the shortened title stands in the same workspace with the same
            // start and end. Otherwise the bracket is taken as part of an ordinary title.
            return sources.contains(Key { *entry.workspace_id, base, *start, row.end_unix().value_or(*start) });
        });
        if (auto removed = before - listed.size(); removed > 0)
            debug::logf("CAL-HIDE-MIRRORS: {} copied event(s) left out of the list", removed);
    }

} // namespace

// The lock is held for the whole call, so the ranking, the records, their tags and the series are
// read under one guard.
Result<EntryListing> list_entries_inner(DbState& state, ListQuery const& query)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    auto& db = guard.connection();

    std::vector<std::string> workspaces;
    // Without a workspace in the query, entries that belong to none are listed along with those of
    // workspaces not archived.
    std::string condition = "(workspace_id IS NULL OR workspace_id IN (SELECT id FROM workspaces WHERE archived_at IS NULL))";
    if (query.workspace_id) {
        workspaces.push_back(*query.workspace_id);
        if (query.include_subs == std::optional<bool>(true)) {
            if (auto subs = db.prepare("SELECT id FROM workspaces WHERE parent_id = ?1 AND archived_at IS NULL"); subs && subs->bind(1, *query.workspace_id)) {
                // The ids are gathered apart and added only after a complete read. If preparing,
                // binding or stepping fails, the listing covers just the workspace itself and not
                // a random part of its children.
                std::vector<std::string> found;
                bool ok = true;
                for (;;) {
                    auto more = subs->step();
                    if (!more) {
                        ok = false;
                        break;
                    }
                    if (!*more)
                        break;
                    found.push_back(subs->column_text(0));
                }
                if (ok)
                    workspaces.insert(workspaces.end(), found.begin(), found.end());
            }
        }
        if (workspaces.size() > 1) {
            // In SQLite a bare ? takes the next number after the highest used so far. The
            // condition stands last in the where text, after ?1 to ?5, so these become ?6, ?7 and
            // on, as bind expects. Moving the condition forward would shift them.
            condition = "workspace_id IN (";
            for (std::size_t at = 0; at < workspaces.size(); ++at)
                condition += at ? ",?" : "?";
            condition += ")";
        } else {
            condition = "workspace_id = ?6";
        }
    }
    // For a window from 1000 to 2000, an entry from 900 to 1000 is listed, since its end may touch
    // the start, while one starting or due at 2000 is not. Planned dates include both ends.
    // Repeating entries are left out here and come from list_series.
    auto where = fmt::format("WHERE user_id = ?1 AND recurrence_rule IS NULL AND ("
                             "(start_unix IS NOT NULL AND start_unix < ?2 AND COALESCE(end_unix, start_unix) >= ?3) OR "
                             "(due_unix IS NOT NULL AND due_unix >= ?3 AND due_unix < ?2) OR "
                             "(planned_date IS NOT NULL AND planned_date >= ?4 AND planned_date <= ?5)) AND {}",
        condition);
    // Shared by the statements built on the same where text. The window's end is bound before its
    // start, because the text uses ?2 for the end and ?3 for the start.
    auto bind = [&](sql::Statement& statement) -> Result<void> {
        TV_TRY_VOID(statement.bind_all("local", query.end_unix, query.start_unix, query.start_date, query.end_date));
        for (std::size_t at = 0; at < workspaces.size(); ++at)
            TV_TRY_VOID(statement.bind(int(6 + at), workspaces[at]));
        return {};
    };
    EntryListing listing;
    auto& one_offs = listing.m_one_offs;
    // The query's order as row ids: sorting only the ordering keys and the ids costs a fraction of
    // sorting whole rows of every column, which cost more than all the rest of a year's listing.
    // It also gives the number of rows, so that thousands of records are placed once.
    std::vector<std::int64_t> ranked;
    {
        auto ranking = TV_TRY(db.prepare(
            fmt::format("SELECT rowid FROM calendar_entries {} ORDER BY COALESCE(start_unix, due_unix, 0), sort_order", where)));
        TV_TRY_VOID(bind(ranking));
        for (;;) {
            auto more = ranking.step();
            if (!more) {
                debug::logf("calendar list: order not read: {}", more.error());
                break;
            }
            if (!*more)
                break;
            ranked.push_back(ranking.column_i64(0));
        }
    }
    one_offs.reserve(ranked.size());
    // This query has no ORDER BY; the order comes from the ranked ids. The rowid is added behind
    // the entry columns, which is why it is read at index ENTRY_COL_COUNT.
    auto statement = TV_TRY(db.prepare(fmt::format("SELECT {}, rowid FROM calendar_entries {}", ENTRY_COLS, where)));
    TV_TRY_VOID(bind(statement));
    std::vector<std::int64_t> row_ids;
    row_ids.reserve(ranked.size());
    // row_ids[i] must be the rowid of one_offs[i], because at_row later turns a rowid into that
    // position.
    collect_rows_into(statement, one_offs, [&](sql::Statement& row) { row_ids.push_back(row.column_i64(ENTRY_COL_COUNT)); });
    // Has to come before the tag filter near the end, which reads tag_ids from the records.
    fill_tag_ids(db, one_offs, fmt::format("SELECT id FROM calendar_entries {}", where), bind);
    listing.m_series = TV_TRY(list_series(db, query.workspace_id, query.start_unix, query.end_unix));
    auto const& series = listing.m_series;

    // The one-off entries, then the occurrences, ordered by time and position (a stable order).
    // No occurrence becomes a record: a row is its place in the listing.
    auto const& occurrences = series.occurrences();
    // Row numbers and the counters of the sort are 32-bit, so a larger total is refused before any
    // number is made.
    if (one_offs.size() + occurrences.size() > std::numeric_limits<std::uint32_t>::max())
        return fail("calendar list: too many rows");
    std::vector<SortKey> keys;
    keys.reserve(one_offs.size() + occurrences.size());
    // Keys that tie stay in the order they are added (the sort is stable): the one-off entries in
    // the query's order, then the occurrences.
    {
        std::unordered_map<std::int64_t, std::uint32_t> at_row;
        at_row.reserve(row_ids.size());
        for (std::uint32_t at = 0; at < row_ids.size(); ++at)
            at_row.emplace(row_ids[at], at);
        std::vector<bool> added(one_offs.size(), false);
        auto add = [&](std::uint32_t at) {
            auto const& e = one_offs[at];
            keys.push_back({ biased(time_of(e)), biased(truncated_order(e.sort_order)), at });
            added[at] = true;
        };
        // Follows the ranked order through the rowids: ranked 30, 10 with records read as 10, 30
        // adds place 1 and then place 0. A ranked id without a record is skipped.
        for (auto row_id : ranked)
            if (auto found = at_row.find(row_id); found != at_row.end())
                add(found->second);
        // Only when the order could not be read whole: the rest as they were read.
        for (std::uint32_t at = 0; at < one_offs.size(); ++at)
            if (!added[at])
                add(at);
    }
    for (std::size_t at = 0; at < occurrences.size(); ++at) {
        auto const& o = occurrences[at];
        // The same start, due, 0 rule as time_of, applied to the occurrence's own times, so that
        // both kinds of row can be compared. The position comes from the master.
        auto time = series.start_of(o);
        if (!time)
            time = series.due_of(o);
        // The offset by the number of one-offs is what Rows and to_json_text subtract again.
        keys.push_back({ biased(time.value_or(0)), biased(truncated_order(series.master_of(o).sort_order)),
            std::uint32_t(one_offs.size() + at) });
    }
    sort_keys(keys);
    auto& rows = listing.m_rows;
    rows.reserve(keys.size());
    for (auto const& key : keys)
        rows.push_back(key.row);
    keys = {};

    Rows fields { one_offs, series };
    // Runs ahead of the filters, so an original still counts for finding its copies even if its
    // type, category or tags would drop it from the list.
    hide_mirror_copies(db, fields, rows);
    if (has_any(query.types))
        std::erase_if(rows, [&](std::uint32_t at) { return !contains(*query.types, fields[at].base.type); });
    if (has_any(query.category_ids))
        std::erase_if(rows, [&](std::uint32_t at) {
            // Read through the row and not from base, so a category the series gives for one
            // occurrence is respected. A row without a category fails this filter.
            auto const& category = fields[at].category_id();
            return !category || !contains(*query.category_ids, *category);
        });
    if (has_any(query.tag_ids))
        std::erase_if(rows, [&](std::uint32_t at) {
            // One shared tag is enough to stay, and an untagged row is dropped. An occurrence is
            // judged by the tags of its master.
            return std::ranges::none_of(fields[at].base.tag_ids, [&](std::string const& tag) { return contains(*query.tag_ids, tag); });
        });
    return listing;
}

std::string to_json_text(EntryListing const& listing, EntryKeys keys)
{
    // About 900 bytes a record (150 with the grid's keys): one allocation for the whole answer
    // rather than copies as it grows.
    text::JsonWriter out;
    // Reserves above the sizes named: 200 grid rows ask for 201 times 256, or 51456 bytes. The
    // extra one leaves room for the brackets of an empty list.
    out.reserve((listing.m_rows.size() + 1) * (keys == EntryKeys::Grid ? 256 : 1024));
    out.begin_array();
    auto const& one_offs = listing.m_one_offs;
    for (auto at : listing.m_rows) {
        // The same split of row numbers as in Rows. Occurrences are written straight from the
        // series, without building a record for each.
        if (at < one_offs.size())
            write_json(out, one_offs[at], nullptr, keys);
        else
            listing.m_series.write_json(out, listing.m_series.occurrences()[at - one_offs.size()], keys);
    }
    out.end_array();
    return out.take();
}

// Wraps list_entries_inner with one log line for either outcome, and hands the result or the error
// on unchanged.
Result<EntryListing> list_entries(DbState& state, ListQuery const& query)
{
    auto label = query.workspace_id.value_or("global");
    auto listed = list_entries_inner(state, query);
    if (listed)
        debug::logf("calendar list ws={} {}..{} -> {} rows", label, query.start_date, query.end_date, listed->size());
    else
        debug::logf("calendar list FAILED ws={} {}..{}: {}", label, query.start_date, query.end_date, listed.error());
    return listed;
}

} // namespace tovelin::calendar
