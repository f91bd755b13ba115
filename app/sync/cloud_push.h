#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/expected.h"
#include "core/sql.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The outbox push: queued local changes go to "/v1/sync/push" as whole rows, in batches.
namespace tovelin::sync {

class SyncSession;

inline constexpr int PUSH_BATCH = 500;

// Sends every due queued change; answers how many were sent, or the failure's message
// ("auth401: …", "upgrade426: …", "push failed: HTTP {n}", "error sending request for url (…)",
// or a database error). Without a session it answers 0 and touches nothing. Blocks: call it off
// the main thread.
[[nodiscard]] Result<std::uint64_t> sync_push(App& app, DbState& db, SyncSession& session);

// The row of `table` whose `key_column` equals `id`, keyed by column name (provider columns of
// calendar entries left out); none when there is no such row. Lock held by the caller.
[[nodiscard]] Result<std::optional<nlohmann::json>> row_payload(
    sql::Connection&, std::string_view table, std::string_view key_column, std::string_view id);

} // namespace tovelin::sync
