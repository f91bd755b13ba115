#pragma once

#include "calendar/calendar_entries.h"

// Editing, deleting and completing entries; for a series, one occurrence ("this"), the rest of the
// series from one occurrence on ("this_and_future") or the whole series ("all").
namespace tovelin::calendar {

inline constexpr char const* SPLIT_CHANGE_MESSAGE = "A repeating event from your calendar can't be split in Tovelin - change this event or all events.";
inline constexpr char const* SPLIT_DELETE_MESSAGE = "A repeating event from your calendar can't be split in Tovelin - delete this event or all events.";
inline constexpr char const* STAYS_MESSAGE = "An event from your calendar stays in its Workspace - change it there.";

// Imported from a provider, or exported from here and since given guests there.
[[nodiscard]] bool is_imported(sql::Connection&, std::string_view id);

[[nodiscard]] Result<CalendarEntry> update_entry(App&, std::string const& id, EntryInput const&, OptText const& edit_scope, OptInt occurrence);
[[nodiscard]] Result<void> delete_entry(App&, std::string const& id, OptText const& edit_scope, OptInt occurrence);
[[nodiscard]] Result<void> complete_entry(App&, std::string const& id, bool done, OptInt occurrence);

} // namespace tovelin::calendar
