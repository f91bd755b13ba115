#include "library/history.h"

#include "core/commands.h"
#include "core/db_handle.h"
#include "library/library_common.h"

#include <array>
#include <optional>
#include <set>

namespace tovelin::history {

namespace {

    using json = nlohmann::json;
    using library::LOCAL_USER;

    // A visit of the same address as the workspace's newest row within this span is a repeat.
    constexpr std::int64_t REPEAT_WINDOW_MS = 10'000;
    constexpr std::size_t MAX_SUGGESTIONS = 8;

    // One source of suggestions: its statement reads at most `read` rows (its LIMIT) and the
    // source adds at most `added` of them. Text columns only; a tab must carry all four.
    struct Source {
        char const* kind;
        char const* sql;
        bool scoped_by_user; // binds "local" first
        bool is_tab;
        std::size_t added;
    };

    constexpr std::array<Source, 4> SOURCES { {
        { "bookmark",
            "SELECT url, title FROM bookmarks WHERE user_id = ?1 AND workspace_id = ?2 AND (url LIKE ?3 OR title LIKE ?3) "
            "ORDER BY position LIMIT 6",
            true, false, 4 },
        { "sticky", "SELECT url, name FROM stickies WHERE workspace_id = ?1 AND (url LIKE ?2 OR name LIKE ?2) ORDER BY position LIMIT 6",
            false, false, 4 },
        { "history",
            "SELECT url, title FROM browsing_history WHERE user_id = ?1 AND workspace_id = ?2 AND (url LIKE ?3 OR title LIKE ?3) "
            "GROUP BY url ORDER BY MAX(visited_at) DESC LIMIT 12",
            true, false, 8 },
        { "tab", "SELECT id, url, title, window_id FROM tabs WHERE workspace_id = ?1 AND (url LIKE ?2 OR title LIKE ?2) LIMIT 6", false,
            true, 4 },
    } };

    bool all_text(sql::Statement const& statement, int columns)
    {
        for (int column = 0; column < columns; ++column)
            if (statement.column_type(column) != sql::ColumnType::Text)
                return false;
        return true;
    }

    void read_source(sql::Connection& connection, Source const& source, std::string_view workspace_id, std::string const& pattern,
        std::set<std::string, std::less<>>& offered, nlohmann::json& answer)
    {
        auto statement = connection.prepare(source.sql);
        if (!statement)
            return;
        auto bound = source.scoped_by_user ? statement->bind_all(LOCAL_USER, workspace_id, pattern) : statement->bind_all(workspace_id, pattern);
        if (!bound)
            return;
        std::size_t added = 0;
        while (added < source.added) {
            auto row = statement->step();
            if (!row || !*row)
                return;
            if (!all_text(*statement, source.is_tab ? 4 : 2))
                continue;
            int url_column = source.is_tab ? 1 : 0;
            auto url = statement->column_text(url_column);
            if (offered.contains(url))
                continue;
            offered.insert(url);
            nlohmann::json suggestion;
            suggestion["kind"] = source.kind;
            suggestion["title"] = statement->column_text(url_column + 1);
            suggestion["url"] = std::move(url);
            suggestion["tabId"] = source.is_tab ? json(statement->column_text(0)) : json(nullptr);
            suggestion["windowId"] = source.is_tab ? json(statement->column_text(3)) : json(nullptr);
            answer.push_back(std::move(suggestion));
            ++added;
        }
    }

    Result<json> list_history(sql::Connection& connection, std::string const& workspace_id)
    {
        auto statement = TV_TRY(connection.prepare("SELECT id, url, title, visited_at FROM browsing_history "
                                                   "WHERE user_id = ?1 AND workspace_id = ?2 ORDER BY visited_at DESC LIMIT 2000"));
        TV_TRY_VOID(statement.bind_all(LOCAL_USER, workspace_id));
        json rows = json::array();
        while (TV_TRY(statement.step())) {
            for (int column = 0; column < 3; ++column)
                if (statement.column_type(column) != sql::ColumnType::Text)
                    return fail(statement.column_type_error(column));
            if (statement.column_type(3) != sql::ColumnType::Integer)
                return fail(statement.column_type_error(3));
            nlohmann::json entry;
            entry["id"] = statement.column_text(0);
            entry["url"] = statement.column_text(1);
            entry["title"] = statement.column_text(2);
            entry["visitedAt"] = statement.column_i64(3);
            rows.push_back(std::move(entry));
        }
        return rows;
    }

