/*
 * Lists the calendars of a signed-in account and binds one of them to a workspace, for three
 * commands. Listing gets an access token, asks Google or Microsoft over HTTP and turns either
 * answer into the same sorted list, noting the account's address on the way. Binding works on the
 * database under one guard: it releases the calendar from archived or deleted workspaces, refuses
 * if a live one has it, clears what came from a different earlier calendar, and then writes the
 * new link. It also records the workspace's name under the calendar id, which the previous-owner
 * command reads back.
 */
#include "extcal/extcal_calendars.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "extcal/extcal.h"
#include "extcal/extcal_cleanups.h"
#include "extcal/extcal_consent.h"
#include "extcal/extcal_links.h"
#include "extcal/extcal_status.h"
#include "extcal/extcal_tokens.h"
#include "extcal/roaming_links.h"
#include "sync/sync_session.h"

#include <algorithm>

namespace tovelin::extcal {

namespace {

    using json = nlohmann::json;

    // Shown in the list for a calendar whose name is missing or not a string.
    constexpr char const* UNNAMED = "(unnamed)";

    Result<json> get_json(http::Client const& client, std::string const& url, std::string const& token)
    {
        http::Request request;
        request.url = url;
        add_bearer(request, token);
        auto reply = client.send(request);
        if (!reply)
            return fail(reply.error().text);
        // The error names the address only up to the "?", so query parameters stay out of the
        // message. Without a "?" the find gives npos and substr keeps the whole address.
        if (reply->status < 200 || reply->status > 299)
            return fail("HTTP status " + std::to_string(reply->status) + " from " + request.url.substr(0, request.url.find('?')));
        // Parsing is told not to throw; a malformed body comes back as a discarded value, which
        // becomes an ordinary error here.
        auto body = json::parse(reply->body, nullptr, false);
        if (body.is_discarded())
            return fail("error decoding response body");
        return body;
    }

    std::string name_of(json const& item, char const* key)
    {
        auto found = item.find(key);
        return found != item.end() && found->is_string() ? found->get<std::string>() : std::string(UNNAMED);
    }

    // A missing key, a value of another type and an empty string all come out as "", so callers
    // need a single test for emptiness.
    std::string text_of(json const& item, char const* key)
    {
        auto found = item.find(key);
        return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
    }

    bool is_true(json const& item, char const* key)
    {
        auto found = item.find(key);
        return found != item.end() && found->is_boolean() && found->get<bool>();
    }

    // Not the opposite of is_true: a missing or non-boolean value is neither true nor false, so
    // both answer false for it.
    bool is_false(json const& item, char const* key)
    {
        auto found = item.find(key);
        return found != item.end() && found->is_boolean() && !found->get<bool>();
    }

    // A workspace id put into a LIKE pattern as literal text.
    std::string like_literal(std::string const& text)
    {
        std::string out;
        for (char c : text) {
            // In a LIKE pattern "%" and "_" are wildcards, so "a_b" becomes "a\_b" and no longer
            // matches "axb". The backslash is escaped as well because the statement names it as
            // its ESCAPE character.
            if (c == '\\' || c == '%' || c == '_')
                out.push_back('\\');
            out.push_back(c);
        }
        return out;
    }

    Result<commands::Answer> list_command(commands::Call& call)
    {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto calendars = TV_TRY(list_calendars(call.app(), workspace_id));
        auto out = commands::Answer::array();
        for (auto const& calendar : calendars)
            out.push_back(to_json(calendar));
        return out;
    }

    Result<json> select_command(commands::Call& call)
    {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto calendar_id = TV_TRY(call.required<std::string>("calendarId"));
        auto calendar_name = TV_TRY(call.required<std::string>("calendarName"));
        TV_TRY_VOID(select_calendar(call.app(), workspace_id, calendar_id, calendar_name));
        return nullptr;
    }

