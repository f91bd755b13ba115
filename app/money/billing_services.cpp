#include "money/billing_services.h"

#include "core/app.h"
#include "money/money.h"

namespace tovelin::money {

Money& of(App& app) { return app.state<Money>(); }

} // namespace tovelin::money

namespace tovelin::money::billing {

Services& services(App& app) { return money::of(app).billing(); }

} // namespace tovelin::money::billing
