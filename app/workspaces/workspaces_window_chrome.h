#pragma once

#include "core/app.h"

#include <optional>
#include <string>
#include <string_view>

// The chrome height each window's toolbar reported and which toolbars are expanded, per App. Memory only:
// every run starts with no heights and nothing expanded. Keys are window labels ("ws_<s>" or a
// torn-off window's label). Any thread; each table has its own mutex, held for one lookup.
namespace tovelin::workspaces {

[[nodiscard]] std::optional<double> measured_chrome(App&, std::string_view window_label);
// Records max(height, 0), replacing the label's earlier height.
void set_measured_chrome(App&, std::string_view window_label, double height);
[[nodiscard]] bool chrome_expanded(App&, std::string_view window_label);
void note_chrome_expanded(App&, std::string_view window_label, bool expanded);

} // namespace tovelin::workspaces
