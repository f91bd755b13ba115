#include "startup/startup.h"

#include "core/app_settings.h"
#include "core/debug_commands.h"
#include "core/platform.h"
#include "core/settings_store.h"
#include "core/updater.h"

namespace tovelin::startup {

// Each module registers its own bodies; a name no module registers answers "not implemented".
void register_all_commands()
{
    settings::register_commands();
    settings::register_app_settings_commands();
    debug::register_commands();
    updater::register_commands();
    platform::register_commands();
}

} // namespace tovelin::startup
