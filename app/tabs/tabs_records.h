#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/expected.h"
#include "core/sql.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The tab rows of every window, as the front end sees them.
namespace tovelin::tabs {

// The web-search home page a window gets when it is left without tabs; also the column default.
inline constexpr std::string_view DEFAULT_START_PAGE = "https://www.google.com/";

// One tab as the front end receives it. `is_audible` and `is_asleep` are in-memory facts that
// only tabs_for fills in.
struct Tab {
    std::string id;
    std::string workspace_id;
    std::string url;
    std::optional<std::string> title;
    std::int64_t position { 0 };
    bool is_active { false };
    bool is_pinned { false };
    bool is_focused { false };
    bool is_muted { false };
    bool is_incognito { false };
    bool is_audible { false };
    bool is_asleep { false };
};

// {"id", "workspaceId", "url", "title", "position", "isActive", "isPinned", "isFocused",
//  "isMuted", "isIncognito", "isAudible", "isAsleep"}
[[nodiscard]] nlohmann::json to_json(Tab const&);
[[nodiscard]] nlohmann::json to_json(std::vector<Tab> const&);
// The payload of "tabs-changed-<window id>": {"tabs": [...]}.
[[nodiscard]] nlohmann::json tabs_payload(std::vector<Tab> const&);

// Ids of tabs whose pages play sound now. Never wait for the database lock while holding it.
struct AudibleTabs {
    std::mutex mutex;
    std::vector<std::string> ids;
};
// Ids of tabs whose web views the idle sweep released. Same rule.
struct SleptTabs {
    std::mutex mutex;
    std::set<std::string> ids;
};
[[nodiscard]] AudibleTabs& AUDIBLE(App&);
[[nodiscard]] SleptTabs& SLEPT(App&);

// Creates `tabs` and runs its migrations. Runs at every open of an account database (the core
// creates `closed_tabs` and `torn_windows` beside it); private rows do not survive it.
[[nodiscard]] Result<void> init_tabs_table(sql::Connection&);

// The select list row_to_tab reads, in its order.
inline constexpr std::string_view TAB_COLUMNS =
    "id, workspace_id, url, title, position, is_active, is_pinned, is_focused, is_muted, is_incognito";

// Reads one row of TAB_COLUMNS; a column of the wrong type is an error.
[[nodiscard]] Result<Tab> row_to_tab(sql::Statement const&);

// The window's tabs in position order with their in-memory flags. When several rows are active,
// keeps the first and repairs the others (in memory and in the table). Caller holds the lock.
[[nodiscard]] Result<std::vector<Tab>> tabs_for(App&, sql::Connection&, std::string_view window_id);

// Lists the window and emits "tabs-changed-<window id>"; for a torn-off window also refreshes its
// toolbar. Takes the database lock itself. Any thread.
[[nodiscard]] Result<void> emit_tabs_changed(App&, std::string_view window_id);

// The main window's active tab (id, address) when its workspace window opens: brings tabs of
// vanished torn-off windows home, activates the first tab when none is active, or creates the
// start tab with `start_url`. Sends no event. Caller holds the lock.
[[nodiscard]] Result<std::pair<std::string, std::string>> ensure_initial_tab(sql::Connection&, std::string_view workspace_id,
                                                                             std::string_view start_url);

// "tabwv_" + the id with every "-" replaced by "_".
[[nodiscard]] std::string tab_label(std::string_view tab_id);

// Body of the command "get_tabs" {workspaceId, windowId?}: the window's tabs.
[[nodiscard]] Result<nlohmann::json> get_tabs(App&, DbState&, std::string const& workspace_id, std::optional<std::string> const& window_id);

} // namespace tovelin::tabs
