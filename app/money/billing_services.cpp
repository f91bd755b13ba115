#include "money/billing_services.h"

#include "core/installed.h"

namespace tovelin::billing {

void install_services(App& app, Services services)
{
    tovelin::install(app, std::move(services));
}

Services services(App& app)
{
    return tovelin::installed<Services>(app);
}

} // namespace tovelin::billing
