#include "startup/pending_steps.h"

// Every function here does nothing until its module exists (see the header).
namespace tovelin::startup::pending {

void extcal::heal_archived_imports(App&) { }
void extcal::backfill_ical_uid(App&) { }

} // namespace tovelin::startup::pending
