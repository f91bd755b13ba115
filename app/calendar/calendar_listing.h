#pragma once

#include "calendar/calendar_entries.h"
#include "calendar/calendar_series.h"
#include "core/db_handle.h"

// Range listing: one-off entries touching a range with the occurrences of the series, sorted,
// without the copies other calendar tools made where the workspace hides them, and filtered.
namespace tovelin::calendar {

struct ListQuery {
    OptText workspace_id;
    std::int64_t start_unix { 0 };
    std::int64_t end_unix { 0 };
    std::string start_date;
    std::string end_date;
    std::optional<std::vector<std::string>> types;
    std::optional<std::vector<std::string>> tag_ids;
    std::optional<std::vector<std::string>> category_ids;
    std::optional<bool> include_subs;
};

// A listed range: the one-off entries and the occurrences of the series, in the listed order. An
// occurrence stays its series and what differs from it, so a year of a busy calendar makes no
// record per occurrence; the answer is written from the series.
class EntryListing {
public:
    [[nodiscard]] std::size_t size() const { return m_rows.size(); }

private:
    friend Result<EntryListing> list_entries_inner(DbState&, ListQuery const&);
    friend std::string to_json_text(EntryListing const&, EntryKeys);
    std::vector<CalendarEntry> m_one_offs;
    SeriesListing m_series;
    std::vector<std::uint32_t> m_rows; // a one-off's index, else one-off count + occurrence index
};

// Logs "calendar list ws=… a..b -> N rows" or the FAILED line.
[[nodiscard]] Result<EntryListing> list_entries(DbState&, ListQuery const&);
[[nodiscard]] Result<EntryListing> list_entries_inner(DbState&, ListQuery const&);
// The answer: the array of each row's record in order, written as the tree of to_json's records is
// (with `keys`, only those of each record).
[[nodiscard]] std::string to_json_text(EntryListing const&, EntryKeys keys = EntryKeys::All);

} // namespace tovelin::calendar
