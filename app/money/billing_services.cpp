/*
 * Finds the money object in the App's state and through it the services that judge money writes;
 * an empty workspace id passes without asking them.
 */
#include "money/billing_services.h"

#include "core/app.h"
#include "money/money.h"

namespace tovelin::money {

Money& of(App& app) { return app.state<Money>(); }

} // namespace tovelin::money

namespace tovelin::money::billing {

Services& services(App& app) { return money::of(app).billing(); }

Result<void> check_money_write(App& app, sql::Connection& connection, std::string_view workspace_id)
{
    if (workspace_id.empty())
        return {};
    return services(app).check_money_write(connection, workspace_id);
}

} // namespace tovelin::money::billing
