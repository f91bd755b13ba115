#pragma once

#include "core/app.h"

#include <string_view>

namespace tovelin::tabs {

// Called when a tab's web view begins a download: the navigation that turned into the download
// had already stored the download's address as the tab's; put the previous address back (or
// "tovelin://newtab" when none was recorded) and announce the tab's window. Does nothing when
// the tab's stored address is not the download's. Takes the database lock itself; main thread.
void restore_url_after_download(App&, std::string_view tab_id, std::string_view download_url);

} // namespace tovelin::tabs
