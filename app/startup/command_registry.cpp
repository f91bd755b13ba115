/*
 * Gathers the two lists that tie the feature modules to the program: the steps that build the
 * workspace store's schema and the handlers of the commands. The first function needs only a
 * schema, so the same steps can be added to one that belongs to no App. The second runs it on the
 * App's own schema and then hands the App's command table to one register function after another.
 * Nothing is discovered at run time: a module takes part only through its calls here.
 */
#include "startup/startup.h"

#include "calendar/calendar_module.h"
#include "contacts/contacts_module.h"
#include "contacts/contacts_schema.h"
#include "core/alerts.h"
#include "core/app_settings.h"
#include "core/debug_commands.h"
#include "core/settings_store.h"
#include "extcal/extcal_module.h"
#include "files/files_module.h"
#include "library/library_module.h"
#include "money/billing_schema.h"
#include "money/invoice_settings.h"
#include "money/invoicing_schema.h"
#include "money/timesheet_export.h"
#include "money/timesheet_settings.h"
#include "platform/platform.h"
#include "sync/cloud_module.h"
#include "sync/sync_module.h"
#include "teams/teams.h"
#include "tabs/tabs_commands.h"
#include "tabs/tabs_module.h"
#include "time/categories.h"
#include "time/time_entry_list.h"
#include "time/time_module.h"
#include "time/timer_commands.h"
#include "time/timesheet_schema.h"
#include "updater/updater.h"
#include "vault/password_generator.h"
#include "vault/site_address.h"
#include "vault/vault.h"
#include "pwshare/pwshare.h"
#include "web/web_module.h"
#include "windows/windows_module.h"
#include "windows/workspaces_open.h"
#include "workspaces/workspaces_module.h"

#include <fmt/format.h>

namespace tovelin::startup {

// The schema steps are in place before the App's first database opens.
void add_all_schema_steps(workspace_store::Schema& schema)
{
    workspaces::add_schema_steps(schema);
    tabs::add_schema_steps(schema);
    library::add_schema_steps(schema);
    // This is tovelin::timesheet, a different namespace from the money::timesheet whose commands
    // register_all registers, so the two calls do not stand for each other.
    timesheet::add_schema_steps(schema);
    money::billing::add_schema_steps(schema);
    money::invoicing::add_schema_steps(schema);
    calendar::add_schema_steps(schema);
    contacts::add_schema_steps(schema);
    vault::add_schema_steps(schema);
    time_tracking::add_schema_steps(schema);
    sync::add_schema_steps(schema);
}

// Each module registers its own bodies into this App's table; a name no module registers answers
// "not implemented".
void register_all(App& app)
{
    // Called from here so that an App with its commands registered also has its schema steps; a
    // caller of register_all need not add them itself.
    add_all_schema_steps(app.schema());
    // Bound by reference: the calls below must fill the App's own table, not a copy of it.
    auto& registry = app.commands();
    settings::register_commands(registry);
    settings::register_app_settings_commands(registry);
    money::register_invoice_commands(registry);
    debug::register_commands(registry);
    alerts::register_commands(registry);
    platform::register_commands(registry);
    updater::register_commands(registry);
    // Sync registers in two parts, these commands and its cloud module further down; tabs,
    // money::timesheet and vault are split likewise, so dropping one call loses only part of a
    // module's commands.
    sync::register_commands(registry);
    workspaces::register_module(registry);
    tabs::register_module(registry);
    library::register_module(registry);
    money::billing::register_module(registry);
    money::timesheet::register_settings_module(registry);
    money::timesheet::register_export_commands(registry);
    money::invoicing::register_module(registry);
    calendar::register_module(registry);
    extcal::register_module(registry);
    contacts::register_module(registry);
    windows::register_window_commands(registry);
    tabs::register_tab_commands(registry);
    web::register_module(registry);
    time_tracking::register_module(registry);
    sync::register_cloud_module(registry);
    vault::register_generator_commands(registry);
    vault::register_site_commands(registry);
    vault::register_module(registry);
    files::register_module(registry);
    teams::register_module(registry);
    pwshare::register_module(registry);
}

} // namespace tovelin::startup
