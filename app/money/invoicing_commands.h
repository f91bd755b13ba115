#pragma once

#include "core/commands.h"

// The invoice commands: reading, saving and deleting drafts, marking paid, finalising.
namespace tovelin::money::invoicing {

void register_commands(commands::Registry& registry);

} // namespace tovelin::money::invoicing
