/*
 * Reads and files the rows of contact_emails, where a null contact_id means the e-mail is still in
 * the tray and a set one means it is filed. Tray and timeline share one query helper and one row
 * reader, so their records have the same shape. A row leaves the tray when a user files or
 * discards it, or when a contact's address is matched against it. Each of those writes repeats the
 * null test in its SQL, so an e-mail already filed is neither moved nor deleted here. The change
 * event goes out after the hold on the database has ended.
 */
#include "contacts/contacts_mail.h"

#include "contacts/contacts_store.h"
#include "contacts/tray_index.h"
#include "core/debug_log.h"
#include "money/money_common.h"
#include "sync/member_writes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

namespace tovelin::contacts {

namespace {

    using Ordered = nlohmann::ordered_json;

    Ordered opt(std::optional<std::string> const& value) { return value ? Ordered(*value) : Ordered(nullptr); }

    // The condition is pasted into the SQL, so callers pass fixed text and hand a value over
    // through `bound`, which fills ?1. The lock is taken here and released on return, so callers
    // call this before they take it themselves.
    Result<Ordered> email_list(DbState& state, std::string const& where, std::optional<std::string> const& bound, int limit)
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        // An e-mail without a sent time is placed by the time its row was created: one created at
        // 500 sorts between those sent at 600 and 400.
        auto statement = TV_TRY(guard.connection().prepare(
            fmt::format("SELECT {} FROM contact_emails WHERE {} ORDER BY COALESCE(sent_at, created_at) DESC LIMIT {}", EMAIL_COLUMNS, where, limit)));
        if (bound)
            TV_TRY_VOID(statement.bind(1, *bound));
        Ordered out = Ordered::array();
        while (TV_TRY(statement.step()))
            out.push_back(TV_TRY(row_cem(statement)));
        return out;
    }

    void emit_emails_changed(App& app, std::int64_t filed, std::int64_t trayed)
    {
        app.emit("contact-emails-changed", Ordered { { "filed", filed }, { "trayed", trayed } });
    }

} // namespace

// Columns are read by position, so these numbers must change together with EMAIL_COLUMNS: a column
// added in the middle shifts each one after it. One column that cannot be read fails the whole
// row.
Result<Ordered> row_cem(sql::Statement const& row)
{
    using money::i64_at;
    using money::optional_i64_at;
    using money::optional_text_at;
    using money::text_at;
    auto sent = TV_TRY(optional_i64_at(row, 11));
    // Recipients and attachments go out as the stored text, not as parsed lists; addresses_of
    // parses the recipients when it needs them.
    return Ordered { { "id", TV_TRY(text_at(row, 0)) }, { "workspaceId", opt(TV_TRY(optional_text_at(row, 1))) },
        { "contactId", opt(TV_TRY(optional_text_at(row, 2))) }, { "serverMailId", opt(TV_TRY(optional_text_at(row, 3))) },
        { "direction", TV_TRY(text_at(row, 4)) }, { "fromAddr", TV_TRY(text_at(row, 5)) }, { "toAddrs", opt(TV_TRY(optional_text_at(row, 6))) },
        { "ccAddrs", opt(TV_TRY(optional_text_at(row, 7))) }, { "subject", opt(TV_TRY(optional_text_at(row, 8))) },
        { "bodyText", opt(TV_TRY(optional_text_at(row, 9))) }, { "attachments", opt(TV_TRY(optional_text_at(row, 10))) },
        { "sentAt", sent ? Ordered(*sent) : Ordered(nullptr) }, { "createdAt", TV_TRY(i64_at(row, 12)) } };
}

namespace {

    // The addresses a tray row names: its sender and each whole recipient entry.
    std::vector<std::string> addresses_of(Ordered const& row)
    {
        // The row must carry the keys row_cem sets, since nlohmann's const operator[] does not
        // allow a missing one. A null column is passed over by the is_string tests.
        std::vector<std::string> out;
        if (row["fromAddr"].is_string())
            out.push_back(row["fromAddr"].get<std::string>());
        for (auto const* key : { "toAddrs", "ccAddrs" }) {
            if (!row[key].is_string())
                continue;
            // With exceptions turned off, text that is not JSON gives a discarded value, which is
            // no array, so a malformed list adds no address instead of throwing.
            auto list = nlohmann::json::parse(row[key].get<std::string>(), nullptr, false);
            if (!list.is_array())
                continue;
            for (auto const& each : list) {
                if (each.is_string())
                    out.push_back(each.get<std::string>());
            }
        }
        return out;
    }

