/*
 * Finds the entries other people address to the signed-in account, stores its answers, relays
 * booking-widget requests to the product API and keeps a log per entry. An entry counts as
 * addressed when its attendees name the account and somebody else created it. The scan marks such
 * entries as acknowledged and alerts them, the pending list shows invitations until they are
 * answered, and an answer is written to the two tables that both of them read. Functions that
 * change data do so while holding the database lock and send their events after releasing it.
 */
#include "calendar/calendar_people.h"

#include "calendar/calendar_zone.h"
#include "core/alerts.h"
#include "core/app.h"
#include "core/db_handle.h"
#include "core/http_client.h"
#include "core/sync_state.h"
#include "core/text_json.h"
#include "sync/sync_api.h"
#include "sync/sync_session.h"
#include "workspaces/workspace_store_text.h"

#include <fmt/format.h>

#include <cstdlib>

namespace tovelin::calendar {

namespace {

    using Json = nlohmann::json;

    // The account id between double quotes, its LIKE wildcards escaped so an id matches only itself.
    std::string addressed_pattern(std::string const& account)
    {
        std::string escaped;
        for (char c : account) {
            // The backslash is escaped as well, because ADDRESSED names it as the escape
            // character. An account a_1 gives the pattern %"a\_1"%, in which the underscore no
            // longer stands for any character.
            if (c == '%' || c == '_' || c == '\\')
                escaped += '\\';
            escaped += c;
        }
        // Attendees are stored as JSON text, where each id stands in quotes. Keeping the quotes in
        // the pattern stops account 12 from matching inside "123".
        return "%\"" + escaped + "\"%";
    }

    // Shared by both invitation queries, which must name the entries table e and bind the account
    // as ?1 and its pattern as ?2. An entry without a known creator is not an invitation.
    constexpr char const* ADDRESSED = "e.created_by IS NOT NULL AND e.created_by != ?1 AND e.attendees LIKE ?2 ESCAPE '\\'";

    // Turns a missing database state into an error, so callers using TV_TRY can dereference the
    // pointer.
    Result<DbState*> db_state(App& app)
    {
        auto* state = app.try_state<DbState>();
        if (!state)
            return fail("database is not open");
        return state;
    }

    // A missing name and a blank one both become empty text, which the assignment alert leaves
    // out.
    std::string trim_name(OptText const& name) { return name ? trimmed(*name) : std::string(); }

