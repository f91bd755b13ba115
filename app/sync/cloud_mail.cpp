/*
 * Turns waiting e-mails into rows of contact_emails, from the reply's JSON to the acknowledgement.
 * mail_tick holds the time gate and runs mail_poll, which fetches the inbox, has read_inbox split
 * it into readable and broken e-mails, collects the user's own addresses, and passes each readable
 * e-mail to ingest_one under the database lock. Only ids that ingest_one handled without error are
 * acknowledged, and row ids derive from the e-mail id, so a repeated delivery adds no duplicate.
 * The HTTP requests run outside the lock. The gate's next time is kept through the runtime's
 * mail_next_poll functions, not here.
 */
#include "sync/cloud_mail.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/http_client.h"
#include "core/text_json.h"
#include "sync/cloud_runtime.h"
#include "sync/member_writes.h"
#include "sync/sync_api.h"
#include "sync/sync_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ctime>

namespace tovelin::sync::mail {

namespace {

    using Json = nlohmann::json;

    // Seconds, since both gaps are added to the clock's wall_seconds.
    constexpr std::int64_t POLL_GAP = 60;
    constexpr std::int64_t DISABLED_GAP = 600;

    // The one normal form for addresses in this code: own addresses, counterparts and stored lists
    // all pass through it, so plain string equality is enough to compare them. Blank input gives
    // an empty string.
    std::string lower_trimmed(std::string_view text)
    {
        auto begin = text.find_first_not_of(" \t\r\n");
        if (begin == std::string_view::npos)
            return {};
        auto end = text.find_last_not_of(" \t\r\n");
        std::string out(text.substr(begin, end - begin + 1));
        // The lambda takes an unsigned char because std::tolower is undefined for negative values,
        // which bytes of UTF-8 text can be where char is signed.
        std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return out;
    }

    // A missing or null key counts as an empty list, while one element that is not a string fails
    // the whole list.
    Result<std::vector<std::string>> string_list(Json const& object, char const* key)
    {
        std::vector<std::string> list;
        auto found = object.find(key);
        if (found == object.end() || found->is_null())
            return list;
        if (!found->is_array())
            return fail(fmt::format("invalid type for `{}`, expected a sequence", key));
        for (auto const& element : *found) {
            if (!element.is_string())
                return fail(fmt::format("invalid type in `{}`, expected a string", key));
            list.push_back(element.get<std::string>());
        }
        return list;
    }

    // Absent and null both give nullopt; an empty string stays a present value, so an empty
    // subject remains distinct from none.
    Result<std::optional<std::string>> optional_text(Json const& object, char const* key)
    {
        auto found = object.find(key);
        if (found == object.end() || found->is_null())
            return std::optional<std::string> {};
        if (!found->is_string())
            return fail(fmt::format("invalid type for `{}`, expected a string", key));
        return std::optional<std::string>(found->get<std::string>());
    }

