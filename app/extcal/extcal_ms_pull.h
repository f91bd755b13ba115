#pragma once

#include "core/app.h"
#include "core/expected.h"
#include "core/http_client.h"
#include "extcal/extcal_ms_items.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One pull round of a workspace linked to an Outlook calendar: the calendar view of a fixed
// window read through the Graph delta (from the stored delta link when the markers allow), the
// instances of the series it needs, the masters' details its occurrences lack, one guarded write,
// and then the removal confirmation: no row is deleted until Graph confirms, id by id in
// `$batch` lookups, that its event is gone, and only while the link is still the same.
// Entered from `sync_workspace` under its round gate; blocks, never with the database guard held.
namespace tovelin::extcal {

// The applied count, or the error text.
[[nodiscard]] Result<std::uint64_t> ms_sync_workspace(
    App&, std::string const& workspace_id, std::string const& calendar_id, std::optional<std::string> const& stored_cursor, std::string const& token);

// Every instance of one series in the window, or "instances HTTP <status>: <200 chars>" / the
// client's or the JSON reader's text.
[[nodiscard]] Result<std::vector<nlohmann::json>> ms_series_instances(http::Client const& client, std::string const& graph, MsWindow window,
    std::string const& token, std::string const& calendar_id, std::string const& series_id);

} // namespace tovelin::extcal
