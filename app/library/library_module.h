#pragma once

#include "core/commands.h"
#include "core/db_open.h"

// Start-up registration of the application library.
namespace tovelin::library {

// Registers the library's schema step at its place in the order of the account database's
// tables, and its commands.
// Puts the subsystem's tables into the schema, at their place in the order of the account
// database's tables; before any database of that schema opens.
void add_schema_steps(Schema& schema);
void register_module(commands::Registry& registry);

} // namespace tovelin::library