    // RFC 3339 ("2024-05-01T10:00:00Z", fractions and offsets allowed) to Unix seconds.
    std::optional<std::int64_t> rfc3339_seconds(std::string const& text)
    {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        char separator = 0;
        int used = 0;
        // Seven conversions are the six numbers and the separator; %n is not counted in the result
        // and only records how many characters were read, which is where the fraction or zone
        // begins.
        if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &year, &month, &day, &separator, &hour, &minute, &second, &used) != 7
            || (separator != 'T' && separator != 't' && separator != ' '))
            return std::nullopt;
        std::string_view rest = std::string_view(text).substr(static_cast<std::size_t>(used));
        // Fractions are dropped, not rounded: "10:00:00.9Z" gives the same second as "10:00:00Z".
        if (!rest.empty() && rest.front() == '.') {
            rest.remove_prefix(1);
            while (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front())))
                rest.remove_prefix(1);
        }
        std::int64_t offset = 0;
        if (rest == "Z" || rest == "z") {
            offset = 0;
        } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
            int hours = 0, minutes = 0;
            if (std::sscanf(std::string(rest.substr(1)).c_str(), "%2d:%2d", &hours, &minutes) != 2)
                return std::nullopt;
            // The offset is how far local time runs ahead of UTC, so it is subtracted at the end:
            // 12:00:00+02:00 gives 7200 and becomes 10:00:00 UTC, while -05:30 gives -19800 and
            // moves the time later.
            offset = (hours * 3600 + minutes * 60) * (rest[0] == '-' ? -1 : 1);
        } else {
            return std::nullopt;
        }
        // Second 60 is let through for leap seconds; timegm carries it into the next minute.
        if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
            return std::nullopt;
        std::tm parts {};
        parts.tm_year = year - 1900;
        parts.tm_mon = month - 1;
        parts.tm_mday = day;
        parts.tm_hour = hour;
        parts.tm_min = minute;
        parts.tm_sec = second;
        // timegm reads the fields as UTC, so the result does not depend on the machine's time zone
        // as it would with mktime.
        return static_cast<std::int64_t>(timegm(&parts)) - offset;
    }

    // For the stored address columns only: order, duplicates and the user's own addresses are
    // kept, unlike in the counterparts used for matching.
    Json lowered_list(std::vector<std::string> const& addresses)
    {
        auto list = Json::array();
        for (auto const& address : addresses)
            list.push_back(lower_trimmed(address));
        return list;
    }

    // Fails only when no reply came back. An HTTP error status is returned as an ordinary
    // response, so the caller has to look at the status itself.
    Result<http::Response> mail_request(App& app, http::Client const& client, std::string const& token, std::string method,
        std::string const& path, std::optional<std::string> body = std::nullopt)
    {
        http::Request request;
        request.method = std::move(method);
        request.url = sync::base_url(app, sync::Service::Api) + path;
        request.body = std::move(body);
        // Ties the request to the round's stop signal, so that stopping the sync loop can abandon
        // it in flight.
        request.stop = sync::round_stop(app);
        sync::add_session_token(request, token);
        auto reply = client.send(request);
        if (!reply)
            return fail(fmt::format("error sending request: {}", reply.error().text));
        return std::move(*reply);
    }

    // One element of the inbox list, or why it cannot be filed.
    Result<InboxEmail> read_email(Json const& element)
    {
        if (!element.is_object())
            return fail("not an object");
        InboxEmail email;
        // Both fields are required because the row ids are built from `id` and the direction is
        // decided by `from`.
        for (auto [key, target] : { std::pair { "id", &email.id }, std::pair { "from", &email.from } }) {
            auto member = element.find(key);
            if (member == element.end() || !member->is_string())
                return fail(fmt::format("missing field `{}`", key));
            *target = member->get<std::string>();
        }
        auto to = string_list(element, "to");
        auto cc = string_list(element, "cc");
        auto subject = optional_text(element, "subject");
        auto text = optional_text(element, "text");
        auto sent_at = optional_text(element, "sentAt");
        // All five results are checked before one is dereferenced; with several bad fields, the
        // first in the order to, cc, subject, text, sentAt is the reason reported.
        for (auto const* failed : { to ? nullptr : &to.error(), cc ? nullptr : &cc.error(), subject ? nullptr : &subject.error(),
                 text ? nullptr : &text.error(), sent_at ? nullptr : &sent_at.error() }) {
            if (failed)
                return fail(*failed);
        }
        email.to = std::move(*to);
        email.cc = std::move(*cc);
        email.subject = std::move(*subject);
        email.text = std::move(*text);
        email.sent_at = std::move(*sent_at);
        // Kept as raw JSON without a type check, so odd attachments do not make an e-mail
        // unreadable; ingest_one stores only a non-empty array.
        email.attachments = element.value("attachments", Json(nullptr));
        return email;
    }

} // namespace

Result<Inbox> read_inbox(std::string const& body)
{
    auto parsed = text::parse_json(body);
    if (parsed.is_discarded())
        return fail("error decoding response body: not JSON");
    if (!parsed.is_object())
        return fail("error decoding response body: expected an object");
    Inbox inbox;
    auto found = parsed.find("emails");
    // A reply without `emails`, or with null there, is an empty inbox and not an error.
    if (found == parsed.end() || found->is_null())
        return inbox;
    if (!found->is_array())
        return fail("error decoding response body: `emails` is not a list");
    std::size_t position = 0;
    for (auto const& element : *found) {
        // Counts readable elements too, so the number is the element's place in the server's list,
        // starting at 1.
        ++position;
        auto email = read_email(element);
        if (!email) {
            auto id = element.is_object() ? text::string_member(element, "id") : std::nullopt;
            auto name = id && !id->empty() ? *id : fmt::format("#{}", position);
            inbox.skipped.push_back(SkippedEmail { debug::truncate_utf8(name, 80), email.error() });
            continue;
        }
        inbox.emails.push_back(std::move(*email));
    }
    return inbox;
}

