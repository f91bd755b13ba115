/*
 * Keeps the pinned links of each workspace in the `stickies` table and answers the commands that
 * list, add, edit, delete, move and reorder them. A changing command reads its arguments and hands
 * a body to write(), which runs it under the database lock; the body asks the user's role, makes
 * the change and names the workspaces it touched. Once the lock is released, write() emits the
 * change event for those workspaces. Order within a workspace is the `position` column: new and
 * moved links go to the end, and reorder() renumbers from 0.
 */
#include "library/stickies.h"

#include "core/commands.h"
#include "core/db_handle.h"
#include "core/field_bounds.h"
#include "library/library_common.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tovelin::library::stickies {

namespace {

    using json = nlohmann::json;

    // The workspace id is appended, so a change in workspace "w1" is announced as
    // "stickies-changed-w1".
    constexpr std::string_view CHANGED_EVENT = "stickies-changed-";
    // The one column list of both reads; `created_at` is never read back.
    constexpr char const* COLUMNS = "id, workspace_id, name, url, icon, position";
    // One past the highest position, without filling gaps: 0, 1, 4 gives 5. With no rows MAX is
    // NULL, and COALESCE turns that into 0.
    constexpr char const* NEXT_POSITION = "SELECT COALESCE(MAX(position) + 1, 0) FROM stickies WHERE workspace_id = ?1";

    // Reads columns by number, so the indexes here must follow the order in COLUMNS. Types are
    // checked before any value is read, and a mismatch becomes an error.
    Result<json> row_to_sticky(sql::Statement const& row)
    {
        for (int column = 0; column < 4; ++column)
            if (row.column_type(column) != sql::ColumnType::Text)
                return fail(row.column_type_error(column));
        // The icon is the one column that may be null; it then reaches the view as a JSON null.
        if (!row.column_is_null(4) && row.column_type(4) != sql::ColumnType::Text)
            return fail(row.column_type_error(4));
        if (row.column_type(5) != sql::ColumnType::Integer)
            return fail(row.column_type_error(5));
        return json { { "id", row.column_text(0) }, { "workspaceId", row.column_text(1) }, { "name", row.column_text(2) },
            { "url", row.column_text(3) }, { "icon", row.column_is_null(4) ? json(nullptr) : json(row.column_text(4)) },
            { "position", row.column_i64(5) } };
    }

    // The link's workspace; none when there is no such link or the read fails.
    std::optional<std::string> workspace_of(sql::Connection& connection, std::string const& id)
    {
        auto found = connection.query_text("SELECT workspace_id FROM stickies WHERE id = ?1", id);
        if (!found || !*found)
            return std::nullopt;
        return std::move(**found);
    }

    Result<std::int64_t> next_position(sql::Connection& connection, std::string const& workspace_id)
    {
        auto value = TV_TRY(connection.query_i64(NEXT_POSITION, workspace_id));
        return value.value_or(0);
    }

    // Links with equal positions fall back to their creation time, which keeps the order steady.
    // One row of the wrong type fails the whole list.
    Result<json> list(sql::Connection& connection, std::string const& workspace_id)
    {
        auto statement = TV_TRY(connection.prepare(std::string("SELECT ") + COLUMNS + " FROM stickies WHERE workspace_id = ?1 ORDER BY position, created_at"));
        TV_TRY_VOID(statement.bind_all(workspace_id));
        // Starting from an array makes a workspace without links answer [] and not null.
        json rows = json::array();
        while (TV_TRY(statement.step()))
            rows.push_back(TV_TRY(row_to_sticky(statement)));
        return rows;
    }

    // The caller holds the database lock from the position read to the insert. The row is then
    // read back through row_to_sticky, so the answer has the same shape as an entry of list().
    Result<json> add(sql::Connection& connection, std::string const& workspace_id, std::string const& name, std::string const& url,
        std::optional<std::string> const& icon)
    {
        auto position = TV_TRY(next_position(connection, workspace_id));
        auto id = library::new_id();
        TV_TRY_VOID(connection.execute("INSERT INTO stickies (id, workspace_id, name, url, icon, position) VALUES (?1, ?2, ?3, ?4, ?5, ?6)", id,
            workspace_id, name, url, icon, position));
        auto statement = TV_TRY(connection.prepare(std::string("SELECT ") + COLUMNS + " FROM stickies WHERE id = ?1"));
        TV_TRY_VOID(statement.bind_all(id));
        if (!TV_TRY(statement.step()))
            return fail("Query returned no rows");
        return row_to_sticky(statement);
    }

    // Each link's position becomes its index in `ids`. An id that is unknown or belongs to another
    // workspace matches no row but still uses up a number: for a, x, b with x unknown, a gets 0
    // and b gets 2. An id given twice ends with its later index, and links not named keep their
    // old position.
    Result<void> reorder(sql::Connection& connection, std::string const& workspace_id, std::vector<std::string> const& ids)
    {
        // Rolls back unless committed, so a failure keeps the old order whole.
        auto transaction = TV_TRY(sql::Transaction::begin(connection));
        std::int64_t index = 0;
        for (auto const& id : ids) {
            TV_TRY_VOID(connection.execute("UPDATE stickies SET position = ?2 WHERE id = ?1 AND workspace_id = ?3", id, index, workspace_id));
            ++index;
        }
        return transaction.commit();
    }

