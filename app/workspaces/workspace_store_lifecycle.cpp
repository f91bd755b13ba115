#include "workspaces/workspace_store_lifecycle.h"

#include "core/app.h"
#include "core/debug_log.h"
#include "workspaces/workspace_store_record.h"
#include "workspaces/workspace_store_services.h"
#include "workspaces/workspace_store_text.h"

#include <fmt/format.h>

#include <system_error>
#include <vector>

namespace tovelin::workspace_store {

namespace {

    // Reads column 0 of every row as text; rows that fail to read are skipped. A failing statement
    // gives what was read so far.
    std::vector<std::string> read_ids(sql::Statement& statement)
    {
        std::vector<std::string> ids;
        while (true) {
            auto more = statement.step();
            if (!more || !*more)
                break;
            if (statement.column_type(0) == sql::ColumnType::Text)
                ids.push_back(statement.column_text(0));
        }
        return ids;
    }

    std::vector<std::string> query_ids(sql::Connection& connection, std::string_view sql, std::string const& id)
    {
        auto statement = connection.prepare(sql);
        if (!statement || !statement->bind(1, id))
            return {};
        return read_ids(*statement);
    }

    std::string quote_identifier(std::string_view name)
    {
        std::string quoted = "\"";
        for (char c : name) {
            if (c == '"')
                quoted.push_back('"');
            quoted.push_back(c);
        }
        quoted.push_back('"');
        return quoted;
    }

    // One plain file-name component: not empty, not "." or "..", no separator or NUL.
    bool is_plain_component(std::string_view name)
    {
        if (name.empty() || name == "." || name == "..")
            return false;
        return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
    }

    // Deletes one workspace's rows inside the open transaction. Each deletion stands alone: a table
    // another module has not created yet, or a failing trigger, leaves the rest to go on.
    void delete_rows_of(sql::Connection& connection, std::vector<std::string> const& tables, std::string const& id)
    {
        for (auto const& table : tables)
            (void)connection.execute(fmt::format("DELETE FROM {} WHERE workspace_id = ?1", quote_identifier(table)), id);
        (void)connection.execute("DELETE FROM invoice_lines WHERE invoice_id IN (SELECT id FROM invoices WHERE ws_id = ?1)", id);
        (void)connection.execute("DELETE FROM invoices WHERE ws_id = ?1", id);
        (void)connection.execute("DELETE FROM workspaces WHERE id = ?1", id);
        (void)connection.execute("DELETE FROM archived_team_roster WHERE workspace_id = ?1", id);
        // Ids also arrive by sync, so the id is escaped: a "%" or "_" in it must not reach other
        // workspaces' settings.
        (void)connection.execute("DELETE FROM app_settings WHERE key LIKE ?1 ESCAPE '\\'", fmt::format("extcal.{}.%", escape_like(id)));
        remove_extcal_with(connection, id);
        (void)connection.execute("DELETE FROM extcal_tombstones WHERE workspace_id = ?1", id);
        (void)connection.execute("DELETE FROM extcal_writeback WHERE workspace_id = ?1", id);
    }

