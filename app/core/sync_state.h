#pragma once

#include "core/expected.h"
#include "core/sql.h"

#include <optional>
#include <string>
#include <string_view>

// The account database's key/value store `sync_state` and the sync control row.
namespace tovelin::sync_state {

// Creates `sync_state` and `sync_ctl` (one row, applying 0) if missing.
[[nodiscard]] Result<void> init_sync_state(sql::Connection&);
// The value under `key`; none when there is no row or it is null; the database error otherwise
// (also when the table does not exist).
[[nodiscard]] Result<std::optional<std::string>> get_state(sql::Connection&, std::string_view key);
[[nodiscard]] Result<void> set_state(sql::Connection&, std::string_view key, std::string_view value);
[[nodiscard]] Result<void> delete_state(sql::Connection&, std::string_view key);

// Sets `sync_ctl.applying` for the guard's lifetime so writes are not queued for the cloud.
class Applying {
public:
    explicit Applying(sql::Connection&);
    ~Applying();
    Applying(Applying const&) = delete;
    Applying& operator=(Applying const&) = delete;

private:
    sql::Connection& m_connection;
    bool m_set { false };
};

} // namespace tovelin::sync_state