    // The start in the machine's zone as a suffix for an alert, such as " - Thu  1 Jan 09:05".
    // Without a start, or when it cannot be converted, the suffix is empty and the alert reads on
    // without it.
    std::string start_text(OptInt const& start)
    {
        if (!start)
            return {};
        auto zone = machine_zone_or_utc();
        auto wall = to_wall(zone, *start);
        if (!wall)
            return {};
        static constexpr char const* DAYS[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
        static constexpr char const* MONTHS[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
        // Days since 1970-01-01 (a Thursday) of the local date.
        auto midnight = from_wall("UTC", WallTime { wall->year, wall->month, wall->day, 0, 0, 0 });
        // The local date is taken as midnight UTC, so the seconds divide evenly by 86400 and no
        // zone offset can shift the day.
        auto days = midnight ? midnight->secs / 86400 : 0;
        // In C++ the remainder of a negative number is negative, so it lies between -6 and 6;
        // adding 11 makes it positive and shifts day 0 to Thursday. Day 0 gives 11 % 7 = 4, day -1
        // gives 10 % 7 = 3, a Wednesday.
        auto weekday = ((days % 7) + 11) % 7; // 0 = Sunday
        return fmt::format(" - {} {:>2} {} {:02}:{:02}", DAYS[weekday], wall->day, MONTHS[wall->month - 1], wall->hour, wall->minute);
    }

} // namespace

// Invitations still waiting for an answer, earliest start first. The caller must hold the database
// lock, as only the connection is passed in.
Result<std::vector<InviteInfo>> pending_invites(sql::Connection& db, std::string const& account)
{
    // An entry without a row in the joined tables has a NULL status, and NULL NOT IN (...) would
    // drop it; COALESCE makes it count as seen. A final answer in either table hides the entry.
    // Entries of a project are assignments and are left out, and 9e18 sorts entries without a
    // start last.
    auto statement = TV_TRY(db.prepare(fmt::format(
        "SELECT e.id, e.title, e.start_unix, e.all_day, e.away, e.workspace_id, e.created_by FROM calendar_entries e "
        "LEFT JOIN calendar_invite_acks a ON a.entry_id = e.id LEFT JOIN calendar_invite_answers n ON n.entry_id = e.id "
        "WHERE {} AND e.project_id IS NULL AND COALESCE(a.status, 'seen') NOT IN ('accepted', 'declined') "
        "AND COALESCE(n.status, 'seen') NOT IN ('accepted', 'declined') ORDER BY COALESCE(e.start_unix, 9e18)",
        ADDRESSED)));
    TV_TRY_VOID(statement.bind_all(account, addressed_pattern(account)));
    std::vector<InviteInfo> out;
    for (;;) {
        auto more = statement.step();
        if (!more)
            return fail(more.error());
        if (!*more)
            return out;
        // A row whose id or title is not text is passed over, so one odd row does not cost the
        // user the whole list.
        if (statement.column_type(0) != sql::ColumnType::Text || statement.column_type(1) != sql::ColumnType::Text)
            continue;
        out.push_back(InviteInfo { statement.column_text(0), statement.column_text(1), statement.column_optional_i64(2), statement.column_i64(3) != 0,
            statement.column_i64(4) != 0, statement.column_optional_text(5), statement.column_optional_text(6) });
    }
}

Result<std::vector<InviteInfo>> list_invites(App& app)
{
    auto account = current_account_of(app);
    // Being signed out is no error here: there is nobody to invite, so the list is empty.
    if (!account)
        return std::vector<InviteInfo> {};
    auto* state = TV_TRY(db_state(app));
    auto guard = TV_TRY(state->db.lock_or_error());
    return pending_invites(guard.connection(), *account);
}

// Announces each newly addressed entry and stores that it did. Nobody waits for a result, so a
// missing account, closed database or failed query simply ends the round.
void scan_new_invites(App& app)
{
    auto account = current_account_of(app);
    auto* state = app.try_state<DbState>();
    if (!account || !state)
        return;
    struct Found {
        std::string id;
        std::string title;
        OptInt start;
        // True for an entry of a project. It is acknowledged as accepted at once, while an
        // invitation is stored as seen and stays pending.
        bool assignment;
        OptText workspace_name;
        OptText project_name;
    };
    std::vector<Found> found;
    {
        auto guard = state->db.lock_or_error();
        if (!guard)
            return;
        auto& db = guard->connection();
        // Any row in either table excludes an entry, whatever its status, which keeps a stored
        // announcement from being repeated. The LEFT JOINs keep entries that have no workspace or
        // project.
        auto statement = db.prepare(fmt::format("SELECT e.id, e.title, e.start_unix, e.project_id IS NOT NULL, w.name, p.name FROM calendar_entries e "
                                                "LEFT JOIN workspaces w ON w.id = e.workspace_id LEFT JOIN calendar_projects p ON p.id = e.project_id "
                                                "WHERE {} AND e.id NOT IN (SELECT entry_id FROM calendar_invite_acks) "
                                                "AND e.id NOT IN (SELECT entry_id FROM calendar_invite_answers)",
            ADDRESSED));
        if (!statement || !statement->bind_all(*account, addressed_pattern(*account)))
            return;
        for (;;) {
            auto more = statement->step();
            // Nothing has been acknowledged yet at this point, so a read that fails halfway loses
            // no alert: the next round finds the same entries again.
            if (!more)
                return;
            if (!*more)
                break;
            if (statement->column_type(0) != sql::ColumnType::Text || statement->column_type(1) != sql::ColumnType::Text)
                continue;
            found.push_back(Found { statement->column_text(0), statement->column_text(1), statement->column_optional_i64(2), statement->column_i64(3) != 0,
                statement->column_optional_text(4), statement->column_optional_text(5) });
        }
        // An answer not stored is announced again on the next round.
        for (auto const& entry : found)
            (void)db.execute("INSERT OR REPLACE INTO calendar_invite_acks (entry_id, status, at) VALUES (?1, ?2, ?3)", entry.id,
                entry.assignment ? "accepted" : "seen", now_unix(app));
    }
    // Without new entries no event is sent, so listeners are not woken after every pull.
    if (found.empty())
        return;
    for (auto const& entry : found) {
        std::string title;
        std::string body;
        if (entry.assignment) {
            std::vector<std::string> names;
            for (auto const& name : { trim_name(entry.workspace_name), trim_name(entry.project_name) })
                if (!name.empty())
                    names.push_back(name);
            // Workspace "Work" and project "Site" give " in Work > Site"; with one name the
            // separator is gone, with none the whole phrase.
            std::string place = names.empty() ? "" : " in " + fmt::format("{}", fmt::join(names, " > "));
            title = "Task assigned";
            body = fmt::format("You've been assigned the task \"{}\"{}.", entry.title, place);
        } else {
            title = "Added to your calendar";
            body = fmt::format("{}{} - open the calendar to accept or decline", entry.title, start_text(entry.start));
        }
        // While focus silences alerts, the text is handed over to be held, together with the
        // workspace's name, instead of being shown.
        if (alerts::focus_silenced(app))
            alerts::hold(app, entry.workspace_name, title, body);
        else
            alerts::alert_unmuted(app, title, body, "alert");
    }
    // One event covers the whole round, however many entries were found.
    app.emit("calendar-invites-changed", nullptr);
}

// Stores the account's answer. Accepting touches only the two answer tables; declining also edits
// the entry, so only that path needs the right to write it.
Result<void> respond_invite(App& app, std::string const& id, bool accept)
{
    auto account = current_account_of(app);
    if (!account)
        return fail("Not signed in");
    auto* state = TV_TRY(db_state(app));
    auto now = now_unix(app);
    OptText workspace;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& db = guard.connection();
        std::string status = accept ? "accepted" : "declined";
        if (!accept) {
            // A decline takes the user off the entry's attendees: a change to the entry.
            TV_TRY_VOID(check_entry_write(app, db, id));
            auto statement = TV_TRY(db.prepare("SELECT attendees FROM calendar_entries WHERE id = ?1"));
            TV_TRY_VOID(statement.bind(1, id));
            // An id that matches no entry ends the decline here, before any answer is stored.
            if (!TV_TRY(statement.step()))
                return fail("Query returned no rows");
            std::vector<std::string> kept;
            if (auto text = statement.column_optional_text(0)) {
                // With these arguments the parser returns a discarded value for bad JSON instead
                // of throwing, and is_array is false for it.
                auto parsed = Json::parse(*text, nullptr, false);
                if (parsed.is_array() && std::ranges::all_of(parsed, [](Json const& item) { return item.is_string(); }))
                    for (auto const& item : parsed)
                        if (item.get<std::string>() != *account)
                            kept.push_back(item.get<std::string>());
            }
            TV_TRY_VOID(db.execute("UPDATE calendar_entries SET attendees = ?2, updated_at = ?3 WHERE id = ?1", id, id_list_json(kept), now));
        }
        // Replaces the "seen" row the scan may have left, so the entry leaves the pending list.
        TV_TRY_VOID(db.execute("INSERT OR REPLACE INTO calendar_invite_acks (entry_id, status, at) VALUES (?1, ?2, ?3)", id, status, now));
        // The second table is updated in place when the entry was answered before, so a changed
        // mind overwrites the earlier answer and its time.
        TV_TRY_VOID(db.execute("INSERT INTO calendar_invite_answers (entry_id, status, at) VALUES (?1, ?2, ?3) "
                               "ON CONFLICT(entry_id) DO UPDATE SET status = excluded.status, at = excluded.at",
            id, status, now));
        // Read while the lock is still held, because the event that needs it is sent after the
        // block.
        workspace = workspace_of(db, id);
    }
    emit_changed(app, workspace);
    app.emit("calendar-invites-changed", nullptr);
    return {};
}

std::string booking_widget_path(std::string_view id) { return "/v1/booking-widgets/" + http::encode_path_segment(id); }

std::string booking_base(App& app)
{
    // The screen appends "/w/<id>": a configured address loses its trailing slashes.
    auto trimmed = [](std::string base) {
        while (base.ends_with('/'))
            base.pop_back();
        return base;
    };
    // A variable that is set but empty counts as not set, and so does an empty stored setting
    // below; without an open database the search goes on to the build's address.
    if (char const* env = std::getenv("TOVELIN_BOOKING_BASE"); env && *env)
        return trimmed(env);
    if (auto* state = app.try_state<DbState>())
        if (auto stored = read_text(state, "SELECT value FROM app_settings WHERE key = ?1", "booking.base");
            stored && !stored->empty())
            return trimmed(*stored);
    return trimmed(TOVELIN_BUILD_BOOKING_URL);
}

// Sends one request for the signed-in account and gives back the reply's JSON. Without a session
// token it fails before anything is sent.
Result<Json> booking_request(App& app, std::string_view method, std::string const& path, std::optional<Json> const& body)
{
    auto token = sync::current_token(app);
    if (!token)
        return fail("Not signed in.");
    http::Request request;
    request.method = std::string(method);
    if (body)
        request.body = body->dump();
    sync::add_session_token(request, *token);
    auto reply = sync::send(app, sync::Service::Api, path, std::move(request));
    if (!reply)
        return fail(reply.error().text);
    // Parsed before the status is looked at, because a refusal may explain itself in its body. A
    // 404 with a non-empty "error" text fails with that text, any other 404 with "HTTP 404".
    auto parsed = text::parse_json(reply->body);
    if (reply->status < 200 || reply->status > 299) {
        if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string() && !parsed["error"].get<std::string>().empty())
            return fail(parsed["error"].get<std::string>());
        return fail(fmt::format("HTTP {}", reply->status));
    }
    // A discarded value carries no reason, so for a successful status read_json goes over the same
    // body again and its result is the answer.
    if (parsed.is_discarded())
        return text::read_json(reply->body);
    return parsed;
}

// Takes workspace and author from the database, not from the caller: the entry's workspace and the
// account id in the sync state. Without a stored account id the author is NULL. ?5 fills both the
// line's time and updated_at.
Result<void> write_entry_log(sql::Connection& db, std::string_view entry_id, std::string_view kind, std::string_view text, std::int64_t now)
{
    auto workspace = workspace_of(db, entry_id);
    auto author = sync_state::get_state(db, "account_id");
    OptText by = author ? *author : OptText {};
    return db.execute("INSERT INTO calendar_entry_log (id, user_id, workspace_id, entry_id, at_unix, author, kind, text, updated_at) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?5)",
        workspaces::new_uuid(), "local", workspace, entry_id, now, by, kind, text);
}

Result<void> add_entry_log(App& app, std::string const& entry_id, std::string const& text)
{
    auto note = trimmed(text);
    // Tested after trimming, so a note of spaces alone is refused; the trimmed text is what gets
    // stored.
    if (note.empty())
        return fail("Note is empty");
    auto* state = TV_TRY(db_state(app));
    OptText workspace;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        // The note is what the person typed: a note not stored is a failure to show them.
        TV_TRY_VOID(write_entry_log(guard.connection(), entry_id, "note", note, now_unix(app)));
        workspace = workspace_of(guard.connection(), entry_id);
    }
    emit_changed(app, workspace);
    return {};
}

