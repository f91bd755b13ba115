/*
 * Turns Google event JSON into changes of `calendar_entries` and `calendar_overrides`.
 * apply_google_events stores single events and plainly recurring ones, and hands back the ids of
 * series it cannot express as one rule; apply_google_series then takes such an id with its
 * instances and swaps the imported master for them. Both write inside with_applying and add the
 * resulting count to the caller's `applied`. Rows are matched by provider, external id and
 * workspace, and where the origin matters a null `external_origin` counts as 'provider', which
 * keeps imported rows apart from those exported from here.
 */
#include "extcal/extcal_google_apply.h"

#include "core/text_json.h"

#include "extcal/extcal_mapping.h"
#include "workspaces/workspace_store_text.h"

namespace tovelin::extcal {

namespace {

    using json = nlohmann::json;

    bool cancelled(json const& item) { return text::string_member(item, "status") == "cancelled"; }

    // Runs one statement; the rows it changed, 0 when it failed.
    template<typename... Args>
    std::uint64_t changed_rows(sql::Connection& connection, std::string_view sql, Args const&... args)
    {
        if (!connection.execute(sql, args...))
            return 0;
        return static_cast<std::uint64_t>(connection.changes());
    }

    // Finds the row whatever its origin, unlike drop_master, so a changed occurrence also reaches
    // a series that was exported from here.
    std::optional<std::string> series_row(sql::Connection& connection, std::string const& workspace_id, std::string const& series_id)
    {
        auto found = connection.query_text(
            "SELECT id FROM calendar_entries WHERE external_provider = 'google' AND external_id = ?1 AND workspace_id = ?2", series_id, workspace_id);
        if (!found || !*found)
            return std::nullopt;
        return **found;
    }

} // namespace

void apply_google_events(sql::Connection& connection, std::string const& workspace_id, json const& items, std::optional<std::string> const& account,
    std::int64_t now, std::uint64_t& applied, std::vector<std::string>& series)
{
    if (!items.is_array())
        return;
    applied += with_applying(connection, [&]() -> std::uint64_t {
        std::uint64_t count = 0;
        for (auto const& item : items) {
            auto id = text::string_member(item, "id");
            if (!id || id->empty() || text::member(item, "recurringEventId"))
                continue;
            // Handled before the recurrence and the mapping, because Google may send a cancelled
            // event with little more than its id and status.
            if (cancelled(item)) {
                count += changed_rows(connection,
                    "DELETE FROM calendar_entries WHERE external_provider = 'google' AND external_id = ?1 AND workspace_id = ?2", *id, workspace_id);
                continue;
            }
            auto const* recurrence = text::member(item, "recurrence");
            auto rule = plain_rrule(recurrence);
            // A recurrence that is not one plain rule cannot live in a single row. A series
            // exported from here keeps its row and only has its guests refreshed; another one is
            // reported so that its instances get read. An item with no recurrence has no rule
            // either, but goes on to the upsert as a single event.
            if (recurrence && !rule) {
                if (!google_keep_local_series(connection, workspace_id, *id, item))
                    series.push_back(*id);
                continue;
            }
            // The series may have been stored as instances while its recurrence was not plain.
            // Those rows go before the master is written, or the same occurrences would be held
            // twice.
            if (rule)
                count += drop_materialised(connection, workspace_id, *id);
            count += upsert_event(connection, workspace_id, "google", google_pulled_event(item, rule), account, now);
        }
        // The second pass is needed because an occurrence may stand before its master in the
        // items; by now the master has its row and series_row can find it.
        for (auto const& item : items) {
            auto series_id = text::string_member(item, "recurringEventId");
            if (!series_id)
                continue;
            auto master = series_row(connection, workspace_id, *series_id);
            bool gone = cancelled(item);
            if (master) {
                // The original start identifies the occurrence even after a move: one shifted from
                // 1700000000 to 1700003600 keeps the first number as `occurrence_unix` and gets
                // the second as `start_unix`. Without it the override would have no key, so the
                // item is skipped.
                auto original = parse_when(text::member(item, "originalStartTime")).instant;
                if (!original)
                    continue;
                auto start = parse_when(text::member(item, "start")).instant;
                auto end = parse_when(text::member(item, "end")).instant;
                // At most one override per occurrence: the newest wins.
                (void)connection.execute("DELETE FROM calendar_overrides WHERE master_id = ?1 AND occurrence_unix = ?2", *master, *original); // best effort
                (void)connection.execute("INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action, title, start_unix, end_unix) "
                                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                    workspaces::new_uuid(), *master, *original, gone ? "cancelled" : "modified", text::string_member(item, "summary"), start, end); // best effort
                // Replacing an older override touches two rows but counts as one change.
                count += 1;
                continue;
            }
            auto id = text::string_member(item, "id");
            // With no master row the series may be held as instances, so a cancelled occurrence
            // deletes the row under its own id, unless that row was exported from here. An
            // occurrence that was merely changed writes nothing in this branch.
            if (gone && id) {
                count += changed_rows(connection,
                    "DELETE FROM calendar_entries WHERE external_provider = 'google' AND external_id = ?1 AND workspace_id = ?2 "
                    "AND COALESCE(external_origin, 'provider') = 'provider'",
                    *id, workspace_id);
            }
        }
        return count;
    });
}

void apply_google_series(sql::Connection& connection, std::string const& workspace_id, std::string const& series_id, json const& instances,
    std::optional<std::string> const& account, std::int64_t now, std::uint64_t& applied)
{
    applied += with_applying(connection, [&]() -> std::uint64_t {
        // The master goes before the instances are looked at, so its deletion is counted even when
        // `instances` is not an array.
        std::uint64_t count = drop_master(connection, workspace_id, series_id);
        if (!instances.is_array())
            return count;
        for (auto const& item : instances) {
            auto id = text::string_member(item, "id");
            if (!id || id->empty())
                continue;
            if (cancelled(item)) {
                count += changed_rows(connection,
                    "DELETE FROM calendar_entries WHERE external_provider = 'google' AND external_id = ?1 AND workspace_id = ?2", *id, workspace_id);
                continue;
            }
            // Passing no rule makes each instance an event of its own, under its own id.
            count += upsert_event(connection, workspace_id, "google", google_pulled_event(item, std::nullopt), account, now);
        }
        return count;
    });
}

std::uint64_t drop_master(sql::Connection& connection, std::string const& workspace_id, std::string const& series_id)
{
    // Overrides refer to the master by row id, not by Google id, so that id is looked up before
    // anything is deleted. The result counts the master row but not its overrides.
    auto found = connection.query_text("SELECT id FROM calendar_entries WHERE external_provider = 'google' AND external_id = ?1 "
                                       "AND workspace_id = ?2 AND COALESCE(external_origin, 'provider') = 'provider'",
        series_id, workspace_id);
    if (!found || !*found)
        return 0;
    (void)connection.execute("DELETE FROM calendar_overrides WHERE master_id = ?1", **found); // best effort
    return changed_rows(connection, "DELETE FROM calendar_entries WHERE id = ?1", **found);
}

std::uint64_t drop_materialised(sql::Connection& connection, std::string const& workspace_id, std::string const& series_id)
{
    // LIKE treats "%" and "_" as wildcards, so they are escaped, as is the escape character
    // itself. The series "ab_c" gives the pattern "ab\_c\_%".
    std::string escaped;
    for (char c : series_id) {
        if (c == '\\' || c == '%' || c == '_')
            escaped.push_back('\\');
        escaped.push_back(c);
    }
    auto pattern = escaped + "\\_%";
    // SQLite's substr counts from 1, so this is the first character after the separator: for
    // "ab_c" it is 6, the "2" in "ab_c_2024". The GLOB then demands a digit there, which spares
    // ids that merely share the prefix.
    auto after = static_cast<std::int64_t>(series_id.size()) + 2;
    return changed_rows(connection,
        "DELETE FROM calendar_entries WHERE workspace_id = ?1 AND external_provider = 'google' AND external_id LIKE ?2 ESCAPE '\\' "
        "AND substr(external_id, ?3) GLOB '[0-9]*'",
        workspace_id, pattern, after);
}

bool google_keep_local_series(sql::Connection& connection, std::string const& workspace_id, std::string const& event_id, json const& item)
{
    auto guests = attendee_emails_json(item, false);
    // SQLite counts a matched row as changed even if its values stay the same, so true means that
    // a locally exported row was found. Null guests clear the stored list but leave `sync_state`
    // as it was.
    return changed_rows(connection,
               "UPDATE calendar_entries SET attendee_emails = ?3, sync_state = CASE WHEN ?3 IS NOT NULL THEN 'synced' ELSE sync_state END "
               "WHERE external_provider = 'google' AND external_id = ?1 AND workspace_id = ?2 AND external_origin IS 'local'",
               event_id, workspace_id, guests)
        > 0;
}

} // namespace tovelin::extcal
