#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/expected.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The e-mails filed against contacts, and the tray of those that matched no contact.
namespace tovelin::contacts {

// The 13 columns every read of a filed e-mail selects, in the order row_cem reads them.
inline constexpr char const* EMAIL_COLUMNS
    = "id, workspace_id, contact_id, server_mail_id, direction, from_addr, to_addrs, cc_addrs, subject, body_text, attachments, sent_at, "
      "created_at";

// One row of the e-mail columns as the record the front end reads, keys in their fixed order.
[[nodiscard]] Result<nlohmann::ordered_json> row_cem(sql::Statement const& row);

// The 200 newest tray rows, newest first; each says in `heldBack` why it was not filed against a
// contact it names (the user may not file e-mails in that contact's workspace), else null.
[[nodiscard]] Result<nlohmann::ordered_json> mail_tray(App&, DbState&);
// The 500 newest e-mails filed against the contact, newest first.
[[nodiscard]] Result<nlohmann::ordered_json> mail_timeline(DbState&, std::string const& contact_id);
// Contact id to the time of its latest filed e-mail in the workspace.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::int64_t>>> mail_last_emailed(DbState&, std::string const& workspace_id);
[[nodiscard]] Result<void> mail_tray_file(App&, std::string const& id, std::string const& contact_id);
[[nodiscard]] Result<void> mail_tray_discard(App&, std::string const& id);
// Files every tray row that names the address (as sender, or as one whole recipient entry) onto the
// contact. Takes the database lock itself; failures only mean nothing was filed.
void match_tray_for_contact(App&, std::string const& contact_id, std::string const& email, std::string const& workspace_id);
struct TrayMatch {
    std::string contact_id;
    std::string email;
    std::string workspace_id;
};
// The same for each contact in turn (a tray row naming two of them goes to the first), under one
// hold of the database lock: a batch of saves takes it once, not once a contact.
void match_tray_for_contacts(App&, std::vector<TrayMatch> const& contacts);

} // namespace tovelin::contacts
