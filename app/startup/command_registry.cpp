#include "startup/startup.h"

#include "calendar/calendar_module.h"
#include "contacts/contacts_schema.h"
#include "core/alerts.h"
#include "core/app_settings.h"
#include "core/debug_commands.h"
#include "core/invoice_settings.h"
#include "core/platform.h"
#include "core/settings_store.h"
#include "core/updater.h"
#include "extcal/extcal_module.h"
#include "library/library_module.h"
#include "money/billing_schema.h"
#include "money/invoicing_schema.h"
#include "money/timesheet_export.h"
#include "money/timesheet_settings.h"
#include "sync/cloud_module.h"
#include "sync/sync_module.h"
#include "tabs/tabs_commands.h"
#include "tabs/tabs_module.h"
#include "time/categories.h"
#include "time/time_entry_list.h"
#include "time/time_module.h"
#include "time/timer_commands.h"
#include "time/timesheet_schema.h"
#include "windows/windows_module.h"
#include "windows/workspaces_open.h"
#include "web/web_module.h"
#include "workspaces/workspaces_module.h"

#include <fmt/format.h>

namespace tovelin::startup {

// Each module registers its own bodies (and, for the subsystems above the core, its schema steps,
// which must be in place before the first database opens); a name no module registers answers
// "not implemented".
void register_all_commands()
{
    settings::register_commands();
    settings::register_app_settings_commands();
    settings::register_invoice_commands();
    debug::register_commands();
    alerts::register_commands();
    platform::register_commands();
    updater::register_commands();
    sync::register_commands();
    workspaces::register_module();
    tabs::register_module();
    library::register_module();
    timesheet::register_module();
    billing::register_module();
    timesheet::register_settings_module();
    timesheet::register_export_commands();
    invoicing::register_module();
    calendar::register_module();
    contacts::register_module();
    extcal::register_module();
    workspaces::register_window_commands();
    tabs::register_tab_commands();
    web::register_module();
    time_tracking::register_module();
    sync::register_cloud_module();
}

} // namespace tovelin::startup
