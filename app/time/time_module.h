#pragma once

#include "core/commands.h"
#include "core/db_open.h"

// Start-up registration of time tracking.
namespace tovelin::time {

// The categories' schema step and the commands built here.
// Puts the subsystem's tables into the schema, at their place in the order of the account
// database's tables; before any database of that schema opens.
void add_schema_steps(Schema& schema);
void register_module(commands::Registry& registry);

} // namespace tovelin::time
