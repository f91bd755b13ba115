/*
 * Lets subsystems reach modules they do not call directly. Each class here implements calls that
 * one subsystem makes and forwards them to functions of others; run_setup creates the objects and
 * passes them to the constructors of their callers. Most methods are a single forward. The rest
 * look up a state that may not exist yet, such as the timer or sharing, convert a result into the
 * caller's type, or run steps of two modules in a fixed order. Methods that receive a connection
 * work on that one and take no database lock of their own.
 */
#include "startup/upward.h"
#include "core/debug_log.h"

#include "contacts/chat_poll.h"
#include "contacts/webmail_watch.h"

#include "extcal/extcal_cleanups.h"
#include "extcal/extcal_links.h"
#include "extcal/extcal_pull.h"
#include "extcal/extcal_push.h"
#include "extcal/extcal_status.h"
#include "extcal/roaming_links.h"
#include "windows/broker_window.h"
#include "core/app.h"
#include "updater/updater.h"
#include "money/billing_repairs.h"
#include "money/invoice_series.h"
#include "startup/pending_steps.h"
#include "sync/cloud_runtime.h"
#include "sync/member_writes.h"
#include "sync/sync_api.h"
#include "sync/sync_session.h"
#include "tabs/tabs_sleep.h"
#include "vault/vault.h"
#include "vault/vault_maintenance.h"
#include "vault/vault_sync_round.h"
#include "time/categories.h"
#include "time/time_entry_list.h"
#include "time/timer_billing.h"
#include "time/timer_commands.h"
#include "time/timer_manager.h"
#include "time/timer_hooks.h"
#include "windows/workspaces_open.h"
#include "workspaces/workspace_store_profiles.h"
#include "workspaces/workspace_store_prefs.h"

#include <fmt/format.h>

