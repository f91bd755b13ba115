#pragma once

#include "core/app.h"
#include "core/expected.h"
#include "core/http_client.h"
#include "core/sql.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What billing needs of the subsystems above it (the session, the role map of shared workspaces
// and the timer journal), handed to the money object (money/money.h) by start-up.
namespace tovelin::money::billing {

class Services {
public:
    virtual ~Services() = default;
    // The signed-in account id; none when signed out.
    virtual std::optional<std::string> current_account() = 0;
    // A copy of the signed-in session's token; none when signed out. Never logged nor shown.
    virtual std::optional<std::string> session_token() = 0;
    // Sends `request` to the product API's base address followed by `path` (already encoded),
    // through the shared product-API client with its identification headers.
    virtual std::expected<http::Response, http::TransportError> send_product_api(std::string const& path, http::Request request) = 0;
    // The user's role in a workspace shared with them; none for their own workspaces and before
    // the role map is filled.
    virtual std::optional<std::string> member_role_of(std::string_view workspace_id) = 0;
    virtual bool member_roles_loaded() = 0;
    // Nothing when the user may change the rate bands and expenses of the workspace (their own
    // always; a shared one by their role there), else the sentence the user sees. The database
    // lock is held by the caller.
    virtual Result<void> check_money_write(sql::Connection&, std::string_view workspace_id) = 0;
    // True once the timer journal is open for the App; the four journal calls below need it.
    virtual bool timer_available() = 0;
    // Stamps the unstamped entries of every (workspace, category) pair that start in [start, end);
    // answers the number stamped. Takes the timer's lock.
    virtual Result<std::int64_t> mark_segments_invoiced(std::vector<std::string> const& category_ids,
        std::vector<std::string> const& workspace_ids, std::int64_t start, std::int64_t end, std::string const& invoice_id)
        = 0;
    // Lifts every stamp of the invoice; answers the number lifted. Takes the timer's lock.
    virtual Result<std::int64_t> unmark_segments_invoiced(std::string const& invoice_id) = 0;
    // Lifts the stamps in the workspaces that point at none of the held invoices (every stamp
    // there when none is held); rows changed. Takes the timer's lock.
    virtual Result<std::int64_t> unmark_segments_orphaned(std::vector<std::string> const& workspace_ids, std::vector<std::string> const& held_invoice_ids) = 0;
    // Lifts the invoice's stamps outside the workspaces; rows changed. Takes the timer's lock.
    virtual Result<std::int64_t> unmark_segments_invoiced_outside(std::string const& invoice_id, std::vector<std::string> const& workspace_ids) = 0;
};

// The services the App's money object was given.
[[nodiscard]] Services& services(App&);

// Asks the App's services before a command changes a workspace's rate bands or expenses; an
// empty id (the account's own default sheet) needs no asking. The database lock is held.
[[nodiscard]] Result<void> check_money_write(App&, sql::Connection&, std::string_view workspace_id);

} // namespace tovelin::money::billing
