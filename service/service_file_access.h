#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

struct sqlite3;

// Whose files a request of the files API reaches. A workspace shared with the caller is reached in
// its owner's store, at the caller's files level there: an admin reads and writes, any other
// role as the owner set the level ("rw" or a level never set: read and write; "read": read only;
// "none": nothing). Anything else is the caller's own store.
namespace tovelin::service {

class FileAccess {
public:
    // `teams_db`: the database that holds the memberships.
    explicit FileAccess(std::filesystem::path const& teams_db);
    ~FileAccess();
    FileAccess(FileAccess const&) = delete;
    FileAccess& operator=(FileAccess const&) = delete;

    struct Reach {
        std::string owner; // whose store
        bool writes { true };
    };
    // None when the caller may not reach the workspace's files at all.
    [[nodiscard]] std::optional<Reach> reach(std::string const& account, std::optional<std::string> const& workspace);

private:
    std::optional<std::string> first_text(char const* sql, std::string const& first, std::string const& second);

    std::mutex m_mutex; // guards m_db
    sqlite3* m_db { nullptr };
};

} // namespace tovelin::service