    void remove_profile(App& app, std::string const& id)
    {
        auto folder = profile_folder(app, id);
        if (!folder) {
            debug::log("workspaces: profile folder of a workspace with an unsafe id left alone");
            return;
        }
        std::error_code error;
        // The saved session cookies go first, so a folder that cannot be removed whole keeps no
        // sign-in secrets.
        std::filesystem::remove(*folder / "session_cookies.bin", error);
        std::filesystem::remove_all(*folder, error);
        if (error)
            debug::logf("workspaces: profile folder of {} not removed - {}", id, error.message());
    }

} // namespace

std::optional<std::filesystem::path> profile_folder(App& app, std::string const& workspace_id)
{
    if (!is_plain_component(workspace_id))
        return std::nullopt;
    auto data = app.data_dir();
    auto root = data / "workspaces";
    if (auto account = current_account(app)) {
        if (!is_plain_component(*account))
            return std::nullopt;
        auto per_account = data / "accounts" / *account / "workspaces";
        std::error_code error;
        if (std::filesystem::is_directory(per_account, error))
            root = per_account;
    }
    auto folder = (root / workspace_id).lexically_normal();
    if (folder.parent_path() != root.lexically_normal())
        return std::nullopt;
    return folder;
}

Result<void> archive_workspace(App& app, DbState& state, std::string const& id)
{
    auto account = current_account(app);
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        auto& connection = guard.connection();
        auto ids = query_ids(connection, "SELECT id FROM workspaces WHERE (id = ?1 OR parent_id = ?1) AND archived_at IS NULL", id);
        // One statement, so the whole group carries the identical stamp.
        TV_TRY_VOID(connection.execute(
            "UPDATE workspaces SET archived_at = datetime('now') WHERE (id = ?1 OR parent_id = ?1) AND archived_at IS NULL", id));
        for (auto const& archived : ids) {
            auto removed = purge_for_archive(connection, archived, account);
            if (removed > 0)
                debug::logf("CAL-ARCHIVED-GHOST: archived {} - {} imported calendar entries removed", archived, removed);
        }
    }
    emit_workspaces_changed(app);
    return {};
}

Result<void> unarchive_workspace(App& app, DbState& state, std::string const& id)
{
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        auto& connection = guard.connection();
        std::optional<std::string> stamp;
        if (auto read = connection.query_text("SELECT archived_at FROM workspaces WHERE id = ?1", id))
            stamp = *read;
        TV_TRY_VOID(
            connection.execute("UPDATE workspaces SET archived_at = NULL WHERE id = ?1 OR (parent_id = ?1 AND archived_at IS NOT NULL "
                               "AND ?2 IS NOT NULL AND abs(julianday(archived_at) - julianday(?2)) < 5.0 / 86400.0)",
                id, stamp));
    }
    emit_workspaces_changed(app);
    return {};
}

Result<void> delete_workspace_permanently(App& app, DbState& state, std::string const& id)
{
    std::vector<std::string> doomed;
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        auto& connection = guard.connection();
        doomed.push_back(id);
        for (auto& sub : query_ids(connection, "SELECT id FROM workspaces WHERE parent_id = ?1", id))
            doomed.push_back(std::move(sub));
    }
    // The windows go first: a closing window saves its session cookies into the profile folder
    // removed below.
    close_workspace_windows(app, doomed);

    {
        auto guard = TV_TRY(state.db.lock_or_error());
        auto& connection = guard.connection();
        // Sub-workspaces created while the windows closed are caught here.
        doomed.resize(1);
        for (auto& sub : query_ids(connection, "SELECT id FROM workspaces WHERE parent_id = ?1", id))
            doomed.push_back(std::move(sub));

        // All or nothing: a delete cut short would leave a half-deleted workspace behind.
        auto transaction = TV_TRY(sql::Transaction::begin(connection));
        // Deleting calendar entries must not reach the linked external calendars.
        (void)connection.execute("UPDATE extcal_ctl SET applying = 1 WHERE id = 1");
        auto listing = TV_TRY(connection.prepare("SELECT DISTINCT m.name FROM sqlite_master m, pragma_table_info(m.name) c "
                                                 "WHERE m.type = 'table' AND c.name = 'workspace_id' AND m.name != 'sync_outbox'"));
        std::vector<std::string> tables;
        while (true) {
            auto more = listing.step();
            if (!more)
                return fail(more.error());
            if (!*more)
                break;
            if (listing.column_type(0) == sql::ColumnType::Text)
                tables.push_back(listing.column_text(0));
        }
        for (auto const& workspace : doomed)
            delete_rows_of(connection, tables, workspace);
        (void)connection.execute("UPDATE extcal_ctl SET applying = 0 WHERE id = 1");
        TV_TRY_VOID(transaction.commit());
    }

    for (auto const& workspace : doomed)
        remove_profile(app, workspace);
    return {};
}

} // namespace tovelin::workspace_store
