#pragma once

#include "core/app.h"
#include "core/commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Find in page: the per-tab find records, the scripts that step through matches and clear the
// highlight, and the bookkeeping of what the page reports back ("tvfind" with the match count,
// "tvfound" after each step), announced to the find bar as "find-state" {tabId, count, active}.
// The scripts run in the program's isolated script world, so the page cannot alter them and they
// can post their reports like the injected scripts.
namespace tovelin::web {

// One tab's find in progress. `active` is the 1-based number of the current match (0 for none).
struct FindRecord {
    std::string tab_id;
    std::string term;
    std::int64_t active { 0 };
    std::int64_t count { 0 };
    bool forward { true };
    bool operator==(FindRecord const&) const = default;
};

// The tab's record, or none (also when the list's lock is poisoned).
[[nodiscard]] std::optional<FindRecord> find_record(App&, std::string_view tab_id);

// Starts a find for `term` in the tab: a new record, or the tab's record reset to the new term.
// False when that term is already being searched (nothing changes).
bool find_begin(App&, std::string const& tab_id, std::string const& term);

// Records the direction in the tab's record (when there is one) and has the page find the next
// (or previous) match of `term`, highlight it, scroll to it and post "tvfound". Main thread.
void find_in(App&, std::string const& tab_id, std::string const& label, std::string const& term, bool forward);
// Ends find in a window group: drops the record of its active tab and clears the page's
// highlight and selection. Main thread.
void find_stop_in_group(App&, std::string const& group);
// The page's reports ("tvfind" count, "tvfound" found): update the record, log and emit
// "find-state". Nothing happens for a tab without a find in progress.
void find_note_count(App&, std::string const& tab_id, std::int64_t count);
void find_note_found(App&, std::string const& tab_id, bool found);

// The scripts as evaluated: the term written as a JSON string ("" when it cannot be encoded).
[[nodiscard]] std::string find_script(std::string_view term, bool forward);
[[nodiscard]] std::string find_count_script(std::string_view term);
[[nodiscard]] std::string_view find_clear_script();

} // namespace tovelin::web

// The window chrome's find bar commands: "open_find", "find_start", "find_step", "find_stop".
// A window is keyed by its torn-off window id when given, else by its workspace id.
namespace tovelin::web {

// Asks the window's toolbar to open its find bar ("find-open-<key>").
void open_find(App&, std::string const& workspace_id, std::optional<std::string> const& window_id);

} // namespace tovelin::web

namespace tovelin::web {

void find_start(App&, std::string const& workspace_id, std::optional<std::string> const& window_id, std::string const& term);
void find_step(App&, std::string const& workspace_id, std::optional<std::string> const& window_id, bool forward);
void find_stop(App&, std::string const& workspace_id, std::optional<std::string> const& window_id);

// Registers the four commands.
void register_find_commands(commands::Registry& registry);

} // namespace tovelin::web
