#pragma once

#include "core/app.h"
#include "core/commands.h"

#include <optional>
#include <string>
#include <string_view>

// Tabs that pages ask for: links and window.open calls that want a new window, the page context
// menu, and the chrome's buttons for a page that stopped answering. Each request names its source
// tab (the tab whose page asked); the new tab goes to that tab's workspace and window.
//
// None of these operations fails: a refusal is silent or only logged. The open operations take the
// database lock only for short reads and never hold it while calling create_tab or switch_tab.
namespace tovelin::tabs {

// Opens the address in a new tab of the source tab's window, after the new-tab storm guard and
// the source tab's own new-tab limit (newtab_tab_guard). Mail
// and telephone addresses go to the system's handler instead, browser-extension pages are
// refused, and a page already open in a non-private tab of the window is focused instead of
// opened twice (a private source tab always gets a new, private, tab).
// Blocks on the main thread's steps: call from a worker-pool task, never from the main thread.
void open_in_new_tab(App&, std::string_view source_tab_id, std::string_view url);

// Opens the address in a new private tab of the source tab's window, after the storm guard and
// the source tab's limit.
// Worker-pool task only.
void open_private_tab_from(App&, std::string_view source_tab_id, std::string_view url);

// Opens "view-source:" + the source tab's address in a new tab of its window (private when the
// source tab is), for web pages only. Worker-pool task only.
void open_view_source_from(App&, std::string_view source_tab_id);

// The id of a non-private tab of the window whose address has the same duplicate key as `url`,
// or none (also when the address has no key or the database cannot be read). Takes the database
// lock itself; the caller must not hold it. Any thread.
[[nodiscard]] std::optional<std::string> find_open_duplicate(App&, std::string_view window_id, std::string_view url);

// The duplicate key of an http(s) address: scheme, "://", lower-cased authority, path without
// trailing "/" (at least "/"), query as written; the fragment is dropped. Search pages and other
// schemes have none. Pure; any thread.
[[nodiscard]] std::optional<std::string> normalize_for_dedupe(std::string_view url);

// Page-side starters: each queues its operation as a task of its own on the worker pool and
// returns at once. Safe from any thread, the main one included.
void start_open_in_new_tab(App&, std::string source_tab_id, std::string url);
void start_open_private_tab_from(App&, std::string source_tab_id, std::string url);
void start_open_view_source_from(App&, std::string source_tab_id);
// Selected text from the page's context menu: trimmed of white space at both ends and turned
// into an address with the search engine of `workspace_id` (the source tab's workspace), then
// opened like any other new tab. Text that is empty once trimmed starts nothing.
void start_search_from(App&, std::string source_tab_id, std::string workspace_id, std::string text);

// Registers "open_in_new_tab" {sourceTabId, url} and "open_private_tab_from" {sourceTabId, url};
// both answer null once their arguments parse.
void register_from_page_commands(commands::Registry& registry);

} // namespace tovelin::tabs
