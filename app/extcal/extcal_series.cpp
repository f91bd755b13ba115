/*
 * Carries a rename, new notes, a time shift or a delete to the master event of an Outlook series
 * and then brings the local rows along. Both commands go through prepare, which checks the entry
 * under the database guard, releases it and gathers the token and the address, so no request runs
 * with the guard held. Outlook is written first; once it accepts, the rows are changed under a
 * fresh guard and a pull follows, whatever became of that local write. A rename also leaves a note
 * in the link settings, which a later pull works off through mend_retitled_series.
 */
#include "extcal/extcal_series.h"

#include "calendar/calendar_zone.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "extcal/extcal.h"
#include "extcal/extcal_links.h"
#include "extcal/extcal_pull.h"
#include "extcal/extcal_round_gate.h"
#include "extcal/extcal_tokens.h"
#include "sync/sync_session.h"
#include "workspaces/workspace_store_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <set>
#include <vector>

namespace tovelin::extcal {

namespace {

    using json = nlohmann::json;

    // Upper limit for the part of Outlook's reply that is quoted in the message of a refused
    // change.
    constexpr std::size_t BODY_IN_ERRORS = 200;

    bool is_2xx(int status) { return status >= 200 && status <= 299; }

    // The cast to unsigned char matters: tolower is undefined for negative values, which the bytes
    // of UTF-8 text can be where char is signed.
    std::string lower_ascii(std::string_view text)
    {
        std::string out(text);
        for (auto& c : out)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    }

    // The instant a wall-clock time names in the zone, when it names exactly one.
    std::optional<std::int64_t> unique_instant(std::string const& zone, std::int64_t wall_as_utc)
    {
        // The offsets in force a day before, at and a day after the wall time; around a clock
        // change this collects both the old and the new one.
        std::set<std::int64_t> offsets;
        for (std::int64_t probe : { wall_as_utc - 86'400, wall_as_utc, wall_as_utc + 86'400 })
            offsets.insert(calendar::zone_offset(zone, probe));
        std::set<std::int64_t> instants;
        // An offset counts only if the zone really uses it at the resulting instant. With offsets
        // 3600 and 7200, 02:30 in the hour repeated in autumn passes with both and gives two
        // instants; 02:30 in the hour skipped in spring passes with neither. Both cases end as
        // nullopt, and an ordinary time leaves exactly one.
        for (auto offset : offsets) {
            auto instant = wall_as_utc - offset;
            if (calendar::zone_offset(zone, instant) == offset)
                instants.insert(instant);
        }
        if (instants.size() != 1)
            return std::nullopt;
        return *instants.begin();
    }

    // Local time without any offset, since the zone name travels beside it in "timeZone". Empty
    // when the instant is out of range or the zone cannot convert it.
    std::optional<std::string> wall_text(std::string const& zone, std::int64_t instant)
    {
        if (!calendar::representable(instant))
            return std::nullopt;
        auto wall = calendar::to_wall(zone, instant);
        if (!wall)
            return std::nullopt;
        return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", wall->year, wall->month, wall->day, wall->hour, wall->minute, wall->second);
    }

    http::Request series_request(std::string method, std::string url, std::string const& token)
    {
        http::Request request;
        request.method = std::move(method);
        request.url = std::move(url);
        add_bearer(request, token);
        return request;
    }

    // What a command still needs once the guard is released; it owns its strings, so nothing here
    // points back into the database.
    struct Prepared {
        SeriesTarget target;
        std::string token;
        std::string address;
    };

    // The checks, the token and the series address, never holding the guard across a request.
    Result<Prepared> prepare(App& app, std::string const& entry_id)
    {
        auto account = sync::current_account(app);
        auto* state = app.try_state<DbState>();
        if (!state)
            return fail(POISONED_MESSAGE);
        SeriesTarget target;
        {
            // This block bounds the guard: it is released before the token is fetched, and the
            // target is moved out so that it outlives the connection's use.
            auto guard = TV_TRY(state->db.lock_or_error());
            auto resolved = series_target(guard.connection(), entry_id, account);
            if (auto const* message = std::get_if<std::string>(&resolved))
                return fail(*message);
            target = std::get<SeriesTarget>(std::move(resolved));
        }
        auto token = TV_TRY(access_token(app, target.workspace_id));
        // Both ids are percent-encoded, so a "/" or "=" inside one cannot change the path. Callers
        // append their own query to this address.
        auto address = of(app).endpoints().ms_graph + "/v1.0/me/calendars/" + urlenc(target.calendar_id) + "/events/" + urlenc(target.series_id);
        return Prepared { std::move(target), std::move(token), std::move(address) };
    }

