#pragma once

#include "core/app.h"
#include "core/expected.h"

#include <optional>
#include <string_view>

// The toolbar's zoom commands on a window's active tab.
namespace tovelin::windows {

// Applies the factor to the group's active tab, stores it for that tab's site, logs and emits
// "zoom-changed-<group>". Main thread.
void apply_zoom_factor(App&, std::string_view group, double factor);

// "in", "out" (or any other text) or "reset" on the active tab of `window_id`, else of the
// workspace's own window. Never fails.
void zoom_active_tab(App&, std::string_view workspace_id, std::optional<std::string> const& window_id, std::string_view action);
// The stored factor for the URL's site; 1.0 without an origin. Fails only on a poisoned lock.
[[nodiscard]] Result<double> get_url_zoom(App&, std::string_view workspace_id, std::string_view url);

} // namespace tovelin::windows
