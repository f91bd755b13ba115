/*
 * Holds the decisions around sending a queued change to a provider. An event's reply is turned
 * into a verdict, the queued row is compared again with the change in hand, and after the send the
 * entry's row is settled. The notes functions share one loose text form, so differences in
 * spacing, case or angle brackets do not count as edits. The functions given a connection run on
 * it directly; still_wanted takes the database guard itself and hands the connection to its step.
 */
#include "extcal/extcal_send_checks.h"

#include "core/text_json.h"
#include "core/app.h"
#include "core/db_handle.h"
#include "extcal/extcal_desc_text.h"
#include "extcal/extcal_links.h"
#include "extcal/extcal_mapping.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace tovelin::extcal {

namespace {

    using json = nlohmann::json;

    // ASCII blanks only: a no-break space at the edge of a text survives trimmed, while comparable
    // drops it.
    bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

    // Characters of the Unicode White_Space set.
    bool white_space(gunichar c)
    {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028
            || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    }

} // namespace

std::string trimmed(std::string_view text)
{
    while (!text.empty() && blank(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    while (!text.empty() && blank(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    return std::string(text);
}

// No answer, a body that is not an object and failures other than 404, 410 and 429 all give the
// default SendCheck.
SendCheck google_send_check(bool answered, int status, json const& reply)
{
    if (!answered)
        return {};
    if (status < 200 || status > 299) {
        if (status == 404 || status == 410)
            return { SendVerdict::Gone, std::nullopt };
        if (status == 429)
            return { SendVerdict::RateLimited, std::nullopt };
        return {};
    }
    if (!reply.is_object())
        return {};
    // Checked before the organizer, so a cancelled event that someone else organizes reads as
    // Gone.
    if (text::string_member(reply, "status") == "cancelled")
        return { SendVerdict::Gone, std::nullopt };
    if (auto organizer = reply.find("organizer"); organizer != reply.end()) {
        // A reply without an organizer passes. One that has it must carry a boolean true in
        // "self"; a null organizer or the string "true" gives NotOrganizer.
        bool self = organizer->is_object() && organizer->contains("self") && (*organizer)["self"].is_boolean() && (*organizer)["self"].get<bool>();
        if (!self)
            return { SendVerdict::NotOrganizer, std::nullopt };
    }
    return { SendVerdict::Writable, attendee_emails_json(reply, false) };
}

bool is_time_field(std::string_view name) { return name == "start" || name == "end" || name == "all_day"; }

std::vector<std::string> parse_fields(std::string_view stored)
{
    std::vector<std::string> fields;
    std::size_t from = 0;
    // The bound is inclusive because a trailing comma leaves from equal to the size; the last,
    // empty piece then goes through the same name test. Order and duplicates are kept, unknown
    // names dropped.
    while (from <= stored.size()) {
        auto at = stored.find(',', from);
        auto piece = stored.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
        if (std::ranges::find(WRITEBACK_FIELDS, piece) != std::end(WRITEBACK_FIELDS))
            fields.emplace_back(piece);
        if (at == std::string_view::npos)
            break;
        from = at + 1;
    }
    return fields;
}

// The order is kept on purpose: still_wanted_change compares this text with the stored column, and
// "title,start" does not equal "start,title".
std::string join_fields(std::vector<std::string> const& fields)
{
    std::string out;
    for (auto const& name : fields) {
        if (!out.empty())
            out += ',';
        out += name;
    }
    return out;
}

bool QueuedChange::has(std::string_view name) const { return std::ranges::find(fields, name) != fields.end(); }

// One time field is enough, since settle_sent then records start, end and all-day together.
bool QueuedChange::has_times() const { return std::ranges::any_of(fields, [](std::string const& name) { return is_time_field(name); }); }

// A missing database or a failed lock answers false, so doubt counts as not wanted. The step runs
// with the guard held.
bool still_wanted(App& app, std::function<bool(sql::Connection&)> const& step)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return false;
    auto guard = state->db.lock_or_error();
    if (!guard)
        return false;
    return step(guard->connection());
}

bool still_wanted_change(sql::Connection& connection, std::string const& workspace_id, QueuedChange const& change)
{
    if (writeback_pref(connection, workspace_id) == "never")
        return false;
    // The row must still hold exactly this change; an edit made since then finds no match. IS is
    // used where a value may be NULL, because = would not match NULL with NULL. A failed query
    // also answers false.
    auto found = connection.query_i64("SELECT 1 FROM extcal_writeback WHERE entry_id = ?1 AND fields = ?2 AND start_unix IS ?3 "
                                      "AND end_unix IS ?4 AND title IS ?5 AND all_day = ?6",
        change.entry_id, join_fields(change.fields), change.start_unix, change.end_unix, change.title, change.all_day ? 1 : 0);
    return found && found->has_value();
}

std::uint64_t learn_not_organizer(sql::Connection& connection, std::string const& entry_id)
{
    std::uint64_t changed = 0;
    without_cloud_journal(connection, [&] {
        // IS NOT 0 also catches NULL, an organizer state not known yet. The result is 0 when the
        // row already said 0 or the update failed.
        if (connection.execute("UPDATE calendar_entries SET is_organizer = 0 WHERE id = ?1 AND is_organizer IS NOT 0", entry_id))
            changed = static_cast<std::uint64_t>(connection.changes());
    });
    return changed;
}

std::optional<std::uint64_t> settle_sent(sql::Connection& connection, QueuedChange const& change, std::optional<std::string> const& new_etag,
    std::optional<std::string> const& sent_etag)
{
    // The prov_ columns move forward only if the row still rests on the version the send was based
    // on. With prov_etag "a", sent "a" and new "b", they take the sent values and "b". If
    // prov_etag has become "c", they stay, while etag still becomes "b" and the row synced. SQLite
    // evaluates every right-hand side against the old row, so setting prov_etag last does not
    // matter.
    constexpr char const* SAME = "(?2 IS NOT NULL AND ?4 IS NOT NULL AND prov_etag IS ?4)";
    auto sql = std::string("UPDATE calendar_entries SET etag = COALESCE(?2, etag), sync_state = 'synced', ") + "prov_title = CASE WHEN " + SAME
        + " AND ?3 THEN ?5 ELSE prov_title END, " + "prov_start = CASE WHEN " + SAME + " AND ?6 THEN ?7 ELSE prov_start END, "
        + "prov_end = CASE WHEN " + SAME + " AND ?6 THEN ?8 ELSE prov_end END, " + "prov_all_day = CASE WHEN " + SAME
        + " AND ?6 THEN ?9 ELSE prov_all_day END, " + "prov_etag = CASE WHEN " + SAME + " THEN ?2 ELSE prov_etag END WHERE id = ?1";
    // No value means the statement failed; 0 means that no entry has this id.
    if (!connection.execute(sql, change.entry_id, new_etag, change.has("title") ? 1 : 0, sent_etag, change.title, change.has_times() ? 1 : 0,
            change.start_unix, change.end_unix, change.all_day ? 1 : 0))
        return std::nullopt;
    return static_cast<std::uint64_t>(connection.changes());
}

// Clears the dirty mark of the workspace's imported entries without sending anything, and answers
// how many there were.
std::optional<std::uint64_t> settle_guarded(sql::Connection& connection, std::string const& workspace_id)
{
    if (!connection.execute(
            std::string("UPDATE calendar_entries SET sync_state = 'synced' WHERE workspace_id = ?1 AND sync_state = 'dirty' AND ") + IMPORTED_ROW,
            workspace_id))
        return std::nullopt;
    return static_cast<std::uint64_t>(connection.changes());
}

// Builds a form for comparing, not for showing or sending: "Call <Bob>" and "call bob" both become
// "callbob".
std::string comparable(std::string_view text)
{
    std::string kept;
    auto const* at = text.data();
    auto const* end = text.data() + text.size();
    while (at < end) {
        gunichar c = g_utf8_get_char_validated(at, end - at);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            ++at; // not UTF-8: the byte is dropped
            continue;
        }
        auto const* next = g_utf8_next_char(at);
        // The zero-width space U+200B is named here because it is not in the White_Space set.
        if (!white_space(c) && c != '<' && c != '>' && c != 0x200B)
            kept.append(at, static_cast<std::size_t>(next - at));
        at = next;
    }
    // GLib allocates the lowered copy, so it must be released with g_free.
    std::unique_ptr<gchar, decltype(&g_free)> lower(g_utf8_strdown(kept.c_str(), static_cast<gssize>(kept.size())), &g_free);
    return lower ? std::string(lower.get()) : kept;
}

bool notes_changed(std::optional<std::string> const& notes, std::optional<std::string> const& last_sent)
{
    auto now = trimmed(notes.value_or(""));
    // Notes that were never sent count as changed once they hold text; after a send, emptying them
    // counts too.
    if (!last_sent)
        return !now.empty();
    return comparable(now) != comparable(*last_sent);
}

NotesDecision notes_to_send(std::optional<std::string> const& notes, std::optional<std::string> const& last_sent,
    std::optional<std::string> const& description)
{
    auto now = trimmed(notes.value_or(""));
    if (last_sent) {
        if (comparable(now) == comparable(*last_sent))
            return {};
        // With last sent "A" and notes now "B", a description of "C" is a conflict, while "A" or
        // an empty one lets "B" go out. Without a description the check is skipped.
        if (description) {
            auto there = comparable(*description);
            if (!there.empty() && there != comparable(*last_sent))
                return { NotesDecision::Kind::Conflict, {} };
        }
        // The text may be empty here, which is how cleared notes are passed on.
        return { NotesDecision::Kind::Send, now };
    }
    if (now.empty())
        return {};
    return { NotesDecision::Kind::Send, now };
}

bool notes_in_description(std::string_view provider, std::string_view description, std::string_view notes)
{
    // The description may be a shortened copy of the notes, so it is matched as a beginning.
    // "Bring the pla..." becomes "bringthepla", which "bringtheplans" starts with.
    auto shown = comparable(description_text(provider, description));
    for (;;) {
        if (shown.ends_with("."))
            shown.pop_back();
        else if (shown.ends_with("\u2026"))
            shown.resize(shown.size() - std::string_view("\u2026").size());
        else
            break;
    }
    // Every text starts with the empty one, so without this test a blank description would match
    // any notes.
    if (shown.empty())
        return false;
    return comparable(notes).starts_with(shown);
}

} // namespace tovelin::extcal
