#pragma once

#include "core/app.h"
#include "core/expected.h"

#include <nlohmann/json.hpp>

#include <chrono>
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

// How many pulled items one slice of an apply writes at most (fewer once it has held the lock 16
// ms): each slice is one transaction under one take of the database lock, handed to waiting
// commands between slices.
inline constexpr std::size_t APPLY_SLICE_ITEMS = 100;
inline constexpr auto APPLY_SLICE_HOLD = std::chrono::milliseconds(16);
// A waiting reader runs within microseconds of the lock's release; this bounds the wait between two
// slices for one that never comes.
inline constexpr auto APPLY_LET_IN_AT_MOST = std::chrono::milliseconds(100);

// Writes a Google round's items as `apply_google_events` does, its events and series first and
// their changed and cancelled occurrences after, a slice at a time. Before each slice it checks
// again that the database is the one the apply began in and that the workspace is still linked to
// `calendar_id`: a sign-out, a disconnect or another calendar chosen meanwhile stops it, with the
// slices before kept (each is whole). Adds the rows changed to `applied` and the series whose
// instances must be read to `series`.
[[nodiscard]] Result<void> apply_google_pull(App&, std::string const& workspace_id, std::string const& calendar_id, nlohmann::json const& items,
    std::uint64_t& applied, std::vector<std::string>& series);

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
