#include "workspaces/workspace_store_record.h"

#include "core/app.h"
#include "core/debug_log.h"
#include "core/window_labels.h"

#include <fmt/format.h>

#include <array>

namespace tovelin::workspaces {

namespace {

    Result<std::string> required_text(sql::Statement const& row, int column)
    {
        if (row.column_type(column) != sql::ColumnType::Text)
            return fail(row.column_type_error(column));
        return row.column_text(column);
    }

    Result<std::optional<std::string>> optional_text(sql::Statement const& row, int column)
    {
        auto type = row.column_type(column);
        if (type == sql::ColumnType::Null)
            return std::optional<std::string> {};
        if (type != sql::ColumnType::Text)
            return fail(row.column_type_error(column));
        return std::optional<std::string>(row.column_text(column));
    }

    Result<std::int64_t> required_i64(sql::Statement const& row, int column)
    {
        if (row.column_type(column) != sql::ColumnType::Integer)
            return fail(row.column_type_error(column));
        return row.column_i64(column);
    }

    // {} is DEFAULT_HOMEPAGE, a constant without quotes.
    constexpr char const* CREATE_WORKSPACES = "CREATE TABLE IF NOT EXISTS workspaces ("
                                              "id TEXT PRIMARY KEY, "
                                              "name TEXT NOT NULL, "
                                              "colour TEXT NOT NULL DEFAULT '#534AB7', "
                                              "logo TEXT, "
                                              "homepage_url TEXT NOT NULL DEFAULT '{}', "
                                              "company_url TEXT, "
                                              "search_engine TEXT NOT NULL DEFAULT 'duckduckgo', "
                                              "priority INTEGER NOT NULL DEFAULT 0, "
                                              "archived_at TEXT, "
                                              "created_at TEXT NOT NULL DEFAULT (datetime('now')), "
                                              "last_opened TEXT, "
                                              "time_today_seconds INTEGER NOT NULL DEFAULT 0)";

