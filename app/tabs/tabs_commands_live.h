#pragma once

#include "tabs/tabs_commands_views.h"

#include <memory>

namespace tovelin::tabs {

// The port over the window groups, the live-view set and the placement of tab views.
[[nodiscard]] std::shared_ptr<TabViewPort> live_tab_views();

} // namespace tovelin::tabs
