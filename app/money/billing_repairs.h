#pragma once

#include "core/app.h"

// Background upkeep of invoices that no user asks for: two one-time repairs of the billing stamps
// on tracked time, and the once-per-invoice overdue alert. They sit apart from the invoice store
// because they read the `invoices` table only to reach the journal and the alerts.
//
// Each takes the account database's lock itself, only around its own reads and writes, and never
// holds it while it calls into the timer journal or raises an alert. Any thread. Failures are
// ignored: a repair that could not finish leaves its marker unset and runs again on its next call.
namespace tovelin::money::invoicing {

// Lifts time stamps pointing at an invoice whose workspace family (its workspace and that
// workspace's direct children) does not hold the stamped time. Once per account database
// ("inv_stamp_heal_v1"), and only once there is at least one invoice.
void heal_foreign_stamps(App&);

// Lifts time stamps, in the workspaces the user owns, that point at invoices this device does not
// hold. Once per account database ("inv_stamp_orphan_heal_v2"), and only once the roles of shared
// workspaces are known. Emits "inv-stamp-heal-telemetry" to "main".
void heal_orphan_stamps(App&);

// Alerts each finalised, unpaid invoice once, when its due date has passed
// ("invoice_overdue_alerted" remembers which were), and emits "invoices-overdue" after an alert.
void check_overdue_alerts(App&);

} // namespace tovelin::money::invoicing
