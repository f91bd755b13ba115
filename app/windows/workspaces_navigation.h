#pragma once

#include "core/app.h"

#include <optional>
#include <string>
#include <string_view>

// Keeps a tab's row in step with its web view: the stored address and provisional title, the
// address before the latest change, the site's zoom and the window's toolbar. Nothing here
// reports a failure to its caller.
namespace tovelin::windows {

// A provisional http(s) navigation of the tab's main frame; an address that does not parse is
// ignored. Any thread: what touches the tab's view or the menu is done on the main thread.
void note_navigation_start(App&, std::string_view workspace_id, std::string_view tab_id, std::string_view address);
// The tab's main frame is at a new address. The application's own addresses ("tovelin:",
// "tovelin-app:") are never recorded from a navigation. Any thread, as above.
void note_main_frame_url(App&, std::string_view workspace_id, std::string_view tab_id, std::string_view address, bool is_private);

// The tab's load failed and shows the error page instead: the visit its start recorded is removed.
void forget_failed_visit(App&, std::string_view tab_id);
[[nodiscard]] std::optional<std::string> tab_url(App&, std::string_view tab_id);
[[nodiscard]] std::optional<std::string> tab_group(App&, std::string_view tab_id);

} // namespace tovelin::windows
