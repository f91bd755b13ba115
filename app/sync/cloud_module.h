#pragma once

#include "core/commands.h"
#include "core/db_open.h"

// Start-up registration of cloud sync: the sync tables' schema step (last in the order, after
// every synced table) and the commands "sync_push", "sync_pull", "sync_backfill" and
// "sync_first_round_done".
namespace tovelin::sync {

// Puts the subsystem's tables into the schema, at their place in the order of the account
// database's tables; before any database of that schema opens.
void add_schema_steps(Schema& schema);
void register_cloud_module(commands::Registry& registry);

} // namespace tovelin::sync