    // Why a tray e-mail was not filed although it names a contact: the first workspace holding
    // such a contact where the user may not file e-mails, and the refusal's sentence.
    Ordered held_back(App& app, sql::Connection& connection, Ordered const& row)
    {
        // Both sides are trimmed and lowercased, so case or outer spaces do not hide a match. The
        // left join keeps a contact whose workspace row is absent; its name is then empty in the
        // sentence.
        auto statement = connection.prepare("SELECT c.workspace_id, COALESCE(w.name, '') FROM contacts c LEFT JOIN workspaces w ON w.id = c.workspace_id "
                                            "WHERE c.workspace_id IS NOT NULL AND lower(trim(c.email)) = lower(trim(?1))");
        if (!statement)
            return nullptr;
        for (auto const& address : addresses_of(row)) {
            statement->reset();
            if (!statement->bind(1, address))
                continue;
            // A failed step reads as the end of the rows, so an error costs the explanation and
            // not the tray. Workspaces that allow filing are passed over, so null can also mean
            // that a matching contact exists and no refusal was found.
            while (statement->step().value_or(false)) {
                auto workspace = statement->column_text(0);
                if (auto allowed = sync::check_shared_write(app, connection, workspace, sync::SharedArea::Emails); !allowed)
                    return fmt::format("Not filed in {}: {}", statement->column_text(1), allowed.error());
            }
        }
        return nullptr;
    }

} // namespace

Result<Ordered> mail_tray(App& app, DbState& state)
{
    // email_list has released the lock by the time it returns, so the lock taken next is not a
    // second hold on top of it.
    auto rows = TV_TRY(email_list(state, "contact_id IS NULL", std::nullopt, 200));
    auto guard = TV_TRY(state.db.lock_or_error());
    for (auto& row : rows)
        row["heldBack"] = held_back(app, guard.connection(), row);
    return rows;
}

Result<Ordered> mail_timeline(DbState& state, std::string const& contact_id)
{
    return email_list(state, "contact_id = ?1", contact_id, 500);
}

Result<std::vector<std::pair<std::string, std::int64_t>>> mail_last_emailed(DbState& state, std::string const& workspace_id)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    // The workspace compared is the one stored on the e-mail row. A contact with no filed e-mail
    // there gets no pair at all, rather than a zero time.
    auto statement = TV_TRY(guard.connection().prepare("SELECT contact_id, MAX(COALESCE(sent_at, created_at)) FROM contact_emails "
                                                       "WHERE workspace_id = ?1 AND contact_id IS NOT NULL GROUP BY contact_id"));
    TV_TRY_VOID(statement.bind(1, workspace_id));
    std::vector<std::pair<std::string, std::int64_t>> out;
    while (TV_TRY(statement.step()))
        out.emplace_back(TV_TRY(money::text_at(statement, 0)), TV_TRY(money::i64_at(statement, 1)));
    return out;
}

Result<void> mail_tray_file(App& app, std::string const& id, std::string const& contact_id)
{
    {
        auto guard = TV_TRY(app.state<DbState>().db.lock_or_error());
        auto& connection = guard.connection();
        // The workspace comes from the contact's own row, so the e-mail is filed under the
        // workspace that holds the contact. A failed query gives the same message as a missing
        // contact.
        auto workspace = connection.query_text("SELECT workspace_id FROM contacts WHERE id = ?1", contact_id);
        if (!workspace || !*workspace)
            return fail("That contact no longer exists.");
        // Filing by hand needs both grants, while the automatic match asks only for the one on
        // e-mails. Both are checked before the update, so a refusal leaves the row in the tray.
        TV_TRY_VOID(sync::check_shared_write(app, connection, **workspace, sync::SharedArea::Contacts));
        TV_TRY_VOID(sync::check_shared_write(app, connection, **workspace, sync::SharedArea::Emails));
        auto now = app.clock().wall_seconds();
        TV_TRY_VOID(connection.execute(
            "UPDATE contact_emails SET contact_id = ?1, workspace_id = ?2, updated_at = ?3 WHERE id = ?4 AND contact_id IS NULL", contact_id,
            **workspace, now, id));
    }
    emit_emails_changed(app, 1, 0);
    return {};
}

