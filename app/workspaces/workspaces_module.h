#pragma once

#include "core/commands.h"
#include "core/db_open.h"

// Registers the workspace table's schema step (first in the order) and the command bodies of
// workspace records, preferences and the Home search.
namespace tovelin::workspaces {

// Puts the subsystem's tables into the schema, at their place in the order of the account
// database's tables; before any database of that schema opens.
void add_schema_steps(Schema& schema);
void register_module(commands::Registry& registry);

} // namespace tovelin::workspaces
