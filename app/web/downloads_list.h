#pragma once

#include "core/commands.h"
#include "core/expected.h"
#include "core/sql.h"

#include "shell.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// A workspace's list of what was downloaded or saved from its pages: the rows of `downloads`
// and the commands the front end reads and trims the list with.
namespace tovelin::web::downloads {

// Row states; nothing else is ever written.
inline constexpr std::string_view IN_PROGRESS = "in_progress";
inline constexpr std::string_view COMPLETED = "completed";
inline constexpr std::string_view INTERRUPTED = "interrupted";

// The longest list "list_downloads" answers.
inline constexpr int MAX_LISTED = 500;

// One row as the front end gets it.
struct DownloadEntry {
    std::string id;
    std::string url;
    std::string filename;
    std::string path;
    std::int64_t total_bytes { 0 };
    std::int64_t received_bytes { 0 };
    std::string state;
    std::int64_t started_at { 0 }; // Unix milliseconds
    bool operator==(DownloadEntry const&) const = default;
};

// {"id","url","filename","path","totalBytes","receivedBytes","state","startedAt"}, in that order.
[[nodiscard]] std::string entry_json(DownloadEntry const&);

// Inserts a row 'in_progress' with 0 received bytes, started now (`now_ms`, Unix milliseconds).
// The caller holds the database lock; on an error the download goes on without a row.
[[nodiscard]] Result<void> record_download(sql::Connection&, std::string const& id, std::string const& workspace_id, std::string const& url,
    std::string const& filename, std::string const& path, std::int64_t total_bytes, std::int64_t now_ms);
// The end of a row: received bytes (and a total at least as large) while still in progress, then
// the state, the bytes and the final path.
[[nodiscard]] Result<void> finish_download_row(sql::Connection&, std::string const& id, std::string_view state, std::int64_t bytes, std::string const& path);

// The workspace's rows, newest first, at most MAX_LISTED; the first unreadable row fails.
[[nodiscard]] Result<std::vector<DownloadEntry>> list_downloads(sql::Connection&, std::string const& workspace_id);
// Deletes rows only; files on disk stay.
[[nodiscard]] Result<void> clear_downloads(sql::Connection&, std::string const& workspace_id);
[[nodiscard]] Result<void> delete_download(sql::Connection&, std::string const& id);

// Hands a downloaded file (or folder) to the system's default application for its type. A missing
// path fails, and so does a program (a regular file with an execute permission, or a desktop
// entry), so opening a download never runs it. Main thread.
[[nodiscard]] Result<void> open_download(shell::Shell&, std::filesystem::path const& path);
// Shows the file selected in the file manager; a missing file fails. Main thread.
[[nodiscard]] Result<void> reveal_download(shell::Shell&, std::filesystem::path const& path);

// Registers "list_downloads", "clear_downloads", "delete_download", "open_download" and
// "reveal_download".
void register_commands(commands::Registry& registry);

} // namespace tovelin::web::downloads
