/*
 * Holds the command handlers that show a workspace's calendar link and change its preferences, and
 * the test for whether a workspace is the user's own. A setter checks its arguments, stores the
 * preference under the database lock together with any change to queued or stored rows that
 * follows from it, releases the lock and then seals the link. Two of the setters also send the
 * calendar change events. The account and the member role are read before the lock is taken.
 */
#include "extcal/extcal_prefs.h"

#include "core/commands.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/watchdog.h"
#include "extcal/extcal_backlog.h"
#include "extcal/extcal_links.h"
#include "extcal/extcal_status.h"
#include "extcal/roaming_links.h"
#include "sync/cloud_runtime.h"
#include "sync/sync_session.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <string_view>

namespace tovelin::extcal {

namespace {

    using json = nlohmann::json;

    constexpr std::array<std::string_view, 3> WRITEBACK_PREFS { "ask", "always", "never" };

    // Sealing the link again after a change (roaming::seal_extcal, once the guard is released) is
    // how a preference reaches the user's other devices.

    Result<json> status_command(commands::Call& call)
    {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto* state = TV_TRY(call.state<DbState>("db"));
        auto status = TV_TRY(link_status(call.app(), *state, workspace_id));
        return to_json(status);
    }

    // Turning exports off also settles what was waiting to go out, under the same lock as the
    // switch, so another holder of the lock cannot find the switch off with the old backlog still
    // pending. Turning them on only stores the switch.
    Result<json> set_export_local(commands::Call& call)
    {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto on = TV_TRY(call.required<bool>("on"));
        auto* state = TV_TRY(call.state<DbState>("db"));
        // Both come from their own locks, which are never taken under the database lock.
        auto account = sync::current_account(call.app());
        bool mine = ws_is_mine(call.app(), workspace_id);
        {
            auto guard = TV_TRY(state->db.lock_or_error());
            auto& connection = guard.connection();
            kv_set(connection, k(workspace_id, "export_local"), on ? "1" : "0");
            if (!on) {
                auto settled = settle_authored_backlog(connection, workspace_id, account, mine);
                debug::logf("CAL-WB: exports off for {} - {} pending export(s) settled", workspace_id, settled);
            }
        }
        roaming::seal_extcal(call.app(), workspace_id);
        return nullptr;
    }

    Result<json> set_writeback_pref(commands::Call& call)
    {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto pref = TV_TRY(call.required<std::string>("pref"));
        if (std::find(WRITEBACK_PREFS.begin(), WRITEBACK_PREFS.end(), pref) == WRITEBACK_PREFS.end())
            return fail("Unknown calendar write-back preference.");
        auto* state = TV_TRY(call.state<DbState>("db"));
        {
            auto guard = TV_TRY(state->db.lock_or_error());
            auto& connection = guard.connection();
            kv_set(connection, k(workspace_id, "writeback"), pref);
            // With "ask" and "always" the waiting changes stay queued. For "never" they are
            // dropped under the lock that stored the preference, so none is left waiting behind
            // it.
            if (pref == "never") {
                auto dropped = drop_consented_queue(connection, workspace_id);
                if (dropped > 0)
                    debug::logf("CAL-WB: write-back set to never for {} - {} waiting change(s) dropped", workspace_id, dropped);
            }
        }
        roaming::seal_extcal(call.app(), workspace_id);
        return nullptr;
    }

