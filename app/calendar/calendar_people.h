#pragma once

#include "calendar/calendar_entries.h"

// Entries teammates address to the user (invitations and assignments), the booking widgets kept
// on the product API, and each entry's activity log.
namespace tovelin::calendar {

struct InviteInfo {
    std::string id;
    std::string title;
    OptInt start_unix;
    bool all_day { false };
    bool away { false };
    OptText workspace_id;
    OptText created_by;
};

[[nodiscard]] Result<std::vector<InviteInfo>> pending_invites(sql::Connection&, std::string const& account);
[[nodiscard]] Result<std::vector<InviteInfo>> list_invites(App&);
// After every sync pull: acknowledges and alerts the entries newly addressed to the user.
void scan_new_invites(App&);
[[nodiscard]] Result<void> respond_invite(App&, std::string const& id, bool accept);

// Relays one request under "/v1/booking-widgets" with the session; the reply's JSON.
[[nodiscard]] Result<nlohmann::json> booking_request(App&, std::string_view method, std::string const& path, std::optional<nlohmann::json> const& body);
// The widget's path, its id percent-encoded as one path segment.
[[nodiscard]] std::string booking_widget_path(std::string_view id);
// The base web address of the public booking pages, a setting of the deployment: the variable
// TOVELIN_BOOKING_BASE, else the device setting "booking.base", else the build's TOVELIN_BOOKING_URL;
// without trailing slashes.
[[nodiscard]] std::string booking_base(App&);

// Appends one line (kind "auto" or "note") inside the caller's hold of the lock; answers the
// database's error.
[[nodiscard]] Result<void> write_entry_log(
    sql::Connection&, std::string_view entry_id, std::string_view kind, std::string_view text, std::int64_t now);
[[nodiscard]] Result<void> add_entry_log(App&, std::string const& entry_id, std::string const& text);
[[nodiscard]] Result<nlohmann::ordered_json> list_entry_log(App&, std::string const& entry_id);

} // namespace tovelin::calendar
