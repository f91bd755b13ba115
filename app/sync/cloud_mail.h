#pragma once

#include "core/app.h"
#include "core/expected.h"
#include "core/sql.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The mail-in inbox: e-mails waiting at the account's mail-in address are fetched at most once a
// minute, filed against the contacts they concern (or into the tray of unfiled mail) and
// acknowledged.
namespace tovelin::sync::mail {

struct InboxEmail {
    std::string id;
    std::string from;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::optional<std::string> subject;
    std::optional<std::string> text;
    std::optional<std::string> sent_at; // RFC 3339
    nlohmann::json attachments;
};

// The inbox reply: {"emails":[…]}; one e-mail without a text `id` or `from` fails the whole reply.
[[nodiscard]] Result<std::vector<InboxEmail>> read_inbox(std::string const& body);

// Files one e-mail into `contact_emails`: one row per contact whose address is a counterpart
// ("cem-{id}-{contact}"), else one tray row ("cem-{id}-tray"); a row already there adds nothing.
// Answers (filed, trayed) rows added, or the database's message. Lock held by the caller.
[[nodiscard]] Result<std::pair<std::uint32_t, std::uint32_t>> ingest_one(sql::Connection&, InboxEmail const& email,
    std::set<std::string> const& own, std::string const& mail_domain, std::int64_t filed_at);

// GET inbox, GET address, file under the lock, POST ack. (filed, trayed) or the error text
// ("disabled" for a 503, "auth401" for a 401, "inbox HTTP {n}", "error sending request: …").
[[nodiscard]] Result<std::pair<std::uint32_t, std::uint32_t>> mail_poll(App&, std::string const& token);

// The cycle's last step: polls when the gate allows, logs the outcome and tells the front end.
void mail_tick(App&, std::string const& token);

} // namespace tovelin::sync::mail