    // Without applyExisting only the preference changes and the result is 0. With it, the
    // provider's entries already stored are rewritten too, and the result is the number of rows
    // that really changed.
    Result<json> set_blocks_time(commands::Call& call)
    {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto blocks = TV_TRY(call.required<bool>("blocks"));
        auto apply_existing = TV_TRY(call.required<bool>("applyExisting"));
        auto& app = call.app();
        watchdog::note(app, fmt::format("CAL-FYI flip {} blocks={}", workspace_id, blocks));
        auto account = sync::current_account(app);
        auto* state = TV_TRY(call.state<DbState>("db"));
        std::uint32_t rewritten = 0;
        {
            auto guard = TV_TRY(state->db.lock_or_error());
            auto& connection = guard.connection();
            kv_set(connection, k(workspace_id, "blocks_time"), blocks ? "1" : "0");
            if (apply_existing) {
                // The attendee list is what makes an event the user's busy time: the user alone,
                // or nobody. Signed out there is no id to put there, so the list stays unknown.
                std::optional<std::string> attendees;
                if (!blocks)
                    attendees = "[]";
                else if (account)
                    attendees = json::array({ *account }).dump(); // escaped, so an odd id cannot break the list
                (void)connection.exec("UPDATE extcal_ctl SET applying = 1 WHERE id = 1"); // the guard is best effort
                // IS NOT treats null like any other value, so an unknown list is matched as well,
                // while a row that already holds the wanted list keeps its updated_at. For an
                // account "u1", turning blocking on writes ["u1"], and a second run changes 0
                // rows.
                auto updated = connection.execute("UPDATE calendar_entries SET attendees = ?1, updated_at = ?2 WHERE workspace_id = ?3 "
                                                  "AND external_origin = 'provider' AND external_id IS NOT NULL AND attendees IS NOT ?1",
                    attendees, app.clock().wall_seconds(), workspace_id);
                // The count has to be read before the next statement, which is an update itself
                // and would replace it.
                if (updated)
                    rewritten = static_cast<std::uint32_t>(connection.changes());
                (void)connection.exec("UPDATE extcal_ctl SET applying = 0 WHERE id = 1"); // the guard is best effort
                // The error is returned only here, so that a failed rewrite also passes through
                // the reset of the applying flag.
                if (!updated)
                    return fail(updated.error());
            }
            debug::logf("CAL-FYI ws={} blocks={} rewrote={}", workspace_id, blocks, rewritten);
        }
        roaming::seal_extcal(app, workspace_id);
        // Both events go out after the guard's scope has ended, so a view can list its entries
        // straight away.
        app.emit("calendar-changed-" + workspace_id, nullptr);
        app.emit("calendar-changed", nullptr);
        return rewritten;
    }

    Result<json> set_hide_mirrors(commands::Call& call)
    {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto hide = TV_TRY(call.required<bool>("hide"));
        auto* state = TV_TRY(call.state<DbState>("db"));
        {
            auto guard = TV_TRY(state->db.lock_or_error());
            // Only the flag is written; no entry row is changed or deleted, so turning it back
            // loses nothing.
            kv_set(guard.connection(), k(workspace_id, "hide_mirrors"), hide ? "1" : "0");
        }
        debug::logf("CAL-HIDE-MIRRORS ws={} hide={}", workspace_id, hide);
        roaming::seal_extcal(call.app(), workspace_id);
        // The calendar views list their entries again with or without the copies.
        call.app().emit("calendar-changed-" + workspace_id, nullptr);
        call.app().emit("calendar-changed", nullptr);
        return nullptr;
    }

} // namespace

bool ws_is_mine(App& app, std::string const& workspace_id)
{
    // The loaded flag has to be read before the role. If the map arrives between the two calls,
    // the answer is then a cautious false; in the other order, a role missing from before the load
    // could meet a flag from after it, and someone else's workspace would count as the user's own.
    bool loaded = sync::member_roles_loaded(app);
    auto role = sync::member_role_of(app, workspace_id);
    if (!role)
        return loaded;
    return loaded && *role == "owner";
}

void register_commands(commands::Registry& registry)
{
    registry.add("extcal_status", status_command);
    registry.add("extcal_set_export_local", set_export_local);
    registry.add("extcal_set_writeback_pref", set_writeback_pref);
    registry.add("extcal_set_hide_mirrors", set_hide_mirrors);
    registry.add("extcal_set_blocks_time", set_blocks_time);
}

} // namespace tovelin::extcal
