#pragma once

#include "core/app.h"
#include "core/clock.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/expected.h"
#include "core/sql.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Each workspace's browsing history on this device, the address bar's suggestions, and the
// history and downloads helper windows of a workspace.
namespace tovelin::library::history {

// Creates, when missing, the trigram search index over the history rows' addresses and titles
// with the triggers that keep it in step, and rebuilds it when it is new or no longer matches the
// rows. Runs at every open of an account database, after `browsing_history` exists. Suggestions
// work without it (more slowly).
[[nodiscard]] Result<void> init_search_index(sql::Connection&);

// Records one visit of a web address (exact "http://" or "https://" prefix) in the workspace,
// unless the workspace's newest row has the same address and is less than 10 seconds old. The
// caller holds the database lock and passes its connection; every failure is swallowed. Answers
// the new row's id, none when nothing was written.
std::optional<std::string> record_visit(sql::Connection&, std::string_view workspace_id, std::string_view url, std::string_view title, Clock const&);

// Removes one visit by its id (a load that ended on an error page was no visit).
void forget_visit(sql::Connection&, std::string_view visit_id);

// Gives the newest row of that address in that workspace the page's title. A title that is only
// white space, or an address that is not a web address, changes nothing. Caller holds the lock;
// every failure is swallowed.
void set_recent_title(sql::Connection&, std::string_view workspace_id, std::string_view url, std::string_view title);

// A page of every visit of the workspace, newest first (then the newest row), those whose address
// or title holds `search` (the database's LIKE, as the suggestions match) when it is not blank:
// {rows: [{id, url, title, visitedAt}], total}. With `after` (the last row of the page before, as
// it was read: when it was visited and its id), the page starts right after that row in the
// order instead of stepping over the `offset` rows before it; `offset` then only says where the
// page lies, for the count. A row no longer there, or not this workspace's, leaves the page to
// its offset. The caller holds the lock.
struct VisitKey {
    std::int64_t visited_at;
    std::string id;
};
[[nodiscard]] Result<nlohmann::json> visits_page(sql::Connection&, std::string const& workspace_id, std::string_view search, std::int64_t offset,
    std::int64_t limit, std::optional<VisitKey> const& after = std::nullopt);

// Up to 8 suggestions for the typed text: matching bookmarks, pinned links, history and open
// tabs of the workspace, in that order, each address once. The caller holds the lock; a source
// that cannot be read contributes nothing. Keys of each row: kind, title, url, tabId, windowId.
[[nodiscard]] nlohmann::json suggest(sql::Connection&, std::string_view workspace_id, std::string_view query);

// Shows the workspace's helper window of `view` (label "{prefix}_{mapped id}"): focuses it when
// it is open, otherwise creates it, as a child of the workspace window when that is open. Answers
// once the work is handed to the main thread; a failure after that is written to standard error.
[[nodiscard]] Result<void> open_aux_window(App&, std::string const& workspace_id, std::string const& view, std::string const& title,
    std::string const& prefix);

// The open history and downloads windows of the workspace as (label, title), history first.
// Main thread.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> aux_windows_for(App&, std::string_view workspace_id);

// Asks every open helper window of the workspace (history, downloads, category manager and the
// reserved extension windows) to close. Main thread; failures are ignored.
void close_helper_windows(App&, std::string_view workspace_id);

// Removes every visit of the workspace, a slice at a time (each its own transaction under its own
// take of the lock), visits recorded meanwhile included. A failure part way is the answer; the
// visits of the slices before it stay removed. Off the main thread.
[[nodiscard]] Result<void> clear_history(App&, DbState&, std::string const& workspace_id);

// Registers list_history, clear_history, delete_history_entry, omnibox_suggest, open_history and
// open_downloads.
void register_commands(commands::Registry& registry);

} // namespace tovelin::library::history
