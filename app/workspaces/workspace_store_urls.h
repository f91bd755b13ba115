#pragma once

#include "core/app.h"
#include "core/expected.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Small text functions over web addresses shared by the workspace, tab and webview code.
// Everything here is pure (no state, no lock, never fails) unless its comment says otherwise,
// and may be called from any thread.
namespace tovelin::workspaces {

// The address a tab falls back to when nothing better is known.
inline constexpr std::string_view NEWTAB_URL = "tovelin://newtab";

// The domain whose web applications carry the signed-in account's index as ".../u/<n>/...".
inline constexpr std::string_view GOOGLE_APP_DOMAIN = "google.com";

// The front-end page for an internal address "tovelin://<page>[/...][?query]":
// "index.html?view=<page>&ws=<workspace id>" plus "&<query>" when the query is not empty;
// none for any other address or an unknown page.
[[nodiscard]] std::optional<std::string> internal_app_url(std::string_view address, std::string_view workspace_id);

// The address without the single-use sign-in parameters (login_hint, sso_reload, session_state,
// sso_nonce, id_token_hint). Returns the input text itself when nothing is dropped or it does
// not parse, so the common address is never re-serialised.
[[nodiscard]] std::string sanitize_persisted_url(std::string_view address);

// "<scheme>://<authority>" of an http or https address, exactly as written (case and port kept);
// none for other schemes or an empty authority.
[[nodiscard]] std::optional<std::string> origin_of(std::string_view address);

// The coarse origin and path that navigation-stall reports may carry: the URL's origin
// ("null" when opaque) and at most the first two non-empty path segments; two empty texts when
// the address does not parse. Query and fragment never appear.
[[nodiscard]] std::pair<std::string, std::string> stall_origin_path(std::string_view address);

// The account index of an address on the Google web-application domain ("/mail/u/1/" -> 1).
[[nodiscard]] std::optional<std::uint32_t> google_account_index(std::string_view address);
// The distinct indexes found in the addresses, ascending.
[[nodiscard]] std::vector<std::uint32_t> google_account_facts(std::vector<std::string> const& addresses);

// The address each tab of the App stored before its latest main-frame change. Navigation
// bookkeeping writes entries; the download restore reads them. Entries are replaced, never
// removed. Take the mutex only to copy or replace one entry, never while waiting for the
// database lock.
struct PrevTabUrls {
    std::mutex mutex;
    std::unordered_map<std::string, std::string> by_tab;
};
[[nodiscard]] PrevTabUrls& PREV_TAB_URL(App&);

// The parts of a parsed URL. `host` keeps the brackets of an IPv6 literal; `port` is present
// only when the address names one; `query` and `fragment` are present when the address has
// "?" or "#" (possibly empty).
struct UrlParts {
    std::string scheme; // lower case
    std::optional<std::string> user;
    std::optional<std::string> host;
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// Parses an absolute address of any scheme written with "://"; none when it does not parse.
[[nodiscard]] std::optional<UrlParts> parse_url(std::string_view address);
// The same, or the parser's reason for refusing the address.
[[nodiscard]] Result<UrlParts> parse_url_or_error(std::string_view address);

// The name and value pairs of a query in the form encoding ("+" is a space, percent escapes
// decoded to bytes, empty pieces skipped).
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parse_form_query(std::string_view query);
// The pairs written back in the form encoding.
[[nodiscard]] std::string serialize_form_query(std::vector<std::pair<std::string, std::string>> const& pairs);

} // namespace tovelin::workspaces
