/*
 * Removes a workspace's external calendar link, and lists the links of workspaces that are not
 * archived. Both work on app_settings rows whose keys begin with "extcal." and the workspace id. A
 * disconnect reads the refresh token, has Google revoke it while no database guard is held, then
 * takes the guard again to delete the settings and the workspace's other link data, and last
 * announces the calendar change. The token has to be read first because the deletion covers its
 * row.
 */
#include "extcal/extcal_disconnect.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "extcal/extcal.h"
#include "extcal/extcal_cleanups.h"
#include "extcal/extcal_links.h"
#include "extcal/roaming_links.h"
#include "extcal/extcal_tokens.h"
#include "sync/sync_session.h"

#include <glib.h>

#include <algorithm>

namespace tovelin::extcal {

namespace {

    using json = nlohmann::json;

    // Puts a backslash before the characters LIKE treats specially and before the backslash
    // itself: "a_b%" becomes "a\_b\%". The result is literal only in a LIKE whose ESCAPE clause
    // names the backslash, as in disconnect.
    std::string like_literal(std::string const& text)
    {
        std::string out;
        for (char c : text) {
            if (c == '\\' || c == '%' || c == '_')
                out.push_back('\\');
            out.push_back(c);
        }
        return out;
    }

    // Accepts a number only when it uses the whole text: "12x" stops after 2 of 3 characters and
    // gives none. stoll throws on text that is no number or is out of range, and that gives none
    // too.
    std::optional<std::int64_t> integer(std::optional<std::string> const& text)
    {
        if (!text || text->empty())
            return std::nullopt;
        try {
            std::size_t used = 0;
            auto value = std::stoll(*text, &used);
            return used == text->size() ? std::optional<std::int64_t>(value) : std::nullopt;
        } catch (std::exception const&) {
            return std::nullopt;
        }
    }

    // Folds letters beyond ASCII too, for sorting names. GLib allocates the result, so it is
    // copied and then released with g_free.
    std::string lower(std::string const& text)
    {
        gchar* folded = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
        std::string out = folded ? folded : text;
        g_free(folded);
        return out;
    }

    Result<json> disconnect_command(commands::Call& call)
    {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        TV_TRY_VOID(disconnect(call.app(), workspace_id));
        return nullptr;
    }

    Result<commands::Answer> connections_command(commands::Call& call)
    {
        auto* state = TV_TRY(call.state<DbState>("db"));
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& connection = guard.connection();
        auto statement = TV_TRY(connection.prepare("SELECT key, value FROM app_settings WHERE key LIKE 'extcal.%.status'"));
        std::vector<std::pair<std::string, std::string>> rows;
        while (true) {
            // A read error ends the loop as the last row does, and the command answers with the
            // rows read so far.
            auto row = statement.step();
            if (!row || !*row)
                break;
            if (statement.column_type(0) == sql::ColumnType::Text && statement.column_type(1) == sql::ColumnType::Text)
                rows.emplace_back(statement.column_text(0), statement.column_text(1));
        }
        struct Connection {
            std::string name;
            nlohmann::ordered_json record;
        };
        std::vector<Connection> out;
        for (auto const& [key, status] : rows) {
            constexpr std::string_view PREFIX = "extcal.";
            constexpr std::string_view SUFFIX = ".status";
            // Tests the key again because SQLite's LIKE ignores ASCII case by default. The length
            // test keeps the subtraction below from wrapping: "extcal.w1.status" has 16
            // characters, and 16 - 7 - 7 leaves the 2 of "w1".
            if (key.size() < PREFIX.size() + SUFFIX.size() || !key.starts_with(PREFIX) || !key.ends_with(SUFFIX))
                continue;
            if (status != "connected" && status != "connecting" && status != "needs_reauth" && status != "choose_calendar")
                continue;
            auto workspace = key.substr(PREFIX.size(), key.size() - PREFIX.size() - SUFFIX.size());
            // A failed query, an unknown workspace and an archived one are passed over alike, so
            // settings left behind by them are not listed.
            auto name = connection.query_text("SELECT name FROM workspaces WHERE id = ?1 AND archived_at IS NULL", workspace);
            if (!name || !*name)
                continue;
            auto or_null = [](std::optional<std::string> const& value) { return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr); };
            auto number = [](std::optional<std::int64_t> value) { return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr); };
            out.push_back(Connection { **name,
                nlohmann::ordered_json { { "workspaceId", workspace }, { "workspaceName", **name }, { "provider", or_null(field(connection, workspace, "provider")) },
                    { "status", status }, { "accountEmail", or_null(field(connection, workspace, "account_email")) },
                    { "calendarName", or_null(field(connection, workspace, "calendar_name")) },
                    { "syncedAt", number(integer(field(connection, workspace, "synced_at"))) },
                    { "statusAt", number(integer(field(connection, workspace, "status_at"))) } } });
        }
        // Names that differ only in case count as equal and keep the order their rows were read
        // in.
        std::ranges::stable_sort(out, [](Connection const& a, Connection const& b) { return lower(a.name) < lower(b.name); });
        auto answer = commands::Answer::array();
        for (auto& item : out)
            answer.push_back(std::move(item.record));
        return answer;
    }

} // namespace