    Result<json> previous_owner_command(commands::Call& call)
    {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto calendar_id = TV_TRY(call.required<std::string>("calendarId"));
        auto* state = TV_TRY(call.state<DbState>("db"));
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& connection = guard.connection();
        auto current = connection.query_text("SELECT name FROM workspaces WHERE id = ?1", workspace_id);
        // Both a workspace without a row and a null name become the empty string, which then
        // differs from a non-empty stored name.
        std::string name = current && *current ? **current : std::string();
        auto stored = kv_get(connection, "extcalhist." + calendar_id);
        // The comparison is by name, not by id. Null goes back when the calendar has no recorded
        // name or the recorded one is this workspace's own.
        if (stored && *stored != name)
            return json(*stored);
        return nullptr;
    }

} // namespace

nlohmann::ordered_json to_json(ExtCalendar const& calendar)
{
    return nlohmann::ordered_json { { "id", calendar.id }, { "name", calendar.name }, { "primary", calendar.primary }, { "readOnly", calendar.read_only } };
}

Result<std::vector<ExtCalendar>> list_calendars(App& app, std::string const& workspace_id)
{
    auto token = TV_TRY(access_token(app, workspace_id));
    auto* state = app.try_state<DbState>();
    if (!state)
        return fail(POISONED_MESSAGE);
    // The guard lives in this inner block so that the database lock is free again before the
    // requests below, which may take long.
    std::string provider;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        // A link without a recorded provider is treated as a Google one.
        provider = field(guard.connection(), workspace_id, "provider").value_or("google");
    }
    auto client = http_client();
    auto endpoints = of(app).endpoints();
    std::vector<ExtCalendar> out;
    if (provider == "ms") {
        auto body = TV_TRY(get_json(*client, endpoints.ms_graph + "/v1.0/me/calendars?$top=100", token));
        if (auto items = body.find("value"); items != body.end() && items->is_array()) {
            for (auto const& item : *items) {
                // An entry without an id is left out, since the id is what a binding stores.
                if (!item.is_object() || text_of(item, "id").empty())
                    continue;
                // Read-only needs an explicit canEdit of false; when the provider leaves the field
                // out, the calendar counts as writable.
                out.push_back(ExtCalendar { text_of(item, "id"), name_of(item, "name"), is_true(item, "isDefaultCalendar"), is_false(item, "canEdit") });
            }
        }
        // The address is an extra: if this request fails, the calendars already read are still
        // returned. "mail" is preferred, and the principal name serves when it is absent or null.
        if (auto me = get_json(*client, endpoints.ms_graph + "/v1.0/me", token); me && me->is_object()) {
            std::string address;
            if (auto mail = me->find("mail"); mail != me->end() && mail->is_string())
                address = mail->get<std::string>();
            else
                address = text_of(*me, "userPrincipalName");
            if (!address.empty())
                kv_set_via_app(app, k(workspace_id, "account_email"), address);
        }
    } else {
        auto body = TV_TRY(get_json(*client, endpoints.google_api + "/calendar/v3/users/me/calendarList", token));
        std::optional<std::string> primary_id;
        if (auto items = body.find("items"); items != body.end() && items->is_array()) {
            for (auto const& item : *items) {
                if (!item.is_object())
                    continue;
                auto id = text_of(item, "id");
                bool primary = is_true(item, "primary");
                // The primary calendar's id doubles as the account's address and is stored as such
                // after the loop.
                if (primary)
                    primary_id = id;
                if (id.empty())
                    continue;
                bool read_only = false;
                if (auto role = item.find("accessRole"); role != item.end()) {
                    // Only the two reader roles make a calendar read-only. A missing role, or one
                    // that is not a string, leaves it writable.
                    auto value = role->is_string() ? role->get<std::string>() : std::string("owner");
                    read_only = value == "freeBusyReader" || value == "reader";
                }
                out.push_back(ExtCalendar { id, name_of(item, "summary"), primary, read_only });
            }
        }
        if (primary_id)
            kv_set_via_app(app, k(workspace_id, "account_email"), *primary_id);
    }
    // Primary calendars come first, then the rest by name in byte order, so "Zoo" sorts before
    // "alpha". Equal names keep the provider's order.
    std::ranges::stable_sort(out, [](ExtCalendar const& a, ExtCalendar const& b) {
        if (a.primary != b.primary)
            return a.primary;
        return a.name < b.name;
    });
    return out;
}

