#pragma once

namespace tovelin {
class App;
}

namespace tovelin::startup {

// Installs into the App what invoice finalisation and unlinking need of the timer journal: the
// money library sees only the core, so the journal's billing stamps reach it through here.
void install_billing_time_stamps(App&);

} // namespace tovelin::startup
