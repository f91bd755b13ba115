/*
 * Connects invoicing to the timer by giving it two callbacks that mark and unmark the time
 * segments belonging to an invoice.
 */
#include "startup/billing_services.h"

#include "money/invoicing_finalise.h"
#include "time/timer_billing.h"

namespace tovelin::startup {

namespace {

    constexpr char const* NO_TIMER = "the timer is not available";

} // namespace

void install_billing_time_stamps(App& app)
{
    // Each callback looks the timer manager up when it is called, not when it is installed, so the
    // manager may be registered later. If it is absent, the call returns an error instead of a
    // count of zero.
    invoicing::install_time_stamps(app, {
        .mark_segments_invoiced = [](App& on, std::vector<std::string> const& categories, std::vector<std::string> const& workspaces,
                                      std::int64_t start, std::int64_t end, std::string const& invoice_id) -> Result<std::int64_t> {
            auto* manager = on.try_state<timer::TimerManager>();
            if (!manager)
                return fail(NO_TIMER);
            return timer::mark_segments_invoiced(*manager, categories, workspaces, start, end, invoice_id);
        },
        .unmark_segments_invoiced = [](App& on, std::string const& invoice_id) -> Result<std::int64_t> {
            auto* manager = on.try_state<timer::TimerManager>();
            if (!manager)
                return fail(NO_TIMER);
            return timer::unmark_segments_invoiced(*manager, invoice_id);
        },
    });
}

} // namespace tovelin::startup
