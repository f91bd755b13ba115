#include "web/downloads_list.h"

#include "core/commands.h"
#include "core/db_handle.h"
#include "core/percent.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace tovelin::web::downloads {

namespace {

constexpr std::string_view LOCAL_USER = "local";

Result<std::string> text_column(sql::Statement& row, int column)
{
    if (row.column_type(column) != sql::ColumnType::Text)
        return fail(row.column_type_error(column));
    return row.column_text(column);
}

Result<std::int64_t> integer_column(sql::Statement& row, int column)
{
    if (row.column_type(column) != sql::ColumnType::Integer)
        return fail(row.column_type_error(column));
    return row.column_i64(column);
}

Result<DownloadEntry> read_entry(sql::Statement& row)
{
    DownloadEntry entry;
    entry.id = TV_TRY(text_column(row, 0));
    entry.url = TV_TRY(text_column(row, 1));
    entry.filename = TV_TRY(text_column(row, 2));
    entry.path = TV_TRY(text_column(row, 3));
    entry.total_bytes = TV_TRY(integer_column(row, 4));
    entry.received_bytes = TV_TRY(integer_column(row, 5));
    entry.state = TV_TRY(text_column(row, 6));
    entry.started_at = TV_TRY(integer_column(row, 7));
    return entry;
}

nlohmann::ordered_json entry_object(DownloadEntry const& entry)
{
    nlohmann::ordered_json object;
    object["id"] = entry.id;
    object["url"] = entry.url;
    object["filename"] = entry.filename;
    object["path"] = entry.path;
    object["totalBytes"] = entry.total_bytes;
    object["receivedBytes"] = entry.received_bytes;
    object["state"] = entry.state;
    object["startedAt"] = entry.started_at;
    return object;
}

// A file: URI of an absolute path, every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(std::filesystem::path const& path) { return "file://" + percent::encode(path.string(), percent::Keep::UnreservedAndSlash); }

Result<void> check_exists(std::filesystem::path const& path)
{
    std::error_code error;
    if (path.empty() || !std::filesystem::exists(path, error))
        return fail(fmt::format("No such file or directory: {}", path.string()));
    return {};
}

bool is_program(std::filesystem::path const& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)
        return true;
    auto extension = path.extension().string();
    for (auto& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".desktop";
}

template<typename Step>
Result<nlohmann::json> with_db(commands::Call& call, Step step)
{
    auto* state = TV_TRY(call.state<DbState>("state"));
    auto guard = TV_TRY(state->db.lock_or_error());
    return step(*guard);
}

} // namespace

std::string entry_json(DownloadEntry const& entry) { return entry_object(entry).dump(); }

Result<void> record_download(sql::Connection& db, std::string const& id, std::string const& workspace_id, std::string const& url,
    std::string const& filename, std::string const& path, std::int64_t total_bytes, std::int64_t now_ms)
{
    return db.execute("INSERT INTO downloads\n           (id, user_id, workspace_id, url, filename, path, total_bytes, received_bytes, state, started_at)\n"
                     "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, 'in_progress', ?8)",
        id, LOCAL_USER, workspace_id, url, filename, path, total_bytes, now_ms);
}

Result<void> finish_download_row(sql::Connection& db, std::string const& id, std::string_view state, std::int64_t bytes, std::string const& path)
{
    TV_TRY_VOID(db.execute("UPDATE downloads SET received_bytes = ?2, total_bytes = MAX(total_bytes, ?3)\n         WHERE id = ?1 AND state = 'in_progress'",
        id, bytes, bytes));
    return db.execute("UPDATE downloads SET state = ?2, received_bytes = ?3, path = ?4 WHERE id = ?1", id, state, bytes, path);
}

Result<std::vector<DownloadEntry>> list_downloads(sql::Connection& db, std::string const& workspace_id)
{
    auto rows = TV_TRY(db.prepare("SELECT id, url, filename, path, total_bytes, received_bytes, state, started_at\n"
                                  "             FROM downloads WHERE user_id = ?1 AND workspace_id = ?2\n"
                                  "             ORDER BY started_at DESC LIMIT 500"));
    TV_TRY_VOID(rows.bind_all(LOCAL_USER, workspace_id));
    std::vector<DownloadEntry> entries;
    while (TV_TRY(rows.step()))
        entries.push_back(TV_TRY(read_entry(rows)));
    return entries;
}

Result<void> clear_downloads(sql::Connection& db, std::string const& workspace_id)
{
    return db.execute("DELETE FROM downloads WHERE user_id = ?1 AND workspace_id = ?2", LOCAL_USER, workspace_id);
}

Result<void> delete_download(sql::Connection& db, std::string const& id)
{
    return db.execute("DELETE FROM downloads WHERE id = ?1 AND user_id = ?2", id, LOCAL_USER);
}

Result<void> open_download(shell::Shell& shell, std::filesystem::path const& path)
{
    TV_TRY_VOID(check_exists(path));
    if (is_program(path))
        return fail(fmt::format("Not opened: {} is a program", path.filename().string()));
    auto absolute = std::filesystem::absolute(path);
    return shell.open_uri(file_uri(absolute));
}

Result<void> reveal_download(shell::Shell& shell, std::filesystem::path const& path)
{
    TV_TRY_VOID(check_exists(path));
    return shell.reveal_file(std::filesystem::absolute(path));
}

void register_commands(commands::Registry& registry)
{
    registry.add("list_downloads", [](commands::Call& call) -> Result<nlohmann::json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        return with_db(call, [&](sql::Connection& db) -> Result<nlohmann::json> {
            auto entries = TV_TRY(list_downloads(db, workspace_id));
            auto answer = nlohmann::json::array();
            for (auto const& entry : entries)
                answer.push_back(nlohmann::json::parse(entry_json(entry)));
            return answer;
        });
    });
    registry.add("clear_downloads", [](commands::Call& call) -> Result<nlohmann::json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        return with_db(call, [&](sql::Connection& db) -> Result<nlohmann::json> {
            TV_TRY_VOID(clear_downloads(db, workspace_id));
            return nlohmann::json(nullptr);
        });
    });
    registry.add("delete_download", [](commands::Call& call) -> Result<nlohmann::json> {
        auto id = TV_TRY(call.required<std::string>("id"));
        return with_db(call, [&](sql::Connection& db) -> Result<nlohmann::json> {
            TV_TRY_VOID(delete_download(db, id));
            return nlohmann::json(nullptr);
        });
    });
    registry.add("open_download", [](commands::Call& call) -> Result<nlohmann::json> {
        auto path = TV_TRY(call.required<std::string>("path"));
        TV_TRY_VOID(open_download(call.app().shell(), path));
        return nlohmann::json(nullptr);
    });
    registry.add("reveal_download", [](commands::Call& call) -> Result<nlohmann::json> {
        auto path = TV_TRY(call.required<std::string>("path"));
        TV_TRY_VOID(reveal_download(call.app().shell(), path));
        return nlohmann::json(nullptr);
    });
}

} // namespace tovelin::web::downloads
