#pragma once

#include "core/commands.h"
#include "core/db_handle.h"
#include "core/expected.h"
#include "core/sql.h"

#include <optional>
#include <string>
#include <string_view>

// Which site a web address belongs to, and the per-site switch that turns automatic filling off.
namespace tovelin::vault {

// The registrable domain of an http(s) address (origin or full URL), lower-cased; none for any
// other address or an empty host. Saving, matching and filling all key credentials by it. It
// follows the public suffix list, so two registrants under one public suffix (two sites of
// github.io, two companies under gov.au) are two sites. A host with nothing registrable under a
// suffix (localhost, a suffix itself) and an IP address are each a site of their own.
[[nodiscard]] std::optional<std::string> origin_domain(std::string_view address);

// The site two saved logins are told apart by when an import or a clean-up looks for copies: the
// registrable domain, except that a machine (an address literal, or a name with nothing
// registrable such as localhost) keeps a port other than the scheme's own, since each port of one
// machine is a service of its own (127.0.0.1:3000 and :4000 are two local sites, and the same
// user name and password on both are two logins). An address with no site is itself.
[[nodiscard]] std::string login_site(std::string_view address);

// Whether a credential saved for `stored` may serve the page at `page`: always the same scheme and
// port (the scheme's own when none is written), and the same host or, across hosts, the same
// registrable domain. An IP address (v4 or v6) or a name with nothing registrable (localhost, a
// single label) matches only itself: each port and each address of a machine is its own service.
// A page served over http never gets what an https site saved.
[[nodiscard]] bool same_site(std::string_view stored, std::string_view page);

// "autofill_off.<workspace>.<origin>", the origin trimmed, its trailing "/"s removed and its ASCII
// capitals lowered; the workspace id goes in as given.
[[nodiscard]] std::string autofill_off_key(std::string_view workspace_id, std::string_view origin);

// True exactly when the site's switch row holds "1"; no row or a failed read is false. The
// caller holds the database lock.
[[nodiscard]] bool autofill_site_off_with(sql::Connection& connection, std::string_view workspace_id, std::string_view origin);

// Command bodies: each takes the database lock.
[[nodiscard]] Result<bool> autofill_site_off(DbState& state, std::string_view workspace_id, std::string_view origin);
[[nodiscard]] Result<void> set_autofill_site_off(DbState& state, std::string_view workspace_id, std::string_view origin, bool off);

// Registers "autofill_site_off" and "set_autofill_site_off".
void register_site_commands(commands::Registry& registry);

} // namespace tovelin::vault