    // Runs the body under the lock; it answers the workspaces to announce, in order, once the
    // lock is released.
    template<typename Body>
    Result<json> write(commands::Call& call, Body&& body, json answer = nullptr)
    {
        auto* state = TV_TRY(call.state<DbState>("db"));
        std::vector<std::string> announce;
        {
            auto guard = TV_TRY(state->db.lock_or_error());
            // The body may fill `answer`; if it leaves it alone, the command answers null. An
            // error returns from here, so a failed change is not announced.
            announce = TV_TRY(body(guard.connection(), answer));
        }
        for (auto const& workspace : announce)
            library::emit_changed(call.app(), CHANGED_EVENT, workspace);
        return answer;
    }

    using Announce = Result<std::vector<std::string>>;

} // namespace

void register_commands(commands::Registry& registry)
{
    registry.add("list_stickies", [](commands::Call& call) -> Result<json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto* state = TV_TRY(call.state<DbState>("db"));
        auto guard = TV_TRY(state->db.lock_or_error());
        return list(guard.connection(), workspace_id);
    });
    registry.add("add_sticky", [](commands::Call& call) -> Result<json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto name = TV_TRY(call.required<std::string>("name"));
        auto url = TV_TRY(call.required<std::string>("url"));
        auto icon = TV_TRY(call.optional<std::string>("icon"));
        // Capturing by reference is fine here because write() runs the body before it returns.
        return write(call, [&](sql::Connection& connection, json& answer) -> Announce {
            TV_TRY_VOID(bounds::names_workspace(connection, "workspaceId", workspace_id));
            TV_TRY_VOID(library::check_links_write(call.app(), connection, workspace_id));
            answer = TV_TRY(add(connection, workspace_id, name, url, icon));
            return std::vector { workspace_id };
        });
    });
    registry.add("update_sticky", [](commands::Call& call) -> Result<json> {
        auto id = TV_TRY(call.required<std::string>("id"));
        auto name = TV_TRY(call.required<std::string>("name"));
        auto url = TV_TRY(call.required<std::string>("url"));
        auto icon = TV_TRY(call.optional<std::string>("icon"));
        return write(call, [&](sql::Connection& connection, json&) -> Announce {
            TV_TRY_VOID(library::check_row_write(call.app(), connection, "stickies", id));
            // All three fields are overwritten, so a call without an icon does not keep the former
            // one.
            TV_TRY_VOID(connection.execute("UPDATE stickies SET name = ?2, url = ?3, icon = ?4 WHERE id = ?1", id, name, url, icon));
            auto workspace = workspace_of(connection, id);
            return workspace ? std::vector { *workspace } : std::vector<std::string> {};
        });
    });
    registry.add("delete_sticky", [](commands::Call& call) -> Result<json> {
        auto id = TV_TRY(call.required<std::string>("id"));
        return write(call, [&](sql::Connection& connection, json&) -> Announce {
            // Must be read before the delete, since afterwards no row is left to tell which
            // workspace to announce.
            auto workspace = workspace_of(connection, id);
            TV_TRY_VOID(library::check_row_write(call.app(), connection, "stickies", id));
            TV_TRY_VOID(connection.execute("DELETE FROM stickies WHERE id = ?1", id));
            return workspace ? std::vector { *workspace } : std::vector<std::string> {};
        });
    });
    registry.add("move_sticky", [](commands::Call& call) -> Result<json> {
        auto id = TV_TRY(call.required<std::string>("id"));
        auto target = TV_TRY(call.required<std::string>("targetWorkspaceId"));
        return write(call, [&](sql::Connection& connection, json&) -> Announce {
            // Read before the update, which overwrites it; the workspace the link leaves has to be
            // announced too.
            auto former = workspace_of(connection, id);
            // A move changes two workspaces, so the role is asked both where the link is now and
            // where it goes.
            TV_TRY_VOID(library::check_row_write(call.app(), connection, "stickies", id));
            TV_TRY_VOID(library::check_links_write(call.app(), connection, target));
            // The link goes to the end of the target: after positions 0 to 2 it gets 3.
            auto position = TV_TRY(next_position(connection, target));
            TV_TRY_VOID(connection.execute("UPDATE stickies SET workspace_id = ?2, position = ?3 WHERE id = ?1", id, target, position));
            std::vector<std::string> announce;
            if (former)
                announce.push_back(*former);
            announce.push_back(target);
            return announce;
        });
    });
    registry.add("reorder_stickies", [](commands::Call& call) -> Result<json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto ids = TV_TRY(call.required<std::vector<std::string>>("orderedIds"));
        return write(call, [&](sql::Connection& connection, json&) -> Announce {
            // Checking the named workspace is enough, because the update in reorder() also matches
            // on workspace_id and cannot touch a link of another one.
            TV_TRY_VOID(library::check_links_write(call.app(), connection, workspace_id));
            TV_TRY_VOID(reorder(connection, workspace_id, ids));
            return std::vector { workspace_id };
        });
    });
}

} // namespace tovelin::library::stickies
