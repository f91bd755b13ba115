#pragma once

#include "calendar/calendar_entries.h"

namespace tovelin::workspace_store {
struct DbState;
}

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

// Logs "calendar list ws=… a..b -> N rows" or the FAILED line.
[[nodiscard]] Result<std::vector<CalendarEntry>> list_entries(workspace_store::DbState&, ListQuery const&);
[[nodiscard]] Result<std::vector<CalendarEntry>> list_entries_inner(workspace_store::DbState&, ListQuery const&);
void hide_mirror_copies(sql::Connection&, std::vector<CalendarEntry>& entries);

} // namespace tovelin::calendar