    // Each fails harmlessly on a database that already has the column or index.
    constexpr std::array<char const*, 10> EXTENSIONS = {
        "ALTER TABLE workspaces ADD COLUMN logo TEXT",
        "ALTER TABLE workspaces ADD COLUMN win_x INTEGER",
        "ALTER TABLE workspaces ADD COLUMN win_y INTEGER",
        "ALTER TABLE workspaces ADD COLUMN win_w INTEGER",
        "ALTER TABLE workspaces ADD COLUMN win_h INTEGER",
        "ALTER TABLE workspaces ADD COLUMN win_maximized INTEGER NOT NULL DEFAULT 0",
        "ALTER TABLE workspaces ADD COLUMN parent_id TEXT",
        "ALTER TABLE workspaces ADD COLUMN auto_share_subs INTEGER NOT NULL DEFAULT 0",
        "ALTER TABLE workspaces ADD COLUMN password_sharing TEXT NOT NULL DEFAULT 'all'",
        "CREATE INDEX IF NOT EXISTS idx_workspaces_parent ON workspaces(parent_id)",
    };

} // namespace

nlohmann::json to_json(Workspace const& w)
{
    auto optional = [](std::optional<std::string> const& value) { return value ? nlohmann::json(*value) : nlohmann::json(nullptr); };
    return nlohmann::json {
        { "id", w.id },
        { "parentId", optional(w.parent_id) },
        { "name", w.name },
        { "colour", w.colour },
        { "logo", optional(w.logo) },
        { "homepageUrl", w.homepage_url },
        { "companyUrl", optional(w.company_url) },
        { "searchEngine", w.search_engine },
        { "priority", w.priority },
        { "archivedAt", optional(w.archived_at) },
        { "lastOpened", optional(w.last_opened) },
        { "timeTodaySeconds", w.time_today_seconds },
        { "createdAt", optional(w.created_at) },
    };
}

Result<void> init_db(sql::Connection& connection)
{
    TV_TRY_VOID(connection.exec(fmt::format(CREATE_WORKSPACES, DEFAULT_HOMEPAGE)));
    for (auto const* statement : EXTENSIONS)
        (void)connection.exec(statement); // each fails with "duplicate column" once present
    // IF NOT EXISTS: fails only on a broken database, which the next statement reports.
    (void)connection.exec("CREATE TABLE IF NOT EXISTS app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)");

    // Once per database: rows still on the old column default follow the device-wide engine.
    auto migrated = connection.query_i64("SELECT COUNT(*) FROM app_settings WHERE key = 'mig_search_engine_default'");
    if (!migrated || migrated->value_or(0) == 0) {
        // Not migrated, the old engine stays the workspace's own choice; the flag below is written after it either way.
        (void)connection.execute("UPDATE workspaces SET search_engine = 'default' WHERE search_engine = 'duckduckgo'");
        (void)connection.execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('mig_search_engine_default', '1')");
    }

    // IF NOT EXISTS: fails only on a broken database, which the first read of the table reports.
    (void)connection.exec("CREATE TABLE IF NOT EXISTS pending_workspaces ("
                          "id TEXT PRIMARY KEY, name TEXT NOT NULL, colour TEXT, owner_name TEXT)");
    // IF NOT EXISTS: fails only on a broken database, which the first read of the table reports.
    (void)connection.exec("CREATE TABLE IF NOT EXISTS archived_team_roster ("
                          "workspace_id TEXT PRIMARY KEY, roster_json TEXT NOT NULL, "
                          "archived_at TEXT NOT NULL DEFAULT (datetime('now')))");
    return {};
}

Result<Workspace> row_to_workspace(sql::Statement const& row)
{
    Workspace w;
    w.id = TV_TRY(required_text(row, 0));
    w.name = TV_TRY(required_text(row, 1));
    w.colour = TV_TRY(required_text(row, 2));
    w.logo = TV_TRY(optional_text(row, 3));
    w.homepage_url = TV_TRY(required_text(row, 4));
    w.company_url = TV_TRY(optional_text(row, 5));
    w.search_engine = TV_TRY(required_text(row, 6));
    w.priority = TV_TRY(required_i64(row, 7)) != 0;
    w.archived_at = TV_TRY(optional_text(row, 8));
    w.last_opened = TV_TRY(optional_text(row, 9));
    w.time_today_seconds = TV_TRY(required_i64(row, 10));
    w.parent_id = TV_TRY(optional_text(row, 11));
    w.created_at = TV_TRY(optional_text(row, 12));
    return w;
}

Result<Workspace> read_workspace(sql::Connection& connection, std::string_view id)
{
    auto statement = TV_TRY(connection.prepare(fmt::format("SELECT {} FROM workspaces WHERE id = ?1", WORKSPACE_COLUMNS)));
    TV_TRY_VOID(statement.bind(1, id));
    if (!TV_TRY(statement.step()))
        return fail(std::string(NO_ROWS));
    return row_to_workspace(statement);
}

Result<std::vector<Workspace>> list_workspaces(DbState& state)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    auto statement
        = TV_TRY(guard->prepare(fmt::format("SELECT {} FROM workspaces ORDER BY priority DESC, name COLLATE NOCASE", WORKSPACE_COLUMNS)));
    std::vector<Workspace> workspaces;
    // One allocation for the whole list: growing a list of large records step by step costs
    // several times the query itself.
    if (auto rows = guard->query_i64("SELECT COUNT(*) FROM workspaces"))
        workspaces.reserve(static_cast<std::size_t>(rows->value_or(0)));
    while (TV_TRY(statement.step())) {
        // One row that cannot be read (a value of the wrong type, from an older build or a synced
        // copy) is left out, so the other workspaces still show.
        auto workspace = row_to_workspace(statement);
        if (!workspace) {
            debug::logf("workspaces: left out unreadable workspace {} — {}", statement.column_text(0), workspace.error());
            continue;
        }
        workspaces.push_back(std::move(*workspace));
    }
    return workspaces;
}

Result<Workspace> get_workspace(DbState& state, std::string_view id)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    return read_workspace(guard.connection(), id);
}

void emit_workspaces_changed(App& app)
{
    app.emit("workspaces-changed", nullptr);
}

std::string safe_label(std::string_view id) { return window_labels::safe_id(id); }

} // namespace tovelin::workspaces
