#pragma once

#include "core/commands.h"

// The accounting commands: the service's options for the mapping and its customer records, raising
// an invoice in the service, the count of invoices raised in a service, and unlinking an invoice
// from the service it was raised in.
namespace tovelin::money::accounting {

void register_commands(commands::Registry& registry);

} // namespace tovelin::money::accounting
