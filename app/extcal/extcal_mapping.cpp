/*
 * Turns a calendar provider's event into a PulledEvent and stores it as a row of calendar_entries.
 * google_pulled_event builds the normal form with parse_when, attendee_emails_json and
 * google_busy; plain_rrule decides separately whether a recurrence fits in one row, and the caller
 * passes the rule in. upsert_event then asks waiting_change which stored values a queued user
 * change still protects, writes the row with one INSERT that turns into an update on conflict, and
 * last records the provider's values in the prov_ columns through without_cloud_journal. The queue
 * check has to come before the write, because its answer is bound into that statement.
 */
#include "extcal/extcal_mapping.h"

#include "calendar/calendar_recurrence.h"
#include "core/text_json.h"
#include "core/debug_log.h"
#include "extcal/extcal_dates.h"
#include "extcal/extcal_links.h"
#include "workspaces/workspace_store_text.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <vector>

namespace tovelin::extcal {

namespace {

    using json = nlohmann::json;

    // The same text is written out in the SQL of upsert_event, where a stored placeholder gives
    // way to a real title even if the etag is unchanged, so the two must change together.
    constexpr std::string_view NO_TITLE = "(no title)";
    constexpr std::string_view CHECK_MARK = "\xE2\x9C\x93 ";
    // The fixed start a plain rule is tried against: 1 January 2024, 00:00 UTC.
    constexpr std::int64_t RULE_TRIAL_START = 1'704'067'200;

    bool is_true(json const* value) { return value && value->is_boolean() && value->get<bool>(); }

    // Works on ASCII alone: bytes outside A to Z keep their value, so multi-byte UTF-8 characters
    // are not damaged. Addresses have to pass through here before they are compared.
    std::string trim_lower(std::string text)
    {
        auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
        while (!text.empty() && blank(static_cast<unsigned char>(text.back())))
            text.pop_back();
        std::size_t from = 0;
        while (from < text.size() && blank(static_cast<unsigned char>(text[from])))
            ++from;
        text.erase(0, from);
        for (auto& c : text)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return text;
    }

    bool read_number(std::string_view text, int& out)
    {
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
        return error == std::errc() && end == text.data() + text.size();
    }

    // The date is checked as a whole, so 30 February gives none. Example: 1 January 2024 is day
    // 19,723 since 1970, and times 86,400 that is 1,704,067,200.
    std::optional<std::int64_t> midnight_utc(int year, int month, int day)
    {
        std::chrono::year_month_day date { std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
            std::chrono::day(static_cast<unsigned>(day)) };
        if (!date.ok())
            return std::nullopt;
        return std::chrono::sys_days(date).time_since_epoch().count() * std::int64_t { 86'400 };
    }

    std::optional<std::int64_t> parse_date(std::string_view text)
    {
        int year = 0, month = 0, day = 0;
        if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !read_number(text.substr(0, 4), year) || !read_number(text.substr(5, 2), month)
            || !read_number(text.substr(8, 2), day))
            return std::nullopt;
        return midnight_utc(year, month, day);
    }

    // The waiting consented change of the event, settled against the provider's values: whether
    // the stored title and times stay as the user changed them.
    struct Keep {
        bool title { false };
        // One flag covers start, end and all-day, and in upsert_event the zone as well, so a row
        // doesn't mix the user's start with the provider's end.
        bool times { false };
    };

