#include "startup/pending_steps.h"

// Every function here does nothing until its module exists (see the header).
namespace tovelin::pending {

void invoicing::heal_foreign_stamps(App&) { }
void invoicing::heal_orphan_stamps(App&) { }

void extcal::heal_archived_imports(App&) { }
void extcal::backfill_ical_uid(App&) { }

void passwords::device_unlock(App&) { }

} // namespace tovelin::pending
