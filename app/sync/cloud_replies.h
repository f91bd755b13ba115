#pragma once

#include "core/expected.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The records of the sync endpoints' replies: the strict reader of a pull page, and the refusals of
// a push reply that may clear later.
namespace tovelin::sync {

// One changed record of a pull page.
struct PullChange {
    std::string collection;
    std::string id;
    bool deleted { false };
    nlohmann::json payload; // as received; objects keep their members ordered by name
    std::optional<std::int64_t> updated_at; // Unix milliseconds
    std::optional<std::string> workspace_id; // the workspace the service stores it under
    std::optional<std::string> author_id; // the account that stored it
};

// One page of a pull reply.
struct PullResp {
    std::vector<PullChange> changes;
    std::int64_t cursor { 0 };
    bool has_more { false };
    std::optional<std::int64_t> server_max_seq;
    // Changes of the wrong shape left out of `changes`, as "collection id: why".
    std::vector<std::string> passed_over;
};

// Reads a whole pull reply body. Unknown members are dropped; a change with a missing, repeated
// or mistyped field is left out and named in `passed_over` (the rest of the page stands); a
// mistyped field of the page itself, text that is no JSON, text after the reply or nesting beyond
// 127 levels fails the whole page with a message ending " at line {line} column {column}".
// Nothing of a faulty page is returned.
[[nodiscard]] Result<PullResp> read_pull_reply(std::string_view body);

// The (id, reason) pairs of a push reply that name rows of "time_segments" (or no collection)
// refused for a reason that can clear later, then those listed as stale. Never fails.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> refused_for_retry(nlohmann::json const& reply);

} // namespace tovelin::sync
