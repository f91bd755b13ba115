#pragma once

#include "core/app.h"
#include "core/expected.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One pull round of a workspace's calendar link: the bound calendar's events read from the
// provider (incrementally with a sync token when one can be trusted, else over a fixed window),
// then written in one apply. Blocks; called from the sync loop's thread or a worker, never with
// the database guard held.
namespace tovelin::extcal {

// The rows the round changed (0 when it did nothing), or the error text.
[[nodiscard]] Result<std::uint64_t> sync_workspace(App&, std::string const& workspace_id);

// Makes sure the connected account's address is on record (asks the provider when it is not).
void ensure_account_email(App&, std::string const& workspace_id, std::string const& provider, std::string const& token);

// One page of the events list: the page's JSON, or "410:<body>", "events HTTP <status>: <body>"
// (bodies cut at 300 characters), the client's or the JSON reader's text.
[[nodiscard]] Result<nlohmann::json> google_events_page(
    App&, std::string const& token, std::string const& calendar_id, std::vector<std::pair<std::string, std::string>> const& query);

// True when the body reads as a rate-limit refusal ("ratelimit", "rate limit", "quota",
// "usagelimits" or "limitexceeded", any letter case).
[[nodiscard]] bool is_rate_limit_body(std::string_view body);

// The RFC 3339 text of a UTC instant with the offset written "+00:00".
[[nodiscard]] std::string rfc3339_utc(std::int64_t instant);

} // namespace tovelin::extcal
