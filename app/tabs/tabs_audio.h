#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"

#include <string>
#include <string_view>
#include <vector>

// Tabs whose pages make sound, and the user's mute switch of a tab. The audible list lives only in
// memory (AUDIBLE); the muted flag is the row's is_muted.
namespace tovelin::tabs {

// A page reported sound (`on`) or silence. A change announces the tab's window and the workspaces
// making sound ("audio-workspaces-changed"); a report that changes nothing announces nothing.
void set_tab_audible(App&, std::string const& tab_id, bool on);

// Any page reports sound, muted or not.
[[nodiscard]] bool any_audible(App&);

// Workspaces with at least one audible tab that is not muted, in the order of their first such
// tab in the audible list. Ids of tabs without a row leave the audible list.
[[nodiscard]] std::vector<std::string> audio_rollup(App&);

// What muting and unmuting run in the live page: its media elements follow the switch, and the
// ones muted by the person carry "data-tovelin-tab-muted", which the page's audio script still
// counts as playing.
inline constexpr char const* MUTE_ELEMENTS_SCRIPT
    = "document.querySelectorAll('audio,video').forEach(function(m){m.muted=true;m.setAttribute('data-tovelin-tab-muted','');})";
inline constexpr char const* UNMUTE_ELEMENTS_SCRIPT
    = "document.querySelectorAll('audio,video').forEach(function(m){m.muted=false;m.removeAttribute('data-tovelin-tab-muted');})";

// Stores the flag, mutes or unmutes the live page, announces the window and the roll-up.
[[nodiscard]] Result<void> set_tab_muted(App&, std::string_view tab_id, bool muted);

// "audio_state", "set_tab_muted".
void register_audio_commands(commands::Registry& registry);

} // namespace tovelin::tabs
