#pragma once

#include "core/expected.h"
#include "core/http_client.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovelin {
class App;
}

// What billing needs of the modules above it (the session, the role map of shared workspaces and
// the timer journal). Start-up installs them into each App; an entry left empty reads as signed
// out, roles not loaded, or no timer.
namespace tovelin::billing {

struct Services {
    // The signed-in account id; none when signed out.
    std::function<std::optional<std::string>(App&)> current_account;
    // A copy of the signed-in session's token; none when signed out. Never logged nor shown.
    std::function<std::optional<std::string>(App&)> session_token;
    // Sends `request` to the product API's base address followed by `path` (already encoded),
    // through the shared product-API client with its identification headers.
    std::function<std::expected<http::Response, http::TransportError>(App&, std::string const& path, http::Request)> send_product_api;
    // The user's role in a workspace shared with them; none for their own workspaces and before
    // the role map is filled.
    std::function<std::optional<std::string>(App&, std::string_view workspace_id)> member_role_of;
    std::function<bool(App&)> member_roles_loaded;
    // True once the timer journal is open for the App.
    std::function<bool(App&)> timer_available;
    // Stamps the unstamped entries of every (workspace, category) pair that start in [start, end);
    // answers the number stamped. Takes the timer's lock.
    std::function<Result<std::int64_t>(App&, std::vector<std::string> const& category_ids, std::vector<std::string> const& workspace_ids,
        std::int64_t start, std::int64_t end, std::string const& invoice_id)>
        mark_segments_invoiced;
    // Lifts every stamp of the invoice; answers the number lifted. Takes the timer's lock.
    std::function<Result<std::int64_t>(App&, std::string const& invoice_id)> unmark_segments_invoiced;
    // Lifts the stamps in the workspaces that point at none of the held invoices (every stamp
    // there when none is held); rows changed. Takes the timer's lock.
    std::function<Result<std::int64_t>(
        App&, std::vector<std::string> const& workspace_ids, std::vector<std::string> const& held_invoice_ids)>
        unmark_segments_orphaned;
    // Lifts the invoice's stamps outside the workspaces; rows changed. Takes the timer's lock.
    std::function<Result<std::int64_t>(App&, std::string const& invoice_id, std::vector<std::string> const& workspace_ids)>
        unmark_segments_invoiced_outside;
};

void install_services(App&, Services);
[[nodiscard]] Services services(App&);

} // namespace tovelin::billing