    template<typename Body>
    Result<json> with_db(commands::Call& call, Body&& body)
    {
        auto* state = TV_TRY(call.state<DbState>("db"));
        auto guard = TV_TRY(state->db.lock_or_error());
        return body(guard.connection());
    }

} // namespace

void record_visit(sql::Connection& connection, std::string_view workspace_id, std::string_view url, std::string_view title, Clock const& clock)
{
    if (!library::is_web_address(url))
        return;
    std::optional<std::pair<std::string, std::int64_t>> newest;
    if (auto statement = connection.prepare("SELECT url, visited_at FROM browsing_history WHERE user_id = ?1 AND workspace_id = ?2 "
                                            "ORDER BY visited_at DESC LIMIT 1");
        statement && statement->bind_all(LOCAL_USER, workspace_id)) {
        if (auto row = statement->step(); row && *row)
            newest.emplace(statement->column_text(0), statement->column_i64(1));
    }
    auto now = library::now_ms(clock);
    // A clock that went back counts as a repeat too (the difference is below the window).
    if (newest && newest->first == url && now - newest->second < REPEAT_WINDOW_MS)
        return;
    (void)connection.execute("INSERT INTO browsing_history (id, user_id, workspace_id, url, title, visited_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        library::new_id(), LOCAL_USER, workspace_id, url, title, now);
}

void set_recent_title(sql::Connection& connection, std::string_view workspace_id, std::string_view url, std::string_view title)
{
    if (library::trim_unicode(title).empty() || !library::is_web_address(url))
        return;
    (void)connection.execute("UPDATE browsing_history SET title = ?4 WHERE id = (SELECT id FROM browsing_history "
                             "WHERE user_id = ?1 AND workspace_id = ?2 AND url = ?3 ORDER BY visited_at DESC LIMIT 1)",
        LOCAL_USER, workspace_id, url, title);
}

nlohmann::json suggest(sql::Connection& connection, std::string_view workspace_id, std::string_view query)
{
    auto answer = nlohmann::json::array();
    std::string cleaned;
    for (char c : library::trim_unicode(query))
        if (c != '%' && c != '_')
            cleaned.push_back(c);
    auto pattern = "%" + cleaned + "%";
    std::set<std::string, std::less<>> offered;
    for (auto const& source : SOURCES)
        read_source(connection, source, workspace_id, pattern, offered, answer);
    if (answer.size() > MAX_SUGGESTIONS)
        answer.erase(answer.begin() + MAX_SUGGESTIONS, answer.end());
    return answer;
}

void register_commands()
{
    commands::register_command("list_history", [](commands::Call& call) -> Result<json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        return with_db(call, [&](sql::Connection& connection) { return list_history(connection, workspace_id); });
    });
    commands::register_command("clear_history", [](commands::Call& call) -> Result<json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        return with_db(call, [&](sql::Connection& connection) -> Result<json> {
            TV_TRY_VOID(connection.execute("DELETE FROM browsing_history WHERE user_id = ?1 AND workspace_id = ?2", LOCAL_USER, workspace_id));
            return json(nullptr);
        });
    });
    commands::register_command("delete_history_entry", [](commands::Call& call) -> Result<json> {
        auto id = TV_TRY(call.required<std::string>("id"));
        return with_db(call, [&](sql::Connection& connection) -> Result<json> {
            TV_TRY_VOID(connection.execute("DELETE FROM browsing_history WHERE id = ?1 AND user_id = ?2", id, LOCAL_USER));
            return json(nullptr);
        });
    });
    commands::register_command("omnibox_suggest", [](commands::Call& call) -> Result<json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto query = TV_TRY(call.required<std::string>("query"));
        // An empty query answers at once, without waiting for the database.
        if (library::trim_unicode(query).empty())
            return json::array();
        return with_db(call, [&](sql::Connection& connection) -> Result<json> { return suggest(connection, workspace_id, query); });
    });
    commands::register_command("open_history", [](commands::Call& call) -> Result<json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        TV_TRY_VOID(open_aux_window(call.app(), workspace_id, "history", "History", "hist"));
        return json(nullptr);
    });
    commands::register_command("open_downloads", [](commands::Call& call) -> Result<json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        TV_TRY_VOID(open_aux_window(call.app(), workspace_id, "downloads", "Downloads", "dl"));
        return json(nullptr);
    });
}

} // namespace tovelin::history
