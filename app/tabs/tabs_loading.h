#pragma once

#include "core/app.h"

#include <string_view>

namespace tovelin::tabs {

// Emits "tab-loading-<window>" {tabId, loading} for the tab's window; a torn-off window's toolbar
// also hears it by script. Nothing when the tab has no row. Any thread.
void emit_tab_loading(App&, std::string_view tab_id, bool loading);

} // namespace tovelin::tabs