Result<std::pair<std::uint32_t, std::uint32_t>> ingest_one(
    sql::Connection& connection, InboxEmail const& email, std::set<std::string> const& own, std::string const& mail_domain, std::int64_t filed_at,
    MayFile const& may_file)
{
    auto sender = lower_trimmed(email.from);
    auto direction = own.contains(sender) ? "out" : "in";
    std::vector<std::string> counterparts;
    auto consider = [&](std::string const& raw) {
        auto address = lower_trimmed(raw);
        if (address.empty() || own.contains(address) || address.ends_with("@"))
            return;
        // The "@" in front makes this an exact domain match: with mail.example, an address at
        // notmail.example still counts as a counterpart. An empty domain turns the filter off.
        if (!mail_domain.empty() && address.ends_with("@" + mail_domain))
            return;
        // An address in both To and Cc is looked up once, so its contacts are not matched twice.
        if (std::ranges::find(counterparts, address) == counterparts.end())
            counterparts.push_back(address);
    };
    for (auto const& address : email.to)
        consider(address);
    for (auto const& address : email.cc)
        consider(address);
    // The sender goes through the same filter, so on outgoing mail it drops out and the recipients
    // alone are matched.
    consider(email.from);

    std::vector<std::pair<std::string, std::optional<std::string>>> matches; // contact id, workspace
    if (!counterparts.empty()) {
        // Each address is looked up through the contacts' index of their folded addresses, so an
        // e-mail costs its addresses, not a read of every contact under the database lock (a poll
        // files its whole page of e-mails under one hold). The comparison is the one a scan made.
        auto query = TV_TRY(connection.prepare("SELECT id, workspace_id FROM contacts WHERE lower(trim(email)) = ?1 ORDER BY rowid"));
        for (auto const& address : counterparts) {
            // The statement is reused for each address and must be reset before a new value can be
            // bound.
            query.reset();
            TV_TRY_VOID(query.bind(1, address));
            while (TV_TRY(query.step())) {
                // A shared workspace's contact takes a member's e-mail only with the e-mails grant;
                // otherwise the e-mail waits in the member's own tray, which says why.
                auto workspace = query.column_optional_text(1);
                // A contact without a workspace is accepted without asking may_file.
                if (workspace && !may_file(*workspace))
                    continue;
                matches.emplace_back(query.column_text(0), workspace);
            }
        }
    }
    Json attachments = email.attachments.is_array() && !email.attachments.empty() ? Json(email.attachments.dump()) : Json(nullptr);
    // A date that cannot be read leaves the sent time empty; the e-mail is still filed.
    std::optional<std::int64_t> sent = email.sent_at ? rfc3339_seconds(*email.sent_at) : std::nullopt;
    auto write = [&](std::string const& row_id, std::optional<std::string> const& contact, std::optional<std::string> const& workspace)
        -> Result<std::uint32_t> {
        TV_TRY_VOID(connection.execute(
            "INSERT OR IGNORE INTO contact_emails (id, user_id, workspace_id, contact_id, server_mail_id, direction, from_addr, to_addrs, "
            "cc_addrs, subject, body_text, attachments, sent_at, created_at, updated_at) "
            "VALUES (?1, 'local', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?13)",
            row_id, workspace, contact, email.id, std::string(direction), sender, lowered_list(email.to).dump(), lowered_list(email.cc).dump(),
            email.subject, email.text, attachments.is_null() ? std::optional<std::string>() : std::optional<std::string>(attachments.get<std::string>()),
            sent, filed_at));
        // Zero when the row id already existed and the insert was ignored, so a second delivery of
        // e-mail 42 for contact c1 ("cem-42-c1") is not counted again.
        return static_cast<std::uint32_t>(connection.changes());
    };
    std::uint32_t filed = 0;
    std::uint32_t trayed = 0;
    if (matches.empty()) {
        trayed += TV_TRY(write(fmt::format("cem-{}-tray", email.id), std::nullopt, std::nullopt));
    } else {
        // If a write fails midway, the e-mail goes unacknowledged and comes back; rows already
        // stored are then ignored by their id and the remaining ones are added.
        for (auto const& [contact, workspace] : matches)
            filed += TV_TRY(write(fmt::format("cem-{}-{}", email.id, contact), contact, workspace));
    }
    return std::pair { filed, trayed };
}

