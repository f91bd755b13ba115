#include "core/commands.h"
#include "extcal/extcal_module.h"

#include "extcal/extcal_prefs.h"

namespace tovelin::extcal {

void register_module(commands::Registry& registry) { extcal::register_commands(registry); }

} // namespace tovelin::extcal