namespace tovelin::startup {

// The vault's key material belongs to the account whose database was open: another account's
// session must never seal or open with it, so both account changes lock it first.
void SyncUpward::signed_in(std::string const& account_id)
{
    vault::lock_for_account_change(m_app);
    // Comes after the lock, so the timer moves to the new account when the old key material is
    // already out of use.
    time::timer::on_sign_in(m_app, account_id);
}

void SyncUpward::signed_out()
{
    vault::lock_for_account_change(m_app);
    time::timer::on_sign_out(m_app);
}

// The same unlock that run_setup performs near the end of start-up, offered to Sync as its device
// role.
void SyncUpward::unlock_device() { vault::device_unlock(m_app); }

void SyncUpward::close_all_workspace_windows() { windows::close_all_workspace_windows(m_app); }

void SyncUpward::close_workspace_windows(std::vector<std::string> const& workspace_ids) { windows::close_workspace_windows(m_app, workspace_ids); }

// This repair and the two after it also run once in run_setup; here the sync round can repeat
// them.
void RoundStepsOfApp::heal_foreign_stamps() { money::invoicing::heal_foreign_stamps(m_app); }

void RoundStepsOfApp::heal_orphan_stamps() { money::invoicing::heal_orphan_stamps(m_app); }

void RoundStepsOfApp::heal_archived_imports() { extcal::heal_archived_imports(m_app); }

// Works on the connection the round passes in, as connected_workspaces does, while the steps that
// take only the App find what they need through it.
std::int64_t RoundStepsOfApp::roam_default_tasks_once(sql::Connection& connection) { return workspaces::roam_default_tasks_once(connection); }

Result<void> ConnectionWindowOfApp::open(std::string url, std::string title, std::string note)
{
    return windows::broker::open_window(m_app, windows::broker::WindowRequest { std::move(url), std::move(title), true, std::move(note) });
}

void ConnectionWindowOfApp::close_all() { windows::broker::close_windows(m_app); }

std::vector<std::string> RoundStepsOfApp::connected_workspaces(sql::Connection& connection) { return extcal::connected_workspaces(connection); }

Result<std::uint64_t> RoundStepsOfApp::sync_workspace(std::string const& workspace) { return extcal::sync_workspace(m_app, workspace); }

Result<std::uint64_t> RoundStepsOfApp::push_workspace(std::string const& workspace) { return extcal::push_workspace(m_app, workspace); }

void RoundStepsOfApp::announce_status_flips() { extcal::announce_status_flips(m_app); }

void RoundStepsOfApp::roaming_after_pull(std::vector<std::pair<std::string, bool>> const& pairs) { extcal::roaming::after_pull(m_app, pairs); }

void RoundStepsOfApp::vault_sync_tick(std::string const& token) { vault::vault_sync_tick(m_app, token); }

// The count is for the tests; the push that follows carries what changed.
void RoundStepsOfApp::confirm_invoice_numbers() { (void)money::invoicing::confirm_provisional_numbers(m_app); }
// The count is chat_poll_now's answer; the round has no use for it.
void RoundStepsOfApp::poll_chat_updates() { (void)contacts::chat::poll_chat_updates(m_app); }

// First half of a pair: the alerts are worked out here on the caller's connection, and
// mail_announce later receives the list. When on_title returns false the list is empty and
// pending_alerts is not asked.
std::vector<std::pair<std::string, std::uint64_t>> PageEventsOfApp::mail_title(App& app, sql::Connection& connection, std::string const& workspace_id,
    std::string const& tab_id, std::string const& url, std::string const& title)
{
    if (!contacts::mailwatch::on_title(app, connection, workspace_id, tab_id, url, title))
        return {};
    return contacts::mailwatch::pending_alerts(app, connection);
}

// Takes the list that mail_title returned and needs no connection for it.
void PageEventsOfApp::mail_announce(App& app, std::vector<std::pair<std::string, std::uint64_t>> const& alerts)
{
    contacts::mailwatch::announce(app, alerts);
}

// The window layer hears of the closed tab first, then the mail watch forgets it. The event goes
// out only when forgetting the tab changed something, and its null payload carries no numbers.
void TabViewsOfApp::tab_closed(std::string const& tab_id)
{
    m_views.tab_closed(tab_id);
    if (contacts::mailwatch::forget_tab(m_app, tab_id))
        m_app.emit("mail-unread-changed", nullptr);
}

void TabViewsOfApp::tab_shown(std::string const& tab_id)
{
    m_views.tab_shown(tab_id);
    // Stays false when the database lock cannot be had, so a tab shown at that moment sends no
    // event.
    bool changed = false;
    if (auto guard = m_app.state<DbState>().db.lock_or_error())
        changed = contacts::mailwatch::on_focus(m_app, guard->connection(), tab_id);
    // The guard's scope ended with the if above, so the event is sent after the database lock is
    // released and a listener that reads the database does not meet a lock held here.
    if (changed)
        m_app.emit("mail-unread-changed", nullptr);
}

Result<void> TaskTimeOfApp::open_workspace(std::string const& workspace_id) { return windows::open_workspace(m_app, workspace_id); }

Result<void> TaskTimeOfApp::timer_start(std::string const& workspace_id, std::string const& category_id, calendar::OptText const& project_id)
{
    // TaskTimeOfApp is made before start-up opens the timer journal, so the timer is looked up on
    // each call and its absence is an ordinary failure.
    auto* manager = m_app.try_state<time::timer::TimerManager>();
    if (!manager)
        return fail("the timer is not available");
    // The timer reports a start it could not record only in its status: a task must not say it is
    // being timed when no entry was opened.
    auto status = time::timer::timer_start(m_app, *manager, workspace_id, category_id, project_id);
    // `tracking` is the only proof that an entry was opened; timer_start returning at all is not.
    if (status.tracking)
        return {};
    // Taken after timer_start has returned and held while the reason is read. With no recorded
    // reason the message is "the timer could not start: no entry was opened".
    auto inner = time::timer::guard(*manager);
    return fail(fmt::format("the timer could not start: {}", inner->start_error.value_or("no entry was opened")));
}

calendar::OptText TaskTimeOfApp::first_category_id(sql::Connection& connection, std::string const& workspace_id)
{
    return time::categories::first_category_id(connection, workspace_id);
}

// Reduces each timesheet entry to its category and its seconds, in the order received. Nothing is
// added up: entries of 600 and 300 seconds in one category come back as two spans. The range goes
// to the timesheet unchanged.
Result<std::vector<calendar::TrackedSpan>> TaskTimeOfApp::list_time_entries(std::string const& workspace_id, std::int64_t from, std::int64_t to)
{
    auto* manager = m_app.try_state<time::timer::TimerManager>();
    if (!manager)
        return fail("the timer is not available");
    std::vector<calendar::TrackedSpan> spans;
    // A failure of the listing leaves the method here with its own error, so the caller never gets
    // a partial list.
    for (auto const& entry : TV_TRY(time::timesheet::list_time_entries(m_app, *manager, workspace_id, from, to)))
        spans.push_back({ entry.category_id, entry.duration_seconds });
    return spans;
}

// Has three results: a failure when the check itself failed, an empty optional when it answered
// JSON null, and otherwise the answer as JSON text.
Result<std::optional<std::string>> UpdateCheckOfApp::check_for_updates()
{
    auto found = TV_TRY(updater::updater_check_now(m_app));
    if (found.is_null())
        return std::optional<std::string> {};
    return std::optional<std::string>(found.dump());
}

// Uses the App handed in with the call and holds none, as run_setup makes this object without one.
void ProfileSentinelsOfApp::clear_all(App& app) { workspaces::clear_all_profile_sentinels(app); }

void HousekeepingOfApp::check_overdue() { money::invoicing::check_overdue_alerts(m_app); }

void HousekeepingOfApp::sweep_idle_tabs() { tabs::sweep_idle_tabs(m_app); }

namespace {

