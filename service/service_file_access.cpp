/*
 * Works out whose file store a request uses and whether it may write there, from rows of the
 * memberships table. reach asks first_text for the caller's record and then for the workspace's
 * owner. It settles on the caller's own store whenever either lookup finds nothing.
 */
#include "service_file_access.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

namespace tovelin::service {

FileAccess::FileAccess(std::filesystem::path const& teams_db)
{
    if (sqlite3_open_v2(teams_db.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, so it is closed here; the null
        // m_db then makes each lookup find nothing.
        sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    sqlite3_busy_timeout(m_db, 5000);
}

FileAccess::~FileAccess() { sqlite3_close(m_db); }

std::optional<std::string> FileAccess::first_text(char const* sql, std::string const& first, std::string const& second)
{
    sqlite3_stmt* statement = nullptr;
    if (!m_db || sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
        return std::nullopt;
    sqlite3_bind_text(statement, 1, first.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, second.c_str(), -1, SQLITE_TRANSIENT);
    std::optional<std::string> found;
    // The text is copied before finalize, which frees the column's memory.
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL)
        found = std::string(reinterpret_cast<char const*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    return found;
}

std::optional<FileAccess::Reach> FileAccess::reach(std::string const& account, std::optional<std::string> const& workspace)
{
    Reach own { account, true };
    if (!workspace || workspace->empty())
        return own;
    std::lock_guard lock(m_mutex);
    // The memberships table is made by the teams services; before it exists nothing is shared.
    auto record = first_text("SELECT record FROM memberships WHERE workspace_id = ?1 AND account = ?2", *workspace, account);
    if (!record)
        return own;
    // A record that does not parse becomes a discarded value, not an exception; it then counts as
    // role "member" with level "rw".
    auto membership = nlohmann::json::parse(*record, nullptr, false);
    auto role = membership.is_object() ? membership.value("role", std::string("member")) : std::string("member");
    if (role == "owner")
        return own;
    auto owner = first_text("SELECT account FROM memberships WHERE workspace_id = ?1 AND json_extract(record, '$.role') = ?2", *workspace, "owner");
    if (!owner)
        return own;
    if (role == "admin")
        return Reach { *owner, true };
    std::string level = "rw";
    if (membership.contains("permissions") && membership["permissions"].is_object()) {
        auto const& permissions = membership["permissions"];
        if (auto found = permissions.find("files"); found != permissions.end() && found->is_string())
            level = found->get<std::string>();
    }
    if (level == "none")
        return std::nullopt;
    // "create" also grants writing; another level, such as "read", gives the owner's store without
    // it.
    return Reach { *owner, level == "rw" || level == "create" };
}

} // namespace tovelin::service