Result<void> mail_tray_discard(App& app, std::string const& id)
{
    {
        auto guard = TV_TRY(app.state<DbState>().db.lock_or_error());
        TV_TRY_VOID(guard.connection().execute("DELETE FROM contact_emails WHERE id = ?1 AND contact_id IS NULL", id));
    }
    emit_emails_changed(app, 0, 0);
    return {};
}

void match_tray_for_contact(App& app, std::string const& contact_id, std::string const& email, std::string const& workspace_id)
{
    match_tray_for_contacts(app, { TrayMatch { contact_id, email, workspace_id } });
}

void match_tray_for_contacts(App& app, std::vector<TrayMatch> const& contacts)
{
    if (contacts.empty())
        return;
    std::int64_t filed = 0;
    {
        auto* state = app.try_state<DbState>();
        if (!state)
            return;
        auto guard = state->db.lock_or_error();
        if (!guard)
            return;
        auto& connection = guard->connection();
        // Each contact's e-mails found by its address through the tray's keys, not by a read of
        // the whole tray.
        auto finder = tray::Finder::prepare(connection);
        auto update = connection.prepare("UPDATE contact_emails SET contact_id = ?1, workspace_id = ?2, updated_at = ?3 WHERE rowid = ?4 AND contact_id IS NULL");
        if (!finder || !update)
            return;
        // The contacts of a batch share a few workspaces; the grant is read once for each.
        std::map<std::string, Result<void>, std::less<>> allowed_in;
        auto now = app.clock().wall_seconds();
        for (auto const& contact : contacts) {
            auto const* space = " \t\n\r\f\v";
            auto first = contact.email.find_first_not_of(space);
            if (first == std::string::npos)
                continue;
            // The check for blank text has already ensured a last character that is not a space.
            // For " Ab " the first is at 1 and the last at 2, so 2 - 1 + 1 = 2 characters are
            // kept.
            auto address = contact.email.substr(first, contact.email.find_last_not_of(space) - first + 1);
            // The unsigned char matters: where plain char is signed, bytes above 127 are negative,
            // and tolower is undefined for those.
            std::ranges::transform(address, address.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            auto allowed = allowed_in.find(contact.workspace_id);
            // A refusal is kept in the map like a grant, so later contacts of that workspace are
            // skipped without asking again.
            if (allowed == allowed_in.end())
                allowed = allowed_in.emplace(contact.workspace_id, sync::check_shared_write(app, connection, contact.workspace_id, sync::SharedArea::Emails))
                              .first;
            // The tray's e-mails stay in the tray for one who may not file e-mails in the workspace;
            // the contact's save stands.
            if (!allowed->second) {
                debug::logf("contact {}: tray e-mails left unfiled - {}", contact.contact_id, allowed->second.error());
                continue;
            }
            auto named = finder->naming(address);
            if (!named) {
                debug::logf("contact {}: tray e-mails left unfiled - {}", contact.contact_id, named.error());
                continue;
            }
            // A row filed onto an earlier contact of the batch is no longer in the tray, so the
            // first contact naming it keeps it.
            std::int64_t changed = 0;
            for (auto rowid : *named) {
                update->reset();
                // The test is on whether the step succeeded, not on the bool it yields, which is
                // false for an UPDATE because it returns no row. A row that fails is skipped and
                // the rest go on; one filed meanwhile adds 0 to the count.
                if (update->bind_all(contact.contact_id, contact.workspace_id, now, rowid) && update->step())
                    changed += connection.changes();
            }
            if (changed > 0) {
                debug::logf("mail: tray self-filed {} row(s) onto new contact", changed);
                filed += changed;
            }
        }
    }
    // The whole batch sends one event with the summed count, once the block holding the lock has
    // closed.
    if (filed > 0)
        emit_emails_changed(app, filed, 0);
}

} // namespace tovelin::contacts
