#pragma once

#include "core/app.h"
#include "core/expected.h"
#include "core/sql.h"
#include "core/text_json.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Calendar entry records: the entry as the front end receives it, the input it sends, reading rows
// into entries, and creating and fetching one entry.
namespace tovelin::calendar {

using OptText = std::optional<std::string>;
using OptInt = std::optional<std::int64_t>;

struct CalendarEntry {
    std::string id;
    OptText workspace_id;
    std::string type;
    std::string title;
    OptText notes;
    OptText category_id;
    OptText project_id;
    OptText status_id;
    OptText assignee_user_id;
    OptInt start_unix;
    OptInt end_unix;
    bool all_day { false };
    bool away { false };
    OptInt buffer_before_minutes;
    OptInt buffer_after_minutes;
    OptInt today_bite_minutes;
    OptInt done_minutes;
    OptText attachments;
    OptText colour;
    OptText created_by;
    std::optional<std::vector<std::string>> attendees;
    OptText deal_id;
    std::optional<std::vector<std::string>> attendee_emails;
    OptInt estimate_minutes;
    OptText planned_date;
    OptInt due_unix;
    OptInt remind_offset_minutes;
    OptInt completed_at;
    OptInt started_at_unix;
    double sort_order { 0 };
    OptText tz;
    OptText recurrence_rule;
    std::int64_t priority { 1 };
    OptText first_planned_date;
    std::int64_t defer_count { 0 };
    bool is_milestone { false };
    OptText master_id;
    OptInt occurrence_unix;
    std::vector<std::string> tag_ids;
    OptText external_origin;
    OptText external_provider;
    std::optional<bool> is_organizer;
    OptText series_master;
    OptText ical_uid;
};

// The 44 keys, all present.
[[nodiscard]] nlohmann::ordered_json to_json(CalendarEntry const&);
[[nodiscard]] nlohmann::ordered_json to_json(std::vector<CalendarEntry> const&);

// The fields of an occurrence's record that are not its master's; null pointers are none.
struct OccurrenceFields {
    std::int64_t occurrence_unix { 0 };
    OptInt start_unix;
    OptInt end_unix;
    OptInt due_unix;
    OptInt completed_at;
    std::string const* title { nullptr }; // never null
    std::string const* notes { nullptr };
    std::string const* category_id { nullptr };
    std::string const* status_id { nullptr };
    std::string const* planned_date { nullptr };
};
// Which of a record's keys an answer holds: all of them, or what a calendar grid draws and places
// an entry by (id, type, title, startUnix, endUnix, allDay, plannedDate, dueUnix, occurrenceUnix),
// a ninth of a record pulled with its guests.
enum class EntryKeys { All, Grid };
// Writes the record as text, exactly as to_json's tree is written; with `occurrence`, the record
// of that occurrence of the series `entry` is master of (its id as the master id).
void write_json(text::JsonWriter&, CalendarEntry const& entry, OccurrenceFields const* occurrence = nullptr, EntryKeys keys = EntryKeys::All);

struct EntryInput {
    OptText workspace_id;
    std::string type;
    std::string title;
    OptText notes;
    OptText category_id;
    OptText project_id;
    OptText status_id;
    OptInt start_unix;
    OptInt end_unix;
    bool all_day { false };
    bool away { false };
    OptInt buffer_before_minutes;
    OptInt buffer_after_minutes;
    OptText attachments;
    OptText colour;
    OptInt estimate_minutes;
    OptText planned_date;
    OptInt priority;
    OptInt due_unix;
    OptInt remind_offset_minutes;
    OptText tz;
    OptText recurrence_rule;
    bool is_milestone { false };
    std::vector<std::string> tag_ids;
    std::optional<std::vector<std::string>> attendees;
    OptText assignee_user_id;
};

// Reads the object (or the positional array of 26) the front end sends; the refusal names the key.
[[nodiscard]] Result<EntryInput> parse_entry_input(nlohmann::json const& input);

// The columns every whole-entry read selects first, in the order row_to_entry maps them.
extern char const* const ENTRY_COLS;
inline constexpr int ENTRY_COL_COUNT = 41;

[[nodiscard]] Result<OptInt> lenient_unix(sql::Statement&, int column);
[[nodiscard]] Result<CalendarEntry> row_to_entry(sql::Statement&);
// Every readable row; an unreadable row, or a failing step, is logged "calendar row skipped: {}".
[[nodiscard]] std::vector<CalendarEntry> collect_rows(sql::Statement&);
// The same, sized once by the row count the statement selects in `count_column` (COUNT(*) OVER ()):
// a list of thousands of records is not grown and copied step by step.
[[nodiscard]] std::vector<CalendarEntry> collect_rows(sql::Statement&, int count_column);
// The same, appended to `out`: a caller that counted the rows first sizes it once (a count in the
// statement itself, as a window over all rows, costs more than the rows do).
void collect_rows_into(sql::Statement&, std::vector<CalendarEntry>& out, int count_column = -1);
// The same, calling `also_read` on the statement after each row it keeps (for columns past the
// entry's own).
void collect_rows_into(sql::Statement&, std::vector<CalendarEntry>& out, std::function<void(sql::Statement&)> const& also_read);
// Every row, or the first failure.
[[nodiscard]] Result<std::vector<CalendarEntry>> collect_strict(sql::Statement&);
// The entry's tag ids; empty on any failure.
[[nodiscard]] std::vector<std::string> tag_ids_for(sql::Connection&, std::string_view entry_id);

[[nodiscard]] Result<CalendarEntry> fetch_entry(sql::Connection&, std::string_view id);
// Inserts the row and its tag links; the new id.
[[nodiscard]] Result<std::string> insert_entry(sql::Connection&, EntryInput const&, OptText const& author, std::int64_t now);
[[nodiscard]] OptText workspace_of(sql::Connection&, std::string_view id);
// Whether the signed-in user may write the calendar of `workspace_id` (its entries, tasks and
// their series), as sync::check_shared_write answers for the calendar; an entry of no workspace is
// the user's own. The database lock is held by the caller.
[[nodiscard]] Result<void> check_calendar_write(App&, sql::Connection&, OptText const& workspace_id);
// Whether the user may change the projects of `workspace_id` and their board columns (`adding`:
// add or delete a project), as sync::check_shared_write answers for the projects level.
[[nodiscard]] Result<void> check_projects_write(App&, sql::Connection&, OptText const& workspace_id, bool adding = false);
// The same for the project `project_id`; a project not here names no workspace.
[[nodiscard]] Result<void> check_project_write(App&, sql::Connection&, std::string_view project_id, bool adding = false);
// The same for the workspace the entry `id` is stored in; an entry not here names none.
[[nodiscard]] Result<void> check_entry_write(App&, sql::Connection&, std::string_view id);
// "calendar-changed", then "calendar-changed-<workspace>" when there is one.
void emit_changed(App&, OptText const& workspace_id);
// Whole seconds of the application's clock; 0 before 1970.
[[nodiscard]] std::int64_t now_unix(App&);
[[nodiscard]] OptText current_account_of(App&);
// The text trimmed of Unicode white space at both ends.
[[nodiscard]] std::string trimmed(std::string_view text);
// Compact JSON array text of the ids.
[[nodiscard]] std::string id_list_json(std::vector<std::string> const& ids);

[[nodiscard]] Result<CalendarEntry> create_entry(App&, EntryInput const&);

} // namespace tovelin::calendar
