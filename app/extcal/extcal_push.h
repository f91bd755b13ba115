#pragma once

#include "core/app.h"
#include "core/expected.h"
#include "core/http_client.h"
#include "extcal/extcal_graph_lookup.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

// One push round of a workspace's calendar link: what this device owes the bound provider
// calendar, sent in a fixed order (queued deletes, consented changes to imported events, exports
// of entries made here), each existing event checked at the provider first. Blocks; called from
// the sync loop's thread or the sync-now command's task, never with the database guard held.
namespace tovelin::extcal {

// The changes the round made at the provider or to local rows (0 when it did nothing, was
// skipped by the round gate or the cooldown, or the link is not connected), or the error text.
[[nodiscard]] Result<std::uint64_t> push_workspace(App&, std::string const& workspace_id);

// The check of one Google event before a write: GET "<event URL>?fields=status,organizer,attendees".
[[nodiscard]] SendCheck google_event_check(http::Client const& client, std::string const& token, std::string const& event_url);

// `extcal_sync_now`'s work: a push round, then a pull round, of the workspace. The sum of both
// counts, or the pull's error text (a failed push is logged and counts 0).
[[nodiscard]] Result<std::uint64_t> sync_now(App&, std::string const& workspace_id);

} // namespace tovelin::extcal
