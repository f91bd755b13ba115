#pragma once

#include "calendar/calendar_entries.h"
#include "calendar/calendar_zone.h"

#include <functional>
#include <map>

// Repeating series: the occurrences of a master in a range, and the per-occurrence overrides
// stored under an occurrence's exact key (or honoured under its legacy key).
namespace tovelin::calendar {

struct Override {
    std::string action { "modified" };
    OptText title;
    OptText notes;
    OptInt start_unix;
    OptInt end_unix;
    OptText category_id;
    OptText status_id;
    OptInt completed_at;
};

// The instant a series counts from: its start, else its due time, else 09:00 machine-local of its
// planned day when that time exists exactly once.
[[nodiscard]] OptInt master_anchor(CalendarEntry const&);
// True for a series made here (no provider, or exported from here).
[[nodiscard]] bool made_here(CalendarEntry const&);
// The zone a series is expanded in.
[[nodiscard]] std::string series_zone(CalendarEntry const&);

// The master's overrides by occurrence key; empty when they cannot be read.
[[nodiscard]] std::map<std::int64_t, Override> overrides_for(sql::Connection&, std::string_view master_id);
// The occurrences of the series of a range before they become records: enough to order them
// among other entries, and to make each record only where it is placed.
class SeriesListing {
public:
    // A year of many series has tens of thousands: what the record holds is worked out when asked.
    struct Occurrence {
        std::uint32_t master { 0 };
        std::int64_t instant { 0 };
        Override const* found { nullptr };
    };
    [[nodiscard]] std::vector<Occurrence> const& occurrences() const { return m_occurrences; }
    [[nodiscard]] CalendarEntry const& master_of(Occurrence const& occurrence) const { return m_entries[m_masters[occurrence.master].entry]; }
    // Appends the occurrence's record to `out`.
    void place(Occurrence const&, std::vector<CalendarEntry>& out) const;

    // The fields of the occurrence's record that differ from its master's, without the record.
    [[nodiscard]] std::string const& title_of(Occurrence const&) const;
    [[nodiscard]] OptInt start_of(Occurrence const&) const;
    [[nodiscard]] OptInt due_of(Occurrence const&) const;
    [[nodiscard]] OptText const& category_of(Occurrence const&) const;
    [[nodiscard]] OptInt end_of(Occurrence const&) const;
    // Writes the occurrence's record as write_json writes the record place() makes, without it.
    void write_json(text::JsonWriter&, Occurrence const&, EntryKeys keys = EntryKeys::All) const;

private:
    friend Result<SeriesListing> list_series(sql::Connection&, OptText const&, std::int64_t, std::int64_t);
    struct Master {
        std::size_t entry { 0 }; // in m_entries
        std::int64_t anchor { 0 };
        std::optional<ZoneRef> zone;
        std::map<std::int64_t, Override> overrides;
    };
    std::vector<CalendarEntry> m_entries;
    std::vector<Master> m_masters;
    std::vector<Occurrence> m_occurrences; // in the masters' order, each master's in time order
};

// Occurrences of the series of one workspace (or of the combined view) in [start, end).
[[nodiscard]] Result<SeriesListing> list_series(sql::Connection&, OptText const& workspace_id, std::int64_t start, std::int64_t end);
// Sets the tag ids of many entries at once, each as tag_ids_for answers it.
void fill_tag_ids(sql::Connection&, std::vector<CalendarEntry>& entries);
// The same, for entries that `id_query` (a SELECT of their ids, its parameters bound by `bind`)
// selects, without sending the ids back to the database.
void fill_tag_ids(sql::Connection&, std::vector<CalendarEntry>& entries, std::string_view id_query,
    std::function<Result<void>(sql::Statement&)> const& bind);
// The overrides of many masters at once, each as overrides_for answers it.
[[nodiscard]] std::map<std::string, std::map<std::int64_t, Override>, std::less<>> overrides_of(sql::Connection&,
    std::vector<CalendarEntry> const& masters);
// Occurrences of the series of one workspace (or of the combined view) in [start, end).
[[nodiscard]] Result<std::vector<CalendarEntry>> recurring_in_range(sql::Connection&, OptText const& workspace_id, std::int64_t start,
    std::int64_t end);
// The same, appended to `out` (a year of many series is large: no second list is built).
[[nodiscard]] Result<void> append_recurring_in_range(sql::Connection&, OptText const& workspace_id, std::int64_t start, std::int64_t end,
    std::vector<CalendarEntry>& out);

[[nodiscard]] std::optional<Override> override_at(sql::Connection&, std::string_view master_id, std::int64_t key);
[[nodiscard]] OptInt legacy_key_in(sql::Connection&, std::string_view master_id, std::int64_t instant, std::string_view fallback_zone);
// The override at the exact key, else at the legacy key.
[[nodiscard]] std::optional<Override> find_override(sql::Connection&, std::string_view master_id, std::int64_t instant);
[[nodiscard]] Result<void> put_override(sql::Connection&, std::string_view master_id, std::int64_t instant, Override const&);
[[nodiscard]] Result<void> set_until(sql::Connection&, std::string_view id, std::int64_t cut, std::int64_t now);
void drop_overrides_from(sql::Connection&, std::string_view master_id, std::int64_t cut);

} // namespace tovelin::calendar
