#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"

#include "shell.h"

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// Which tabs use the camera or the microphone right now, built from the web engine's own capture
// state of each tab view (a screen capture counts as the camera). What a page posts about its
// capture changes nothing: a page could claim a capture that does not exist or hide one that does.
// Every change is announced to all windows as "media-capture-changed" with the list of captures.
// The list lives in memory for the run.
namespace tovelin::web::media {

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

// The engine's capture state of the view `label` changed; views that are not tabs are ignored.
// Main thread.
void on_capture_changed(App&, std::string const& label, shell::CaptureState const& state);
// The live captures whose tab and window are known; entries whose view is gone are dropped.
[[nodiscard]] std::vector<MediaEntry> snapshot(App&);
// Has the engine end every capture of the tab's page; the engine's new state then clears the
// entry. Success when the tab has no live capture or no view. Main thread.
[[nodiscard]] Result<void> media_turn_off(App&, std::string const& tab_id);
// Whether the tab view has a live capture (keeps it awake). Any thread.
[[nodiscard]] bool is_capturing(App&, std::string const& label);
// Whether any capture is live. Any thread.
[[nodiscard]] bool any_capturing(App&);
// The tab was closed: its entry goes and the change is announced.
void on_tab_closed(App&, std::string const& tab_id);
// A window closed: announces at once and again 800 ms later on the App's clock, when its views
// are gone.
void on_window_teardown(App&);

// Registers "media_state" and "media_turn_off".
void register_commands(commands::Registry& registry);

} // namespace tovelin::web::media
