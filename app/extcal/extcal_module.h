#pragma once

#include "core/commands.h"

// Start-up registration of the external calendars.
namespace tovelin::extcal {

// Registers the commands built so far; every other "extcal_" command keeps answering
// "not implemented". Safe to call again.
void register_module(commands::Registry& registry);

} // namespace tovelin::extcal
