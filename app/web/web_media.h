#pragma once

#include "core/app.h"
#include "core/expected.h"

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// Which tabs use the camera or the microphone right now, built from the pages' "tvmedia" reports.
// Every change is announced to all windows as "media-capture-changed" with the list of captures.
// The list lives in memory for the run.
namespace tovelin::media {

// One capturing tab as the front end sees it.
struct MediaEntry {
    std::string tab_id;
    std::string group;        // the tab's window (`window_id` of `tabs`)
    std::string workspace_id; // the owning workspace (a torn-off window's own workspace)
    bool cam { false };
    bool mic { false };
    std::int64_t since { 0 }; // first report, Unix milliseconds
    bool operator==(MediaEntry const&) const = default;
};

// The list as the front end gets it: [{"tabId", "group", "workspaceId", "cam", "mic", "since"}].
[[nodiscard]] nlohmann::json to_json(std::vector<MediaEntry> const&);

// A page's report for the tab view `label`. Main thread.
void note_page_message(App&, std::string const& label, std::string const& tab_id, bool cam, bool mic);
// The live captures whose tab and window are known; entries whose view is gone are dropped.
[[nodiscard]] std::vector<MediaEntry> snapshot(App&);
// Asks the tab's page to stop every capture track; the page's own report then clears the entry.
// Success when the tab has no live capture or no view. Main thread.
[[nodiscard]] Result<void> media_turn_off(App&, std::string const& tab_id);
// Whether the tab view has a live capture (keeps it awake). Any thread.
[[nodiscard]] bool is_capturing(std::string const& label);
// Whether any capture is live. Any thread.
[[nodiscard]] bool any_capturing();
// The tab was closed: its entry goes and the change is announced.
void on_tab_closed(App&, std::string const& tab_id);
// A window closed: announces at once and again 800 ms later, when its views are gone.
void on_window_teardown(App&);

// Registers "media_state" and "media_turn_off".
void register_commands();

} // namespace tovelin::media
