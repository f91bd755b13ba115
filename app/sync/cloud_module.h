#pragma once

// Start-up registration of cloud sync: the sync tables' schema step (last in the order, after
// every synced table) and the commands "sync_push", "sync_pull", "sync_backfill" and
// "sync_first_round_done".
namespace tovelin::sync {

// Call once at program start, before any database is opened; later calls do nothing.
void register_cloud_module();

} // namespace tovelin::sync