Result<std::pair<std::uint32_t, std::uint32_t>> mail_poll(App& app, std::string const& token)
{
    // A client of its own, without the identification headers the product's other requests carry.
    auto client = http::Client::create({});
    if (!client)
        return fail("error sending request: no HTTP client");
    auto inbox = TV_TRY(mail_request(app, *client, token, "GET", "/v1/mail/inbox"));
    if (inbox.status == 401)
        return fail("auth401");
    if (inbox.status == 503)
        return fail("disabled");
    if (inbox.status >= 400)
        return fail(fmt::format("inbox HTTP {}", inbox.status));
    auto [emails, skipped] = TV_TRY(read_inbox(inbox.body));
    // A broken e-mail is left unacknowledged on the server (nothing of it is lost) and said once a poll.
    for (auto const& broken : skipped)
        debug::logf("mail: e-mail {} skipped - {}", broken.name, broken.reason);
    // Also taken when each e-mail of the reply was skipped: no address request, no lock and no
    // acknowledgement follow.
    if (emails.empty())
        return std::pair<std::uint32_t, std::uint32_t> { 0, 0 };

    // Decides which mail is outgoing and which addresses are not counterparts. It is filled from
    // the signed-in account, the mail-in address and its listed senders.
    std::set<std::string> own;
    if (auto* session = app.try_state<sync::SyncSession>()) {
        if (auto email = sync::current_email(*session); email && !email->empty())
            own.insert(lower_trimmed(*email));
    }
    std::string domain;
    // Best effort: if this request fails or the body has another shape, filing goes on with the
    // account's address alone and no domain filter.
    if (auto address = mail_request(app, *client, token, "GET", "/v1/mail/address")) {
        auto body = text::parse_json(address->body);
        if (body.is_object() && body.contains("address") && body["address"].is_string()) {
            auto text = body["address"].get<std::string>();
            if (auto at = text.find('@'); at != std::string::npos) {
                auto rest = text.substr(at + 1);
                domain = lower_trimmed(rest.substr(0, rest.find('@')));
            }
            own.insert(lower_trimmed(text));
            // One entry that is not a string discards the whole senders list, but the address
            // itself has been added by then.
            if (auto senders = string_list(body, "senders")) {
                for (auto const& sender : *senders)
                    own.insert(lower_trimmed(sender));
            }
        }
    }

    std::uint32_t filed = 0;
    std::uint32_t trayed = 0;
    auto ids = Json::array();
    {
        // The block limits the lock to the filing; it is released before the acknowledgement goes
        // over the network.
        auto& db = app.state<DbState>();
        auto guard = TV_TRY(db.db.lock_or_error());
        auto filed_at = app.clock().wall_seconds();
        auto& connection = guard.connection();
        // Runs while the lock is held, so the check is given the connection already in hand.
        auto may_file = [&](std::string const& workspace) {
            return static_cast<bool>(check_shared_write(app, connection, workspace, SharedArea::Emails));
        };
        for (auto const& email : emails) {
            auto counts = ingest_one(connection, email, own, domain, filed_at, may_file);
            // One failing e-mail does not stop the others, and its id stays out of the
            // acknowledgement.
            if (!counts) {
                debug::logf("mail: ingest of {} failed - {}", email.id, counts.error());
                continue;
            }
            filed += counts->first;
            trayed += counts->second;
            // Added even when both counts are zero: such an e-mail was stored by an earlier poll,
            // and the server would keep sending it if it were not acknowledged now.
            ids.push_back(email.id);
        }
    }
    // Mail not acknowledged is delivered again and filed by id only once.
    if (!ids.empty())
        (void)mail_request(app, *client, token, "POST", "/v1/mail/ack", Json { { "ids", ids } }.dump());
    return std::pair { filed, trayed };
}

void mail_tick(App& app, std::string const& token)
{
    auto now = app.clock().wall_seconds();
    if (now < sync::mail_next_poll(app))
        return;
    // Set before the poll, so a failed one also waits the full gap instead of retrying on the next
    // round. At now = 1000 the next poll is due at 1060, or at 1600 when the server answers 503.
    sync::set_mail_next_poll(app, now + POLL_GAP);
    auto outcome = mail_poll(app, token);
    if (!outcome) {
        // Matches the text mail_poll returns for a 503, so the two must change together. This case
        // is not logged.
        if (outcome.error() == "disabled")
            sync::set_mail_next_poll(app, now + DISABLED_GAP);
        else
            debug::logf("mail: poll failed - {}", outcome.error());
        return;
    }
    auto [filed, trayed] = *outcome;
    // With no rows added, as when known mail is delivered again, the front end gets no event.
    if (filed == 0 && trayed == 0)
        return;
    debug::logf("mail: filed {}, trayed {}", filed, trayed);
    app.emit("contact-emails-changed", Json { { "filed", filed }, { "trayed", trayed } });
}

} // namespace tovelin::sync::mail