Result<nlohmann::ordered_json> list_entry_log(App& app, std::string const& entry_id)
{
    auto* state = TV_TRY(db_state(app));
    auto guard = TV_TRY(state->db.lock_or_error());
    // Newest first; lines written in the same second are ordered by id, so repeated calls agree.
    auto statement = TV_TRY(guard->prepare("SELECT id, entry_id, at_unix, author, kind, text FROM calendar_entry_log WHERE entry_id = ?1 "
                                           "ORDER BY at_unix DESC, id ASC"));
    TV_TRY_VOID(statement.bind(1, entry_id));
    auto out = nlohmann::ordered_json::array();
    while (TV_TRY(statement.step())) {
        // Unlike the invitation lists, this one is strict: a wrong column type fails the whole
        // listing. Only the author may be NULL.
        for (int column : { 0, 1, 4, 5 })
            if (statement.column_type(column) != sql::ColumnType::Text)
                return fail(statement.column_type_error(column));
        if (statement.column_type(2) != sql::ColumnType::Integer)
            return fail(statement.column_type_error(2));
        if (!statement.column_is_null(3) && statement.column_type(3) != sql::ColumnType::Text)
            return fail(statement.column_type_error(3));
        auto author = statement.column_optional_text(3);
        out.push_back(nlohmann::ordered_json { { "id", statement.column_text(0) }, { "entryId", statement.column_text(1) }, { "atUnix", statement.column_i64(2) },
            { "author", author ? Json(*author) : Json(nullptr) }, { "kind", statement.column_text(4) }, { "text", statement.column_text(5) } });
    }
    return out;
}

} // namespace tovelin::calendar
