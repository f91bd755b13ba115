/*
 * Reads a workspace's calendar link out of its stored keys for display, and moves every status
 * write here through a record-then-announce path. The writers run under the database guard: they
 * read the old status, store or delete the keys, and leave a flip with the `ExtCal` state.
 * `announce_status_flips` later drains those flips and turns them into events and notifications,
 * so the writers emit nothing while the guard is held. It takes the guard itself for its lookups,
 * so call it without holding one.
 */
#include "extcal/extcal_status.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/alerts.h"
#include "core/debug_log.h"
#include "extcal/extcal.h"
#include "extcal/extcal_links.h"
#include "extcal/roaming_links.h"
#include "sync/cloud_first_round.h"
#include "vault/vault.h"

namespace tovelin::extcal {

namespace {

    // An absent value becomes JSON null rather than a missing field, so a reader finds the same
    // set of fields for every link.
    nlohmann::json text_or_null(std::optional<std::string> const& value) { return value ? nlohmann::json(*value) : nlohmann::json(nullptr); }

    // Whether the account key can be reached, which a roamed copy needs to be opened.
    bool vault_unlocked(App& app) { return vault::vault_is_unlocked(app); }

} // namespace

nlohmann::json to_json(ExtCalStatus const& status)
{
    return nlohmann::json {
        { "provider", text_or_null(status.provider) },
        { "status", text_or_null(status.status) },
        { "accountEmail", text_or_null(status.account_email) },
        { "calendarId", text_or_null(status.calendar_id) },
        { "calendarName", text_or_null(status.calendar_name) },
        { "blocksTime", status.blocks_time },
        { "hideMirrors", status.hide_mirrors },
        { "roamingPending", status.roaming_pending },
        { "firstPullInFlight", status.first_pull_in_flight },
        { "writeback", status.writeback },
        { "exportLocal", status.export_local },
        { "readOnlyRefused", text_or_null(status.read_only_refused) },
    };
}

Result<ExtCalStatus> link_status(App& app, DbState& state, std::string const& workspace_id)
{
    ExtCalStatus status;
    bool sealed_copy_waits = false;
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        auto& connection = guard.connection();
        status.provider = field(connection, workspace_id, "provider");
        status.status = field(connection, workspace_id, "status");
        status.account_email = field(connection, workspace_id, "account_email");
        status.calendar_id = field(connection, workspace_id, "calendar_id");
        status.calendar_name = field(connection, workspace_id, "calendar_name");
        // An absent key differs from "0" as well, so a link that never stored the choice blocks
        // time; just the exact text "0" turns it off.
        status.blocks_time = field(connection, workspace_id, "blocks_time") != "0";
        status.hide_mirrors = hide_mirrors(connection, workspace_id);
        sealed_copy_waits = roaming::pending_extcal(connection, workspace_id);
        status.writeback = writeback_pref(connection, workspace_id);
        status.export_local = exports_local(connection, workspace_id);
        status.read_only_refused = field(connection, workspace_id, "readonly");
    }
    // A waiting copy matters only while no provider is stored. With the vault locked the answer is
    // roaming pending and no first pull; with it unlocked, roaming is no longer pending and the
    // first pull follows the sync round. Once a provider is stored, both flags are false.
    if (sealed_copy_waits && !status.provider) {
        bool open = vault_unlocked(app);
        status.roaming_pending = !open;
        status.first_pull_in_flight = open && sync::first_round_pending(app);
    } else {
        status.first_pull_in_flight = !status.provider && sync::first_round_pending(app);
    }
    return status;
}

std::optional<std::string> set_status(App& app, sql::Connection& connection, std::string const& workspace_id, std::string const& status,
    std::string const& reason)
{
    // Must be read before the write below, or old and new would always match and no change would
    // be recorded.
    auto previous = field(connection, workspace_id, "status");
    kv_set(connection, k(workspace_id, "status"), status);
    debug::logf("extcal: status {} {} -> {} ({})", workspace_id, previous.value_or("none"), status, reason);
    // A missing previous status counts as different. From none to "connecting" stamps and records;
    // "connecting" again leaves `status_at` alone, so the stamp tells when the status began, not
    // when it was last written.
    if (previous != status) {
        kv_set(connection, k(workspace_id, "status_at"), std::to_string(app.clock().wall_seconds()));
        if (auto* owner = app.try_state<ExtCal>())
            owner->record_flip(StatusFlip { workspace_id, status, reason }, true);
    }
    return previous;
}

void announce_status_flips(App& app)
{
    auto* owner = app.try_state<ExtCal>();
    if (!owner)
        return;
    for (auto const& flip : owner->take_flips()) {
        app.emit("extcal-status-changed", nlohmann::ordered_json { { "workspaceId", flip.workspace_id }, { "status", flip.status } });
        // The reason steers behaviour here and is not just log text: one beginning with "roamed"
        // ends after the event, with neither a notification nor a new sealing of the link.
        if (flip.status != "needs_reauth" || flip.reason.starts_with("roamed"))
            continue;
        // Looked up now, not when the flip was recorded, so the link may have lost its provider
        // since; the label is then asked for without one.
        auto provider = kv_get_via_app(app, k(flip.workspace_id, "provider"));
        auto label = provider_label(provider ? std::optional<std::string_view>(*provider) : std::nullopt);
        auto name = alerts::workspace_name(app, flip.workspace_id);
        std::string title = "Calendar needs reconnecting";
        auto body = name.value_or("A Workspace") + "'s " + label + " calendar has stopped syncing - open the bell to reconnect";
        if (alerts::focus_silenced(app))
            alerts::hold(app, name, title, body);
        else
            alerts::alert_unmuted(app, title, body, "alert");
        // Reached whether the alert was held or shown, so a focus phase does not delay the
        // sealing.
        roaming::seal_extcal(app, flip.workspace_id);
    }
}

void set_status_via_app(App& app, std::string const& workspace_id, std::string const& status, std::string const& reason)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return;
    auto guard = state->db.lock_or_error();
    if (!guard)
        return;
    (void)set_status(app, guard->connection(), workspace_id, status, reason); // the previous status is of no use here
}

void note_status_removed(App& app, sql::Connection& connection, std::string const& workspace_id, std::string const& reason)
{
    // Looks at the stored key, so call this before deleting the link's keys; afterwards there is
    // no status to find and the removal would go unannounced.
    if (!field(connection, workspace_id, "status"))
        return;
    if (auto* owner = app.try_state<ExtCal>())
        owner->record_flip(StatusFlip { workspace_id, "none", reason }, false);
}

std::optional<std::string> clear_status(App& app, sql::Connection& connection, std::string const& workspace_id, std::string const& reason)
{
    auto previous = field(connection, workspace_id, "status");
    // Runs even when no status is stored, which also clears stamps or reconnect notes left on
    // their own; the flip below still needs a previous status.
    for (auto const* name : { "status", "status_at", "reconnect_mailed", "reconnect_try" })
        (void)connection.execute("DELETE FROM app_settings WHERE key = ?1", k(workspace_id, name)); // best effort, as every key write here
    if (previous) {
        if (auto* owner = app.try_state<ExtCal>())
            owner->record_flip(StatusFlip { workspace_id, "none", reason }, false);
    }
    debug::logf("extcal: status {} {} -> none ({})", workspace_id, previous.value_or("none"), reason);
    return previous;
}

} // namespace tovelin::extcal
