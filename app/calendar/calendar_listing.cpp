#include "calendar/calendar_listing.h"

#include "calendar/calendar_series.h"
#include "core/db_handle.h"
#include "core/debug_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <tuple>

namespace tovelin::calendar {

namespace {

    std::int64_t truncated_order(double value)
    {
        if (std::isnan(value))
            return 0;
        if (value >= 9.2233720368547758e18)
            return std::numeric_limits<std::int64_t>::max();
        if (value <= -9.2233720368547758e18)
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(value);
    }

    bool has_any(std::optional<std::vector<std::string>> const& list) { return list && !list->empty(); }

    bool contains(std::vector<std::string> const& list, std::string const& value) { return std::ranges::find(list, value) != list.end(); }

    OptText setting(sql::Connection& db, std::string const& key)
    {
        auto value = db.query_text("SELECT value FROM app_settings WHERE key = ?1", key);
        return value ? *value : OptText {};
    }

} // namespace

void hide_mirror_copies(sql::Connection& db, std::vector<CalendarEntry>& entries)
{
    std::map<std::string, bool> switches;
    auto switch_on = [&](std::string const& workspace) {
        auto found = switches.find(workspace);
        if (found != switches.end())
            return found->second;
        bool on = setting(db, fmt::format("extcal.{}.hide_mirrors", workspace)) == OptText("1");
        switches.emplace(workspace, on);
        return on;
    };
    bool any = false;
    for (auto const& entry : entries)
        if (entry.external_provider && entry.workspace_id && switch_on(*entry.workspace_id)) {
            any = true;
            break;
        }
    if (!any)
        return;
    using Key = std::tuple<std::string, std::string, std::int64_t, std::int64_t>;
    std::set<Key> sources;
    for (auto const& entry : entries)
        if (entry.external_provider && entry.workspace_id && entry.start_unix)
            sources.emplace(*entry.workspace_id, trimmed(entry.title), *entry.start_unix, entry.end_unix.value_or(*entry.start_unix));
    auto before = entries.size();
    std::erase_if(entries, [&](CalendarEntry const& entry) {
        if (!entry.external_provider || (entry.attendee_emails && !entry.attendee_emails->empty()) || !entry.workspace_id || !entry.start_unix)
            return false;
        if (!switch_on(*entry.workspace_id))
            return false;
        auto title = trimmed(entry.title);
        if (!title.ends_with(")"))
            return false;
        auto at = title.rfind(" (");
        if (at == std::string::npos)
            return false;
        auto base = trimmed(std::string_view(title).substr(0, at));
        return sources.contains(Key { *entry.workspace_id, base, *entry.start_unix, entry.end_unix.value_or(*entry.start_unix) });
    });
    if (auto removed = before - entries.size(); removed > 0)
        debug::logf("CAL-HIDE-MIRRORS: {} copied event(s) left out of the list", removed);
}

Result<std::vector<CalendarEntry>> list_entries_inner(workspace_store::DbState& state, ListQuery const& query)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    auto& db = guard.connection();

    std::vector<std::string> workspaces;
    std::string condition = "(workspace_id IS NULL OR workspace_id IN (SELECT id FROM workspaces WHERE archived_at IS NULL))";
    if (query.workspace_id) {
        workspaces.push_back(*query.workspace_id);
        if (query.include_subs == std::optional<bool>(true)) {
            if (auto subs = db.prepare("SELECT id FROM workspaces WHERE parent_id = ?1 AND archived_at IS NULL"); subs && subs->bind(1, *query.workspace_id)) {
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
            condition = "workspace_id IN (";
            for (std::size_t at = 0; at < workspaces.size(); ++at)
                condition += at ? ",?" : "?";
            condition += ")";
        } else {
            condition = "workspace_id = ?6";
        }
    }
    auto sql = fmt::format("SELECT {} FROM calendar_entries WHERE user_id = ?1 AND recurrence_rule IS NULL AND ("
                           "(start_unix IS NOT NULL AND start_unix < ?2 AND COALESCE(end_unix, start_unix) >= ?3) OR "
                           "(due_unix IS NOT NULL AND due_unix >= ?3 AND due_unix < ?2) OR "
                           "(planned_date IS NOT NULL AND planned_date >= ?4 AND planned_date <= ?5)) AND {} "
                           "ORDER BY COALESCE(start_unix, due_unix, 0), sort_order",
        ENTRY_COLS, condition);
    auto statement = TV_TRY(db.prepare(sql));
    TV_TRY_VOID(statement.bind_all("local", query.end_unix, query.start_unix, query.start_date, query.end_date));
    for (std::size_t at = 0; at < workspaces.size(); ++at)
        TV_TRY_VOID(statement.bind(int(6 + at), workspaces[at]));
    auto one_offs = collect_rows(statement);
    fill_tag_ids(db, one_offs);
    auto series = TV_TRY(list_series(db, query.workspace_id, query.start_unix, query.end_unix));

    // The one-off entries, then the occurrences, ordered by time and position (a stable order);
    // each occurrence's record is made only where it lands, so a year of many series builds each
    // record once and moves none.
    auto const& occurrences = series.occurrences();
    std::vector<std::tuple<std::int64_t, std::int64_t, std::size_t>> keys;
    keys.reserve(one_offs.size() + occurrences.size());
    for (std::size_t at = 0; at < one_offs.size(); ++at) {
        auto const& e = one_offs[at];
        keys.emplace_back(e.start_unix ? *e.start_unix : e.due_unix ? *e.due_unix : 0, truncated_order(e.sort_order), at);
    }
    for (std::size_t at = 0; at < occurrences.size(); ++at) {
        auto const& o = occurrences[at];
        keys.emplace_back(o.start_unix ? *o.start_unix : o.due_unix ? *o.due_unix : 0, truncated_order(series.master_of(o).sort_order),
            one_offs.size() + at);
    }
    std::ranges::sort(keys);
    std::vector<CalendarEntry> entries;
    entries.reserve(keys.size());
    for (auto const& key : keys) {
        auto at = std::get<2>(key);
        if (at < one_offs.size())
            entries.push_back(std::move(one_offs[at]));
        else
            series.place(occurrences[at - one_offs.size()], entries);
    }
    hide_mirror_copies(db, entries);
    if (has_any(query.types))
        std::erase_if(entries, [&](CalendarEntry const& e) { return !contains(*query.types, e.type); });
    if (has_any(query.category_ids))
        std::erase_if(entries, [&](CalendarEntry const& e) { return !e.category_id || !contains(*query.category_ids, *e.category_id); });
    if (has_any(query.tag_ids))
        std::erase_if(entries,
            [&](CalendarEntry const& e) { return std::ranges::none_of(e.tag_ids, [&](std::string const& tag) { return contains(*query.tag_ids, tag); }); });
    return entries;
}

Result<std::vector<CalendarEntry>> list_entries(workspace_store::DbState& state, ListQuery const& query)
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