// A workspace without a link succeeds too: with no token nothing is revoked, and the deletes may
// match nothing. Missing database state or a failed lock is what makes it fail.
Result<void> disconnect(App& app, std::string const& workspace_id)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return fail(POISONED_MESSAGE);
    std::optional<std::string> refresh_token;
    std::string provider;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        refresh_token = field(guard.connection(), workspace_id, "refresh_token");
        // A link without a provider setting counts as Google, so its token is still sent for
        // revocation.
        provider = field(guard.connection(), workspace_id, "provider").value_or("google");
    }
    if (refresh_token && provider == "google") {
        http::Request request;
        request.method = "POST";
        request.url = of(app).endpoints().google_oauth + "/revoke";
        request.body = form_body(Form { { "token", *refresh_token } });
        request.content_type = "application/x-www-form-urlencoded";
        // The grant goes whatever Google answers: the link is removed here either way.
        (void)http_client()->send(request);
    }
    auto account = sync::current_account(app);
    {
        // The flag in extcal_ctl is raised before the purge and lowered after the last delete, all
        // under this guard. The results are discarded, so a failing step does not return early
        // with the flag still raised.
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& connection = guard.connection();
        // Logged before the delete, which removes the status row as well.
        if (auto status = field(connection, workspace_id, "status"))
            debug::logf("extcal: status {} {} -> none (disconnect)", workspace_id, *status);
        // The id is matched as literal text: a synced id holding "%" or "_" reaches no other link.
        (void)connection.execute("DELETE FROM app_settings WHERE key LIKE ?1 ESCAPE '\\'", "extcal." + like_literal(workspace_id) + ".%"); // best effort
        (void)connection.exec("UPDATE extcal_ctl SET applying = 1 WHERE id = 1");
        (void)purge_imports(connection, workspace_id, account);
        (void)connection.execute("DELETE FROM extcal_tombstones WHERE workspace_id = ?1", workspace_id);
        (void)connection.execute("DELETE FROM extcal_writeback WHERE workspace_id = ?1", workspace_id);
        (void)connection.exec("UPDATE extcal_ctl SET applying = 0 WHERE id = 1");
        roaming::remove_extcal_with(connection, workspace_id); // the sealed copy goes with the link, on every device
    }
    // Sent after the guard is released, so a listener that reads the calendar can take it.
    app.emit("calendar-changed", nullptr);
    return {};
}

void register_disconnect_commands(commands::Registry& registry)
{
    registry.add("extcal_disconnect", disconnect_command);
    registry.add("extcal_connections_all", connections_command);
}

} // namespace tovelin::extcal
