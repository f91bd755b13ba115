#pragma once

#include "core/app.h"

#include <optional>
#include <string>
#include <string_view>

// Typed text to an address, search addresses and the addresses with a meaning of their own.
namespace tovelin::tabs {

// Base addresses of the search services (scheme and host, no trailing "/").
inline constexpr std::string_view GOOGLE_BASE = "https://www.google.com";
inline constexpr std::string_view BING_BASE = "https://www.bing.com";
inline constexpr std::string_view DUCKDUCKGO_BASE = "https://duckduckgo.com";
inline constexpr std::string_view ECOSIA_BASE = "https://www.ecosia.org";

// Text with "http://", "https://" or "tovelin://" (exact case) passes unchanged; a host on this
// machine or the local network gets "http://", other text with a "." and no space "https://";
// anything else becomes a search with `engine` ("bing", "duckduckgo", "ecosia", else Google).
// Pure; any thread.
[[nodiscard]] std::string normalize_url(std::string_view text, std::string_view engine);

// Form encoding byte by byte: letters, digits and "-._~" stay, space is "+", the rest "%XX".
[[nodiscard]] std::string urlencoding(std::string_view text);

// The search address of the engine for the text.
[[nodiscard]] std::string search_url(std::string_view engine, std::string_view text);

// True when `host` (already lower case, no brackets) names this machine or the local network.
[[nodiscard]] bool is_local_host(std::string_view host);

// The fixed tab title of an internal page ("tovelin://calendar/?x" -> "Calendar"), or none.
[[nodiscard]] std::optional<std::string> internal_tab_title(std::string_view address);

// True for "chrome://crash", "chrome://kill", "edge://crash" and "edge://kill" with any
// number of trailing "/".
[[nodiscard]] bool is_crash_debug_url(std::string_view address);

// The search engine of a window (a workspace id or a torn-off window's label): the workspace's
// own choice, else the setting "default_search_engine", else "google". Takes the database lock
// itself; the caller must not hold it.
[[nodiscard]] std::string search_engine_for(App&, std::string_view window_id);

// True when the tab's stored address is an internal page. Takes the database lock itself.
[[nodiscard]] bool tab_is_internal(App&, std::string_view tab_id);

} // namespace tovelin::tabs