    // The journal calls need the timer, which exists once start-up opened the journal.
    template<typename Call>
    Result<std::int64_t> with_timer(App& app, Call const& call)
    {
        // Looked up on every call and not kept, so an App without a timer gets a failure instead
        // of a dangling or null manager.
        auto* manager = app.try_state<time::timer::TimerManager>();
        if (!manager)
            return fail("the timer is not available");
        // Runs `call` before returning, which is why the lambdas below may capture their arguments
        // by reference.
        return call(*manager);
    }

} // namespace

std::optional<std::string> BillingOfApp::current_account() { return sync::current_account(m_app); }

std::optional<std::string> BillingOfApp::session_token() { return sync::current_token(m_app); }

std::expected<http::Response, http::TransportError> BillingOfApp::send_product_api(std::string const& path, http::Request request)
{
    // The service is fixed to Api here, so the caller supplies only the path and the request,
    // which is moved on.
    return sync::send(m_app, sync::Service::Api, path, std::move(request));
}

std::optional<std::string> BillingOfApp::member_role_of(std::string_view workspace_id) { return sync::member_role_of(m_app, workspace_id); }

bool BillingOfApp::member_roles_loaded() { return sync::member_roles_loaded(m_app); }

Result<void> BillingOfApp::check_money_write(sql::Connection& connection, std::string_view workspace_id)
{
    // Fixes the shared area to Money and checks on the caller's own connection, so the check sees
    // that connection's uncommitted changes too.
    return sync::check_shared_write(m_app, connection, workspace_id, sync::SharedArea::Money);
}

// The same test with_timer makes, for a caller that wants to know beforehand and not learn it from
// a failed call.
bool BillingOfApp::timer_available() { return m_app.try_state<time::timer::TimerManager>() != nullptr; }

Result<std::int64_t> BillingOfApp::mark_segments_invoiced(std::vector<std::string> const& category_ids, std::vector<std::string> const& workspace_ids,
    std::int64_t start, std::int64_t end, std::string const& invoice_id)
{
    return with_timer(m_app, [&](time::timer::TimerManager& manager) { return time::timer::mark_segments_invoiced(manager, category_ids, workspace_ids, start, end, invoice_id); });
}

Result<std::int64_t> BillingOfApp::unmark_segments_invoiced(std::string const& invoice_id)
{
    return with_timer(m_app, [&](time::timer::TimerManager& manager) { return time::timer::unmark_segments_invoiced(manager, invoice_id); });
}

Result<std::int64_t> BillingOfApp::unmark_segments_orphaned(std::vector<std::string> const& workspace_ids, std::vector<std::string> const& held_invoice_ids)
{
    return with_timer(m_app, [&](time::timer::TimerManager& manager) { return time::timer::unmark_segments_orphaned(manager, workspace_ids, held_invoice_ids); });
}

Result<std::int64_t> BillingOfApp::unmark_segments_invoiced_outside(std::string const& invoice_id, std::vector<std::string> const& workspace_ids)
{
    return with_timer(m_app, [&](time::timer::TimerManager& manager) { return time::timer::unmark_segments_invoiced_outside(manager, invoice_id, workspace_ids); });
}

// Both steps work on the same connection and the same key object, maintenance first and the
// roaming links second. The keys are borrowed for the duration of the call.
void VaultUpward::after_unlock(sql::Connection& connection, vault::Unlocked& keys)
{
    vault::vault_maintenance(connection, keys, m_app.clock());
    auto restored = extcal::roaming::on_unlock(m_app, connection, keys);
    // Gets the result of on_unlock and no connection, so it has to be the last of the three.
    extcal::roaming::announce_restored(m_app, restored);
}

// The marks are written through the caller's connection, so they belong to whatever transaction it
// has open.
void VaultUpward::identity_changed(sql::Connection& connection, std::string_view reason)
{
    extcal::roaming::mark_all_links_dirty(connection, reason);
}

std::int64_t WorkspaceServicesOfApp::purge_for_archive(sql::Connection& connection, std::string const& workspace_id,
    std::optional<std::string> const& account_id)
{
    // The archive passes the account it read before taking the database lock; without one, the
    // imports of the signed-in account are the ones to go. The session's lock is a leaf: reading
    // it under the database lock waits for nothing that waits for this.
    auto account = account_id ? account_id : sync::current_account(m_app);
    // The cast only fits the count to the signed type this interface returns.
    return static_cast<std::int64_t>(extcal::purge_for_archive(connection, workspace_id, account));
}

void WorkspaceServicesOfApp::remove_extcal_with(sql::Connection& connection, std::string const& workspace_id)
{
    extcal::roaming::remove_extcal_with(connection, workspace_id);
}

std::optional<std::string> VaultUpward::member_role_of(std::string_view workspace_id) { return sync::member_role_of(m_app, workspace_id); }

std::optional<std::string> VaultUpward::session_token() { return sync::current_token(m_app); }

std::expected<http::Response, http::TransportError> VaultUpward::send_product_api(std::string const& path, http::Request request)
{
    // The same route BillingOfApp uses, with the service again fixed to Api.
    return sync::send(m_app, sync::Service::Api, path, std::move(request));
}

// An on-demand run's key rows and entries go up at once; signed out, they wait for the round.
void SharingUpward::push_dirty()
{
    if (auto token = sync::current_token(m_app))
        vault::vault_push_dirty(m_app, *token);
}

std::optional<std::string> VaultUpward::account_id() { return sync::current_account(m_app); }

// Sharing is made after the vault; an App without it (a test's) has nothing to reconcile.
std::size_t VaultUpward::reconcile_team_vaults()
{
    // The vault receives this object before run_setup makes Sharing, so a call in between finds
    // none as well and answers 0. Otherwise reconcile_if_due decides whether there is work.
    auto* sharing = m_app.try_state<pwshare::Sharing>();
    return sharing ? sharing->reconcile_if_due() : 0;
}

} // namespace tovelin::startup
