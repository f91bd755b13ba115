#pragma once

#include "core/commands.h"
#include "time/timer_manager.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Edits of recorded time: add, change, delete, merge, recategorise, move to a project, and the cut
// of an unattended stretch. Each runs under the timer lock and keeps the running entry consistent
// with its row; every change leaves the rows unsynced for the upload.
namespace tovelin::time::timer {

// The texts of refused edits, exactly as the user reads them.
inline constexpr char const* MERGE_TOO_FEW = "Pick at least two entries to merge.";
inline constexpr char const* MERGE_MISSING = "One of those entries no longer exists.";
inline constexpr char const* MERGE_RUNNING = "One of those entries is still running.";
inline constexpr char const* MERGE_INVOICED = "One of those entries is already on an invoice.";
inline constexpr char const* MERGE_WORKSPACES = "Those entries belong to different Workspaces.";
inline constexpr char const* MERGE_CATEGORIES = "Those entries have different categories.";
inline constexpr char const* MERGE_PEOPLE = "Those entries were logged by different people.";
inline constexpr char const* MERGE_PROJECTS = "Those entries are on different projects.";
inline constexpr char const* ENTRY_ENDS_BEFORE_START = "An entry can't end before it starts.";
inline constexpr char const* ENTRY_ENDS_IN_FUTURE = "An entry can't end in the future.";

// The limits every kept entry meets, typed here or pulled from another device: a length from 0
// to 31 days, a start on or after 1 January 2000, a note of at most 2,000 characters.
[[nodiscard]] Result<void> entry_limits(std::int64_t started_at_unix, std::int64_t duration_seconds, std::optional<std::string> const& note);

struct EntryFields {
    std::string category_id;
    std::int64_t started_at_unix { 0 };
    std::int64_t duration_seconds { 0 };
    std::optional<std::string> note;
    std::optional<std::string> project_id;
};

Result<std::string> add_time_entry(
    App&, TimerManager&, std::string const& workspace_id, EntryFields const&, std::optional<std::string> const& account);
Result<void> update_time_entry(App&, TimerManager&, std::string const& workspace_id, std::string const& id, EntryFields const&);
Result<void> delete_time_entries(App&, TimerManager&, std::string const& workspace_id, std::vector<std::string> const& ids);
// Answers the id of the entry that remains.
Result<std::string> merge_time_entries(App&, TimerManager&, std::string const& workspace_id, std::vector<std::string> const& ids);
Result<void> recategorise_time_entries(TimerManager&, std::vector<std::string> const& ids, std::string const& category_id);
Result<void> set_time_entries_project(
    App&, TimerManager&, std::string const& workspace_id, std::vector<std::string> const& ids, std::optional<std::string> const& project_id);

// Cuts [from, to) out of the entry, closing it first when it is the running one (and then opening
// a fresh entry unless its workspace is paused). With a kept category the stretch stays as an
// entry of that category. Answers the seconds cut; 0 when nothing was cut or the cut failed.
// Timer lock held; emits nothing.
std::int64_t cut_running_or_closed(
    TimerInner&, std::string const& id, std::int64_t from_unix, std::int64_t to_unix, std::optional<std::string> const& keep_category);

void register_entry_commands(commands::Registry& registry);

} // namespace tovelin::time::timer
