#pragma once

#include "core/app.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// A tab whose web-content process died: the crash page in its place, counted per tab, and the
// page's requests to reload or to repair the workspace's web storage.
namespace tovelin::web {

using CrashClock = std::chrono::steady_clock;

// The engine lost the content process behind a view: a tab gets the crash page (with the repair
// button from its second crash within 600 s of the previous one); other views are left alone.
void on_process_terminated(App&, std::string const& label);
// Counts one crash of a tab at `now` (default: the App's clock) and answers its new count; entries whose last crash is 600 s
// or more old are forgotten first.
std::uint32_t note_render_crash(App&, std::string const& tab_id);
std::uint32_t note_render_crash(App&, std::string const& tab_id, CrashClock::time_point now);
// The tab's current count, 0 without one.
[[nodiscard]] std::uint32_t render_crash_count(App&, std::string_view tab_id);

// The crash page's "Reload page": loads the tab's stored address again when it is a web page or
// one of the program's own pages.
void crash_reload(App&, std::string const& tab_id);

// A page called window.close(). Tabs are never closed by their pages; a popup window is asked to
// close unless it showed a print dialog less than 120 s ago.
void on_did_close(App&, std::string const& label);

// The host shown on the crash page: the part after "://" up to "/", "?" or "#"; "" without one.
[[nodiscard]] std::string crash_host(std::string_view url);
// The crash page for `host` (shown escaped; none when empty) after `count` crashes.
[[nodiscard]] std::string crash_page_html(std::string_view host, std::uint32_t count);

} // namespace tovelin::web