Result<void> select_calendar(App& app, std::string const& workspace_id, std::string const& calendar_id, std::string const& calendar_name)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return fail(POISONED_MESSAGE);
    auto account = sync::current_account(app);
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& connection = guard.connection();

        // Holders that are archived or deleted let the calendar go.
        std::vector<std::string> holders;
        // The holders are gathered first and the statement is gone before the loop below deletes
        // rows from the same table.
        if (auto statement = connection.prepare("SELECT key FROM app_settings WHERE key LIKE 'extcal.%.calendar_id' AND value = ?1");
            statement && statement->bind_all(calendar_id)) {
            while (true) {
                auto row = statement->step();
                if (!row || !*row)
                    break;
                auto key = statement->column_text(0);
                constexpr std::string_view PREFIX = "extcal.";
                constexpr std::string_view SUFFIX = ".calendar_id";
                // LIKE is looser than it looks, as it ignores ASCII case and "_" matches any
                // character, so the key is checked again exactly. The size test keeps the
                // subtraction from wrapping. For "extcal.w1.calendar_id", 21 characters less 7 and
                // 12 leave the 2 of "w1".
                if (key.size() >= PREFIX.size() + SUFFIX.size() && key.starts_with(PREFIX) && key.ends_with(SUFFIX)) {
                    auto holder = key.substr(PREFIX.size(), key.size() - PREFIX.size() - SUFFIX.size());
                    if (holder != workspace_id)
                        holders.push_back(holder);
                }
            }
        }
        for (auto const& holder : holders) {
            auto owner = link_owner(connection, holder);
            // A live holder keeps its link here; the next loop decides whether it blocks the
            // binding.
            if (owner.state == LinkOwner::State::Live)
                continue;
            auto text = owner.state == LinkOwner::State::Archived ? "the archived Workspace " + owner.name : std::string("a deleted Workspace");
            // The holder's id is matched as literal text, so that no id can reach other links.
            (void)connection.execute("DELETE FROM app_settings WHERE key LIKE ?1 ESCAPE '\\'", "extcal." + like_literal(holder) + ".%"); // best effort
            // The holder's local settings are already deleted at this point, so the calls from
            // here on get its id and cannot read the link's fields from those settings.
            roaming::remove_extcal_with(connection, holder);
            auto removed = purge_for_archive(connection, holder, account);
            debug::logf("extcal: {} was held by {} ({}) - link released, {} imported entries removed", calendar_name, text, holder, removed);
        }

        for (auto const& other : connected_workspaces(connection)) {
            // A workspace with no calendar chosen yet has no value to compare, counts as different
            // and is passed over. Binding the same calendar to the same workspace again is
            // allowed.
            if (other == workspace_id || field(connection, other, "calendar_id") != calendar_id)
                continue;
            if (link_owner(connection, other).state != LinkOwner::State::Live)
                continue;
            auto name = connection.query_text("SELECT name FROM workspaces WHERE id = ?1", other);
            auto shown = name && *name ? **name : std::string("another Workspace");
            return fail(calendar_name + " is already connected to " + shown
                + ". A calendar can only be connected to one Workspace - its events already show on your Global calendar. Disconnect it there first "
                  "if you want it here instead.");
        }

        // Read before the new id overwrites it, because the clean-up needs to know which calendar
        // the old imports came from.
        auto previous = field(connection, workspace_id, "calendar_id");
        // A first binding and choosing the same calendar again both give false, so existing
        // imports are purged only on a real change, such as from "a" to "b".
        bool another = previous && *previous != calendar_id;
        if (another)
            purge_imports_rebind(connection, workspace_id, account, *previous);
        kv_set(connection, k(workspace_id, "calendar_id"), calendar_id);
        kv_set(connection, k(workspace_id, "calendar_name"), calendar_name);
        (void)connection.execute("DELETE FROM app_settings WHERE key = ?1", k(workspace_id, "readonly")); // best effort
        (void)set_status(app, connection, workspace_id, "connected", another ? "calendar bound - a different one" : "calendar bound");
        drop_unconsented_backlog(connection, workspace_id);
        auto name = connection.query_text("SELECT name FROM workspaces WHERE id = ?1", workspace_id);
        // This is the name previous_owner_command later compares with. An empty or missing name
        // does not overwrite an earlier record.
        if (name && *name && !(*name)->empty())
            kv_set(connection, "extcalhist." + calendar_id, **name);
        // The next pull reads the whole window of the calendar now bound.
        (void)connection.execute("DELETE FROM app_settings WHERE key = ?1", k(workspace_id, "sync_cursor")); // best effort
    }
    // Called after the block has closed and the guard is released, when the new link is already
    // written; a refusal or lock error above returns before reaching it.
    roaming::seal_extcal(app, workspace_id);
    return {};
}

void register_calendar_commands(commands::Registry& registry)
{
    // The handlers read their required arguments first, so a call lacking one fails before any
    // database work or request.
    registry.add("extcal_list_calendars", list_command);
    registry.add("extcal_select_calendar", select_command);
    registry.add("extcal_previous_owner", previous_owner_command);
}

} // namespace tovelin::extcal