    // Ends in one of three ways. With the etag unchanged the queued fields are kept; with a new
    // etag but the queued fields unchanged at the provider the queue row moves to the new etag and
    // they are kept too; otherwise the queue row is deleted and the provider's values win. `title`
    // is the title already stripped of its check mark.
    Keep waiting_change(sql::Connection& connection, std::string const& workspace_id, std::string const& provider, PulledEvent const& event,
        std::string const& title)
    {
        struct Waiting {
            std::string entry_id;
            std::string fields;
            std::optional<std::string> etag;
            QueuedBase base;
        };
        // The values are copied out and the statement leaves scope before the UPDATE or DELETE
        // below touches the same table. A failed read looks like no waiting change.
        auto read = [&]() -> std::optional<Waiting> {
            auto statement = connection.prepare("SELECT entry_id, fields, etag, base_title, base_start, base_end, base_all_day "
                                                "FROM extcal_writeback WHERE workspace_id = ?1 AND provider = ?2 AND external_id = ?3");
            if (!statement || !statement->bind_all(workspace_id, provider, event.id))
                return std::nullopt;
            auto row = statement->step();
            if (!row || !*row)
                return std::nullopt;
            auto all_day = statement->column_optional_i64(6);
            return Waiting { statement->column_text(0), statement->column_text(1), statement->column_optional_text(2),
                QueuedBase { statement->column_optional_text(3), statement->column_optional_i64(4), statement->column_optional_i64(5),
                    all_day ? std::optional<bool>(*all_day != 0) : std::nullopt } };
        };
        auto waiting = read();
        if (!waiting)
            return {};
        auto const& entry_id = waiting->entry_id;
        auto const& fields_text = waiting->fields;
        auto const& etag = waiting->etag;
        auto const& base = waiting->base;
        std::vector<std::string> fields;
        std::size_t from = 0;
        // Empty pieces are dropped: "title,,start" gives title and start. After a trailing comma
        // `from` equals the size, which yields one last empty piece and ends the loop.
        while (from <= fields_text.size()) {
            auto at = fields_text.find(',', from);
            auto piece = fields_text.substr(from, at == std::string::npos ? std::string::npos : at - from);
            if (!piece.empty())
                fields.push_back(piece);
            if (at == std::string::npos)
                break;
            from = at + 1;
        }
        Keep keep;
        for (auto const& piece : fields) {
            keep.title = keep.title || piece == "title";
            keep.times = keep.times || piece == "start" || piece == "end" || piece == "all_day";
        }
        if (event.etag && etag && *event.etag == *etag)
            return keep;
        if (queued_fields_unchanged(fields, base, ProviderValues { title, event.start, event.end, event.all_day })) {
            (void)connection.execute("UPDATE extcal_writeback SET etag = ?2 WHERE entry_id = ?1", entry_id, event.etag); // best effort
            debug::logf("CAL-WB: {} changed at the provider, not in the fields waiting to go - the consent moves to its new version", entry_id);
            return keep;
        }
        (void)connection.execute("DELETE FROM extcal_writeback WHERE entry_id = ?1", entry_id); // best effort
        debug::logf("CAL-WB: consented change for {} dropped - the provider changed the same fields since (it wins)", entry_id);
        return {};
    }

} // namespace

// Takes the UTC midnight of the date, adds the time of day and subtracts the offset. Example:
// "2024-01-01T02:00:00+02:00" is 1,704,067,200 + 7,200 - 7,200 = 1,704,067,200.
std::optional<std::int64_t> parse_rfc3339(std::string_view text)
{
    // Date, 'T', time, optional fraction, then 'Z' or a numeric offset.
    if (text.size() < 20 || (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    auto day = parse_date(text.substr(0, 10));
    int hour = 0, minute = 0, second = 0;
    if (!day || !read_number(text.substr(11, 2), hour) || !read_number(text.substr(14, 2), minute) || !read_number(text.substr(17, 2), second))
        return std::nullopt;
    // Second 60 is let through for a leap second; it comes out as the first second of the next
    // minute.
    if (hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    auto rest = text.substr(19);
    // A fraction is skipped, not rounded, so .999 adds nothing; a dot without a digit after it
    // makes the text invalid.
    if (!rest.empty() && rest.front() == '.') {
        std::size_t digits = 1;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
            ++digits;
        if (digits == 1)
            return std::nullopt;
        rest.remove_prefix(digits);
    }
    std::int64_t offset = 0;
    if (rest == "Z" || rest == "z") {
        offset = 0;
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
        int oh = 0, om = 0;
        if (!read_number(rest.substr(1, 2), oh) || !read_number(rest.substr(4, 2), om) || oh > 23 || om > 59)
            return std::nullopt;
        offset = (oh * 3600 + om * 60) * (rest[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    return *day + hour * 3600 + minute * 60 + second - offset;
}

// `dateTime` wins over `date`. If its text can't be parsed, the result has no instant but still
// counts as timed; `date` is not tried.
When parse_when(json const* value)
{
    if (!value || !value->is_object())
        return {};
    if (auto date_time = text::string_member(*value, "dateTime"))
        return When { parse_rfc3339(*date_time), false, text::string_member(*value, "timeZone") };
    if (auto date = text::string_member(*value, "date"))
        return When { parse_date(*date), true, std::nullopt };
    return {};
}

// A second line, such as an EXDATE, can't be held by the one rule column, so such a series gets
// none here instead of losing the line.
std::optional<std::string> plain_rrule(json const* recurrence)
{
    if (!recurrence || !recurrence->is_array() || recurrence->size() != 1 || !(*recurrence)[0].is_string())
        return std::nullopt;
    auto line = (*recurrence)[0].get<std::string>();
    if (line.size() < 6 || !line.starts_with("RRULE:"))
        return std::nullopt;
    auto rule = line.substr(6);
    // The calendar's own expander must accept it, or the row would show no occurrence at all.
    bool accepted = calendar::walk_rule("DTSTART;TZID=UTC:20240101T000000\nRRULE:" + rule, RULE_TRIAL_START, [](std::int64_t) { return false; });
    if (!accepted)
        return std::nullopt;
    return rule;
}

// An event marked transparent is free. Otherwise the first attendee flagged as self decides:
// declined means free. Without such an attendee the event is busy.
bool google_busy(json const& event)
{
    if (text::string_member(event, "transparency") == "transparent")
        return false;
    if (auto const* attendees = text::member(event, "attendees"); attendees && attendees->is_array()) {
        for (auto const& attendee : *attendees) {
            if (is_true(text::member(attendee, "self")))
                return text::string_member(attendee, "responseStatus") != "declined";
        }
    }
    return true;
}

// Finds the user's own address first, when the user is the organizer, because that address may
// also stand in the attendee list without a self mark. Duplicates are not merged.
std::optional<std::string> attendee_emails_json(json const& event, bool graph)
{
    auto const* attendees = text::member(event, "attendees");
    if (!attendees || !attendees->is_array())
        return std::nullopt;
    std::optional<std::string> own;
    if (auto const* organizer = text::member(event, "organizer")) {
        if (graph && is_true(text::member(event, "isOrganizer"))) {
            if (auto const* address = text::member(*organizer, "emailAddress"))
                own = text::string_member(*address, "address").transform(trim_lower);
        } else if (!graph && is_true(text::member(*organizer, "self"))) {
            own = text::string_member(*organizer, "email").transform(trim_lower);
        }
    }
    json out = json::array();
    for (auto const& attendee : *attendees) {
        if (!graph && is_true(text::member(attendee, "self")))
            continue;
        std::optional<std::string> address;
        if (graph) {
            if (auto const* email = text::member(attendee, "emailAddress"))
                address = text::string_member(*email, "address");
        } else {
            address = text::string_member(attendee, "email");
        }
        if (!address)
            continue;
        auto cleaned = trim_lower(*address);
        if (own && cleaned == *own)
            continue;
        out.push_back(cleaned);
    }
    if (out.empty())
        return std::nullopt;
    return out.dump();
}

PulledEvent google_pulled_event(json const& item, std::optional<std::string> rule)
{
    PulledEvent event;
    event.id = text::string_member(item, "id").value_or("");
    event.title = text::string_member(item, "summary").value_or(std::string(NO_TITLE));
    event.notes = text::string_member(item, "description");
    auto start = parse_when(text::member(item, "start"));
    event.start = start.instant;
    event.all_day = start.all_day;
    event.tz = start.zone;
    event.end = parse_when(text::member(item, "end")).instant;
    event.rule = std::move(rule);
    event.etag = text::string_member(item, "etag");
    // The spelling is chosen by which member exists. An empty uid stays none, so the COALESCE in
    // upsert_event keeps the stored one.
    auto uid = text::member(item, "iCalUId") ? text::string_member(item, "iCalUId") : text::string_member(item, "iCalUID");
    if (uid && !uid->empty())
        event.ical_uid = uid;
    event.attendee_emails = attendee_emails_json(item, false);
    event.busy = google_busy(item);
    event.away = false;
    // No organizer object means the event is the user's own; an organizer without a boolean self
    // means it is someone else's.
    if (auto const* organizer = text::member(item, "organizer"); !organizer || !organizer->is_object())
        event.is_organizer = true;
    else if (auto const* self = text::member(*organizer, "self"); self && self->is_boolean())
        event.is_organizer = self->get<bool>();
    else
        event.is_organizer = false;
    return event;
}

// Puts back the value it read, not 0, so a caller that had already raised the flag finds it still
// raised. If the value can't be read, 0 is restored.
void without_cloud_journal(sql::Connection& connection, std::function<void()> const& write)
{
    auto previous = connection.query_i64("SELECT applying FROM sync_ctl WHERE id = 1");
    std::int64_t restore = previous && *previous ? **previous : 0;
    (void)connection.exec("UPDATE sync_ctl SET applying = 1 WHERE id = 1"); // best effort: the snapshot is not synced data
    write();
    (void)connection.execute("UPDATE sync_ctl SET applying = ?1 WHERE id = 1", restore); // as the flag was; a failure leaves what the guard set
}

// Settles the queued change, writes the row, then updates the provider snapshot. The snapshot step
// runs even if the upsert failed or found nothing to do.
std::uint64_t upsert_event(sql::Connection& connection, std::string const& workspace_id, std::string const& provider, PulledEvent const& event,
    std::optional<std::string> const& account, std::int64_t now)
{
    std::string title = event.title.starts_with(CHECK_MARK) ? event.title.substr(CHECK_MARK.size()) : event.title;

    std::optional<std::string> attendees;
    // An unset blocks_time counts as on. A busy event gets the account as its one attendee, or
    // NULL without an account; a free one gets []. An existing row keeps its attendees unless they
    // are NULL.
    if (event.busy && field(connection, workspace_id, "blocks_time") != "0")
        attendees = account.transform([](std::string const& id) { return json::array({ id }).dump(); });
    else
        attendees = "[]";

    auto keep = waiting_change(connection, workspace_id, provider, event, title);

    // A single event that has already started is stored as notified at `now`, on insert only: with
    // now 5,000 and start 4,000 the value is 5,000, with start 6,000 it is NULL. The update branch
    // doesn't touch the column.
    std::optional<std::int64_t> notified_at;
    if (!event.rule && event.start && *event.start <= now)
        notified_at = now;

    // None becomes NULL, which lets the COALESCE in the update keep the stored answer.
    std::optional<std::int64_t> organizer = event.is_organizer.transform([](bool value) -> std::int64_t { return value ? 1 : 0; });
    // The conflict target repeats the condition of the partial unique index, which SQLite needs to
    // match it. In the update, ?21 and ?22 protect the user's queued title and times, and rows of
    // local origin keep their notes and away flag. The closing WHERE skips the write unless the
    // etag differs, a placeholder title can be replaced, or missing guests or uid can be filled
    // in; otherwise updated_at stays as it was. IS NOT treats two NULL etags as equal.
    auto written = connection.execute(
        "INSERT INTO calendar_entries (id, user_id, workspace_id, external_provider, external_id, type, title, notes, start_unix, end_unix, "
        "all_day, tz, recurrence_rule, etag, sync_state, updated_at, created_by, attendees, external_origin, attendee_emails, away, "
        "is_organizer, notified_at, ical_uid) "
        "VALUES (?1, 'local', ?2, ?3, ?4, 'event', ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 'synced', ?13, ?14, ?15, 'provider', ?16, ?17, ?18, ?19, ?20) "
        "ON CONFLICT(workspace_id, external_provider, external_id) WHERE external_id IS NOT NULL DO UPDATE SET "
        "title = CASE WHEN ?21 THEN title ELSE excluded.title END, "
        "notes = CASE WHEN external_origin IS 'local' THEN notes ELSE excluded.notes END, "
        "start_unix = CASE WHEN ?22 THEN start_unix ELSE excluded.start_unix END, "
        "end_unix = CASE WHEN ?22 THEN end_unix ELSE excluded.end_unix END, "
        "all_day = CASE WHEN ?22 THEN all_day ELSE excluded.all_day END, "
        "tz = CASE WHEN ?22 THEN tz ELSE excluded.tz END, "
        "recurrence_rule = excluded.recurrence_rule, etag = excluded.etag, sync_state = 'synced', updated_at = excluded.updated_at, "
        "created_by = COALESCE(created_by, excluded.created_by), attendees = COALESCE(attendees, excluded.attendees), "
        "external_origin = COALESCE(external_origin, 'provider'), attendee_emails = excluded.attendee_emails, "
        "away = CASE WHEN external_origin IS 'local' THEN away ELSE excluded.away END, "
        "is_organizer = COALESCE(excluded.is_organizer, is_organizer), ical_uid = COALESCE(excluded.ical_uid, ical_uid) "
        "WHERE etag IS NOT excluded.etag OR (title = '(no title)' AND excluded.title <> '(no title)') "
        "OR (attendee_emails IS NULL AND excluded.attendee_emails IS NOT NULL) OR (ical_uid IS NULL AND excluded.ical_uid IS NOT NULL)",
        workspaces::new_uuid(), workspace_id, provider, event.id, title, event.notes, event.start, event.end, event.all_day ? 1 : 0, event.tz,
        event.rule, event.etag, now, account, attendees, event.attendee_emails, event.away ? 1 : 0, organizer, notified_at, event.ical_uid,
        keep.title ? 1 : 0, keep.times ? 1 : 0);
    // Read before the snapshot updates run, since changes() tells about the latest statement.
    std::uint64_t count = 0;
    if (!written)
        debug::logf("extcal: upsert failed for {} — {}", event.id, written.error());
    else
        count = static_cast<std::uint64_t>(connection.changes());

    // The provider's values as last seen, for the write-back to compare against; not synced.
    without_cloud_journal(connection, [&] {
        // Best effort: the snapshot is brought in line again by the next pull.
        if (organizer)
            (void)connection.execute("UPDATE calendar_entries SET is_organizer = ?4 WHERE workspace_id = ?1 AND external_provider = ?2 "
                                     "AND external_id = ?3 AND is_organizer IS NULL",
                workspace_id, provider, event.id, organizer); // best effort
        // Best effort, as above.
        (void)connection.execute(
            "UPDATE calendar_entries SET prov_title = ?4, prov_start = ?5, prov_end = ?6, prov_all_day = ?7, prov_etag = ?8 "
            "WHERE workspace_id = ?1 AND external_provider = ?2 AND external_id = ?3 AND (prov_title IS NOT ?4 OR prov_start IS NOT ?5 "
            "OR prov_end IS NOT ?6 OR prov_all_day IS NOT ?7 OR prov_etag IS NOT ?8)",
            workspace_id, provider, event.id, title, event.start, event.end, event.all_day ? 1 : 0, event.etag); // best effort
    });
    return count;
}

} // namespace tovelin::extcal
