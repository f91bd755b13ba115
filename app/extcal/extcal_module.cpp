#include "extcal/extcal_module.h"

#include "extcal/extcal_prefs.h"

namespace tovelin::extcal {

void register_module() { extcal::register_commands(); }

} // namespace tovelin::extcal
