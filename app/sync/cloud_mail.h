#pragma once

#include "core/app.h"
#include "core/expected.h"
#include "core/sql.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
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

// One e-mail of the reply that cannot be filed: its id (its place in the list, "#3", when it has
// none) and why.
struct SkippedEmail {
    std::string name;
    std::string reason;
};

// The inbox reply read element by element: the e-mails that read whole, and those that did not
// (no text `id` or `from`, a field of the wrong type), so one broken e-mail never holds back the
// others.
struct Inbox {
    std::vector<InboxEmail> emails;
    std::vector<SkippedEmail> skipped;
};

// The inbox reply: {"emails":[…]}. Fails only when the reply as a whole is unreadable.
[[nodiscard]] Result<Inbox> read_inbox(std::string const& body);

// Whether the user may file e-mails against the contacts of a workspace.
using MayFile = std::function<bool(std::string const& workspace_id)>;

// Files one e-mail into `contact_emails`: one row per contact whose address is a counterpart
// ("cem-{id}-{contact}") in a workspace `may_file` allows (or in none), else one tray row
// ("cem-{id}-tray"), where the tray tells why it was not filed; a row already there adds nothing.
// Answers (filed, trayed) rows added, or the database's message. Lock held by the caller.
[[nodiscard]] Result<std::pair<std::uint32_t, std::uint32_t>> ingest_one(sql::Connection&, InboxEmail const& email,
    std::set<std::string> const& own, std::string const& mail_domain, std::int64_t filed_at, MayFile const& may_file);

// GET inbox, GET address, file under the lock, POST ack. (filed, trayed) or the error text
// ("disabled" for a 503, "auth401" for a 401, "inbox HTTP {n}", "error sending request: …").
[[nodiscard]] Result<std::pair<std::uint32_t, std::uint32_t>> mail_poll(App&, std::string const& token);

// The cycle's last step: polls when the gate allows, logs the outcome and tells the front end.
void mail_tick(App&, std::string const& token);

} // namespace tovelin::sync::mail