    // After Outlook accepted: a pull brings the rows to Outlook's state, then the views reload.
    void pull_and_announce(App& app, std::string const& workspace_id)
    {
        (void)sync_workspace(app, workspace_id); // its outcome does not change the command's
        app.emit("calendar-changed", nullptr);
        app.emit("calendar-changed-" + workspace_id, nullptr);
    }

    // Fields the page leaves out stay nullopt, which series_change reads as "leave as it is". The
    // result carries no data; the page learns of the new rows through the events.
    Result<json> change_command(commands::Call& call)
    {
        SeriesChange change;
        change.entry_id = TV_TRY(call.required<std::string>("entryId"));
        change.title = TV_TRY(call.optional<std::string>("title"));
        change.notes = TV_TRY(call.optional<std::string>("notes"));
        change.start_unix = TV_TRY(call.optional<std::int64_t>("startUnix"));
        change.end_unix = TV_TRY(call.optional<std::int64_t>("endUnix"));
        TV_TRY_VOID(series_change(call.app(), change));
        return nullptr;
    }

    Result<json> delete_command(commands::Call& call)
    {
        TV_TRY_VOID(series_delete(call.app(), TV_TRY(call.required<std::string>("entryId"))));
        return nullptr;
    }

} // namespace

// Expects `own_address` in lower case already, because only the list's side is lowered here. With
// own address "me", the entry " ME " is passed over, "(2 more)" is a placeholder, and "bob" makes
// the answer true.
bool series_has_guests(std::optional<std::string> const& emails, std::string const& own_address)
{
    if (!emails)
        return false;
    // Parsing without exceptions: broken text gives a discarded value, which is no array and so
    // counts as no guests.
    auto parsed = json::parse(*emails, nullptr, false);
    if (!parsed.is_array())
        return false;
    for (auto const& element : parsed) {
        if (!element.is_string())
            continue;
        auto cleaned = lower_ascii(workspaces::trim_unicode(element.get<std::string>()));
        if (!cleaned.empty() && cleaned != own_address && !cleaned.starts_with('('))
            return true;
    }
    return false;
}

// The checks run in a fixed order and the first that fails supplies the message, so moving one
// changes what the user is told.
std::variant<SeriesTarget, std::string> series_target(sql::Connection& connection, std::string const& entry_id, std::optional<std::string> const& account)
{
    auto statement = connection.prepare("SELECT workspace_id, external_provider, prov_series, start_unix, attendee_emails, "
                                        "external_origin, is_organizer, created_by FROM calendar_entries WHERE id = ?1");
    if (!statement || !statement->bind_all(entry_id))
        return std::string("That entry no longer exists.");
    auto row = statement->step();
    if (!row || !*row)
        return std::string("That entry no longer exists.");
    auto workspace = statement->column_optional_text(0);
    auto provider = statement->column_optional_text(1);
    auto series = statement->column_optional_text(2);
    auto start = statement->column_optional_i64(3);
    auto emails = statement->column_optional_text(4);
    auto origin = statement->column_optional_text(5);
    auto organizer = statement->column_optional_i64(6);
    auto created_by = statement->column_optional_text(7);
    if (!workspace || workspace->empty())
        return std::string("That entry is not in a Workspace.");
    // An empty provider differs from "ms" too, so an entry without a provider stops here.
    if (provider != "ms")
        return std::string("Only a series in a connected Outlook calendar can be changed as a whole from here.");
    if (!series || series->empty())
        return std::string("Tovelin does not yet know which Outlook series this date belongs to. Let the calendar sync once and try again.");
    // The row tells where the entry came from, the link settings what is connected now; both have
    // to be Outlook.
    if (field(connection, *workspace, "status") != "connected" || field(connection, *workspace, "provider") != "ms")
        return std::string("The Outlook calendar is not connected on this computer.");
    // Without a stored account address the own address is empty, and then any real name in the
    // list counts as a guest.
    auto own = lower_ascii(field(connection, *workspace, "account_email").value_or(""));
    if (series_has_guests(emails, own))
        return std::string("This series has guests. Change the whole series in Outlook, so everyone is told.");
    // An unknown organizer (null) is treated like a foreign one, unless the entry was made here.
    if (organizer != 1 && origin != "local")
        return std::string("This series is someone else's. Change it in Outlook.");
    // Refuses only when both accounts are known and differ; a row without a creator, or a missing
    // current account, passes.
    if (created_by && account && *created_by != *account)
        return std::string("This date came in through a teammate's calendar. Change the series in Outlook.");
    auto calendar_id = field(connection, *workspace, "calendar_id");
    if (!calendar_id)
        return std::string("No calendar is bound on this computer.");
    return SeriesTarget { start, *workspace, *calendar_id, *series };
}

// The page moves one date, but Outlook has to be given the master's start. So the distance that
// date moved is added to the master's own start, and the length is taken from the new times.
std::variant<std::pair<json, json>, std::string> series_shifted(json const& master, std::int64_t stored_start, std::int64_t new_start, std::int64_t new_end)
{
    if (master.is_object() && master.contains("isAllDay") && master["isAllDay"] == true)
        return std::string("An all-day series cannot be given a time from here. Change it in Outlook.");
    json const* start = master.is_object() && master.contains("start") ? &master["start"] : nullptr;
    // A master that names no zone is read as UTC, and UTC is then also the zone sent back.
    std::string zone = start && start->is_object() && start->contains("timeZone") && (*start)["timeZone"].is_string() ? (*start)["timeZone"].get<std::string>() : "UTC";
    if (!calendar::known_zone(zone))
        return fmt::format("This series keeps its time in a zone Tovelin cannot convert ({}). Change its time in Outlook.", zone);
    if (!start || !start->is_object() || !start->contains("dateTime") || !(*start)["dateTime"].is_string())
        return std::string("The series has no start in Outlook.");
    auto text = (*start)["dateTime"].get<std::string>();
    // Graph writes fractions of a second, as in "09:00:00.0000000", which the pattern below does
    // not read; they are cut at the dot. Without a dot the whole text stays.
    text = text.substr(0, text.find('.'));
    std::tm parts {};
    char const* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
    // The parse has to reach the end of the text, so leftovers such as a trailing "Z" are refused
    // and not silently dropped.
    if (!end || *end != '\0')
        return fmt::format("input contains invalid characters: {}", text);
    // The wall-clock fields are counted as if they were UTC. This is not yet the real instant;
    // unique_instant takes the zone's offset off.
    auto wall_as_utc = static_cast<std::int64_t>(timegm(&parts));
    auto master_start = unique_instant(zone, wall_as_utc);
    if (!master_start)
        return std::string("The series start is not a valid time in its zone.");
    // A date moved from 10:00 to 11:30 and ending at 12:00 gives a shift of 5400 and a length of
    // 1800 seconds. A master starting at 10:00 in its first week then runs from 11:30 to 12:00 in
    // that week.
    auto shifted_start = *master_start + (new_start - stored_start);
    // An end at or before the start gives length 0, so the end sent is never earlier than the
    // start.
    auto length = new_end - new_start > 0 ? new_end - new_start : 0;
    auto start_text = wall_text(zone, shifted_start);
    auto end_text = wall_text(zone, shifted_start + length);
    if (!start_text || !end_text)
        return std::string("Could not convert the new time.");
    return std::pair { json { { "dateTime", *start_text }, { "timeZone", zone } }, json { { "dateTime", *end_text }, { "timeZone", zone } } };
}

// The PATCH carries only the members that were given, so Outlook keeps the rest of the series.
// After Outlook accepts, the result is success even if the local write could not be made.
Result<void> series_change(App& app, SeriesChange const& change)
{
    auto prepared = TV_TRY(prepare(app, change.entry_id));
    auto const& target = prepared.target;
    auto client = http_client();
    json body = json::object();
    std::optional<std::string> new_title;
    if (change.title) {
        auto trimmed = std::string(workspaces::trim_unicode(*change.title));
        // A title of blanks alone counts as not given: it neither reaches Outlook nor overwrites
        // the titles here.
        if (!trimmed.empty()) {
            body["subject"] = trimmed;
            new_title = trimmed;
        }
    }
    // Unlike the title, empty notes are sent as they are, which empties the description.
    if (change.notes)
        body["body"] = json { { "contentType", "text" }, { "content", *change.notes } };
    // Times move only when both ends are given. The master is read fresh, because the row holds
    // the start of one date and not that of the series.
    if (change.start_unix && change.end_unix) {
        if (!target.start_unix)
            return fail("This date has no time to move from.");
        auto reply = client->send(series_request("GET", prepared.address + "?$select=start,end,isAllDay", prepared.token));
        if (!reply)
            return fail(reply.error().text);
        if (!is_2xx(reply->status))
            return fail(fmt::format("Outlook did not return the series (HTTP status {}).", reply->status));
        auto master = json::parse(reply->body, nullptr, false);
        if (master.is_discarded())
            return fail("error decoding response body");
        auto shifted = series_shifted(master, *target.start_unix, *change.start_unix, *change.end_unix);
        if (auto const* message = std::get_if<std::string>(&shifted))
            return fail(*message);
        auto& [start, end] = std::get<std::pair<json, json>>(shifted);
        body["start"] = start;
        body["end"] = end;
    }
    // Nothing to change is a success without a PATCH, a local write or a pull.
    if (body.empty())
        return {};
    auto request = series_request("PATCH", prepared.address, prepared.token);
    request.body = body.dump();
    auto reply = client->send(request);
    if (!reply)
        return fail(reply.error().text);
    // The log gets the names of the members sent, not the titles or notes themselves.
    std::vector<std::string> members;
    for (auto const& [key, value] : body.items())
        members.push_back(key);
    std::ranges::sort(members);
    debug::logf("CAL-SERIES: PATCH series {} of {} ({}) -> HTTP {}", target.series_id, target.workspace_id, fmt::join(members, ","), reply->status);
    if (!is_2xx(reply->status))
        return fail(fmt::format("Outlook refused the change (HTTP {}). {}", reply->status, debug::truncate_utf8(reply->body, BODY_IN_ERRORS)));
    if (auto* state = app.try_state<DbState>()) {
        if (auto guard = state->db.lock_or_error()) {
            auto& connection = guard->connection();
            // COALESCE keeps the stored value where the change had none. Shifted times are not
            // written here; they arrive with the pull.
            with_applying(connection, [&] {
                // Outlook has the change already; the pull below brings it here if this write fails.
                (void)connection.execute("UPDATE calendar_entries SET title = COALESCE(?3, title), notes = COALESCE(?4, notes), updated_at = ?5 "
                                         "WHERE workspace_id = ?1 AND external_provider = 'ms' AND prov_series = ?2",
                    target.workspace_id, target.series_id, new_title, change.notes, app.clock().wall_seconds());
            });
            // Noted under the same guard as the rename above and before the pull below, so that
            // pull can already find the series waiting.
            if (new_title)
                note_series_retitled(connection, target.workspace_id, target.series_id, *new_title);
        }
    }
    pull_and_announce(app, target.workspace_id);
    return {};
}

Result<void> series_delete(App& app, std::string const& entry_id)
{
    auto prepared = TV_TRY(prepare(app, entry_id));
    auto const& target = prepared.target;
    auto client = http_client();
    auto reply = client->send(series_request("DELETE", prepared.address, prepared.token));
    if (!reply)
        return fail(reply.error().text);
    debug::logf("CAL-SERIES: DELETE series {} of {} -> HTTP {}", target.series_id, target.workspace_id, reply->status);
    // 404 means the series is already gone at Outlook. That is the wanted outcome, so the local
    // rows are still removed.
    if (!is_2xx(reply->status) && reply->status != 404)
        return fail(fmt::format("Outlook refused the delete (HTTP {}).", reply->status));
    if (auto* state = app.try_state<DbState>()) {
        if (auto guard = state->db.lock_or_error()) {
            auto& connection = guard->connection();
            with_applying(connection, [&] {
                // Outlook has deleted the series already; the pull below removes what this delete misses.
                (void)connection.execute("DELETE FROM calendar_entries WHERE workspace_id = ?1 AND external_provider = 'ms' AND prov_series = ?2",
                    target.workspace_id, target.series_id);
            });
        }
    }
    pull_and_announce(app, target.workspace_id);
    return {};
}

// The setting is one JSON object for the whole workspace, read and written back under the caller's
// guard. A missing or unreadable value starts again as an empty object.
void note_series_retitled(sql::Connection& connection, std::string const& workspace_id, std::string const& series_id, std::string const& title)
{
    auto waiting = json::parse(kv_get(connection, k(workspace_id, "msretitle")).value_or("{}"), nullptr, false);
    if (!waiting.is_object())
        waiting = json::object();
    // A second rename before the next pull replaces the first title, so the mending compares rows
    // with the latest one.
    waiting[series_id] = title;
    kv_set(connection, k(workspace_id, "msretitle"), waiting.dump());
}

std::uint64_t mend_retitled_series(sql::Connection& connection, std::string const& workspace_id, std::set<std::string> const& read_series, std::int64_t now)
{
    auto stored = kv_get(connection, k(workspace_id, "msretitle"));
    if (!stored)
        return 0;
    auto waiting = json::parse(*stored, nullptr, false);
    if (!waiting.is_object())
        waiting = json::object();
    std::uint64_t mended = 0;
    // The iterator advances by ++ or through erase, never both, since erase already returns the
    // following element. Series this pull did not read stay in the object for a later one.
    for (auto it = waiting.begin(); it != waiting.end();) {
        if (!read_series.contains(it.key())) {
            ++it;
            continue;
        }
        // After a rename to "Standup", a row still showing "Standup" whose prov_title is "Standup,
        // room 2" takes the latter. The commas put around the field list make "title" match as a
        // whole name: "start,title" becomes ",start,title,".
        if (it->is_string()) {
            // The pull just brought the row's title as Outlook has it into prov_title. A row
            // renamed here since, or with a title change waiting to go, keeps its title.
            auto done = connection.execute(
                "UPDATE calendar_entries SET title = prov_title, updated_at = ?4 "
                "WHERE workspace_id = ?1 AND external_provider = 'ms' AND prov_series = ?2 AND title IS ?3 "
                "AND prov_title IS NOT NULL AND prov_title IS NOT ?3 AND prov_title <> '(no title)' "
                "AND NOT EXISTS (SELECT 1 FROM extcal_writeback w WHERE w.entry_id = calendar_entries.id AND ',' || w.fields || ',' LIKE '%,title,%')",
                workspace_id, it.key(), it->get<std::string>(), now);
            // The count is read only after a successful statement, as it speaks of the last change
            // that completed.
            if (done && connection.changes() > 0) {
                mended += static_cast<std::uint64_t>(connection.changes());
                debug::logf("extcal: ms pull {} - {} date(s) of a renamed series keep the title Outlook holds for them", workspace_id, connection.changes());
            }
        }
        // Once its series was read the entry goes, whether or not a row needed mending, so later
        // title edits are not compared with an old rename.
        it = waiting.erase(it);
    }
    // The key is removed when nothing waits, so the next pull leaves at the check for a missing
    // setting.
    if (waiting.empty())
        (void)connection.execute("DELETE FROM app_settings WHERE key = ?1", k(workspace_id, "msretitle")); // best effort: a leftover only mends again
    else
        kv_set(connection, k(workspace_id, "msretitle"), waiting.dump());
    return mended;
}

void register_series_commands(commands::Registry& registry)
{
    registry.add("extcal_series_change", change_command);
    registry.add("extcal_series_delete", delete_command);
}

} // namespace tovelin::extcal
