/*
 * Fills the billing code's table of services with small functions that forward to sync and to the
 * timer, so billing reaches both through the table. Account, token, product requests and member
 * roles come from sync; the marks on timed segments go to the timer manager. The functions capture
 * nothing and work on the App given with each call, so the table keeps no pointer to a manager or
 * a session.
 */
#include "startup/startup.h"

#include "money/billing_services.h"
#include "sync/cloud_runtime.h"
#include "sync/sync_api.h"
#include "sync/sync_session.h"
#include "time/timer_billing.h"
#include "time/timer_manager.h"

namespace tovelin::startup {

void install_money_services(App& app)
{
    // Designated initialisers must stand in the order in which the struct declares its fields, so
    // a new service goes in at its declared place.
    billing::install_services(app, {
        .current_account = [](App& on) { return sync::current_account(on); },
        .session_token = [](App& on) { return sync::current_token(on); },
        .send_product_api = [](App& on, std::string const& path, http::Request request) {
            // The request arrives by value and is moved on, which spares a second copy of its
            // contents.
            return sync::send(on, sync::Service::Api, path, std::move(request));
        },
        .member_role_of = [](App& on, std::string_view workspace) { return sync::member_role_of(on, workspace); },
        .member_roles_loaded = [](App& on) { return sync::member_roles_loaded(on); },
        .timer_available = [](App& on) { return on.try_state<timer::TimerManager>() != nullptr; },
        .mark_segments_invoiced = [](App& on, std::vector<std::string> const& categories, std::vector<std::string> const& workspaces,
                                      std::int64_t start, std::int64_t end, std::string const& invoice_id) -> Result<std::int64_t> {
            // Looked up at each call rather than at installation, so the services can be installed
            // before the timer manager is registered. Without a manager the caller gets an error,
            // not a success with 0, and can tell a missing timer from a call that changed nothing.
            auto* manager = on.try_state<timer::TimerManager>();
            if (!manager)
                return fail("the timer is not available");
            return timer::mark_segments_invoiced(*manager, categories, workspaces, start, end, invoice_id);
        },
        .unmark_segments_invoiced = [](App& on, std::string const& invoice_id) -> Result<std::int64_t> {
            auto* manager = on.try_state<timer::TimerManager>();
            if (!manager)
                return fail("the timer is not available");
            return timer::unmark_segments_invoiced(*manager, invoice_id);
        },
        .unmark_segments_orphaned = [](App& on, std::vector<std::string> const& workspaces,
                                        std::vector<std::string> const& held) -> Result<std::int64_t> {
            // The same check as in the other segment services: the timer functions take a
            // reference, so a null manager has to be turned into an error first.
            auto* manager = on.try_state<timer::TimerManager>();
            if (!manager)
                return fail("the timer is not available");
            return timer::unmark_segments_orphaned(*manager, workspaces, held);
        },
        .unmark_segments_invoiced_outside = [](App& on, std::string const& invoice, std::vector<std::string> const& workspaces)
            -> Result<std::int64_t> {
            auto* manager = on.try_state<timer::TimerManager>();
            if (!manager)
                return fail("the timer is not available");
            return timer::unmark_segments_invoiced_outside(*manager, invoice, workspaces);
        },
    });
}

} // namespace tovelin::startup
