#pragma once

#include "core/app.h"
#include "core/app_settings.h"
#include "core/db_handle.h"
#include "core/expected.h"
#include "core/sql.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The workspace record: its table, the columns every whole-record read selects, the reader of one
// row and the two read commands.
namespace tovelin::workspaces {

// The select list of a whole record; row_to_workspace reads the values by these positions.
inline constexpr std::string_view WORKSPACE_COLUMNS
    = "id, name, colour, logo, homepage_url, company_url, search_engine, priority, archived_at, last_opened, "
      "time_today_seconds, parent_id, created_at";

// The home page of a workspace that names none: the same address the setting
// "default_homepage" falls back to.
inline constexpr std::string_view DEFAULT_HOMEPAGE = settings::DEFAULT_HOMEPAGE;
inline constexpr std::string_view DEFAULT_COLOUR = "#534AB7";

// The answer when a row that must exist does not.
inline constexpr std::string_view NO_ROWS = "Query returned no rows";

struct Workspace {
    std::string id;
    std::optional<std::string> parent_id;
    std::string name;
    std::string colour;
    std::optional<std::string> logo;
    std::string homepage_url;
    std::optional<std::string> company_url;
    std::string search_engine;
    bool priority { false };
    std::optional<std::string> archived_at;
    std::optional<std::string> last_opened;
    std::int64_t time_today_seconds { 0 };
    std::optional<std::string> created_at;
};

// The record as the front end receives it (camelCase keys).
[[nodiscard]] nlohmann::json to_json(Workspace const&);

// Creates or extends `workspaces`, `app_settings`, `pending_workspaces` and
// `archived_team_roster`, and runs the one-time search-engine migration. Fails only when
// `workspaces` itself cannot be created. Runs on a connection nobody else holds yet.
[[nodiscard]] Result<void> init_db(sql::Connection&);

// One row of "SELECT WORKSPACE_COLUMNS ..."; a NULL or mistyped required column fails.
[[nodiscard]] Result<Workspace> row_to_workspace(sql::Statement const&);

// The caller holds the lock. A missing row fails with NO_ROWS.
[[nodiscard]] Result<Workspace> read_workspace(sql::Connection&, std::string_view id);

// Commands "list_workspaces" and "get_workspace". Each takes the database lock for its query.
[[nodiscard]] Result<std::vector<Workspace>> list_workspaces(DbState&);
[[nodiscard]] Result<Workspace> get_workspace(DbState&, std::string_view id);

// Emits "workspaces-changed" (no payload) to every view. Call it without holding the database
// lock; any thread.
void emit_workspaces_changed(App&);

// The id with every "-" replaced by "_": the form used in window and view labels.
[[nodiscard]] std::string safe_label(std::string_view id);

} // namespace tovelin::workspaces
